// Character creation: the player form, the profession classes, and the
// character scene with the parents, the talents and the look.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ch.h"
#include "cut.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3t.h"
#include "evt.h"
#include "gm_beruf.h"
#include "init_city.h"
#include "inp.h"
#include "io_text.h"
#include "main_forms.h"
#include "main_menu.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "main_state.h"
#include "sv.h"
#include "sv_panel.h"
#include "sv_pick.h"

namespace {

using namespace main_forms;

// Takes a new player through character creation, where each menu runs its own MASTER frame loop
// and returns 1 when finished or 0 when left. main_ChoosePlayer edits a menu_Identity step by step
// and copies it to main_Player and the settings file. main_ChooseCharacter runs the scene: both
// parents are picked among walking figures, then it calls the talent, profession and appearance
// menus from inside its own loop. The parents and the talent points gather in main_Character, the
// figures in g_rec, and both are reset when the scene starts.
constexpr int kKeyPadMinus = 74;
constexpr int kKeyPadPlus = 78;
constexpr int kSceneUniverse = 1;
constexpr int kCameraSteps = 80;
constexpr int kCameraFlight = 8;
constexpr int kFigurePickGroup = 1;
constexpr float kWalkSpeed = 0.7f;
constexpr int kFadeSteps = 90;
constexpr int kRatingIcon = 1156;
constexpr int kMinus = 1214, kPlus = 1215, kLookOk = 1216, kLookNext = 17, kLookPrevious = 18;
// Both bases have the class number added, not the button index: class 11 gives picture 1360 and
// tooltip text 631.
constexpr int kClassPicture = 1349;
constexpr int kClassTooltip = 620;

bool RightClick() { return inp_state.mouse.rreleased != 0; }

// Cuts src to size - 1 bytes and terminates dst in every case; a null src gives an empty string.
// With size 4, "Anna" becomes "Ann". The size must be at least 1, because size - 1 would wrap at
// 0.
void CopyName(char* dst, size_t size, const char* src) {
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

// ---- the player form ----------------------------------------------------------------

enum : int { kStepFirstName, kStepFamilyName, kStepSex, kStepFaith, kStepArms, kStepDone };

// Handles and state of the open form. The arms array has no initial values and is filled by
// OpenPlayerForm only once the form has loaded, so form must be tested before arms is read.
struct PlayerForm {
  int form = -1;
  int first_input = -1, family_input = -1;
  int sex[2] = {-1, -1}, faith[2] = {-1, -1}, arms[MAIN_WAPPEN_COUNT];
  int sex_group = -1, faith_group = -1, arms_group = -1;
  int back = -1;
  // Also the last visible row: ShowSteps hides the rows above this number.
  int step = kStepFirstName;
};

// The input the text made: the first input object of the window from index `first` on.
int InputFrom(int form, int win, int first) {
  // A negative start, which TextIn gives when the window could not be set, searches from the first
  // object. The search ends at the first index without an object.
  for (int k = first < 0 ? 0 : first;; ++k) {
    const int h = d2_GetWinObj(form, win, k);
    if (h < 0) return -1;
    if (const d2_obj_t* o = d2_GetObj(h); o && o->type == D2_INPUT) return h;
  }
}

void SetName(int input, const char* text) {
  d2_SetInputMax(input, MAIN_NAME_TYPED);
  d2_SetObjValue(input, text);
}

// Rows 0..step shown; the input of the step has the focus.
void ShowSteps(PlayerForm& f) {
  // Row r lives in window r + 1, so at kStepFaith (3) windows 1 to 4 are shown and window 5 with
  // the arms is hidden. Window 6 with the back text is not touched here.
  for (int row = 0; row <= kStepArms; ++row)
    if (const d2_t* w = d2_GetWin(d2_GetFormWin(f.form, row + 1))) d2_ShowObj(w->ownobj, row <= f.step);
  if (f.step == kStepFirstName)
    d2_SetInputFocus(f.first_input);
  else if (f.step == kStepFamilyName)
    d2_SetInputFocus(f.family_input);
  else
    d2_ClearInputFocus();
}

void OpenPlayerForm(PlayerForm& f, const menu_Identity& id) {
  f.form = LoadCentred("Menu\\CHOOSEPLAYER");
  if (f.form < 0) return;
  char info[256] = "";
  init_GetStadtInfoText(main_CityName, info, sizeof info);
  TextIn(f.form, 1, 5861, {io_S(info)});
  // io_Text writes into window 1, which the TextIn call before it selected. Its result is the
  // index of the first object it made, so the search for the input skips the objects of the town's
  // text.
  f.first_input = InputFrom(f.form, 1, io_Text(5862, {io_I(5864)}));
  SetName(f.first_input, id.name);
  f.family_input = InputFrom(f.form, 2, TextIn(f.form, 2, 5863, {io_I(5865)}));
  SetName(f.family_input, id.family);

  char a[256] = "", b[256] = "";
  const int w3 = d2_GetFormWin(f.form, 3), w4 = d2_GetFormWin(f.form, 4), w5 = d2_GetFormWin(f.form, 5);
  TextIn(f.form, 3, 5866);
  io_TextToString(a, 5867);
  io_TextToString(b, 5868);
  sv_AddButtonRow(w3, 26, f.sex, 2, a, b);
  TextIn(f.form, 4, 5869);
  io_TextToString(a, 5870);
  io_TextToString(b, 5871);
  sv_AddButtonRow(w4, 26, f.faith, 2, a, b);
  TextIn(f.form, 5, 5873);
  const d2_t* w = d2_GetWin(w5);
  // The arms wrap to the window's width. A width of 320 gives (320 - 32) / 48 = 6 in a row, so i =
  // 7 lands in row 1, column 1, at x 128, y 80. Without a window they form one single row.
  const int per_row = w ? (w->w - 32) / 48 : MAIN_WAPPEN_COUNT;
  for (int i = 0; i < MAIN_WAPPEN_COUNT; ++i) {
    // A window too narrow for one picture gives per_row 0; the test keeps that from dividing by
    // zero.
    const int row = per_row > 0 ? i / per_row : 0, col = per_row > 0 ? i % per_row : i;
    f.arms[i] = ImageButton(80 + 48 * col, 32 + 48 * row, MAIN_WAPPEN_FIRST + i, w5);
  }
  const int back_first = TextIn(f.form, 6, 126);
  f.back = d2_GetWinObj(f.form, 6, back_first);

  // The groups take the button handles, so they can be made only after all the buttons exist.
  f.sex_group = d2_CreateRadioGroup(2, f.sex);
  f.faith_group = d2_CreateRadioGroup(2, f.faith);
  f.arms_group = d2_CreateRadioGroup(MAIN_WAPPEN_COUNT, f.arms);
  d2_SetRadioGroup(f.sex_group, id.geschlecht);
  d2_SetRadioGroup(f.faith_group, id.glauben);
  d2_SetRadioGroup(f.arms_group, id.wappen);
}

// One frame's input at the form's step; 1 done, 0 left, -1 going on.
int PlayerFormStep(PlayerForm& f, int back_flag, menu_Identity& id) {
  // Indexed by step; the two name steps have no group, and the range test below keeps their -1
  // from being used.
  const int groups[] = {-1, -1, f.sex_group, f.faith_group, f.arms_group};
  if (f.step >= kStepSex && f.step <= kStepArms) d2_UpdateRadioGroup(groups[f.step]);
  // Going back is tested before the step's own input, so it wins when both come in one frame.
  if (inp_state.lastkey == kKeyEscape || RightClick() || d2_PressedID == D2_CANCEL_ID) {
    inp_state.lastkey = 0;
    if (f.step == kStepFirstName) return back_flag ? -1 : 0;
    --f.step;
    ShowSteps(f);
    return -1;
  }
  const bool ret = inp_state.lastkey == kKeyReturn;
  switch (f.step) {
    case kStepFirstName:
    case kStepFamilyName: {
      if (!ret) break;
      // The next name step waits for the same key, so a Return left standing would confirm it
      // unseen in the next frame.
      inp_state.lastkey = 0;
      const int input = f.step == kStepFirstName ? f.first_input : f.family_input;
      // The value is a pointer to the typed text, or -1 for none, which is stored as an empty
      // name. An empty name is accepted and moves on like any other.
      const intptr_t text = d2_GetObjValue(input);
      CopyName(f.step == kStepFirstName ? id.name : id.family, sizeof id.name,
               text != -1 ? reinterpret_cast<const char*>(text) : "");
      ++f.step;
      ShowSteps(f);
      break;
    }
    case kStepSex:
    case kStepFaith: {
      // A click both chooses and moves on, even on the button that is already set. Return does
      // nothing in these two steps.
      const int n = Clicked(f.step == kStepSex ? f.sex : f.faith, 2);
      if (n < 0) break;
      (f.step == kStepSex ? id.geschlecht : id.glauben) = n;
      ++f.step;
      ShowSteps(f);
      break;
    }
    case kStepArms: {
      const int n = Clicked(f.arms, MAIN_WAPPEN_COUNT);
      if (n >= 0) {
        d2_SetRadioGroup(f.arms_group, n);
        id.wappen = n;
      }
      // The last step ends in two ways: a click takes that coat of arms, and Return takes the one
      // already marked in the group. With nothing marked, id.wappen keeps its earlier value.
      if (n < 0 && !ret) break;
      inp_state.lastkey = 0;
      if (n < 0) id.wappen = d2_GetRadioGroup(f.arms_group) < 0 ? id.wappen : d2_GetRadioGroup(f.arms_group);
      return 1;
    }
    default:
      break;
  }
  return -1;
}

// ---- the character scene ------------------------------------------------------------

struct FigureSpec {
  // Name of the scene object where the figure stands at first; its direction also turns the
  // figure.
  const char* dummy;
  const char* model;
  // Stored as the father's or mother's entry in main_Character when the figure is chosen.
  int talent;
  // Text number of the status text shown for the figure.
  int text;
  // 0 man, 1 woman: the same numbering as MissingParent, so ChooseFigure can compare the two
  // directly.
  int sex;
};
// The index is shared with Figures, so entry i here describes g_rec.figure[i]. Combat has a man
// only and so can come only from the father.
const FigureSpec kFigures[] = {
    {"dummy_NACHT_UND_NEBEL_MANN", "dieb_MANN2", MAIN_STEALTH, 5894, 0},
    {"dummy_NACHT_UND_NEBEL_FRAU", "zigeunerin_FRAU", MAIN_STEALTH, 5902, 1},
    {"dummy_HANDWERKSKUNST_MANN", "handwerker_MANN", MAIN_CRAFTSMANSHIP, 5895, 0},
    {"dummy_HANDWERKSKUNST_FRAU", "handwerkerin2_FRAU", MAIN_CRAFTSMANSHIP, 5901, 1},
    {"dummy_KAMPF_MANN", "offizier_SOLDAT", MAIN_COMBAT, 5898, 0},
    {"dummy_VERHANDELN_MANN", "buerger3_DICKER", MAIN_NEGOTIATING, 5897, 0},
    {"dummy_VERHANDELN_FRAU", "buergerin2_FRAU", MAIN_NEGOTIATING, 5899, 1},
    {"dummy_RHETORIK_MANN", "priester_KUTTE", MAIN_RHETORIC, 5896, 0},
    {"dummy_RHETORIK_FRAU", "buergerin_FRAU", MAIN_RHETORIC, 5900, 1},
};
constexpr int kFigureCount = static_cast<int>(sizeof kFigures / sizeof kFigures[0]);

// The scene's figures and which of them were chosen.
struct Figures {
  // Owned here and freed by DeleteFigures. An entry is null when its place or its model could not
  // be had, so each use tests it.
  ch_t* figure[kFigureCount] = {};
  bool chosen[kFigureCount] = {};
};
Figures g_rec;
main_CharacterRecord& Rec() { return main_Character; }

// Calls the event's handler directly, as the scene's own entering and leaving would. Without a
// universe, events or a handler it does nothing.
void RunSceneEvent(int code) {
  tp_universe* u = d3_Universe;
  if (!u || !u->events) return;
  const d3e_Slot& e = u->events->slot[code];
  if (e.handler) e.handler(u, code, e.text, 0);
}

void FlyCamera(const tp_vec& pos, const tp_vec& angles) {
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam) return;
  // The running flight is removed first, so that two animations do not pull at the camera.
  d3_DeleteObjAnim(cam);
  d3t_FlyObjectToVec(cam, pos, angles, kCameraSteps, kCameraFlight);
}

tp_d3object* SceneObject(const char* name) {
  return d3_Universe ? d3_FindObject(nullptr, D3M_DUMMY | D3M_MESH | D3M_GROUP, nullptr, name) : nullptr;
}

// The null test comes first because most frames have no clicked object, and a null must not match
// a figure whose object is null.
int FigureOf(const tp_d3object* o) {
  if (!o) return -1;
  for (int i = 0; i < kFigureCount; ++i)
    if (g_rec.figure[i] && g_rec.figure[i]->object == o) return i;
  return -1;
}

void DeleteFigures() {
  for (ch_t*& c : g_rec.figure) {
    if (c) ch_Delete(c);
    // Cleared so that FigureOf cannot match a deleted figure and a second call frees nothing
    // twice.
    c = nullptr;
  }
}

// The parent still to choose: 0 father, 1 mother, -1 both chosen.
int MissingParent() { return Rec().father < 0 ? 0 : Rec().mother < 0 ? 1 : -1; }

void AskForParent(int header, int parent) {
  const int w0 = d2_GetFormWin(header, 0);
  if (w0 >= 0) d2_ClearWindow(w0, 0);
  TextIn(header, 0, 5884, {io_I(parent == 0 ? 5892 : 5893)});
  // The camera keeps one pair for each parent: the position first, then the angles.
  if (tp_d3object* cam = d3_ActiveCamera) FlyCamera(cam->pairs[parent][0], cam->pairs[parent][1]);
}

// Takes the click only for a figure of the sex being asked for: while the father is open, a click
// on a woman changes nothing. An index of -1 from FigureOf is the ordinary frame without a pick.
void ChooseFigure(int i, int parent) {
  if (i < 0 || g_rec.chosen[i] || kFigures[i].sex != parent) return;
  (parent == 0 ? Rec().father : Rec().mother) = kFigures[i].talent;
  g_rec.chosen[i] = true;
  // The choice is already recorded here, so a scene without the parent's place loses only the
  // walk.
  if (tp_d3object* place = SceneObject(parent == 0 ? "dummy_VATER" : "dummy_MUTTER"))
    ch_WalkToObjectRotate(g_rec.figure[i], place);
}

// Runs frames until the script has ended.
void WaitForScript(int id) {
  while (id >= 0 && evt_FindScriptById(id) && !main_Quit) MASTER(nullptr, kFormFlags);
}

// ---- the look ----------------------------------------------------------------------

struct LookChoice {
  int index = 0;
  // Owned by the loop in main_ChooseAppearance, which deletes the last one; ShowLook deletes each
  // one it replaces.
  ch_t* figure = nullptr;
  tp_d3object* place = nullptr;
};

// Swaps the shown figure and writes its model and icon to main_Player at once, so confirming a
// look needs no further copying. It runs frames of its own while the old figure fades out.
void ShowLook(LookChoice& l) {
  const int sex = main_Player.geschlecht == 1 ? 1 : 0;
  const main_Look* look = main_GetLook(sex, l.index);
  // Without a look or a place, the figure and the player's data stay as they were.
  if (!look || !l.place) return;
  const tp_vec at = WorldPos(l.place);
  if (evt_t* sc = evt_LoadScriptByName("Effekte/choose_character.esc")) {
    // The effect takes whole numbers, cut towards zero, and starts 20 above the place: a y of 12.5
    // is passed as 32.
    const evt_Arg args[6] = {{static_cast<int32_t>(at.x), nullptr}, {static_cast<int32_t>(at.y + 20.0f), nullptr},
                             {static_cast<int32_t>(at.z), nullptr}, {40, nullptr}, {90, nullptr}, {0, ""}};
    evt_RunScriptArgs(sc, 6, args);
  }
  if (ch_t* old = l.figure) {
    // Frames run until the figure's action queue is empty; deleting it at once would cut the fade
    // off.
    ch_AddAction(old, CH_ACT_FADE, 0);
    while (old->queue && !main_Quit) MASTER(nullptr, kSceneFlags);
    ch_Delete(old);
    l.figure = nullptr;
  }
  CopyName(main_Player.modell, sizeof main_Player.modell, look->model);
  // The icons are numbered on from the first one: with that at 500, look number 3 is stored as
  // 503.
  main_Player.aussehen = d2_FindObjID("_CHARACTER_ICONS") + look->number;
  l.figure = ch_CreateWithMesh(look->model, &at);
  if (l.figure) ch_AddAction(l.figure, CH_ACT_FADE, 1);
}

}  // namespace

main_CharacterRecord main_Character = {-1, -1, {}};

// ---- the player form --------------------------------------------------------------------

int main_ChoosePlayer(uint32_t flags, int back) {
  menu_Identity id;
  menu_ReadIdentity(main_SettingsFile, MENU_ID_CHARACTER, &id);
  PlayerForm f;
  OpenPlayerForm(f, id);
  if (f.form < 0) return 0;
  ShowSteps(f);

  Leave leave;
  // Drops the key that may have opened this menu, so it is not taken as the first step's input.
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChoosePlayer), flags)) {
    // Leave only raises the flag; the loop ends when the next MASTER call returns 0. Until then no
    // more input may be handled, or the result could change.
    if (leave.leaving) continue;
    const int r = PlayerFormStep(f, back, id);
    if (r >= 0) leave.Now(r);
  }
  // The parents' professions are cleared here and filled in again when main_ChooseTalents is
  // confirmed.
  if (leave.result == 1) {
    main_Player.beruf_vater = main_Player.beruf_mutter = 0;
    main_Player.alter = MAIN_PLAYER_AGE;
  }
  CopyName(main_Player.vorname, sizeof main_Player.vorname, id.name);
  CopyName(main_Player.name, sizeof main_Player.name, id.family);
  main_Player.geschlecht = id.geschlecht;
  main_Player.glauben = id.glauben;
  // The player holds the catalogue entry, while id keeps the plain index from 0 that the radio
  // group needs.
  main_Player.wappen = MAIN_WAPPEN_FIRST + id.wappen;
  menu_WriteIdentity(main_SettingsFile, MENU_ID_CHARACTER, &id);
  // The groups are deleted separately, while the buttons they refer to still exist.
  for (int g : {f.sex_group, f.faith_group, f.arms_group})
    if (g >= 0) d2_DeleteRadioGroup(g);
  d2_ClearInputFocus();
  d2_CloseForm(f.form);
  return leave.result;
}

// ---- the profession -----------------------------------------------------------------------

int main_ChooseProfession(uint32_t flags) {
  // The class numbers have a gap, so a button index must go through this table: button 7 is class
  // 11.
  static const int kClasses[] = {1, 2, 3, 4, 5, 6, 7, 11};
  constexpr int kCount = static_cast<int>(sizeof kClasses / sizeof kClasses[0]);
  const int form = LoadCentred("Menu\\CHOOSEPROFESSION");
  if (form < 0) return 0;
  TextIn(form, 0, 5904);
  const int win = d2_GetFormWin(form, 0);
  int button[kCount];
  for (int i = 0; i < kCount; ++i) {
    // Three to a row: i = 7 is in column 1 of row 2, at x 196, y 260.
    button[i] = ImageButton(100 + 96 * (i % 3), 100 + 80 * (i / 3), kClassPicture + kClasses[i], win);
    char tip[D2_TOOLTIP] = "";
    io_TextToString(tip, kClassTooltip + kClasses[i]);
    if (d2_obj_t* o = d2_GetObj(button[i]); o && o->inuse) {
      std::snprintf(o->tooltip, sizeof o->tooltip, "%s", tip);
      o->flags |= D2O_TIP_CURSOR;
    }
  }
  const int group = d2_CreateRadioGroup(kCount, button);

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseProfession), flags)) {
    if (leave.leaving) continue;
    d2_UpdateRadioGroup(group);
    const int n = Clicked(button, kCount);
    if (n >= 0) {
      // The first level of the clicked class. Leaving the menu without a click keeps
      // main_Player.beruf unchanged.
      main_Player.beruf = gm_GetBerufFromKlasseStufe(kClasses[n], 1);
      leave.Now(1);
    } else if (inp_state.lastkey == kKeyEscape || RightClick()) {
      leave.Now(0);
    }
  }
  d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return leave.result;
}

// ---- the character scene ----------------------------------------------------------------------

ch_t* main_CreateFamilyFigure(const char* dummy, const char* model, int status_text) {
  tp_d3object* d = d3_Universe ? d3_FindObject(nullptr, D3M_GROUP, nullptr, dummy) : nullptr;
  if (!d) return nullptr;
  const tp_vec at = WorldPos(d);
  ch_t* c = ch_CreateWithMesh(model, &at);
  if (!c) return nullptr;
  tp_vec forward{};
  const tp_vec axis{0.0f, 0.0f, 1.0f};
  // The place's forward axis is flattened to the ground before the angle is taken, so a tilted
  // place turns the figure only about the vertical axis. A place facing along z gives a turn of 0.
  d3_LocalDirToWorld(d, &axis, &forward);
  forward.y = 0.0f;
  const tp_vec turn{0.0f, d3_VecAngleSigned(&axis, &forward), 0.0f};
  d3_SetObjectAngle(c->object, &turn);
  ch_SetOnFloor(c, 1);
  // The figure's object is named after its place, so that figures of one
  // model keep their own status texts.
  std::snprintf(c->object->name, sizeof c->object->name, "figur_%s", dummy + (std::strncmp(dummy, "dummy_", 6) ? 0 : 6));
  c->object->group_mask = kFigurePickGroup;
  // The walk is needed later, when ChooseFigure sends the figure to its parent's place.
  ch_LoadAnimations(c, 1, "bewegung/gehen");
  c->speed_factor = kWalkSpeed;
  char text[SV_STATUS_TEXT] = "";
  io_TextToString(text, status_text);
  // Registered under the object's new name, figur_KAMPF_MANN for dummy_KAMPF_MANN, so the renaming
  // has to come first.
  RegisterStatusText(c->object->name, text, SV_CURSOR_ACTION);
  return c;
}

// Both parents must be chosen before this, since the pool is worked out from them. It starts
// afresh with each call, so points spent on an earlier visit are lost. main_Player changes only on
// confirming.
int main_ChooseTalents(void) {
  main_TalentPool& t = Rec().talents;
  main_InitTalents(&t, Rec().father, Rec().mother);
  const int form = LoadCentred("menu\\choosecharacter_talent");
  if (form < 0) return 0;
  if (const int w0 = d2_GetFormWin(form, 0); w0 >= 0) d2_ClearWindow(w0, 0);
  const int w1 = d2_GetFormWin(form, 1);
  TextIn(form, 2, 5880);
  int minus[MAIN_TALENTS], plus[MAIN_TALENTS], ok = -1;
  // Clears the window and builds it anew, so every handle in minus, plus and ok is replaced and
  // must be read again after each call.
  auto draw = [&] {
    if (w1 >= 0) d2_ClearWindow(w1, 0);
    const d2_t* w = d2_GetWin(w1);
    const int width = w ? w->w : 0;
    TextIn(form, 1, d2_MakeTextRef("$C$A"));
    for (int i = 0; i < MAIN_TALENTS; ++i) {
      // Rows are 37 apart: the third talent, i = 2, stands at y 102.
      const int y = 28 + 37 * i;
      io_Text(d2_MakeTextRef("%s:$N"), {io_I(4819 + i)});
      sv_DrawRatingIcons(210, y, t.value[i], kRatingIcon);
      minus[i] = ImageButton(width - 44, y, kMinus, w1);
      plus[i] = ImageButton(width - 24, y, kPlus, w1);
      d2_EnableObj(minus[i], main_CanLowerTalent(&t, i));
      d2_EnableObj(plus[i], main_CanRaiseTalent(&t, i));
    }
    io_Text(5881);
    sv_DrawRatingIcons(210, 236, t.pool, kRatingIcon);
    ok = d2_GetWinObj(form, 1, io_Text(5882));
    d2_EnableObj(ok, main_TalentsSpent(&t));
  };
  draw();

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseTalents), kSceneFlags)) {
    if (leave.leaving) continue;
    const int down = Clicked(minus, MAIN_TALENTS), up = Clicked(plus, MAIN_TALENTS);
    // Both calls report whether a point really moved, so a refused click does not rebuild the
    // window.
    if ((down >= 0 && main_LowerTalent(&t, down)) || (up >= 0 && main_RaiseTalent(&t, up))) {
      draw();
      // The click belonged to the old buttons and must not be compared with the new handles in the
      // same frame.
      continue;
    }
    const bool confirmed = (ok >= 0 && d2_ClickedObj && d2_PressedID != -1 && d2_ClickedObj->handle == ok) ||
                           inp_state.lastkey == kKeyReturn;
    // Return confirms as the OK button does: only with every point spent.
    if (confirmed && main_TalentsSpent(&t)) {
      for (int i = 0; i < MAIN_TALENTS; ++i) main_Player.talente[i] = static_cast<uint8_t>(t.value[i]);
      main_Player.beruf_vater = main_FatherProfession(Rec().father);
      main_Player.beruf_mutter = main_MotherProfession(Rec().mother);
      leave.Now(1);
    } else if (d2_PressedID == D2_CANCEL_ID || inp_state.lastkey == kKeyEscape || RightClick()) {
      leave.Now(0);
    }
  }
  d2_CloseForm(form);
  return leave.result;
}

int main_ChooseAppearance(void) {
  LookChoice l;
  l.place = SceneObject("dummy_SPIELER");
  // The positions are laid out for a width of 800, and both coordinates scale with the width: at
  // 1600 the next button is at 960, 740.
  const float s = static_cast<float>(d2_ScreenWidth > 0 ? d2_ScreenWidth : 800) / 800.0f;
  int button[3] = {ImageButton(static_cast<int>(480 * s), static_cast<int>(370 * s), kLookNext, -1),
                   ImageButton(static_cast<int>(330 * s), static_cast<int>(370 * s), kLookPrevious, -1),
                   ImageButton(static_cast<int>(400 * s), static_cast<int>(415 * s), kLookOk, -1)};
  const int sex = main_Player.geschlecht == 1 ? 1 : 0;
  ShowLook(l);

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseAppearance), kSceneFlags)) {
    if (leave.leaving) continue;
    const int n = Clicked(button, 3);
    const int key = inp_state.lastkey;
    if (n == 0 || key == kKeyPadPlus) {
      // Cleared before ShowLook, since a key left standing would turn to yet another look in the
      // next frame.
      inp_state.lastkey = 0;
      l.index = main_NextLook(sex, l.index, 1);
      ShowLook(l);
    } else if (n == 1 || key == kKeyPadMinus) {
      inp_state.lastkey = 0;
      l.index = main_NextLook(sex, l.index, -1);
      ShowLook(l);
    } else if (n == 2 || key == kKeyReturn) {
      leave.Now(1);
    } else if (RightClick()) {
      leave.Now(0);
    }
  }
  // The figure goes whichever way the menu ended; the player keeps the model name, not the figure.
  if (l.figure) ch_Delete(l.figure);
  for (int h : button)
    if (h >= 0) d2_CloseObj(h);
  return leave.result;
}

int main_ChooseCharacter(void) {
  g_rec = Figures{};
  main_Character = main_CharacterRecord{-1, -1, {}};
  ResetStatusTexts();
  UnregisterStatusTexts();
  d3_SelectUniverse(kSceneUniverse, 1);
  const int scripts_before = evt_EventScriptId;
  // Set to -1 so that only a script started by the enter event is found here; the earlier value is
  // put back afterwards. scene_script stays -1 if the event started none.
  evt_EventScriptId = -1;
  RunSceneEvent(D3E_SCENE_ENTER);
  const int scene_script = evt_EventScriptId;
  evt_EventScriptId = scripts_before;
  if (tp_floor* fl = d3_UniverseFloor(d3_Universe)) d3fl_SetFloorShading(fl, 2, 1);
  for (int i = 0; i < kFigureCount; ++i)
    g_rec.figure[i] = main_CreateFamilyFigure(kFigures[i].dummy, kFigures[i].model, kFigures[i].text);

  const int header = d2_LoadForm(0, 0, "Menu\\CHOOSECITY_HEADER");
  if (header >= 0) d2_ScaleFormPos(header, 1);
  cut_CreateSky("Sky_Mittel_02");
  d3_SetDayPhaseLighting(4, 0.0f, 1.0f);
  if (main_WizardBox >= 0) d2_CloseForm(main_WizardBox);
  main_WizardBox = -1;

  // Kept so that the camera can fly back to the scene's own view once both parents are chosen.
  const tp_vec start_pos = d3_Universe ? d3_Universe->cam_pos : tp_vec{0, 0, 0};
  const tp_vec start_angles = d3_Universe ? d3_Universe->cam_angles : tp_vec{0, 0, 0};
  // Starts at a value MissingParent never returns, so the first frame asks for the father. Later
  // the header and the flight start only when the wanted parent changes.
  int asked = -2;  // the parent the header asks for
  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseCharacter), kSceneFlags)) {
    if (leave.leaving) continue;
    const int parent = MissingParent();
    if (parent >= 0 && parent != asked) AskForParent(header, parent);
    asked = parent;
    if (RightClick() || inp_state.lastkey == kKeyEscape) {
      leave.Now(0);
      continue;
    }
    if (parent >= 0) {
      ChooseFigure(FigureOf(sv_Pick.clicked_object), parent);
      continue;
    }
    if (const int w0 = d2_GetFormWin(header, 0); w0 >= 0) d2_ClearWindow(w0, 0);
    // Hidden while the inner menus run their loops within this frame, and shown again when one of
    // them is left.
    d2_ShowForm(header, 0);
    FlyCamera(start_pos, start_angles);
    if (!main_ChooseTalents()) {
      d2_ShowForm(header, 1);
      leave.Now(0);
      continue;
    }
    // The appearance opens only after a profession was chosen. Leaving either one goes back to the
    // talents in the next frame, because both parents stay set, while leaving the talents ends the
    // whole scene.
    if (main_ChooseProfession(kFormFlags) && main_ChooseAppearance()) {
      leave.Now(1);
      continue;
    }
    d2_ShowForm(header, 1);
  }

  fadeinfo* fade = nullptr;
  if (leave.result == 1) {
    // The fade runs to its end before the figures go and is closed last, so it covers the clearing
    // up.
    fade = d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", kFadeSteps, D2F_IN);
    while (fade && !(fade->flags & D2F_FINISHED) && !main_Quit) MASTER(nullptr, kFormFlags);
  }
  DeleteFigures();
  UnregisterStatusTexts();
  if (header >= 0) d2_CloseForm(header);
  // The scene stays loaded for another visit until the game starts: its
  // script and walk grid go only with a finished character.
  if (leave.result == 1) {
    // The script is asked to stop and then given frames until it is gone, before the walk grid is
    // destroyed.
    if (evt_t* sc = evt_FindScriptById(scene_script)) evt_StopScript(sc);
    WaitForScript(scene_script);
    if (d3_Universe && d3_Universe->walkgrid) {
      d3sm_Destroy(d3_Universe->walkgrid);
      d3_Universe->walkgrid = nullptr;
    }
  }
  cut_DeleteSky();
  RunSceneEvent(D3E_SCENE_EXIT);
  // A flight to a parent or back may still be running when the scene is left.
  if (d3_ActiveCamera) d3_DeleteObjAnim(d3_ActiveCamera);
  if (fade) d2_CloseFade(fade);
  return leave.result;
}

// The new game's wizard: the city on the map, the difficulty, the history
// and the player's steps, the player count of a hosted game, and the new
// player with his parents at the game's start.
#include "main_newgame.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "ch_rnd.h"
#include "cm.h"
#include "cut.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d3t.h"
#include "d3_anim.h"
#include "err.h"
#include "gm.h"
#include "gm_beruf.h"
#include "hst.h"
#include "init_city.h"
#include "init_stadt.h"
#include "init_start.h"
#include "inp.h"
#include "io_text.h"
#include "ls.h"
#include "main_forms.h"
#include "main_menu.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_save.h"
#include "mis.h"
#include "sim.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "txt.h"
#include "vfs.h"

// Leads the player through the choices of a new game and makes the persons when it starts.
// main_ChooseCity shows the cities on the map; for a game that is not a network one, OK goes on to
// the difficulty and to main_NewGameWizard, which repeats history and player steps until they are
// done or left. The steps leave their results in shared globals such as main_CityName,
// main_MissionChoice and main_Player. main_CreateNewGamePlayer reads them afterwards, so it must
// run when the choices are complete. The talent, look and city-list rules stand apart from the
// forms.
main_PlayerChoices main_Player;
// MIS_BACK stands for no mission: while it holds, main_CreateNewGamePlayer allocates none.
uint8_t main_MissionChoice = MIS_BACK;
// The message that PlayerSteps puts up right before main_ChooseCharacter.
int main_WizardBox = -1;

namespace {

using namespace main_forms;

constexpr uint32_t kCityFlags = 0x10D6;
constexpr int kPreselectedCity = 4;  // the fifth city listed
constexpr int kTowerSteps = 40;
constexpr int kTowerFlight = 32;
constexpr int kMarkerClass = 4;
constexpr int kWalkClass = 1;
constexpr int kMarkerPickGroup = 1;
constexpr uint8_t kTreeMember = 0x01;  // engine flag bit 0
constexpr int kMinPlayers = 2, kMaxPlayers = 8;
constexpr int kClientAge = 16;
constexpr int kWizardBoxText = 9;

const char kMarkerModel[] = "sp_STADTPUNKT_K";
const char kMarkerAnim[] = "sonstiges\\STADTPUNKT_ANM_K.baf";
const char kTowerModel[] = "sp_STADTTURM";
const char kTowerAnim[] = "sonstiges\\wimpel_STADTTURM.baf";
const char kTowerAnimName[] = "wimpel_STADTTURM";
// Put before the town to name its marker. ShowSelection skips these 6 characters to get the town
// back, so both places must use the same prefix.
const char kMarkerPrefix[] = "stadt_";
const char kCityScript[] = "Startmenu/A_Stadtwahl.esc";
const char kPlayerScript[] = "Startmenu/B_Persoenliches.esc";

bool EscapeOrRightClick() { return inp_state.lastkey == kKeyEscape || inp_state.mouse.rreleased; }

void PlayScript(const char* name) {
  sv_CurrentFlags = kSceneFlags;
  cut_WaitScript(cut_RunScript(name));
}

// A null pointer gives an empty string.
std::string Upper(const char* s) {
  std::string out(s ? s : "");
  // The cast matters: toupper is undefined for a negative char, which a letter beyond ASCII can
  // be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- the city choice ------------------------------------------------------------------

// Marks a created map object as the markers are marked.
void MarkMapObject(tp_d3object* o) {
  o->flags_d |= kTreeMember;
  // The low two bits are cleared before the class goes in, and the others stay: 0x07 becomes 0x05.
  o->flags_c = static_cast<uint8_t>((o->flags_c & ~0x03u) | kWalkClass);
}

void PlaceCameraAtStart() {
  tp_universe* u = d3_Universe;
  tp_d3object* cam = d3_ActiveCamera;
  if (!u || !cam) return;
  // A running animation would move the camera away again, so it is removed before the position is
  // set.
  d3_DeleteObjAnim(cam);
  d3_SetObjectPos(cam, &u->cam_pos);
  d3_SetObjectAngle(cam, &u->cam_angles);
}

// Returns null when the object cannot be made; ShowSelection then tries again at the next new
// selection.
tp_d3object* CreateTower(const tp_d3object* at) {
  const tp_vec pos = WorldPos(at), zero{0, 0, 0};
  tp_d3object* t = d3_CreateObject(nullptr, &pos, &zero, kTowerModel);
  if (!t) return nullptr;
  MarkMapObject(t);
  d3t_AttachObjectAnim(t, kTowerAnim, 1);
  return t;
}

// The arrays share their index: marker[i] belongs to files[i]. A marker is null when the map has
// no place for its town.
struct CityChoice {
  main_CityFile files[MAIN_CITIES];
  tp_d3object* marker[MAIN_CITIES] = {};
  int count = 0;
  tp_d3object* tower = nullptr;
  // A click changes selected, and shown follows once ShowSelection has run. While shown is -1, OK
  // is not accepted.
  int selected = -1, shown = -1;  // marker indices
  int header = -1, form = -1;
};

// The selected city's marker is hidden, since the tower stands in its place.
void ShowMarkers(const CityChoice& c) {
  for (int i = 0; i < c.count; ++i)
    if (c.marker[i]) d3_ShowObject(c.marker[i], i != c.selected);
}

// The selection is new: the tower, the city's name and its description.
void ShowSelection(CityChoice& c) {
  // Needs a selection whose marker exists. Both ways to set selected see to that: MarkerIndex
  // matches no null marker, and the preselection tests for one.
  tp_d3object* m = c.marker[c.selected];
  const int desc = d2_GetFormWin(c.form, 1);
  if (desc >= 0) d2_ClearWindow(desc, 0);
  const tp_vec zero{0, 0, 0};
  // Fewer than five cities: the tower is made at the first click.
  if (!c.tower) c.tower = CreateTower(m);
  if (c.tower) d3t_FlyObjectToVec(c.tower, WorldPos(m), zero, kTowerSteps, kTowerFlight);
  // The town is read back from the marker's name: "stadt_abc" gives "abc".
  std::snprintf(main_CityName, sizeof main_CityName, "%s", m->name + sizeof kMarkerPrefix - 1);
  const std::string label = "_STADTAUSWAHL_" + Upper(main_CityName) + "_BESCHR+0";
  const int h = txt_FindLabel(label.c_str());
  // A city without this label still gets its name and tower; its description stays empty. With the
  // label, its text and the next one, h + 1, are written.
  if (h >= 0 && desc >= 0) {
    TextIn(c.form, 1, h);
    io_Text(d2_MakeTextRef("$A"));
    io_Text(h + 1);
  }
  ShowMarkers(c);
  c.shown = c.selected;
}

// The marker ("stadt_<town>") that is the clicked object. The pick may still
// name an object of a scene left since: it is compared, never read.
int MarkerIndex(const CityChoice& c, const tp_d3object* o) {
  // A null pick has to be sorted out first, or it would match the first city without a marker.
  if (!o) return -1;
  for (int i = 0; i < c.count; ++i)
    if (c.marker[i] == o) return i;
  return -1;
}

void ShowCityForms(const CityChoice& c, int show) {
  if (c.header >= 0) d2_ShowForm(c.header, show);
  if (c.form >= 0) d2_ShowForm(c.form, show);
}

int CityLoop(CityChoice& c, int net) {
  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseCity), kCityFlags)) {
    if (leave.leaving) continue;
    if (EscapeOrRightClick()) {
      leave.Now(0);
      continue;
    }
    const int clicked = MarkerIndex(c, sv_Pick.clicked_object);
    // A click beside the markers keeps the selection.
    if (clicked >= 0) c.selected = clicked;
    if (c.selected >= 0 && c.selected != c.shown) ShowSelection(c);
    const bool ok = d2_PressedID == D2_TEXTBUTTON_ID || inp_state.lastkey == kKeyReturn;
    // Without a selection there is no city to start in: OK waits for one.
    if (!ok || c.shown < 0) continue;
    // The Return that confirmed the city must not act again later.
    inp_state.lastkey = 0;
    ShowCityForms(c, 0);
    // A network game needs nothing but the city. Otherwise the difficulty comes first and the
    // wizard runs if it was confirmed; a 0 from either brings the city forms back.
    if (net || (main_ChooseDifficulty() && main_NewGameWizard())) {
      leave.Now(1);
      continue;
    }
    ShowCityForms(c, 1);
  }
  return leave.result;
}

}  // namespace

// ---- rules ------------------------------------------------------------------------------

void main_InitTalents(main_TalentPool* t, int father_talent, int mother_talent) {
  *t = main_TalentPool{};
  // Parents with the same talent add their share twice to it; an index out of range adds nothing.
  for (int talent : {father_talent, mother_talent})
    if (talent >= 0 && talent < MAIN_TALENTS) t->minimum[talent] += MAIN_TALENT_PARENT;
  // The values start at the minimum, so the parents' share cannot be moved back into the pool.
  for (int i = 0; i < MAIN_TALENTS; ++i) t->value[i] = t->minimum[i];
  t->pool = MAIN_TALENT_POOL;
}

int main_CanLowerTalent(const main_TalentPool* t, int talent) {
  return talent >= 0 && talent < MAIN_TALENTS && t->value[talent] > t->minimum[talent];
}

int main_CanRaiseTalent(const main_TalentPool* t, int talent) {
  return talent >= 0 && talent < MAIN_TALENTS && t->pool > 0 && t->value[talent] < MAIN_TALENT_MAX;
}

int main_LowerTalent(main_TalentPool* t, int talent) {
  if (!main_CanLowerTalent(t, talent)) return 0;
  // What leaves the talent enters the pool and the other way round in main_RaiseTalent, so the sum
  // of values and pool stays the same.
  t->value[talent] -= MAIN_TALENT_STEP;
  t->pool += MAIN_TALENT_STEP;
  return 1;
}

int main_RaiseTalent(main_TalentPool* t, int talent) {
  if (!main_CanRaiseTalent(t, talent)) return 0;
  t->value[talent] += MAIN_TALENT_STEP;
  t->pool -= MAIN_TALENT_STEP;
  return 1;
}

int main_TalentsSpent(const main_TalentPool* t) { return t->pool == 0; }

// The talent is the index into the table; one out of range gives 0.
int main_FatherProfession(int talent) {
  static const int kBerufe[MAIN_TALENTS] = {28, 49, 4, 55, 16};
  return talent >= 0 && talent < MAIN_TALENTS ? kBerufe[talent] : 0;
}

int main_MotherProfession(int talent) {
  static const int kBerufe[MAIN_TALENTS] = {28, 37, 4, 0, 73};
  return talent >= 0 && talent < MAIN_TALENTS ? kBerufe[talent] : 0;
}

namespace {
// The position in the table is the index that main_GetLook and main_NextLook work with, so moving
// a row changes what a stored index means.
const main_Look kLooksMale[] = {
    {"patrizier_MANN2", 87}, {"wirt2_DICKER", 107},  {"ratsherr2_KUTTE", 99}, {"offizier_SOLDAT", 85},
    {"abt_KUTTE", 0},        {"buerger_MANN", 23},   {"dieb3_MANN2", 41},     {"handwerker2_MANN", 59},
};
// One look fewer than the men have: index 7 is valid for men alone and gives null here.
const main_Look kLooksFemale[] = {
    {"bauerin_FRAU", 16},       {"buergerin_FRAU", 31}, {"buergerin3_FRAU", 37},  {"handwerkerin3_FRAU", 67},
    {"magd_FRAU", 77},          {"patrizierin_FRAU", 91}, {"zigeunerin_FRAU", 116},
};
}  // namespace

int main_LookCount(int sex) {
  // Sex 1 takes the women's table, any other value the men's.
  return sex == 1 ? static_cast<int>(std::size(kLooksFemale)) : static_cast<int>(std::size(kLooksMale));
}

const main_Look* main_GetLook(int sex, int index) {
  if (index < 0 || index >= main_LookCount(sex)) return nullptr;
  return sex == 1 ? &kLooksFemale[index] : &kLooksMale[index];
}

int main_NextLook(int sex, int index, int step) {
  const int n = main_LookCount(sex);
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again. From 0 one step back with 8 looks: -1, then 7.
  return ((index + step) % n + n) % n;
}

int main_HistoryButtons(int language, int* texts, int* modes, int max) {
  struct Button {
    int text, mode;
  };
  const Button all[] = {{5848, HST_REAL}, {5849, HST_FAKE}, {5850, HST_OFF}};
  int n = 0;
  for (const Button& b : all) {
    // HST_FAKE is offered in German alone; other languages get two buttons. The modes are filled
    // along with the texts, so the caller need not know which one was left out.
    if (b.mode == HST_FAKE && language != IO_LANG_GERMAN) continue;
    if (n >= max) break;
    texts[n] = b.text;
    modes[n] = b.mode;
    ++n;
  }
  return n;
}

int main_ListCities(int net, main_CityFile* out, int max) {
  // At most MAIN_CITIES files are looked at. A file refused below is not replaced by a further
  // one.
  menu_File files[MAIN_CITIES];
  const int n = menu_ListFiles(INIT_CITY_DIR, net ? ".NET" : ".CTY", files, MAIN_CITIES);
  int count = 0;
  for (int i = 0; i < n && count < max; ++i) {
    t_vfs_file* f = vfs_Tfopen(files[i].path, "rb", vfs_GetRoot());
    if (!f) {
      err_MessageF("main_ChooseCity(): cannot open %s\n", files[i].path);
      continue;
    }
    // The header's reader cuts the town name; an unterminated one is refused here.
    char raw[5 + 32] = {};
    // The town's 32 bytes start at offset 5, so 37 bytes must be there; a shorter file is refused.
    const bool whole = vfs_fread(raw, 1, sizeof raw, f) == static_cast<long>(sizeof raw);
    static ls_Header h;
    // The raw read has moved the file position, so it goes back to the start before the header is
    // read.
    const int ok = whole && vfs_fseek(f, 0, SEEK_SET) == 0 && ls_ReadHeader(f, &h);
    vfs_fclose(f);
    // Mended: an unreadable prepared save is left out of the list instead
    // of ending the whole choice with nothing chosen.
    if (!ok) {
      err_MessageF("main_ChooseCity(): %s has no readable header\n", files[i].path);
      continue;
    }
    if (!std::memchr(raw + 5, 0, 32)) {
      err_MessageF("main_ChooseCity(): %s names no town\n", files[i].path);
      continue;
    }
    // The town's name becomes part of a file path when a network game is hosted.
    if (!h.stadt[0] || !menu_CityNameIsSafe(h.stadt)) {
      err_MessageF("main_ChooseCity(): %s names a town unfit for a file name: %s\n", files[i].path, h.stadt);
      continue;
    }
    std::snprintf(out[count].town, sizeof out[count].town, "%s", h.stadt);
    // Counted for accepted files alone, so the list has no gaps.
    ++count;
  }
  return count;
}

// ---- the city choice ----------------------------------------------------------------------

tp_d3object* main_ShowStadtpunkt(const char* name) {
  // Returns null without a universe, or when the map has no object for the town. The caller then
  // keeps the city in its list without a marker, and it cannot be clicked.
  if (!name || !d3_Universe) return nullptr;
  // The map names the place after the town in capitals: "abc" is looked up as "dummy_ABC". The
  // marker is put where that object stands.
  const std::string dummy = "dummy_" + Upper(name);
  tp_d3object* d = d3_FindObject(nullptr, D3M_MESH | D3M_GROUP, nullptr, dummy.c_str());
  if (!d) return nullptr;
  const tp_vec pos = WorldPos(d), zero{0, 0, 0};
  tp_d3object* o = d3_CreateObject(nullptr, &pos, &zero, kMarkerModel);
  if (!o) return nullptr;
  o->klass = kMarkerClass;
  o->group_mask = kMarkerPickGroup;
  MarkMapObject(o);
  d3t_AttachObjectAnim(o, kMarkerAnim, 1);
  return o;
}

// The first parameter is not read. A net other than 0 lists the network saves and ends the choice
// with the city.
int main_ChooseCity(int, int net) {
  ResetStatusTexts();
  UnregisterStatusTexts();
  // Must come before the camera is placed, which takes its start position from the current
  // universe.
  d3_SelectUniverse(0, 1);
  PlaceCameraAtStart();
  d3_SetDayPhaseLighting(0, 0.0f, 1.0f);

  // Static, and reset both here and at the end, so that no pointer to a killed marker is left for
  // the next call.
  static CityChoice c;
  c = CityChoice{};
  main_CityName[0] = 0;
  c.count = main_ListCities(net, c.files, MAIN_CITIES);
  for (int i = 0; i < c.count; ++i) {
    tp_d3object* m = main_ShowStadtpunkt(c.files[i].town);
    c.marker[i] = m;
    if (!m) continue;
    // The name is also the key under which the status text is registered.
    std::snprintf(m->name, sizeof m->name, "%s%s", kMarkerPrefix, c.files[i].town);
    char info[SV_STATUS_TEXT];
    init_GetStadtInfoText(c.files[i].town, info, sizeof info);
    RegisterStatusText(m->name, info, SV_CURSOR_ACTION);
  }
  // With fewer than five cities, or no marker for the fifth, nothing is preselected and OK waits
  // for a click. Just selected is set, so the loop's first pass shows the name and the
  // description.
  if (c.count > kPreselectedCity && c.marker[kPreselectedCity]) {
    c.tower = CreateTower(c.marker[kPreselectedCity]);
    c.selected = kPreselectedCity;
    d3_ShowObject(c.marker[kPreselectedCity], 0);
  }

  PlayScript(kCityScript);

  c.header = d2_LoadForm(0, 0, "Menu\\CHOOSECITY_HEADER");
  if (c.header >= 0) {
    d2_ScaleFormPos(c.header, 3);
    d2_AlignForm(c.header, 1);
    TextIn(c.header, 0, 5841);
  }
  c.form = d2_LoadForm(0, 0, "Menu\\CHOOSECITY");
  if (c.form >= 0) {
    d2_ScaleFormPos(c.form, 3);
    d2_AlignForm(c.form, 1);
    TextIn(c.form, 2, 125);
  }
  main_SetFullScreenView();

  const int result = CityLoop(c, net);

  // The character scene may have left its universe current.
  d3_SelectUniverse(0, 1);
  if (c.header >= 0) d2_CloseForm(c.header);
  if (c.form >= 0) d2_CloseForm(c.form);
  if (c.tower) {
    // The animation is stopped while its object still exists.
    d3t_StopObjectAnim(c.tower, kTowerAnimName);
    d3_KillObject(c.tower);
  }
  UnregisterStatusTexts();
  for (int i = 0; i < c.count; ++i)
    if (c.marker[i]) d3_KillObject(c.marker[i]);
  c = CityChoice{};
  return result;
}

// ---- difficulty, history, intro, player count -----------------------------------------------

int main_ChooseDifficulty(void) {
  // The stored option is clamped because it selects a button of the group below.
  main_Difficulty = menu_Clamp(menu_Opt.difficulty, 0, MENU_DIFFICULTY_MAX);
  const int form = LoadCentred("menu\\choosecharacter_intro");
  if (form < 0) return 0;
  constexpr int kButtons = 6;
  int button[kButtons];
  const int first = TextIn(form, 0, 5845);
  // The six buttons follow one another in the window, starting at the index TextIn returned.
  for (int i = 0; i < kButtons; ++i) button[i] = d2_GetWinObj(form, 0, first + i);
  const int group = d2_CreateRadioGroup(kButtons, button);
  d2_SetRadioGroup(group, main_Difficulty);

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseDifficulty), kFormFlags)) {
    if (leave.leaving) continue;
    d2_UpdateRadioGroup(group);
    const int pressed = Clicked(button, kButtons);
    if (d2_PressedID == D2_CANCEL_ID || EscapeOrRightClick()) {
      leave.Now(0);
    } else if (pressed >= 0 || inp_state.lastkey == kKeyReturn) {
      // Return without a click takes the group's selection.
      const int choice = pressed >= 0 ? pressed : d2_GetRadioGroup(group);
      // A value out of range keeps the difficulty the form opened with.
      if (choice >= 0 && choice <= MENU_DIFFICULTY_MAX) main_Difficulty = choice;
      leave.Now(1);
    }
  }
  // Written back after a cancel too; it is then the clamped old value.
  menu_Opt.difficulty = static_cast<uint8_t>(main_Difficulty);
  d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return leave.result;
}

// Returns 1 for the character scene, 0 for the choice of a profession, and -1 when the form is
// left or cannot be loaded.
int main_ChooseCharacterIntro(void) {
  const int form = LoadCentred("menu\\choosecharacter_intro");
  if (form < 0) return -1;
  TextIn(form, 0, 5877);
  if (main_MissionChoice != MIS_BACK) io_Text(5878);
  int button[2];
  const int first = io_Text(5879);
  for (int i = 0; i < 2; ++i) button[i] = d2_GetWinObj(form, 0, first + i);
  const int group = d2_CreateRadioGroup(2, button);

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseCharacterIntro), kFormFlags)) {
    if (leave.leaving) continue;
    d2_UpdateRadioGroup(group);
    if (d2_PressedID == D2_TEXTBUTTON_ID || inp_state.lastkey == kKeyReturn)
      leave.Now(1);
    else if (d2_PressedID == D2_CANCEL_ID)
      leave.Now(0);
    else if (EscapeOrRightClick())
      leave.Now(-1);
  }
  d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return leave.result;
}

namespace {

// The history step's form with its buttons and their modes.
struct HistoryForm {
  int form = -1, group = -1, count = 0;
  int button[4] = {-1, -1, -1, -1};  // the history buttons, then the cancel button
  // Goes with button by index. The cancel button behind the last history has no mode.
  int mode[3] = {};
};

void OpenHistoryForm(HistoryForm& h) {
  h.form = LoadCentred("Menu\\CHOOSEHISTORY");
  if (h.form < 0) return;
  int texts[3];
  h.count = main_HistoryButtons(io_GetLanguage(), texts, h.mode, 3);
  std::string buttons;
  for (int i = 0; i < h.count; ++i) {
    char caption[256] = "";
    io_TextToString(caption, texts[i]);
    // Two histories A and B give "%ia[A]%A%ia[B]%A", which goes as the argument into the form's
    // text, since their number depends on the language.
    buttons += "%ia[" + std::string(caption) + "]%A";
  }
  const int first = TextIn(h.form, 0, 5846, {io_S(buttons.c_str())});
  // Runs one further than the histories to fetch the cancel button. With two histories it is
  // button 2, which the wizard recognises by pressed == h.count.
  for (int i = 0; i <= h.count; ++i) h.button[i] = d2_GetWinObj(h.form, 0, first + i);
  h.group = d2_CreateRadioGroup(h.count + 1, h.button);
  // Preselects the history chosen last; when the language does not offer it, nothing is selected
  // here.
  for (int i = 0; i < h.count; ++i)
    if (h.mode[i] == menu_Opt.historie) d2_SetRadioGroup(h.group, i);
}

}  // namespace

void main_TakeProfessionPreset(void) {
  uint8_t preset[6] = {};
  gm_GetAttributVorlage(main_Player.beruf, preset);
  // The preset holds the talents in its first bytes and the level in the one at index 5.
  for (int i = 0; i < MAIN_TALENTS; ++i) main_Player.talente[i] = preset[i];
  main_Player.stufe = preset[5];
  main_Player.aussehen = d2_FindObjID("_CHARACTER_ICONS") + MAIN_APPEARANCE_PRESET;
}

namespace {

enum class PlayerStep { kDone, kHistory };

// The player's steps after a history was chosen: done, or back to the history.
PlayerStep PlayerSteps() {
  // The script plays in the first round alone, not when a later step leads back to the player's
  // form.
  bool repeat = false;
  for (;;) {
    main_Player.mission = main_MissionChoice;
    if (!repeat) PlayScript(kPlayerScript);
    repeat = true;
    if (!main_ChoosePlayer(kFormFlags, 0)) {
      PlayScript(kCityScript);
      return PlayerStep::kHistory;
    }
    const int intro = main_ChooseCharacterIntro();
    if (intro == 1) {
      main_WizardBox = sv_ShowMessage(kWizardBoxText, 0);
      // When the character scene is left, the map's universe is made current again and the round
      // starts over.
      if (main_ChooseCharacter()) return PlayerStep::kDone;
      d3_SelectUniverse(0, 1);
    } else if (intro == 0) {
      if (main_ChooseProfession(kFormFlags)) {
        main_TakeProfessionPreset();
        return PlayerStep::kDone;
      }
      d3_SelectUniverse(0, 1);
      return PlayerStep::kHistory;
    }
    // Without this test a closing program would go round here for ever, since the forms then keep
    // returning without a choice.
    if (main_Quit) return PlayerStep::kHistory;
  }
}

}  // namespace

int main_NewGameWizard(void) {
  HistoryForm h;
  OpenHistoryForm(h);
  Leave leave;
  // Without the form the loop is skipped and the result is 0, which also clears the mode below.
  if (h.form < 0) leave.result = 0;
  // Set by a chosen button, and again when the player's steps lead back, so that the history's own
  // choice opens once more without a click.
  bool history_pending = false;
  inp_state.lastkey = 0;
  while (h.form >= 0 && MASTER(sv_LoopOf(&main_NewGameWizard), kFormFlags)) {
    if (leave.leaving) continue;
    d2_UpdateRadioGroup(h.group);
    const int pressed = Clicked(h.button, h.count + 1);
    // The cancel button is taken out here, so pressed is a valid index of h.mode further down.
    if (EscapeOrRightClick() || d2_PressedID == D2_CANCEL_ID || pressed == h.count) {
      leave.Now(0);
      continue;
    }
    if (pressed >= 0 || inp_state.lastkey == kKeyReturn) {
      inp_state.lastkey = 0;
      // Return that presses no button means HST_OFF.
      const int mode = pressed >= 0 ? h.mode[pressed] : HST_OFF;
      hst_SetMode(static_cast<uint8_t>(mode));
      menu_Opt.historie = mode;
      if (pressed >= 0) d2_SetRadioGroup(h.group, pressed);
      history_pending = true;
    }
    if (!history_pending) continue;
    history_pending = false;
    d2_ShowForm(h.form, 0);
    main_MissionChoice = static_cast<uint8_t>(mis_ChooseHistory());
    d2_ShowForm(h.form, 1);
    // Back from the history's choice leads to this form, which is already shown again.
    if (main_MissionChoice == MIS_BACK) continue;
    // The player's forms stand alone on the map.
    d2_ShowForm(h.form, 0);
    const PlayerStep step = PlayerSteps();
    d2_ShowForm(h.form, 1);
    if (step == PlayerStep::kDone) {
      leave.Now(1);
      continue;
    }
    // Back from the player's steps: the history is chosen again.
    history_pending = !main_Quit;
  }
  if (h.group >= 0) d2_DeleteRadioGroup(h.group);
  if (h.form >= 0) d2_CloseForm(h.form);
  // Done adds GMODE_ALONE to the mode; every other way out clears the whole mode.
  if (leave.result == 1)
    main_GameMode |= GMODE_ALONE;
  else
    main_GameMode = 0;
  return leave.result;
}

int main_ChoosePlayerCount(void) {
  const int form = LoadCentred("Menu\\CHOOSE_PLAYERCOUNT");
  if (form < 0) return 0;
  const int input = d2_GetWinObj(form, 0, 0);
  // The count may hold a value from elsewhere and is brought into 2 to 8 for the input.
  const int current = main_PlayerCount < kMinPlayers ? kMinPlayers : main_PlayerCount > kMaxPlayers ? kMaxPlayers
                                                                                                   : main_PlayerCount;
  d2_SetObjValue(input, kMinPlayers, kMaxPlayers, current);
  d2_SetMouseCursor(0, 0);
  TextIn(form, 1, 5835);
  TextIn(form, 2, d2_MakeTextRef("%s$A%s"), {io_I(125), io_I(126)});

  Leave leave;
  while (MASTER(sv_LoopOf(&main_ChoosePlayerCount), MF_WORD_MENU)) {
    if (leave.leaving) continue;
    if (d2_PressedID == D2_TEXTBUTTON_ID) {
      const intptr_t v = d2_GetObjValue(input);
      // Clamped before the cast to a byte: 258 would otherwise become 2 and not 8.
      main_PlayerCount = static_cast<uint8_t>(v < kMinPlayers ? kMinPlayers : v > kMaxPlayers ? kMaxPlayers : v);
      d2_ShowForm(form, 0);
      leave.Now(1);
    } else if (d2_PressedID == D2_CANCEL_ID || inp_state.mouse.rreleased) {
      leave.Now(0);
    }
  }
  d2_CloseForm(form);
  return leave.result;
}

// ---- the new player at the game's start ---------------------------------------------------

namespace {

Spieler* RequestedPerson(int r) {
  // The person exists once the request is done, so it is waited for before the person is looked
  // up. The result may still be null.
  cm_WaitForRequest(r);
  return init_RequestedPerson(r);
}

void RandomFirstName(Spieler* p, int list) {
  const int n = init_NameCount(list);
  // An empty list must not reach ch_rnd, since there is no index to draw.
  const char* name = n > 0 ? init_Name(list, ch_rnd(static_cast<uint32_t>(n))) : nullptr;
  // Without a name list the person keeps the name it was made with.
  if (!name) return;
  std::memset(p->vorname, 0, sizeof p->vorname);
  // At most one byte less than the field is copied into the cleared field, so the name stays
  // terminated.
  std::memcpy(p->vorname, name, strnlen(name, sizeof p->vorname - 1));
}

void TakeAppearance(Spieler* p) {
  // Without an appearance the person keeps its model name; the head is set either way.
  if (const gm_Aussehen* a = sim_GetSpielerAussehen(p->slot)) {
    std::memset(p->text, 0, sizeof p->text);
    std::memcpy(p->text, a->model, strnlen(a->model, sizeof p->text - 1));
  }
  sim_SetChrKopf(p);
}

void AddChild(Spieler* parent, int32_t child) {
  // The children have slots 3 to 7, and -1 marks a free one. The first free slot is taken; with
  // none left the child is not entered.
  for (int i = 3; i < 8; ++i)
    if (parent->verwandte[i] == -1) {
      parent->verwandte[i] = child;
      return;
    }
}

}  // namespace

void main_CreateNewGamePlayer(void) {
  mis_ClearMissions();
  const main_PlayerChoices& c = main_Player;
  // An age of 0 means that no player was chosen. The missions are cleared even then.
  if (c.alter == 0) return;
  char vorname[16] = "", name[16] = "";
  // Copied into cleared buffers and cut to 15 characters, so the request gets terminated names.
  std::memcpy(vorname, c.vorname, strnlen(c.vorname, sizeof vorname - 1));
  std::memcpy(name, c.name, strnlen(c.name, sizeof name - 1));
  Spieler* player = RequestedPerson(
      cm_RequestAllocClientSpieler(-1, -1, kClientAge, c.beruf, c.wappen, c.geschlecht, c.glauben, vorname, name));
  if (!player) {
    err_Message("main_CreateNewGamePlayer(): the player could not be made");
    return;
  }

  // Both parents are requested as one group, and the persons are looked up after the group has
  // ended.
  cm_BeginRequestGroup();
  const int rm = cm_RequestAllocSpieler(9, -1, -1, ch_rnd(4) + 32, -1, c.beruf_mutter, 0, 1);
  const int rf = cm_RequestAllocSpieler(9, -1, -1, ch_rnd(4) + 32, -1, c.beruf_vater, 0, 0);
  init_EndRequestGroup();
  Spieler* mother = init_RequestedPerson(rm);
  Spieler* father = init_RequestedPerson(rf);
  if (!mother || !father) {
    err_Message("main_CreateNewGamePlayer(): the parents could not be made");
    return;
  }

  // The father takes the player's family name. The first names are drawn from list 1 for the
  // mother and list 0 for the father.
  std::memcpy(father->name, player->name, sizeof father->name);
  RandomFirstName(mother, 1);
  RandomFirstName(father, 0);
  for (Spieler* parent : {mother, father}) {
    parent->familie = player->familie;
    parent->farbe = player->farbe;
    AddChild(parent, player->id);
    TakeAppearance(parent);
  }
  // Slot 0 holds the spouse, 1 the father and 2 the mother, so the parents point to each other and
  // the player to both. AddChild has entered the player with them.
  mother->verwandte[0] = father->id;
  father->verwandte[0] = mother->id;
  player->verwandte[1] = father->id;
  player->verwandte[2] = mother->id;
  std::memset(player->text, 0, sizeof player->text);
  std::memcpy(player->text, c.modell, strnlen(c.modell, sizeof player->text - 1));
  player->portrait = c.aussehen;

  // Collects the requests made below, so that one wait after the last is enough.
  cm_RequestCounter n;
  const int32_t ids[3] = {player->id, mother->id, father->id};
  // Runs over the ordered pairs of the three persons without a person and itself, which makes six
  // requests: each favours both others.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      if (a != b) n.Nach(cm_RequestChangeGunst(ids[a], ids[b], 127, 0));
  // An index outside the towns falls back to town 0.
  const int town = gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_AktStadt : 0;
  for (Spieler* parent : {mother, father})
    n.Nach(cm_RequestMoveCreditsUnchecked(parent->id, -1, town, (ch_rnd(512) + 500) * 32));
  // The favour and money requests are waited for before the mission is allocated.
  cm_WaitForRequest(n.letzte);

  // The mission belongs to the player's id, so it can be allocated only now that the person
  // exists.
  if (main_MissionChoice != MIS_BACK) mis_AllocMission(player->id, c.mission);
  for (int i = 0; i < MAIN_TALENTS; ++i) player->talente[i] = c.talente[i];
}

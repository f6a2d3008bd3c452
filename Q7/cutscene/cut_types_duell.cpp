// Cutscene the duel (type 4). The main function is a straight sequence of
// steps over the duel's copies of both persons; what it shows goes through
// the stage (the scene by default). Shots are drawn where main queues them
// and played out by their action event before main's next step.
#include <cstdio>
#include <cstring>

#include "amt.h"
#include "ch.h"
#include "ch_intern.h"
#include "cm.h"
#include "cut_duell.h"
#include "cut_types.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3t_fx.h"
#include "err.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "sb.h"
#include "sim.h"
#include "snd_sound.h"
#include "sv_box.h"

namespace {

enum : int {
  kA = 0,
  kB = 1,
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kLawDuel = 19,
  kOfficeGivenUp = 4,   // office status
  kNoCheck = 255,       // switch of the office command
  kPistolSlot = 2,
  kAimObject = 367,     // object prototype that steadies the aim
  kBloodDrops = 64,
  kShotFrame = 8,       // frame of the shot animation at which it fires
  kFallFrame = 20,
  kSettleFrames = 3000, // frames after which a stuck action queue is left
  kFavour = 15,
  kPanelBudget = 75,    // time-base ticks per decision clock tick of the limit
  kVariants = 6,
};

// Texts.
enum : int {
  kTextOffice = 3370,        // loser's name, 3371 + female
  kTextOfficeHis = 3371,
  kTextIntro = 3374,         // + 3 x variant + i
  kTextLineUp = 3392,
  kTextPanelCheat = 3393,
  kTextCheat = 3394,         // + next(6)
  kTextCaptive = 3400,
  kTextPanelRound = 3401,
  kTextUnfit = 3402,
  kTextMockName = 3403,
  kTextMock = 3404,          // + next(8)
  kTextAnnounce2 = 3412,
  kTextMockHitHuman = 3413,
  kTextMockHitAI = 3414,
  kTextMockMissHuman = 3415,
  kTextMockMissAI = 3416,
  kTextGuardHuman = 3417,
  kTextGuardAI = 3418,
  kTextGuardMissHuman = 3419,
  kTextGuardMissAI = 3420,
  kTextShoot = 3421,         // + next(7)
  kTextHit = 3429,           // + next(6)
  kTextMiss = 3436,          // + next(9)
  kTextDoctor = 3446,        // + cut_rnd(9)
  kTextNoFall = 3455,
  kTextFallen = 3456,
  kTextTreated = 3457,
  kTextUnhurt = 3458,
  kTextCheaterHurt = 3459,
  kTextCheaterUnhurt = 3460,
  kTextNoLoser = 3461,
  kTextLoserOffice = 3462,   // + female
  kTextAnnounce = 3629,
};

constexpr float kFallRatio = 0.2f;
constexpr uint32_t kWaitBit = 0x8000;

const char* const kEntry[2] = {"dummy_DUELLANT_A_ENTRY", "dummy_DUELLANT_B_ENTRY"};
const char* const kStart[2] = {"dummy_DUELL_START_A", "dummy_DUELL_START_B"};
const char* const kSchuss[2] = {"dummy_DUELL_SCHUSS_A", "dummy_DUELL_SCHUSS_B"};
const char* const kBetrug[2] = {"dummy_DUELL_BETRUG_A", "dummy_DUELL_BETRUG_B"};
// Indexed by the phase that main derives from the season, not by the season itself: season 3 plays
// the first title, season 1 the third and the others the second.
const char* const kMusic[3] = {"cd2\\satisfaktion.mp3", "cd2\\DerSeuchenzug.mp3", "cd2\\AmKuehlenGrabe.mp3"};
const int kSeconds[3] = {SND_M1, SND_M2, SND_M3};

// State of the one duel. Main resets it at the start and leaves it standing at the end, so
// cut_DuellState() can still be read afterwards. The action events reach it as well, which is why
// a side number is all they need to carry.
cut_Duel g;

int Other(int side) { return side == kA ? kB : kA; }
bool Human(const Spieler* p) { return p && (p->playermode == kLocalHuman || p->playermode == kRemoteHuman); }
int32_t Slot(const Spieler& p) { return static_cast<int32_t>(p.slot); }

void Say(intptr_t text, std::initializer_list<int32_t> args = {}) {
  if (cut_DuellStg.text) cut_DuellStg.text(text, static_cast<int>(args.size()), args.begin());
}
void Voice(int speaker, const char* label, int variant = -1) {
  if (cut_DuellStg.voice) cut_DuellStg.voice(speaker, label, variant);
}
void Wait(int ticks) {
  if (cut_DuellStg.wait) cut_DuellStg.wait(ticks);
}
void Note(const char* fmt, int32_t a = 0, int32_t b = 0) {
  if (!cut_Note) return;
  char line[96];
  std::snprintf(line, sizeof line, fmt, a, b);
  cut_Note(line);
}

float Attr(const Spieler& p, int index) {
  const float v = gm_GetAttributWert(&p, index);
  return v < 0.0f ? 0.0f : v;
}
float Ratio(const Spieler& p) { return sim_GetHealthRatio(&p); }
float MaxHealth(const Spieler& p) {
  const float m = sim_GetMaxHealth(&p);
  return m < 0.0f ? 0.0f : m;
}

// Requests of the master's machine.
void ChangeHealth(const Spieler& p, float amount) {
  // The duel can run on several machines, so the master alone sends the request; otherwise the
  // same change would be applied repeatedly. A negative amount wounds, a positive one heals.
  if (cut_IsMaster() && gm_Svc.sim_ChangeHealth) gm_Svc.sim_ChangeHealth(Slot(p), amount);
}

void MessageAll(const char* text) {
  if (!gm_Svc.he_MessageBox) return;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && Human(&p)) gm_Svc.he_MessageBox(p.id, -1, text, 0, nullptr, nullptr);
}

void Format(char* out, int size, intptr_t text, std::initializer_list<int32_t> args) {
  // Set before the formatter is tried, so that the caller has an empty string rather than stack
  // contents when there is none.
  out[0] = 0;
  if (gm_Svc.io_TextToString)
    gm_Svc.io_TextToString(out, size, text, static_cast<int>(args.size()), args.begin());
}

// The loser gives his office up, and every human player hears of it.
void GiveUpOffice(Spieler* loser) {
  Amt a;
  if (!loser || !cut_IsMaster() || !amt_GetAmtOfSpieler(loser, nullptr, &a)) return;
  amt_RequestSetAmt(a.id, nullptr, nullptr, kOfficeGivenUp, kNoCheck);
  static char his[IO_TEXT_BUFFER], text[IO_TEXT_BUFFER];
  his[0] = text[0] = 0;
  io_TextToString(his, kTextOfficeHis + (loser->geschlecht ? 1 : 0));
  io_TextToString(text, kTextOffice, {io_I(loser->slot), io_S(his)});
  MessageAll(text);
  Note("duel office %i", loser->id);
}

bool HoldsOffice(const Spieler& p) { return amt_GetAmtOfSpieler(&p, nullptr, nullptr) != 0; }

// ---- shots ----------------------------------------------------------------------

// Draws the shot of a side at the other, in main's order; the target's copy
// takes the hit at once, alike on every machine.
void DrawShot(int s) {
  const int t = Other(s);
  // An attribute of 0.5 gives 0.4; the aiming object lifts that to 0.6, and a successful mockery
  // by the target lowers it to 0.396.
  float chance = Attr(g.copy[s], 3) * 0.8f;
  if (gm_Svc.ob_IsUseObjActive && gm_Svc.ob_IsUseObjActive(&g.copy[s], kAimObject)) chance *= 1.5f;
  // The flag belongs to the side that mocked with success, not to its victim: here the target has
  // rattled the shooter.
  if (g.mocked[t]) chance *= 0.66f;
  cut_DuellShotDraw& d = g.shot[s];
  d = cut_DuellShotDraw{};
  d.pending = 1;
  // A second number is drawn only after a hit. The count of draws therefore depends on the copies,
  // which must be equal on all machines for the later draws to agree.
  d.hit = cut_rndfloat() < chance ? 1 : 0;
  if (d.hit) {
    // Percent of the maximum health: 5 to 19 against a guarded target, otherwise 15 to 44.
    d.damage = g.guarded[t] ? static_cast<int32_t>(cut_rnd(15)) + 5 : static_cast<int32_t>(cut_rnd(30)) + 15;
    // The fraction is cut off: with a maximum of 90 and damage 25 the loss is 22, not 22.5. The
    // damage stays in percent and is summed for the treatment at the end, while d.health is in
    // points.
    d.health = static_cast<int32_t>(MaxHealth(g.copy[t]) * 0.01f * static_cast<float>(d.damage));
    g.damage[t] += d.damage;
    g.copy[t].gesundheit_mod -= d.health;
  }
  Note("duel shot %c %i", s == kA ? 'A' : 'B', d.damage);
}

// Plays a drawn shot out: the damage number, the sound, the fall or the
// hit's and the miss's texts; the master requests the health loss.
void PlayShot(int s) {
  cut_DuellShotDraw& d = g.shot[s];
  // Both the action event and Shoot() come here. Clearing the flag before anything else makes the
  // second call do nothing, so one shot is not shown or charged twice.
  if (!d.pending) return;
  d.pending = 0;
  const int t = Other(s);
  if (d.hit && cut_ShowSchaden) cut_ShowSchaden(gm_GetSpielerByID(g.copy[t].id), d.health);
  if (cut_DuellStg.sound) cut_DuellStg.sound("Schuss");
  // A fall takes the place of all that follows, the health request included.
  if (cut_DuellFallDown(&g.copy[t])) return;
  if (d.hit) {
    if (cut_DuellStg.blood) cut_DuellStg.blood(t);
    if (cut_DuellStg.gesture && !(cut_DuellStg.busy && cut_DuellStg.busy(t))) cut_DuellStg.gesture(t, "kampf/taumeln");
    Say(kTextHit + cut_NextShuffled(6), {Slot(g.copy[t])});
    Voice(kSeconds[g.second], "_DUELL_INTRO_C2_AUSWAHL_SCHIESSEN_TREFFER");
    ChangeHealth(g.copy[t], -static_cast<float>(d.health));
  } else {
    if (cut_DuellStg.gesture) cut_DuellStg.gesture(t, "kampf/stich_ausweichen");
    Say(kTextMiss + cut_NextShuffled(9), {Slot(g.copy[t])});
    Voice(kSeconds[g.second], "_DUELL_INTRO_C2_AUSWAHL_SCHIESSEN_DANEBEN");
  }
}

// Queues a side's shot and waits for it: the event plays it out, else main
// does once the shooter's actions are done.
void Shoot(int s) {
  // The numbers are drawn before the animation is queued, because the event fires at a moment that
  // main does not control.
  DrawShot(s);
  if (cut_DuellStg.shoot && cut_DuellStg.shoot(s) && cut_DuellStg.settle) cut_DuellStg.settle(s);
  // Does nothing if the event has already played the shot. It catches the cases where no action
  // could be queued or the queue never reached the firing frame.
  PlayShot(s);
}

// Compares addresses, so just the duel's own copies have a side; a live person with the same id
// gives -1.
int SideOf(const Spieler* p) {
  if (p == &g.copy[kA]) return kA;
  if (p == &g.copy[kB]) return kB;
  return -1;
}

// ---- the default stage: the scene -----------------------------------------------

struct Scene {
  ch_t* chr[2] = {};
  Samplebank* sfx = nullptr;
  Samplebank* speech = nullptr;
  int script = 0;
};
Scene sc;

tp_d3object* Dummy(const char* name) { return name ? d3_FindObjectNoCase(nullptr, -1, nullptr, name) : nullptr; }

// A duelist's character while it is in the table: one deleted elsewhere (a
// game closed under the cutscene) is never touched again.
ch_t* Chr(int side) {
  if (side != kA && side != kB) return nullptr;
  ch_t* c = sc.chr[side];
  if (!c) return nullptr;
  // Compares pointer values without reading through c, which may already be freed.
  for (ch_t* t : ch_Table)
    if (t == c) return c;
  sc.chr[side] = nullptr;
  return nullptr;
}

void SceneOpen(int variant, int phase) {
  (void)variant;  // all variants play in the same scene
  cut_PlayMusic(kMusic[phase]);
  cut_LoadScene("duell.ed3");
  cut_ApplySeason();
  // The season's day phase at full brightness.
  if (d3_Universe) d3_SetDayPhaseLighting(phase, 0.0f, 1.0f);
  if (main_SfxOn) sc.sfx = sb_LoadSampleBank("duell_sfx.sbf", 1);
  sc.speech = cut_LoadSpeechBank("duell.sbf", 1);
  sc.script = cut_RunScript("cutscenes\\duell\\enter_DUELL.esc");
}

// The figure is built from the copy in g, which stays in place for the whole duel. A result of 0
// makes main take the scene down and give up.
int SceneEnter(int side, Spieler* copy) {
  if (!d3_Universe) return 0;
  const gm_handle h = sim_CreateChrFigur(copy, d3_CurrentUniverse, nullptr, nullptr, 0, kEntry[side]);
  ch_t* c = ch_FromHandle(h);
  if (!c) return 0;
  sc.chr[side] = c;
  ch_SetAttachedObject(c, kPistolSlot, "ob_PISTOLE");
  return 1;
}

void TurnTo(ch_t* c, tp_d3object* o) {
  if (c && o) ch_AddAction(c, CH_ACT_LOOKAT, static_cast<int>(d3_ObjectHandle(o)));
}

// Walking and turning are queued one behind the other, so the duelist turns after arriving. A null
// face means that he looks at his opponent.
void ScenePlace(int side, const char* dummy, const char* face) {
  ch_t* c = Chr(side);
  tp_d3object* to = Dummy(dummy);
  if (!c || !to) return;
  // Without a walk grid the duelist steps there at once.
  if (!ch_WalkToObject(c, to)) {
    tp_vec at{};
    d3_ObjectPointToWorld(to, &to->pos, &at);
    ch_SetPos(c, &at);
  }
  ch_t* other = Chr(Other(side));
  TurnTo(c, face ? Dummy(face) : (other ? other->object : nullptr));
}

void SceneText(intptr_t text, int argc, const int32_t* args) {
  if (cut_Run.form < 0 || !d2_SetForm(cut_Run.form, 0)) return;
  if (gm_Svc.io_Text) gm_Svc.io_Text(text, argc, args);
}

void SceneClear(void) {
  if (cut_Run.form >= 0 && d2_SetForm(cut_Run.form, 0)) d2_ClearWindow(d2_CurrentWin, 0);
}

void SceneVoice(int speaker, const char* label, int variant) { cut_PlayVoice(speaker, sc.speech, label, variant, 0); }

void SceneGesture(int side, const char* anim) {
  if (ch_t* c = Chr(side)) ch_PlayAnimation(c, anim, 1);
}

int SceneBusy(int side) {
  const ch_t* c = Chr(side);
  return c && c->queue ? 1 : 0;
}

// A result of 1 promises that the event is queued, and Shoot() then waits for the queue. The turn
// is added first so that the pistol is fired facing the target.
int SceneShoot(int side) {
  ch_t* c = Chr(side);
  ch_t* t = Chr(Other(side));
  if (!c) return 0;
  if (t) TurnTo(c, t->object);
  ch_ActionEntry* a = ch_AddActionEvent(c, cut_DuellShot, kShotFrame, CH_ACT_PLAYANIM, 1);
  if (!a) return 0;
  std::snprintf(a->anim_name, sizeof a->anim_name, "%s", "kampf/schiessen_pistole");
  // The event receives nothing but the action, so the side travels in its data; SceneFall() does
  // the same for the pool.
  a->data[1] = side;
  return 1;
}

void SceneSettle(int side) {
  // Ends with the queue empty, the figure gone, the frame loop refusing to go on, or after 3000
  // frames. The figure is looked up anew in each pass, because a frame may delete it.
  for (int n = 0; n < kSettleFrames; ++n) {
    const ch_t* c = Chr(side);
    if (!c || !c->queue) return;
    if (!cut_RunFrame(cut_Run.frame_flags | kWaitBit)) return;
  }
}

void SceneSound(const char* sample) {
  if (main_SfxOn && sc.sfx) sb_PlaySample(sc.sfx, sample, 1, 63, 127, 0, 0);
}

void SceneBlood(int side) {
  if (ch_t* c = Chr(side)) d3t_CreateBlood(c->object, kBloodDrops, 0.0f, 1.0f, 0.0f, 1.0f);
}

void SceneFall(int side) {
  ch_t* c = Chr(side);
  if (!c) return;
  SceneBlood(side);
  // Drops what is still queued, so that the sinking starts at once and not behind a walk or a
  // gesture.
  ch_StopActions(c);
  ch_ActionEntry* a = ch_AddActionEvent(c, cut_DuellBloodPool, kFallFrame, CH_ACT_PLAYANIM, 1);
  if (!a) return;
  std::snprintf(a->anim_name, sizeof a->anim_name, "%s", "bewegung/zu_boden_sinken");
  a->data[1] = side;
}

void SceneClose(void) {
  // The picture is dark before anything is removed. The script is stopped and waited for while its
  // scene still exists, and the final reset drops handles that no longer hold.
  cut_FadeToBlack();
  for (ch_t*& c : sc.chr) {
    cut_DeleteCharacter(c);
    c = nullptr;
  }
  cut_StopScript(sc.script);
  cut_WaitScript(sc.script);
  cut_UnloadScene();
  if (sc.sfx) sb_UnloadSampleBank(sc.sfx);
  cut_UnloadSampleBank(sc.speech);
  cut_StopMusic();
  sc = Scene{};
}

// ---- the panels ---------------------------------------------------------------------

// The duel's panel: the question with its answer lines as buttons and a
// time bar of 75 x the decision limit; the clicked line's index, -1 when the
// time ran out.
int Panel(intptr_t text, std::initializer_list<io_Arg> args, int answers) {
  // No display, no form and time run out all give -1, so callers must set their preset beforehand.
  if (!d2_Obj || cut_Invisible()) return -1;
  const int form = d2_LoadForm(0, 0, "cutscenes\\duell");
  if (form < 0) return -1;
  if (!d2_SetForm(form, 0)) {
    d2_CloseForm(form);
    return -1;
  }
  const int win = d2_CurrentWin;
  // The result is used as the number of the first answer's object; the others follow it directly,
  // so answer i is object first + i. An answer without an object keeps -1 and can't be clicked.
  const int first = io_Text(text, args);
  int buttons[3] = {-1, -1, -1};
  for (int i = 0; i < answers && i < 3; ++i) buttons[i] = first >= 0 ? d2_GetWinObj(form, 0, first + i) : -1;
  d2_CenterForm(form);
  int bar = -1;
  // Centres the bar of 300: in a window 500 wide it begins at x = 100. Without a bar the loop
  // falls back on cut_TimedOut().
  if (const d2_t* w = d2_GetWin(win))
    bar = d2_OpenSliderInWin((w->w - 300) / 2, 8, 300, 0, 100, SV_BOX_TIMERBAR_BANK,
                             D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, win);
  const int budget = kPanelBudget * cut_TimeLimit;
  if (bar >= 0) cut_TimeBar(bar, budget, 1);
  // Forgets an earlier press, which would otherwise answer the question in the first frame.
  d2_PressedID = -1;
  int chosen = -1;
  while (chosen < 0 && cut_RunFrame(cut_Run.frame_flags | kWaitBit)) {
    // The damage numbers go on while the panel is open.
    if (cut_UpdateDamageNumbers) cut_UpdateDamageNumbers();
    if (d2_PressedID == D2_TEXTBUTTON_ID && d2_ClickedObj)
      for (int i = 0; i < answers && i < 3; ++i)
        if (buttons[i] >= 0 && d2_ClickedObj->handle == buttons[i]) chosen = i;
    // The click is tested first, so one made in the very last frame still counts.
    if (chosen < 0 && (bar >= 0 ? cut_TimeBar(bar, budget, 0) == 0 : cut_TimedOut())) break;
  }
  d2_CloseForm(form);
  return chosen;
}

const Spieler* Opponent(const Spieler* p) {
  const uint8_t* rec = cut_Running();
  if (!rec || !p) return nullptr;
  const int32_t a = cut_Participant(rec, kA), b = cut_Participant(rec, kB);
  return gm_GetSpielerByID(p->id == a ? b : a);
}

}  // namespace

// The entries are matched by position, so their order must follow the struct. Main and its helpers
// go through this table, and replacing it plays the same duel on another stage.
cut_DuellStage cut_DuellStg = {SceneOpen,    SceneEnter, ScenePlace, SceneText,  SceneClear,
                               SceneVoice,   cut_Wait,   SceneGesture, SceneBusy, SceneShoot,
                               SceneSettle,  SceneSound, SceneBlood, SceneFall,  SceneClose};
// Taken at start-up before anything can replace the table, so the scene can be put back from it.
const cut_DuellStage cut_DuellSceneStage = cut_DuellStg;

const cut_Duel* cut_DuellState(void) { return &g; }

// ---- the text shuffler -----------------------------------------------------------------

void cut_ShuffleTexts(int n) {
  if (n < 1) n = 1;
  if (n > 10) n = 10;
  for (int i = 0; i < 10; ++i) g.shuffle[i] = static_cast<uint8_t>(i);
  // Swaps from the end downwards, each position with itself or an earlier one. With n = 10 that
  // takes nine draws from the sequence the shots use; entries from n on keep their own number.
  for (int i = n - 1; i > 0; --i) {
    const int j = static_cast<int>(cut_rnd(static_cast<uint32_t>(i + 1)));
    const uint8_t x = g.shuffle[i];
    g.shuffle[i] = g.shuffle[j];
    g.shuffle[j] = x;
  }
  g.shuffle_next = 0;
}

int cut_NextShuffled(int range) {
  // Walks the ten entries in a circle. With a smaller range some lines come twice as often: for 6,
  // the entries 1 and 7 both give 1. The step is taken even when the range is 0.
  const int v = g.shuffle[g.shuffle_next % 10];
  g.shuffle_next = (g.shuffle_next + 1) % 10;
  return range > 0 ? v % range : 0;
}

// ---- decisions ---------------------------------------------------------------------------

int cut_DuellChoice(const uint8_t* info, int round0) {
  const int c = info ? info[CUT_DUELL_CHOICE] : -1;
  // A peer's record may carry anything: outside the round's set the preset holds.
  if (round0) return c == CUT_DUELL_FAIR || c == CUT_DUELL_CHEAT ? c : CUT_DUELL_FAIR;
  return c >= CUT_DUELL_MOCK && c <= CUT_DUELL_SHOOT ? c : CUT_DUELL_SHOOT;
}

void cut_AIDuell(uint8_t* info, void* ctx) {
  if (!info) return;
  if (!ctx) {
    // A null ctx stands for the question of cheating: 8 and 9 of the ten numbers cheat, a chance
    // of 20 percent.
    info[CUT_DUELL_CHOICE] = cut_rnd(10) >= 8 ? CUT_DUELL_CHEAT : CUT_DUELL_FAIR;
    return;
  }
  const uint32_t r = cut_rnd(100);
  // Of 100 numbers, 51 to 99 shoot (49), 0 to 15 guard (16) and 16 to 50 mock (35).
  info[CUT_DUELL_CHOICE] = r > 50 ? CUT_DUELL_SHOOT : r < 16 ? CUT_DUELL_GUARD : CUT_DUELL_MOCK;
}

void cut_DuellPanelBetrug(uint8_t* info) {
  if (!info) return;
  info[CUT_DUELL_CHOICE] = CUT_DUELL_FAIR;
  const Spieler* me = cut_DecidingPerson;
  // The first line cheats, the second (and the time running out) stays fair.
  const int r = Panel(kTextPanelCheat, {io_I(me ? me->slot : -1)}, 2);
  if (r == 0) info[CUT_DUELL_CHOICE] = CUT_DUELL_CHEAT;
}

void cut_DuellPanelRunde(uint8_t* info, void* ctx) {
  (void)ctx;
  if (!info) return;
  info[CUT_DUELL_CHOICE] = CUT_DUELL_SHOOT;
  const Spieler* me = cut_DecidingPerson;
  const Spieler* other = Opponent(me);
  const int r = Panel(kTextPanelRound, {io_I(cut_Round()), io_I(me ? me->slot : -1), io_I(other ? other->slot : -1)}, 3);
  // Needs mock, guard and shoot numbered consecutively in the order of the panel's lines; -1
  // leaves the preset.
  if (r >= 0) info[CUT_DUELL_CHOICE] = static_cast<uint8_t>(CUT_DUELL_MOCK + r);
}

void cut_HumanDuell(uint8_t* info, void* ctx) {
  if (!ctx)
    cut_DuellPanelBetrug(info);
  else
    cut_DuellPanelRunde(info, ctx);
}

// ---- the start check ------------------------------------------------------------------------

int cut_StartDuell(uint8_t* rec) {
  if (!rec) return 0;
  // The order of the tests matters: captivity and health are settled before anyone receives the
  // announcement, and the offence is reported only for a duel that will start.
  Spieler* p[2] = {gm_GetSpielerByID(cut_Participant(rec, kA)), gm_GetSpielerByID(cut_Participant(rec, kB))};
  if (!p[kA] || !p[kB]) return 0;
  char text[1024];
  if (p[kA]->kerker || p[kB]->kerker) {
    for (Spieler* d : p)
      if (Human(d) && gm_Svc.he_MessageBox) {
        Format(text, sizeof text, kTextCaptive, {static_cast<int32_t>(d == p[kA] ? p[kB]->slot : p[kA]->slot)});
        gm_Svc.he_MessageBox(d->id, -1, text, 0, nullptr, nullptr);
      }
    return 0;
  }
  for (int s : {kA, kB}) {
    // A ratio of 0 or less is unfit. The opponent alone is told, and the first unfit side ends the
    // check, so two unfit duelists cause at most one message.
    if (sim_GetHealthRatio(p[s]) > 0.0f) continue;
    Spieler* other = p[Other(s)];
    if (Human(other) && gm_Svc.he_MessageBox) {
      Format(text, sizeof text, kTextUnfit, {static_cast<int32_t>(p[s]->slot)});
      gm_Svc.he_MessageBox(other->id, -1, text, 0, nullptr, nullptr);
    }
    return 0;
  }
  bool any = false;
  for (int s : {kA, kB}) {
    if (!Human(p[s])) continue;
    any = true;
    Format(text, sizeof text, kTextAnnounce, {static_cast<int32_t>(p[Other(s)]->slot)});
    cut_MessageBox(p[s]->id, rec, d2_MakeTextRef(text), kTextAnnounce2);
  }
  if (!any) return 0;
  if (gm_Svc.gs_CheckStraftat) {
    const GebaeudeINST* home = gm_Geb(p[kA]->wohnsitz);
    if (!home || !home->prot) home = gm_Geb(p[kB]->wohnsitz);
    const int32_t place = home && home->prot ? home->id : -1;
    gm_Svc.gs_CheckStraftat(kLawDuel, 1, p[kA]->id, p[kB]->id, place);
  }
  return 1;
}

// ---- acting -----------------------------------------------------------------------------------

void cut_DuellAct(Spieler* actor, Spieler* opponent, char side) {
  const int s = side == 'B' ? kB : kA;
  // The first action of a round can fell a duelist; the second is then left out.
  if (g.fallen || !actor || !opponent) return;
  if (cut_DuellStg.clear) cut_DuellStg.clear();
  const uint8_t* info = cut_CutInfo(s);
  switch (cut_DuellChoice(info, 0)) {
    case CUT_DUELL_MOCK: {
      Say(kTextMockName, {Slot(*actor)});
      Say(kTextMock + cut_NextShuffled(8), {Slot(*actor), Slot(*opponent)});
      Voice(kSeconds[g.second], "_DUELL_INTRO_C2_AUSWAHL_LAESTERN");
      if (cut_DuellStg.gesture) cut_DuellStg.gesture(s, "gestik/abfaellig");
      Wait(2);
      // Two separate statements fix which number belongs to whom, as C++ leaves the order of calls
      // within one expression open. With 0.5 + 0.4 for the actor against 0.3 + 0.5 the mockery
      // works; a tie fails.
      const float f1 = cut_rndfloat();
      const float f2 = cut_rndfloat();
      if (f2 + Attr(*opponent, 4) < f1 + Attr(*actor, 4)) {
        Say(Human(opponent) ? kTextMockHitHuman : kTextMockHitAI, {Slot(*opponent)});
        g.mocked[s] = 1;
      } else {
        Say(Human(opponent) ? kTextMockMissHuman : kTextMockMissAI, {Slot(*opponent)});
      }
      Wait(4);
      break;
    }
    case CUT_DUELL_GUARD:
      // An attribute of 0.3 succeeds for draws below 0.3. The flag lowers the damage of a shot
      // that follows in this round, which is why main lets a guarding side act before a shooting
      // one.
      if (cut_rndfloat() < Attr(*actor, 2)) {
        Say(Human(actor) ? kTextGuardHuman : kTextGuardAI, {Slot(*actor)});
        g.guarded[s] = 1;
      } else {
        Say(Human(actor) ? kTextGuardMissHuman : kTextGuardMissAI, {Slot(*actor)});
      }
      Wait(4);
      break;
    default:
      Say(kTextShoot + cut_NextShuffled(7), {Slot(*actor)});
      Voice(kSeconds[g.second], "_DUELL_INTRO_C2_AUSWAHL_SCHIESSEN");
      Wait(2);
      Shoot(s);
      Wait(4);
      break;
  }
}

void cut_DuellShot(ch_ActionEntry* a) {
  // The event may come after the cutscene has ended; then g no longer describes a running duel.
  if (!a || !cut_Running()) return;
  const int s = a->data[1];
  if (s != kA && s != kB) return;
  PlayShot(s);
}

int cut_DuellFallDown(Spieler* person) {
  const int s = SideOf(person);
  if (s < 0 || Ratio(*person) >= kFallRatio) return 0;
  // The pool's angle is drawn here, in main's order; the fall's event only
  // places the pool.
  g.pool_angle[s] = static_cast<int32_t>(cut_rnd(360));
  if (cut_DuellStg.fall) cut_DuellStg.fall(s);
  g.fallen = 1;
  return 1;
}

void cut_DuellBloodPool(ch_ActionEntry* a) {
  if (!a || !a->owner || !a->owner->object || !cut_Running()) return;
  const int s = a->data[1];
  if (s != kA && s != kB) return;
  const tp_vec pos = a->owner->object->pos;
  // Degrees to radians: an angle of 90 becomes about 1.571.
  const tp_vec angles{0.0f, static_cast<float>(g.pool_angle[s]) * 0.017453292f, 0.0f};
  tp_d3object* o = d3_CreateObject(nullptr, &pos, &angles, "ub_Blutlache");
  if (!o || !o->draw) return;
  if (!d3_FindAnimStream("ub_Blutlache") && !d3_LoadAnimStream("sonstiges/ub_Blutlache.baf", "ub_Blutlache", 0))
    return;
  d3_AttachAnim(&o->draw->inst[0], "ub_Blutlache", 1, 0, D3AC_RUNNING);
}

// ---- the result without display ------------------------------------------------------------

void cut_DuellResult(uint8_t* rec) {
  if (!rec) return;
  Spieler* a = gm_GetSpielerByID(cut_Participant(rec, kA));
  Spieler* b = gm_GetSpielerByID(cut_Participant(rec, kB));
  if (!a || !b) return;
  // The lower attribute 3 loses, the same one that decides the aim; at equal values it is A.
  Spieler* loser = Attr(*b, 3) < Attr(*a, 3) ? b : a;
  if (cut_Note) cut_Note("result fallen");
  Note("duel loser %i", loser->id);
  if (HoldsOffice(*loser)) GiveUpOffice(loser);
}

// ---- the duel ---------------------------------------------------------------------------------

void cut_MainDuell(uint8_t* rec) {
  if (!rec) return;
  Spieler* live[2] = {gm_GetSpielerByID(cut_Participant(rec, kA)), gm_GetSpielerByID(cut_Participant(rec, kB))};
  if (!live[kA] || !live[kB]) return;
  if (cut_Invisible()) {
    cut_DuellResult(rec);
    return;
  }
  // 2.
  g = cut_Duel{};
  cut_ResetCutInfo(rec);
  const int variant = rec[CUT_DUELL_VARIANT] % kVariants;  // a bad byte plays variant 0..5 still
  const int season = gm_GetSeason(&gm_CurrentTime);
  const int phase = season == 3 ? 0 : season == 1 ? 2 : 1;
  if (cut_DuellStg.open) cut_DuellStg.open(variant, phase);
  cut_ShuffleTexts(10);
  // ch_rnd() is used because the voice alone depends on it; a draw from cut_rnd() would shift the
  // numbers that the shots get.
  g.second = ch_rnd(3) % 3;
  // 3.
  g.copy[kA] = *live[kA];
  g.copy[kB] = *live[kB];
  for (int s : {kA, kB})
    if (cut_DuellStg.enter && !cut_DuellStg.enter(s, &g.copy[s])) {
      err_Message("cut_MainDuell(): Could not create character");
      // What was set up is taken down again: scene, banks and music would
      // outlive the cutscene otherwise.
      if (cut_DuellStg.close) cut_DuellStg.close();
      return;
    }
  // 4.
  for (int i = 0; i < 3; ++i) {
    // Variant 2 shows 3380 to 3382; the last variant, 5, ends at 3391, directly before
    // kTextLineUp.
    Say(kTextIntro + 3 * variant + i, {Slot(g.copy[kA]), Slot(g.copy[kB])});
    Wait(6);
  }
  for (int s : {kA, kB})
    if (cut_DuellStg.place) cut_DuellStg.place(s, kStart[s], kSchuss[s]);
  Say(kTextLineUp, {Slot(g.copy[kA]), Slot(g.copy[kB])});
  Wait(4);
  Voice(SND_HS, "_DUELL_INTRO_BEGRUESSUNG_RUECKEN");
  // 5. A fall in this round ends the duel before any other round.
  cut_type(rec, nullptr);
  // The announcement holds a few lines: each part of the duel begins on a
  // clear window, so that its lines are read.
  if (cut_DuellStg.clear) cut_DuellStg.clear();
  for (int s : {kA, kB}) g.cheated[s] = cut_DuellChoice(cut_CutInfo(s), 1) == CUT_DUELL_CHEAT;
  // A goes first: if its shot fells B, B still takes its place but its own shot is dropped.
  for (int s : {kA, kB}) {
    if (cut_DuellStg.place) cut_DuellStg.place(s, g.cheated[s] ? kBetrug[s] : kSchuss[s], nullptr);
    if (!g.cheated[s] || g.fallen) continue;
    Say(kTextCheat + cut_NextShuffled(6), {Slot(g.copy[s])});  // the texts end in a line break
    Voice(kSeconds[g.second], "_DUELL_INTRO_C2_SEKUNDANTEN");
    Shoot(s);
  }
  Wait(6);
  // 6.
  for (int round = 0; round < 3 && !g.fallen; ++round) {
    cut_type(rec, rec);
    g.mocked[kA] = g.mocked[kB] = g.guarded[kA] = g.guarded[kB] = 0;
    // B acts first if it mocks or guards, so that the effect is there before A's shot. Otherwise A
    // begins, which likewise puts its mockery or cover before B's shot; if both shoot, A has the
    // first one.
    const int cb = cut_DuellChoice(cut_CutInfo(kB), 0);
    if (cb == CUT_DUELL_MOCK || cb == CUT_DUELL_GUARD) {
      cut_DuellAct(&g.copy[kB], &g.copy[kA], 'B');
      cut_DuellAct(&g.copy[kA], &g.copy[kB], 'A');
    } else {
      cut_DuellAct(&g.copy[kA], &g.copy[kB], 'A');
      cut_DuellAct(&g.copy[kB], &g.copy[kA], 'B');
    }
    if ((g.mocked[kA] || g.guarded[kA]) && (g.mocked[kB] || g.guarded[kB])) {
      Say(kTextDoctor + static_cast<int>(cut_rnd(9)));
      Voice(SND_M3, "_DUELL_INTRO_C2_DOKTOR");
      Wait(5);
    }
  }
  // 7.
  if (cut_DuellStg.clear) cut_DuellStg.clear();
  int loser = -1;
  if (!g.fallen) {
    Say(kTextNoFall);
    if (cut_Note) cut_Note("result standing");
  } else {
    // The lower remaining ratio loses, not necessarily the side that was shot last; a tie counts
    // against A.
    loser = Ratio(g.copy[kB]) < Ratio(g.copy[kA]) ? kB : kA;
    if (cut_Note) cut_Note("result fallen");
    Note("duel loser %i", g.copy[loser].id);
    Say(kTextFallen, {Slot(g.copy[loser]), Slot(g.copy[loser])});
    Wait(5);
  }
  // 8.
  for (int s : {kA, kB}) {
    const int32_t me = Slot(g.copy[s]);
    if (g.cheated[s]) {
      Say(g.damage[s] ? kTextCheaterHurt : kTextCheaterUnhurt, {me});
    } else if (!g.damage[s]) {
      Say(kTextUnhurt, {me, me});
    } else {
      Say(kTextTreated, {me});
      // A fair duelist gets back 5 points per percent of damage, so a sum of 20 requests 100; a
      // cheater gets nothing.
      ChangeHealth(g.copy[s], 5.0f * static_cast<float>(g.damage[s]));
    }
    Wait(4);
  }
  // 9.
  if (loser < 0) {
    Say(kTextNoLoser, {Slot(g.copy[kA]), Slot(g.copy[kB])});
    Voice(SND_HS, "_DUELL_INTRO_D2", 0);
  } else if (Spieler* p = gm_GetSpielerByID(g.copy[loser].id); p && HoldsOffice(*p)) {
    const int female = p->geschlecht ? 1 : 0;
    Say(kTextLoserOffice + female, {Slot(*p)});
    Voice(SND_HS, "_DUELL_INTRO_D2", female + 1);
    GiveUpOffice(p);
  }
  Wait(5);
  // 10.
  if (cut_IsMaster()) {
    cm_RequestChangeGunst(g.copy[kA].id, g.copy[kB].id, kFavour, 1);
    cm_RequestChangeGunst(g.copy[kB].id, g.copy[kA].id, kFavour, 1);
  }
  // 11.
  if (cut_DuellStg.close) cut_DuellStg.close();
}

void cut_RegisterDuell(void) {
  cut_RegisterType(CUT_DUELL_TYPE, cut_MainDuell, cut_HumanDuell, cut_AIDuell, cut_StartDuell, 0);
}

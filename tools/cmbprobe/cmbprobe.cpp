// cmbprobe: one combat on the sample data, headless.
//
//   cmbprobe invisible CASE [--seed N] [--data DIR]
//   cmbprobe shown CASE [--seed N] [--capture FILE [--tick T]] [--data DIR]
//
// Opens the program as the game does (offscreen, time base stepped by the
// frames, 8 ticks a frame) with a settings file of its own in a fresh
// temporary folder, builds the case's model (persons, buildings, carts, weapons) in a
// game alone, queues the combat record through the add command with the seed
// N (the case's otherwise; it also seeds the local generator) and runs the
// game clock a minute a frame until the combat has ended. Exit 0 when it ran
// to its end (and the capture was written).
//
// It prints, from the add command on, each line the combat notes ("winner
// defense", "start fight", "order 5003 2", "hit 5006 12", "down 5006 ko",
// "end loser 5002", "end winner offense") and the cutscene stand-ins report,
// and one line per request:
//   cmd <request> <arguments>
// (combat's own as KampfSetFighter <participant> <fighter> <kind> <ints>,
// KampfHit <fighter> <damage> <state>, KampfAktion <action> <fighter> <value>
// <health modifier> [target .. hit .. damage .. hp ..], KampfMove <name> <x>
// <y>, SellObjekt <to> <from> <prototype> <count> <price>; the others as
// cutprobe prints them). A scripted order the order functions refuse prints
// "script <fighter id> <what> refused".
//
// invisible: a case without a human participant is decided unseen.
// shown: the local human (person kind 6) leads a side; the case's "press"
// lines answer the screens one after another, and its "order" lines are
// filed for the human side with the order functions once the fight has run
// that many time-base ticks. --capture writes the start screen (once it has
// stood a few frames) as a PNG; with --tick T the first frame from fight
// tick T on instead. The frame rate's corner is painted black.
//
// A case file has one "key = value" a line; "#" starts a comment. Persons are
// named by slot 0..63 (person id 5001 + slot), buildings and carts by their
// case number.
//   combat = raid | ambush [town] | patrol     the combat flags (or flags = F)
//   cutflags = F              the cutscene record's flags (0x02)
//   at = HH:MM                start in round 1 (10:00)
//   seed = S                  the shared seed (0)
//   master = SLOT             the record's master (the offense leader)
//   town = SLOT               the person that is the town itself
//   offense = SLOT / defense = SLOT            the leaders
//   offense.fighters = SLOT ... / defense.fighters = SLOT ...   up to 16
//   target = B                the raided building or the defenders' base
//   base = B                  the offense base building
//   escort = L                the transport's escort level (0)
//   person.N = KIND           a person of that kind (6: this machine's human)
//   person.N.name = FIRST FAMILY   .sex = 0|1   .age = A
//   person.N.health = H [M]   grown health and its modifier (100 0)
//   person.N.talents = t0 .. t4    (126 each)   person.N.skill = T (talent 3)
//   person.N.loss = C         the weapon-loss counter
//   person.N.work = B         the workplace building
//   person.N.weapon = PROT [COUNT]   an inventory object (repeat in order)
//   building.B = PROT OWNER   a building of that prototype
//   cart.C = PROT HOLDER      a cart (308..310) held by building HOLDER
//   cart.C.goods = PROT COUNT ...    its load
//   press = ID [N [FORM]]     press the N-th (0) visible button reporting ID
//                             of a form whose name contains FORM (ID 0: the
//                             Escape key while such a form is shown)
//   autopress = FORM          once the presses are done, the first text
//                             button of such a form is pressed whenever shown
//                             (of the last named form first; Escape when it
//                             has none)
//   order = TICK SLOT attack SLOT | cell X Y | bomb X Y | pot X Y | move X Y
//           | retreat | hold | escape | conquer | giveup
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cm.h"
#include "cmb_intern.h"
#include "cmbprobe_case.h"
#include "cut.h"
#include "cut_intern.h"
#include "cutprobe_case.h"
#include "cutprobe_run.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "main.h"
#include "main_state.h"
#include "pl_gfx8.h"
#include "pl_input.h"
#include "pl_sys.h"
#include "sv.h"
#include "tb.h"
#include "term_text.h"

using cmbcase::IdOf;

namespace {

constexpr int kMaxFrames = 40000;
constexpr int kTicksPerFrame = 8;
constexpr int kLeadMinutes = 90;  // the clock starts this long before the start
constexpr uint32_t kLoopFlags = MF_WORD_WAIT | MF_3D | MF_2D;
constexpr int kStartFrames = 6;   // frames the start screen stands before it is captured or answered
constexpr int kPressEvery = 4;    // frames between two searches for a button
constexpr int kKeyEscape = 1;

struct Options {
  bool shown = false;
  bool seed_given = false;
  int32_t seed = 0;
  int32_t tick = -1;
  std::string capture, data;
};
Options g_opt;
cmbcase::Case g_case;

struct Probe {
  bool printing = false;
  bool ended = false;
  bool fighting = false;
  int32_t fight_ticks = 0;
  size_t next_order = 0;
  size_t next_press = 0;
  int press_wait = 0;
  int release = 0;          // a pressed button is let go next frame
  int start_frames = 0;     // frames the start screen has been up
  bool captured = false;
  int failures = 0;
  int32_t building_ids[cmbcase::kMaxBuildings];
  int32_t cart_ids[cmbcase::kMaxCarts];
} g;

// ---- printing ------------------------------------------------------------------

void PrintRequest(const cm_Command* cmd, const uint8_t* attached, int length) {
  if (!g.printing || g.ended) return;
  std::string line = cmbcase::CombatRequestLine(cmd);
  if (line.empty()) line = probe::RequestLine(cmd, attached, length);
  if (!line.empty()) std::printf("cmd %s\n", term_Text(line).c_str());
}

void PrintNote(const char* line) {
  if (!g.printing || g.ended) return;
  std::printf("%s\n", term_Text(line).c_str());
  if (std::strcmp(line, "start fight") == 0) {
    g.fighting = true;
    g.fight_ticks = 0;
  }
}

void PrintCutNote(const char* line) {
  if (!g.printing || g.ended) return;
  std::printf("%s\n", term_Text(line).c_str());
}

void End(const uint8_t*) { g.ended = true; }

// ---- the screens -----------------------------------------------------------------

bool FormNamed(int form, const char* part) {
  return form >= 0 && form < D2_MAX_FORMS && d2_Forms[form].win_count > 0 && std::strstr(d2_Forms[form].name, part);
}

bool StartScreenUp() {
  for (int i = 0; i < D2_MAX_FORMS; ++i)
    if (FormNamed(i, "combat_start") && d2_Forms[i].shown) return true;
  return false;
}

bool Fading() {
  for (const fadeinfo* f : d2_Fades)
    if (f) return true;
  return false;
}

void ScreenSize(int* w, int* h) {
  unsigned sw = 0, sh = 0;
  uint32_t format = 0;
  *w = *h = 0;
  if (pl_gfx8_SurfaceDesc(pl_gfx8_GetBackBuffer(), &sw, &sh, &format) == PL_GFX8_OK) {
    *w = static_cast<int>(sw);
    *h = static_cast<int>(sh);
  }
}

// The point over the n-th clickable object reporting `id` (of a form whose
// name contains `form`), found by the hit test over the screen; false when
// there is none.
bool FindButton(const cmbcase::Press& p, int* ox, int* oy) {
  int w, h;
  ScreenSize(&w, &h);
  int seen[64];
  int count = 0;
  bool found = false;
  for (int y = 2; y < h && !found; y += 4)
    for (int x = 2; x < w && !found; x += 4) {
      if (d2_HitTest(x, y) != p.id || d2_HoverObj < 0) continue;
      const int handle = d2_HoverObj;
      if (!p.form.empty() && !FormNamed(d2_FormOfObj(handle), p.form.c_str())) continue;
      bool known = false;
      for (int i = 0; i < count; ++i) known = known || seen[i] == handle;
      if (known) continue;
      if (count == p.nth) {
        *ox = x;
        *oy = y;
        found = true;
      }
      if (count < 64) seen[count++] = handle;
    }
  // The frame's own hit test runs again after this.
  d2_HitTest(d2_MouseX, d2_MouseY);
  return found;
}

void MoveMouse(int x, int y) { pl_InputInjectMouseMove(x - inp_state.mouse.x, y - inp_state.mouse.y); }

void Presses() {
  if (g.release) {
    if (--g.release == 0) pl_InputInjectMouseButton(0, 0);
    return;
  }
  if (Fading()) return;
  if (StartScreenUp() && g.start_frames < kStartFrames) return;  // stands first, for the picture
  if (!g_opt.capture.empty() && g_opt.tick < 0 && !g.captured) return;
  if (++g.press_wait < kPressEvery) return;
  g.press_wait = 0;
  int x, y;
  if (g.next_press < g_case.presses.size()) {
    const cmbcase::Press& p = g_case.presses[g.next_press];
    if (p.id == 0) {
      // Escape while such a form is shown.
      bool shown = false;
      for (int i = 0; i < D2_MAX_FORMS; ++i) shown = shown || (FormNamed(i, p.form.c_str()) && d2_Forms[i].shown);
      if (!shown) return;
      pl_InputInjectKey(kKeyEscape, 1);
      pl_InputInjectKey(kKeyEscape, 0);
      ++g.next_press;
      return;
    }
    if (!FindButton(p, &x, &y)) return;
    ++g.next_press;
  } else {
    // Then the first button of any form named to be answered so, the last
    // named first (a box over a screen).
    bool found = false;
    for (auto it = g_case.autopress.rbegin(); it != g_case.autopress.rend() && !found; ++it)
      found = FindButton(cmbcase::Press{D2_TEXTBUTTON_ID, 0, *it}, &x, &y);
    if (!found) {
      // A box without a button of its own is left with Escape.
      bool shown = false;
      for (int i = 0; i < D2_MAX_FORMS; ++i)
        for (const std::string& form : g_case.autopress) shown = shown || (FormNamed(i, form.c_str()) && d2_Forms[i].shown);
      if (shown) {
        pl_InputInjectKey(kKeyEscape, 1);
        pl_InputInjectKey(kKeyEscape, 0);
      }
      return;
    }
  }
  MoveMouse(x, y);
  pl_InputInjectMouseButton(0, 1);
  g.release = 1;
}

// ---- the human side's orders ---------------------------------------------------

int32_t LocalId() { return gm_LocalPlayerSlot >= 0 ? gm_Spieler[gm_LocalPlayerSlot].id : -1; }

// Files the entry of a fighter with a kind and a cell as the panel would.
int FileEntry(uint8_t* info, int32_t fighter, uint8_t kind, int x, int y) {
  uint8_t* e = cmb_FindOrAddKaempfer(info, fighter);
  if (!e) return -1;
  uint8_t copy[CMB_BEFEHL_BYTES];
  std::memcpy(copy, e, sizeof copy);
  cmb_RecSet(copy, CMB_B_FIGHTER, fighter);
  copy[CMB_B_KIND] = kind;
  copy[CMB_B_STARTED] = 0;
  if (kind != CMB_ORDER_GIVE_UP) {
    cmb_RecSet(copy, CMB_B_TARGET, x);
    cmb_RecSet(copy, CMB_B_X, y);
  }
  return cm_RequestKampfSetFighter(LocalId(), copy);
}

tp_d3object* FirstMark(int marker, const cmb_KaempferRec* f) {
  for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i) {
    const cmb_Mark& m = cmb_Z.marks[i];
    if (!m.obj || m.marker != marker) continue;
    if (marker && m.holder && f && !cmb_IsFeind(m.holder, f)) continue;  // held by its own side already
    return m.obj;
  }
  return nullptr;
}

void GiveOrder(const cmbcase::Order& o) {
  const int32_t id = IdOf(o.fighter);
  uint8_t* info = cmb_InfoOf(LocalId());
  cmb_KaempferRec* f = cmb_GetKaempfer(id);
  int r = -1;
  if (info && o.what == "giveup") {
    r = FileEntry(info, LocalId(), CMB_ORDER_GIVE_UP, 0, 0);
  } else if (info && f) {
    if (o.what == "attack") {
      cmb_KaempferRec* t = cmb_GetKaempfer(IdOf(o.target));
      r = t ? cmb_BefehlAngriff(info, f, t, 0, 0) : -1;
    } else if (o.what == "cell" || o.what == "bomb" || o.what == "pot") {
      r = cmb_BefehlAngriff(info, f, nullptr, o.x, o.y);
    } else if (o.what == "move") {
      r = FileEntry(info, id, CMB_ORDER_MOVE, o.x, o.y);
    } else if (o.what == "retreat") {
      r = cmb_BefehlRueckzug(info, f);
    } else if (o.what == "hold") {
      r = cmb_BefehlHalten(info, f);
    } else if (o.what == "escape") {
      tp_d3object* flag = FirstMark(0, f);
      r = flag ? cmb_BefehlFlucht(info, f, flag) : -1;
    } else if (o.what == "conquer") {
      tp_d3object* marker = FirstMark(1, f);
      r = marker && cmb_BefehlErobern(info, f, marker) ? 0 : -1;
    }
  }
  if (r < 0) std::printf("script %d %s refused\n", id, o.what.c_str());
}

void Orders() {
  while (g.next_order < g_case.orders.size() && g_case.orders[g.next_order].tick <= g.fight_ticks)
    GiveOrder(g_case.orders[g.next_order++]);
}

// ---- frame hooks ---------------------------------------------------------------

void InputHook(void*) {
  if (tb_IsManual())
    for (int i = 0; i < kTicksPerFrame; ++i) tb_TimerProc();
  if (g.ended) return;
  if (StartScreenUp() && !Fading()) ++g.start_frames;
  if (g.fighting && cmb_Z.rec) {
    g.fight_ticks += kTicksPerFrame;
    Orders();
  }
  Presses();
}

bool CaptureDue() {
  if (g.captured || g_opt.capture.empty() || Fading()) return false;
  if (g_opt.tick >= 0) return g.fighting && cmb_Z.rec && g.fight_ticks >= g_opt.tick;
  return StartScreenUp() && g.start_frames >= kStartFrames;
}

void PresentHook(void*) {
  if (!CaptureDue()) return;
  g.captured = true;
  std::string why;
  if (probe_Capture(g_opt.capture, &why)) return;
  std::fprintf(stderr, "cmbprobe: capture %s: %s\n", g_opt.capture.c_str(), why.c_str());
  ++g.failures;
}

// ---- the program ---------------------------------------------------------------

bool Open() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  if (!probe_Settings(g_opt.data, "cmbprobe", &why)) return std::fprintf(stderr, "cmbprobe: %s\n", why.c_str()), false;
  sv_SetFrameInputHook(InputHook, nullptr);
  sv_SetFramePresentHook(PresentHook, nullptr);
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  main_SetScripted(1);
  if (main_Start("DIRECTWINDOW") != 0) return std::fprintf(stderr, "cmbprobe: the program did not open\n"), false;
  return true;
}

void Close() {
  cut_Observe = cut_Observer{};
  cut_Note = nullptr;
  cmb_Note = nullptr;
  cm_RequestObserver = nullptr;
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  main_Shutdown();
}

// ---- the model -------------------------------------------------------------------

Spieler* MakePerson(int slot, const cmbcase::Person& cp) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(cp.kind);
  p.id = IdOf(slot);
  p.vitalitaet = 100;
  p.alter = static_cast<uint16_t>(cp.age);
  p.v524 = -1;
  for (int32_t& v : p.verwandte) v = -1;
  p.geschlecht = static_cast<uint8_t>(cp.sex);
  p.gesundheit = cp.health;
  p.gesundheit_max = cp.health;
  p.gesundheit_mod = cp.health_mod;
  for (int i = 0; i < 5; ++i) p.talente[i] = static_cast<uint8_t>(cp.talent[i]);
  p.v453 = static_cast<uint8_t>(cp.loss);
  std::snprintf(p.vorname, sizeof p.vorname, "%s", cp.first.empty() ? ("Kaempfer" + std::to_string(slot)).c_str()
                                                                      : cp.first.c_str());
  std::snprintf(p.name, sizeof p.name, "%s", cp.family.empty() ? "Probe" : cp.family.c_str());
  return &p;
}

bool Fail(const std::string& why) {
  std::fprintf(stderr, "cmbprobe: %s\n", why.c_str());
  return false;
}

bool BuildModel() {
  const cmbcase::Case& c = g_case;
  // The town's universe, as in the game: the carts' figures live there, and
  // the combat's scene takes a universe of its own.
  d3_SelectUniverse(0, 0);
  d3_Universes[0].taken = 1;
  main_GameMode = GMODE_ALONE | GMODE_NEW;
  gm_CurrentTime = GameTime{1, static_cast<uint16_t>(c.hour), c.minute, 0};
  gm_LocalPlayerSlot = -1;
  for (int slot = 0; slot < cmbcase::kMaxPersons; ++slot) {
    if (!c.persons[slot].used) continue;
    MakePerson(slot, c.persons[slot]);
    if (c.persons[slot].kind == 6 && gm_LocalPlayerSlot < 0) gm_LocalPlayerSlot = slot;
  }
  if (c.town >= 0) gm_Stadtspieler = &gm_Spieler[c.town];
  for (int b = 0; b < cmbcase::kMaxBuildings; ++b) {
    g.building_ids[b] = -1;
    if (!c.buildings[b].used) continue;
    GebaeudeINST* geb = gm_AllocGebaeude(c.buildings[b].prot, static_cast<uint16_t>(c.buildings[b].owner));
    if (!geb) return Fail("building " + std::to_string(b) + " was not made");
    g.building_ids[b] = geb->id;
  }
  for (int slot = 0; slot < cmbcase::kMaxPersons; ++slot) {
    const cmbcase::Person& cp = c.persons[slot];
    if (!cp.used) continue;
    if (cp.work >= 0) gm_Spieler[slot].arbeitsplatz = gm_GebHandle(gm_GetGebaeudeByID(g.building_ids[cp.work]));
    for (const cmbcase::Weapon& w : cp.weapons) {
      ObjekteINST* o = gm_AllocObjekt(IdOf(slot), w.prot, w.ammo > 0 ? w.ammo : 1);
      if (!o) return Fail("the weapon " + std::to_string(w.prot) + " of " + std::to_string(slot) + " was not made");
      o->menge = w.ammo;
    }
  }
  for (int n = 0; n < cmbcase::kMaxCarts; ++n) {
    const cmbcase::Cart& cart = c.carts[n];
    g.cart_ids[n] = -1;
    if (!cart.used) continue;
    const int32_t holder = g.building_ids[cart.holder];
    ObjekteINST* k = gm_AllocObjekt(holder, cart.prot, 1);
    if (!k) return Fail("cart " + std::to_string(n) + " was not made");
    g.cart_ids[n] = k->id;
    ObjekteINST* load = gm_FindObjektTief(k->first_child, 477);  // made with the cart
    if (!load) return Fail("the load of cart " + std::to_string(n) + " was not made");
    const int32_t load_id = load->id;
    for (const auto& goods : cart.goods)
      if (!gm_AllocObjekt(load_id, goods.first, goods.second)) return Fail("the goods of cart " + std::to_string(n));
  }
  return true;
}

// The combat record queued through the add command; its id, -1 when the add
// command failed.
int32_t Queue() {
  const cmbcase::Case& c = g_case;
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = CMB_TYPE;
  rec[CUT_FLAGS] = static_cast<uint8_t>(c.cut_flags);
  cut_Set32(rec, CUT_MASTER, IdOf(c.master >= 0 ? c.master : c.offense));
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  cut_Set32(rec, CMB_REC_OFFENSE_LEADER, IdOf(c.offense));
  cut_Set32(rec, CMB_REC_DEFENSE_LEADER, IdOf(c.defense));
  rec[CMB_REC_COUNT] = 2;
  rec[CMB_REC_FLAGS] = static_cast<uint8_t>(c.flags);
  cmb_RecSet(rec, CMB_REC_DEFENSE, c.target >= 0 ? g.building_ids[c.target] : -1);
  cmb_RecSet(rec, CMB_REC_BASE, c.base >= 0 ? g.building_ids[c.base] : -1);
  cmb_RecSet(rec, CMB_REC_ESCORT, c.escort);
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i)
      cmb_RecSetFighter(rec, side, i, i < static_cast<int>(c.fighters[side].size()) ? IdOf(c.fighters[side][i]) : -1);
  for (int n = 0; n < CMB_CARTS; ++n) cmb_RecSet(rec, CMB_REC_CARTS + 4 * n, g.cart_ids[n]);
  cut_SetStart(rec, &gm_CurrentTime);
  gm_AddGameTime(&gm_CurrentTime, 0, -kLeadMinutes, 0);
  g.printing = true;
  const int request = cm_RequestAddCutscene(rec);
  sv_WaitForRequest(request, kLoopFlags);
  if (request < 0 || cm_GetRequestStatus(request) != 1) return -1;
  uint8_t* q = gm_Svc.cut_Record(cm_GetRequestResult(request));
  if (!q) return -1;
  cut_Set32(q, CUT_SEED, c.seed);  // the seed as a host would stamp it
  return cut_Get32(q, CUT_ID);
}

void Loop() {}

bool Run(int32_t id) {
  for (int frame = 0; frame < kMaxFrames && !g.ended && !main_Quit; ++frame) {
    MASTER(sv_LoopOf(&Loop), kLoopFlags);
    gm_AddGameTime(&gm_CurrentTime, 0, 1, 0);
    cut_UpdateQueue();
    if (!cut_GetCutscene(id) && !g.ended) return false;  // freed unplayed
  }
  return g.ended;
}

int Usage() {
  std::fprintf(stderr, "usage: cmbprobe invisible CASE [--seed N] [--data DIR]\n"
                       "       cmbprobe shown CASE [--seed N] [--capture FILE [--tick T]] [--data DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode != "invisible" && mode != "shown") return Usage();
  g_opt.shown = mode == "shown";
  for (int i = 3; i < argc; i += 2) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[i + 1];
    if (a == "--seed") {
      g_opt.seed = static_cast<int32_t>(std::strtol(v, nullptr, 0));
      g_opt.seed_given = true;
    } else if (a == "--capture" && g_opt.shown) {
      g_opt.capture = v;
    } else if (a == "--tick" && g_opt.shown) {
      g_opt.tick = static_cast<int32_t>(std::strtol(v, nullptr, 0));
    } else if (a == "--data") {
      g_opt.data = v;
    } else {
      return Usage();
    }
  }
  if (g_opt.tick >= 0 && g_opt.capture.empty()) return Usage();
  std::string why;
  if (!cmbcase::ReadCase(argv[2], &g_case, &why)) return std::fprintf(stderr, "cmbprobe: %s\n", why.c_str()), 2;
  if (g_opt.seed_given) g_case.seed = g_opt.seed;
  bool human = false;
  for (int s : {g_case.offense, g_case.defense}) human = human || g_case.persons[s].kind == 6;
  if (human != g_opt.shown) {
    std::fprintf(stderr, "cmbprobe: %s\n", g_opt.shown ? "a shown combat needs a human leader (kind 6)"
                                                       : "an unseen combat has no human leader");
    return 2;
  }
  if (!Open()) return 1;
  cut_Observe = cut_Observer{nullptr, nullptr, nullptr, nullptr, End};
  cut_Note = PrintCutNote;
  cmb_Note = PrintNote;
  cm_RequestObserver = PrintRequest;
  pl_srand(static_cast<unsigned>(g_case.seed));
  int code = 1;
  if (BuildModel()) {
    const int32_t id = Queue();
    if (id < 0) {
      std::fprintf(stderr, "cmbprobe: the combat was not queued\n");
    } else if (!Run(id)) {
      std::fprintf(stderr, "cmbprobe: combat %d did not run to its end\n", id);
    } else {
      if (!g_opt.capture.empty() && !g.captured) std::fprintf(stderr, "cmbprobe: nothing to capture\n");
      if (g.next_press < g_case.presses.size()) std::fprintf(stderr, "cmbprobe: a button to press was not shown\n");
      code = g.failures == 0 && (g_opt.capture.empty() || g.captured) ? 0 : 1;
    }
  }
  Close();
  return code;
}

// Combat mode (cutscene type 3): the start check, the main function with its
// decision without display, the two decision rounds (the start screen's
// outcome, then the fight loop), the end detection and the give-up action.
// The scene's set-up and clean-up are in cmb_szene.cpp.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut_intern.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "msx.h"
#include "sim.h"
#include "sv.h"
#include "sv_panel.h"
#include "sv_weather.h"
#include "tb.h"

cmb_Zustand cmb_Z;
void (*cmb_Note)(const char* line) = nullptr;
void (*cmb_FormatHook)(char* out, intptr_t text, const io_Arg* args, int count) = nullptr;

void cmb_Notef(const char* fmt, ...) {
  if (!cmb_Note) return;
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  cmb_Note(line);
}

int32_t cmb_RunningId(void) { return cmb_Z.rec ? cut_Get32(cmb_Z.rec, CMB_REC_ID) : -1; }

namespace {

enum : int {
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kSoldier = 11,
  kKeySpace = 0x39,
  kFirstAiDelay = 350,      // raw ticks: the first computer decisions come 70 after the start
  kAiInterval = 420,        // raw ticks between two computer decisions
  kStorage = 278,           // a base's storage that takes the spoils
  kChoiceNotice = 16,       // choice box flag of the retreat notice
  kRequestFailed = 2,       // status of a refused request
  kCartSmall = 308, kCartLarge = 310,  // cart prototypes
};
enum : uint32_t { kFightFlags = 0xFD6C6 };

// Texts.
enum : int {
  kTxtAmbushOff = 3651, kTxtAmbushDef = 3652, kTxtRaidOff = 3654, kTxtRaidDef = 3655,
  kTxtPatrolOff = 3657, kTxtPatrolDef = 3658,
  kTxtAmbushNote = 450, kTxtRaidNote = 453, kTxtPatrolNote = 456,
  kTxtKindName = 3464,      // + fighter kind
  kTxtPaused = 269,
  kTxtGaveUp = 3610,
  kTxtRetreatMoney = 3495, kTxtRetreatGoods = 3496, kTxtRetreatNothing = 3497,
};

Spieler* Person(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }
bool Human(const Spieler* p) { return p && (p->playermode == kLocalHuman || p->playermode == kRemoteHuman); }
bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }
// The machine that decides: the record's master, or this one in a game alone.
bool Master() { return !NetGame() || cut_IsMaster(); }

int32_t ListId(const uint8_t* rec, int offense, int i) {
  return cut_Get32(rec, (offense ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i);
}
GebaeudeINST* Building(int32_t id) {
  GebaeudeINST* g = id == -1 ? nullptr : gm_GetGebaeudeByID(id);
  return g && g->prot ? g : nullptr;
}

// A cart of the record that still exists, with its goods counted; null when
// the id names no cart.
ObjekteINST* Cart(int32_t id, int* goods) {
  *goods = 0;
  ObjekteINST* k = id == -1 ? nullptr : gm_GetObjektByID(id);
  if (!k || k->prot < kCartSmall || k->prot > kCartLarge) return nullptr;
  gm_LagerListe l;
  if (gm_GetKarrenLadung(k, &l)) *goods = l.anzahl;
  return k;
}

void ChangeHealth(int slot, float amount) {
  if (gm_Svc.sim_ChangeHealth)
    gm_Svc.sim_ChangeHealth(slot, amount);
  else
    sim_ChangeHealth(slot, amount);
}

// The fighter copy of a person id in the slots, null none.
cmb_KaempferRec* Slot(int32_t id) {
  if (id == -1) return nullptr;
  for (cmb_KaempferRec& f : cmb_Kaempfer)
    if (f.p.slot != GM_FREE_SLOT && f.p.id == id) return &f;
  return nullptr;
}

void Format(char* out, intptr_t text, std::initializer_list<io_Arg> args) {
  out[0] = 0;
  if (cmb_FormatHook)
    cmb_FormatHook(out, text, args.begin(), static_cast<int>(args.size()));
  else
    io_TextToString(out, text, args);
}

void Status(intptr_t text, std::initializer_list<io_Arg> args = {}) {
  static char line[IO_TEXT_BUFFER];
  Format(line, text, args);
  sv_SetStatusLine(line);
}

void Tell(const Spieler* to, const uint8_t* rec, intptr_t text, std::initializer_list<io_Arg> args, int note) {
  if (!to) return;
  static char line[IO_TEXT_BUFFER];
  Format(line, text, args);
  cut_MessageBox(to->id, rec, d2_MakeTextRef(line), note);
}

// The standing fighters of a side, -1 when the record names none at all.
int Standing(const uint8_t* rec, int offense) {
  int n = 0;
  for (int i = 0; i < CMB_SIDE; ++i) {
    const cmb_KaempferRec* f = Slot(ListId(rec, offense, i));
    if (f && f->p.vitalitaet != CMB_DOWN && f->p.vitalitaet != CMB_GIFT && !cmb_Hidden(f)) ++n;
  }
  return n;
}

// ---- the give-up order ---------------------------------------------------------------

// The give-up filed in a combat; filed again only once its request failed.
struct GiveUp {
  int32_t combat = -1;
  int request = -1;
};
GiveUp g_giveup;

uint8_t* Entry(uint8_t* info, int i) { return info + CMB_INFO_BEFEHLE + CMB_BEFEHL_BYTES * i; }

// The leader's entry in a decision record, else its first free one zeroed.
uint8_t* FindOrAdd(uint8_t* info, int32_t id) {
  for (int i = 0; i < CMB_BEFEHLE; ++i)
    if (cut_Get32(Entry(info, i), CMB_B_FIGHTER) == id) return Entry(info, i);
  for (int i = 0; i < CMB_BEFEHLE; ++i) {
    uint8_t* e = Entry(info, i);
    if (cut_Get32(e, CMB_B_FIGHTER) != -1) continue;
    std::memset(e, 0, CMB_BEFEHL_BYTES);
    cut_Set32(e, CMB_B_FIGHTER, id);
    cut_Set32(e, CMB_B_REQUEST, -1);
    return e;
  }
  return nullptr;
}

void FileGiveUp(uint8_t* rec, const Spieler* loser) {
  if (!rec || !loser) return;
  const int32_t combat = cut_Get32(rec, CMB_REC_ID);
  if (g_giveup.combat == combat && g_giveup.request >= 0) {
    // Under way or done (the action then sets the loser everywhere): only a
    // failed request is filed again, also when the count has turned since.
    if (cm_GetRequestStatus(g_giveup.request) != kRequestFailed) return;
  }
  for (int s = 0; s < rec[CUT_COUNT] && s < CUT_PARTICIPANTS; ++s) {
    const int32_t pid = cut_Participant(rec, s);
    if (pid == -1) continue;
    uint8_t* info = cut_CutInfo(s);
    uint8_t* e = info ? FindOrAdd(info, loser->id) : nullptr;
    if (!e) return;
    cut_Set32(e, CMB_B_FIGHTER, loser->id);
    e[CMB_B_KIND] = CMB_ORDER_GIVE_UP;
    g_giveup.combat = combat;
    g_giveup.request = cm_RequestKampfSetFighter(pid, e);
    cmb_Notef("order %i %i", loser->id, CMB_ORDER_GIVE_UP);
    return;
  }
}

// ---- the first decision round ----------------------------------------------------------

void ErsteEntscheidung(uint8_t* info) {
  cut_Set32(info, CMB_INFO_RESULT, cmb_Z.retreat ? 0 : 1);
  cut_Set32(info, CMB_INFO_SPOILS, cmb_Z.retreat ? cmb_Z.spoils : 0);
}

// After the first round every machine takes a human's "ended before it
// began" from the records, so that all leave the combat alike.
void TakeFirstRound(const uint8_t* rec) {
  for (int s = 0; s < rec[CUT_COUNT] && s < CUT_PARTICIPANTS; ++s) {
    const uint8_t* info = cut_CutInfo(s);
    const Spieler* p = Person(cut_Participant(rec, s));
    if (!info || !Human(p) || !cut_Get32(info, CUTI_VALID)) continue;
    if (cut_Get32(info, CMB_INFO_RESULT) == 0) {
      cmb_Z.retreat = 1;
      cmb_Z.spoils = cut_Get32(info, CMB_INFO_SPOILS);
    }
  }
}

// ---- the retreat notice ------------------------------------------------------------------

void RetreatNotice(const uint8_t* rec) {
  const Spieler* off = cmb_Z.offense;
  if (cmb_Z.spoils == 0 || !off || off->playermode != kLocalHuman) return;
  GebaeudeINST* base = Building(cut_Get32(rec, CMB_REC_BASE));
  static char text[IO_TEXT_BUFFER];
  if (cmb_Z.spoils < 1)
    Format(text, kTxtRetreatNothing, {});
  else if (!base || !gm_FindObjektTief(base->inhalt, kStorage))
    Format(text, kTxtRetreatMoney, {io_I(cmb_Z.spoils)});
  else
    Format(text, kTxtRetreatGoods, {io_I(cmb_Z.spoils)});
  if (!cut_Invisible()) cut_ChoiceBox(text, kChoiceNotice);
}

// gm_Svc's give-up entry (combat action 7).
void ExGiveUp(Spieler*, const uint8_t* entry, int32_t) { cmb_ExAufgeben(entry); }

}  // namespace

// ---- the start check ----------------------------------------------------------------------

int cmb_StartCheck(uint8_t* rec) {
  if (!rec) return 0;
  Spieler* off = Person(cut_Get32(rec, CMB_REC_OFFENSE_LEADER));
  Spieler* def = Person(cut_Get32(rec, CMB_REC_DEFENSE_LEADER));
  if (!off || !def || off == def) return 0;
  const uint8_t flags = rec[CMB_REC_FLAGS];
  if (flags & CMBF_AMBUSH)
    for (int i = 0; i < CMB_CARTS; ++i) {
      const int32_t id = cut_Get32(rec, CMB_REC_CARTS + 4 * i);
      int goods = 0;
      if (id != -1 && (!Cart(id, &goods) || goods == 0)) return 0;
    }
  GebaeudeINST* base = Building(cut_Get32(rec, CMB_REC_BASE));
  if (!base) return 0;
  GebaeudeINST* b = Building(cut_Get32(rec, CMB_REC_DEFENSE));
  const io_Arg o = io_I(off->slot), d = io_I(def->slot);
  if (flags & CMBF_AMBUSH) {
    Tell(off, rec, kTxtAmbushOff, {d}, kTxtAmbushNote);
    Tell(def, rec, kTxtAmbushDef, {o}, kTxtAmbushNote);
  } else if (flags & CMBF_RAID) {
    static char kind[IO_TEXT_BUFFER];
    Format(kind, kTxtKindName + cmb_GetKaempferTyp(base), {});
    const io_Arg k = io_S(kind), g = io_B(b);
    if (io_GetLanguage() == 2)
      Tell(off, rec, kTxtRaidOff, {k, g, d}, kTxtRaidNote);
    else
      Tell(off, rec, kTxtRaidOff, {k, d, g}, kTxtRaidNote);
    Tell(def, rec, kTxtRaidDef, {o, k, g}, kTxtRaidNote);
  } else if (flags & CMBF_PATROL) {
    Tell(off, rec, kTxtPatrolOff, {d}, kTxtPatrolNote);
    Tell(def, rec, kTxtPatrolDef, {o}, kTxtPatrolNote);
  }
  return 1;
}

// ---- the lists as they stand -----------------------------------------------------------------

int cmb_BereinigeListen(uint8_t* rec, int* missing_cart) {
  if (missing_cart) *missing_cart = 0;
  if (!rec) return 0;
  int offense = 0;
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i) {
      const int off = (side ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i;
      const int32_t id = cut_Get32(rec, off);
      if (id == -1) continue;
      if (!Person(id)) {
        cut_Set32(rec, off, -1);
        continue;
      }
      if (side) ++offense;
    }
  for (int i = 0; i < CMB_CARTS; ++i) {
    const int off = CMB_REC_CARTS + 4 * i;
    const int32_t id = cut_Get32(rec, off);
    int goods = 0;
    if (id == -1) continue;
    if (!Cart(id, &goods)) {
      cut_Set32(rec, off, -1);
      if (missing_cart) *missing_cart = 1;
    } else if (goods == 0 && missing_cart) {
      *missing_cart = 1;
    }
  }
  return offense;
}

int cmb_KannKaempfen(uint8_t* rec) {
  int missing_cart = 0;
  const int offense = cmb_BereinigeListen(rec, &missing_cart);
  if (!rec) return 0;
  if ((rec[CMB_REC_FLAGS] & CMBF_AMBUSH) && missing_cart) return 0;
  if (!Building(cut_Get32(rec, CMB_REC_BASE))) return 0;
  return offense > 0;
}

// ---- the main function ---------------------------------------------------------------------------

void cmb_MainKampf(uint8_t* rec) {
  if (!rec) return;
  const int32_t seed = cut_getrandseed();
  if (!cmb_KannKaempfen(rec)) return;
  g_giveup = GiveUp{};
  if (cut_Invisible()) {
    cmb_EntscheideUnsichtbar(rec);
    return;
  }
  cut_TimeLimit = CMB_TIME_LIMIT;
  cmb_Z.master_id = cut_Get32(rec, CMB_REC_MASTER);
  cmb_InitSzene(rec);
  cmb_CollectKaempfer();
  int32_t ids[2][CMB_SIDE];
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i) ids[side][i] = ListId(rec, side, i);
  cmb_PlatziereKaempfer(ids[1], "OFF");
  cmb_PlatziereKaempfer(ids[0], "DEF");
  cmb_Intro(rec);
  sv_UpdateDaylight(&gm_CurrentTime);
  cmb_Z.loser = nullptr;
  cmb_Z.retreat = 0;
  cmb_Z.spoils = 0;
  cmb_StartScreen(rec);
  cut_randseed(seed);
  cmb_CollectKaempfer();
  cmb_CollectKaempfer();
  cut_type(rec, nullptr);
  TakeFirstRound(rec);
  if (!cmb_Z.loser && !cmb_Z.retreat) cut_type(rec, rec);
  if (!cmb_Z.retreat) {
    cmb_ClearSchaden();
    cmb_EndScreen(rec);
    cmb_Outro(rec);
  } else {
    RetreatNotice(rec);
  }
  cmb_ExitSzene(rec);
  cmb_Z.rec = nullptr;
}

// ---- the decision without display -------------------------------------------------------------------

void cmb_EntscheideUnsichtbar(uint8_t* rec) {
  if (!rec) return;
  // One machine decides and requests: the master (this one when alone).
  if (!Master()) return;
  cmb_Z.rec = rec;
  cmb_Z.invisible = 1;
  cmb_Z.offense = Person(cut_Get32(rec, CMB_REC_OFFENSE_LEADER));
  cmb_Z.defense = Person(cut_Get32(rec, CMB_REC_DEFENSE_LEADER));
  // The sums stay fractional: attack values lie below 1, so sums truncated
  // at each addition would always be 0 and leave the outcome to the draws.
  float sum[2] = {0.0f, 0.0f};  // defense, offense
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i) {
      Spieler* p = Person(ListId(rec, side, i));
      if (!p || p->vitalitaet == CMB_DOWN || p->vitalitaet == CMB_GIFT) continue;
      sum[side] += cmb_GetAngriffswert(p);
      const float loss = -20.0f * static_cast<float>(ch_rnd(10));
      if (p->playermode != kSoldier) ChangeHealth(p->slot, loss);
    }
  const int a = ch_rnd(30);
  const int d = ch_rnd(30);
  const bool offense_won = sum[0] + static_cast<float>(d) < sum[1] + static_cast<float>(a);
  cmb_Notef("winner %s", offense_won ? "offense" : "defense");
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i)
      if (Spieler* p = Person(ListId(rec, side, i))) cmb_PruefeWaffenverlust(p);
  if (offense_won) {
    GebaeudeINST* base = Building(cut_Get32(rec, CMB_REC_BASE));
    const uint8_t flags = rec[CMB_REC_FLAGS];
    if (flags & CMBF_RAID) {
      if (GebaeudeINST* b = Building(cut_Get32(rec, CMB_REC_DEFENSE)))
        cmb_Pluendern(b, base, cmb_Z.offense, cmb_Z.defense);
    } else if (flags & CMBF_AMBUSH) {
      cmb_PluendereKarren(rec, base, cmb_Z.offense, cmb_Z.defense, 1.0f);
    }
  }
  cmb_Z.rec = nullptr;
  cmb_Z.invisible = 0;
}

// ---- the decision rounds ---------------------------------------------------------------------------

void cmb_Entscheidung(uint8_t* info, void*) {
  if (!info) return;
  if (cut_Round() == 0)
    ErsteEntscheidung(info);
  else
    cmb_Kampfschleife(info);
}

void cmb_Kampfschleife(uint8_t* info) {
  uint8_t* rec = cmb_Z.rec;
  if (!rec) return;
  uint32_t last_ai = tb_Ticks.load() - kFirstAiDelay;
  msx_track* athmo =
      msx_PlayAthmo(ch_rnd(100) > 49 ? "Athmos\\Kampfathmo_2.mp3" : "Athmos\\Kampfathmo_1.mp3", 11);
  cmb_CollectKaempfer();
  cmb_OpenForm();
  cmb_Z.paused = 0;
  cmb_Z.end_loop = 0;
  cmb_Notef("start fight");
  const bool net = NetGame();
  while (!cmb_Z.retreat && MASTER(sv_LoopOf(&cmb_Kampfschleife), kFightFlags) && !main_Quit) {
    if (!net && inp_state.lastkey == kKeySpace) {
      inp_state.lastkey = 0;
      cmb_Z.paused = !cmb_Z.paused;
      for (cmb_KaempferRec* const* f = cmb_Liste; f < cmb_Liste + CMB_KAEMPFER && *f; ++f)
        if ((*f)->ch) ch_PauseAni((*f)->ch, cmb_Z.paused);
      sv_SetStatusLine("");
    }
    if (cmb_Z.paused) {
      Status(kTxtPaused);
      continue;
    }
    cmb_UpdateFrame(info);
    if (!cmb_Z.loser && !cmb_Z.retreat && Master()) {
      // The computer side and the orders run on the deciding machine only;
      // the others play out what its commands bring.
      const uint32_t now = tb_Ticks.load();
      if (now - last_ai > static_cast<uint32_t>(kAiInterval)) {
        for (int s = 0; s < rec[CUT_COUNT] && s < CUT_PARTICIPANTS; ++s) {
          Spieler* p = Person(cut_Participant(rec, s));
          if (p && !Human(p)) cmb_SeiteEntscheiden(p);
        }
        last_ai = now;
      }
      cmb_CheckVerlierer(rec);
      for (int s = 0; s < rec[CUT_COUNT] && s < CUT_PARTICIPANTS; ++s)
        if (cut_Participant(rec, s) != -1) cmb_VerarbeiteBefehle(cut_CutInfo(s));
    }
    if (cmb_Z.loser || cmb_Z.retreat) break;
    if (cut_TimedOut()) {
      // Alone the time-out ends the fight; in a network game only the
      // master's, as a give-up everyone receives (the clocks differ).
      if (!net) break;
      cmb_Z.end_loop = 0;
      if (Master()) cmb_GibAufNachZeit(rec);
      continue;
    }
    if (cmb_Z.end_loop) break;
  }
  cmb_CloseForm();
  if (athmo) msx_StopAthmo(athmo);
}

void cmb_GibAufNachZeit(uint8_t* rec) {
  if (!rec || cmb_Z.loser) return;
  // Fewer standing gives up; a tie the offense.
  const int off = Standing(rec, 1), def = Standing(rec, 0);
  FileGiveUp(rec, off <= def ? cmb_Z.offense : cmb_Z.defense);
}

// ---- the end --------------------------------------------------------------------------------------------

int cmb_CountStanding(int offense) { return cmb_Z.rec ? Standing(cmb_Z.rec, offense) : 0; }

Spieler* cmb_CheckVerlierer(uint8_t* rec) {
  if (cmb_Z.loser) return cmb_Z.loser;
  if (!rec) return nullptr;
  const int off = Standing(rec, 1), def = Standing(rec, 0);
  Spieler* loser = nullptr;
  if (off == 0)
    loser = cmb_Z.offense;
  else if (def == 0)
    loser = cmb_Z.defense;
  if (!loser) {
    int markers = 0, held = 0;
    for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i) {
      const cmb_Mark& m = cmb_Z.marks[i];
      if (!m.marker) continue;
      ++markers;
      if (m.holder && m.holder->leader == cmb_Z.offense) ++held;
    }
    if (markers > 0 && held == markers) loser = cmb_Z.defense;
  }
  if (loser) FileGiveUp(rec, loser);
  return loser;
}

void cmb_ExAufgeben(const uint8_t* entry) {
  if (!entry) return;
  const int32_t id = cut_Get32(entry, CMB_B_FIGHTER);
  Spieler* p = Person(id);
  // The first give-up to arrive decides, alike on every machine.
  if (!p || cmb_Z.loser) return;
  cmb_Z.loser = p;
  cmb_Notef("end loser %i", id);
  if (!cmb_Z.invisible) Status(kTxtGaveUp, {io_I(p->slot)});
}

// ---- start-up ---------------------------------------------------------------------------------------------

void cmb_Init(void) {
  cmb_FillAktionstabelle();
  cmb_InstallWaffen();
  cmb_InstallKaempfer();
  cmb_InstallAktionen();
  gm_Svc.cmb_ExOrder[CMB_ACT_GIVE_UP - 1] = ExGiveUp;
  cut_RegisterType(CMB_TYPE, cmb_MainKampf, cmb_Entscheidung, nullptr, cmb_StartCheck, 1);
}

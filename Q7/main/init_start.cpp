// Start of a new game: residents, computer dynasties, buildings, office
// holders, young people, buildings for sale, standing activities, favours.
#include "init_start.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "main_menu.h"
#include "main_state.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "menu_options.h"
#include "sim.h"
#include "sv.h"

// Each hook may be null and is tested before its call. init_InstallStart sets progress and
// dev_test_workshop; while seed_clock is null, init_StartDynastien seeds from pl_TimeMs.
init_StartHooks init_StartHk;

namespace {

enum : int {
  kProtWohnhausGross = 5,  // residence choices, bigger first for computer heads
  kProtWohnhausKlein = 4,
  kObjGoodsStore = 255,
  kObjTreasury = 277,
  kObjFitting = 308,
  kObjStock = 309,
  kObjMine = 310,
  kObjTool = 340,
  kObjKindRawStore = 5,
  kObjKindRawGood = 37,
  kKindMine = 9,
  kKindGrand = 5,
  kKindChurch = 7,
  kKindRobbers = 16,
  kKindLongRuns = 21,
};

constexpr int kGroupTimeoutMs = 60000;

uint16_t Rnd(uint32_t n) { return ch_rnd(n); }

// An index outside the town table falls back to town 0, so the result can be used as an index or
// passed on as a town number.
int Town() { return gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_AktStadt : 0; }
int32_t Credits(int32_t amount) { return gm_Waehrung2Credits(amount, Town()); }
// Requests take ids, not slots. Without a town person this is -1, the same value the transfers
// here use for nobody.
int32_t TownId() { return gm_Stadtspieler ? gm_Stadtspieler->id : -1; }

void Progress(int percent) {
  if (init_StartHk.progress) init_StartHk.progress(percent);
}

void Wait(int r) { cm_WaitForRequest(r); }

void EndGroup() { init_EndRequestGroup(); }

Spieler* ResultPerson(int r) { return init_RequestedPerson(r); }
// The counterpart of init_RequestedPerson for buildings: result kind 2 marks a building handle. A
// failed or unfinished request gives null, so callers test the pointer instead of the status.
GebaeudeINST* ResultGeb(int r) {
  if (r < 0 || cm_GetRequestStatus(r) != 1 || cm_GetRequestResultKind(r) != 2) return nullptr;
  return gm_Geb(cm_GetRequestResult(r));
}

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool IsHuman(int kind) { return kind == 6 || kind == 7; }
bool IsHead(int kind) { return kind == 5 || IsHuman(kind); }

// Prototype 0 marks an empty building slot. Null, empty and out-of-range cases all end in null
// here, which lets the loops below call Kind on any slot and get -1.
const GebaeudePROT* Prot(const GebaeudeINST* g) {
  return g && g->prot && g->prot < GM_MAX_GEB_PROT ? &lpGebaeudePROT[g->prot] : nullptr;
}
int Kind(const GebaeudeINST* g) {
  const GebaeudePROT* p = Prot(g);
  return p ? p->kind : -1;
}
// Accepts the -1 that Kind returns for an empty slot, so callers can pass it on without a range
// check of their own.
int BusinessValue(int kind) {
  return kind >= 0 && kind < INIT_BUSINESS_KINDS ? static_cast<int>(init_BusinessTable[kind]) : static_cast<int>(INIT_BV_NONE);
}
// Entry 0 of ausbildung is the class hired as master, entry 1 the class hired as worker. Both give
// 0 when the building has no prototype.
int MasterKind(const GebaeudeINST* g) { return Prot(g) ? Prot(g)->ausbildung[0] : 0; }
int WorkerKind(const GebaeudeINST* g) { return Prot(g) ? Prot(g)->ausbildung[1] : 0; }
// possessor and owner hold slots of gm_Spieler, while requests want the person's id. A slot whose
// person record is free counts as nobody.
Spieler* Possessor(const GebaeudeINST* g) {
  return g->possessor < GM_MAX_SPIELER && Used(gm_Spieler[g->possessor]) ? &gm_Spieler[g->possessor] : nullptr;
}
Spieler* Owner(const GebaeudeINST* g) {
  return g->owner < GM_MAX_SPIELER && Used(gm_Spieler[g->owner]) ? &gm_Spieler[g->owner] : nullptr;
}

// Transfers from nowhere.
int Give(int32_t ziel, int prot, int32_t menge) { return cm_RequestSellObjekt(ziel, -1, prot, Town(), menge, 0); }
int Pay(int32_t ziel, int32_t credits) { return cm_RequestMoveCreditsUnchecked(ziel, -1, Town(), credits); }
int Hire(const GebaeudeINST* g, int place, int klasse, int beruf) {
  return cm_RequestEmployWorker(g->id, place, klasse, beruf);
}
// Passes the same id twice, so owner and possessor change together. The searches for free
// buildings test possessor, so a building given away here drops out of them once the request has
// run.
int SetOwner(const GebaeudeINST* g, int32_t id) { return cm_RequestSetGebBesitzer(g->id, id, id); }

// Writes sizeof(T) bytes at the offset, so T must have exactly the width of the field. The change
// has to be begun, filled and then sent in this order; a refused begin or value gives -1 and
// nothing is sent.
template <class T>
int SetField(void* rec, int32_t id, size_t offset, const T& v) {
  if (!cm_BeginAttributeChange(rec, id)) return -1;
  if (cm_AddAttributeValue(sizeof(T), 1, static_cast<int>(offset), &v)) return -1;
  return cm_RequestSetAttribute();
}

// A person's cash set to an amount: the difference moves from or to nowhere.
int SetCash(Spieler* p, int32_t credits) {
  // With 500 in cash, a target of 800 pays in 300 and a target of 200 moves 300 out; an equal
  // amount sends nothing and returns -1. The current cash is read here, so an earlier payment must
  // be waited for first.
  const int32_t now = gm_GetBargeld(p);
  if (credits > now) return Pay(p->id, credits - now);
  if (credits < now) return cm_RequestMoveCreditsUnchecked(-1, p->id, Town(), now - credits);
  return -1;
}

// An activity's creation record.
int RequestActivity(int type, int32_t owner, int32_t target, int32_t value, int32_t state, int flags,
                    const GameTime& start) {
  // The record starts zeroed, so bytes not filled below are sent as 0. The multi-byte values are
  // copied with memcpy because their offsets need not be aligned.
  uint8_t info[CM_HANDLUNG_INFO] = {};
  const int32_t none = -1;
  info[CM_HI_TYPE] = static_cast<uint8_t>(type);
  std::memcpy(info + CM_HI_PERSON, &owner, 4);
  std::memcpy(info + CM_HI_PERSON2, &none, 4);
  std::memcpy(info + CM_HI_START, &start, sizeof start);
  info[CM_HI_FLAGS] = static_cast<uint8_t>(flags);
  std::memcpy(info + INIT_HI_TARGET, &target, 4);
  std::memcpy(info + INIT_HI_VALUE, &value, 4);
  std::memcpy(info + INIT_HI_STATE, &state, 4);
  return cm_RequestAllocHE(info);
}

// Asks for at most one activity, as existence is enough. Without the service the answer is false,
// and the caller then requests the activity.
bool ActivityRuns(int type) {
  gm_HandlungRef ref;
  return gm_Svc.he_GetHandlungen && gm_Svc.he_GetHandlungen(type, &ref, 1) > 0;
}

// The first object of an object kind in a container tree, depth first.
ObjekteINST* FindKind(gm_handle head, int kind) {
  // A node is tested before its children and its children before its next sibling, so an outer
  // container wins over one nested in it. The prototype index is checked before the table is read.
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next)) {
    if (o->prot < GM_MAX_OBJ_PROT && lpObjektePROT[o->prot].kind == kind) return o;
    if (ObjekteINST* c = FindKind(o->first_child, kind)) return c;
  }
  return nullptr;
}

// The dynasty heads: the first INIT_MAX_HEADS persons of kinds 5, 6, 7.
int Heads(Spieler** out) {
  // The result is in slot order, and out must have room for INIT_MAX_HEADS pointers.
  int n = 0;
  for (int i = 0; i < GM_MAX_SPIELER && n < INIT_MAX_HEADS; ++i)
    if (Used(gm_Spieler[i]) && IsHead(gm_Spieler[i].playermode)) out[n++] = &gm_Spieler[i];
  return n;
}

// The building a person possesses (its workplace), null for none or one
// without rooms.
GebaeudeINST* Workplace(const Spieler* p) {
  // The first possessed building in table order decides. Residences are possessed too, so
  // init_VerteileGebaeude asks for a head's workplace before it gives that head a residence.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot && g->possessor == p->slot) return gm_IsOhneRaeume(g) ? nullptr : g;
  }
  return nullptr;
}
GebaeudeINST* FirstFree(int prot) {
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot == prot && g->possessor == GM_FREE_SLOT) return g;
  }
  return nullptr;
}
// Computer persons try prototype 5 before 4, others 4 before 5. The prototype outranks the
// distance: a far house of the first choice is taken before a near one of the second.
GebaeudeINST* FreeResidence(GebaeudeINST* work, bool computer) {
  const int order[2] = {computer ? kProtWohnhausGross : kProtWohnhausKlein,
                        computer ? kProtWohnhausKlein : kProtWohnhausGross};
  for (int prot : order) {
    // Without 3D objects (a town built headless) nothing has a distance: the first free one.
    GebaeudeINST* g = work ? gm_FindNaechstesFreiesGebaeude(work, prot) : nullptr;
    if (!g) g = FirstFree(prot);
    if (g) return g;
  }
  return nullptr;
}
// A residence for the person, owned and possessed; false when none is free.
bool GiveResidence(Spieler* p, GebaeudeINST* work, bool computer) {
  // The search covers both house prototypes over the whole building table, so false means that no
  // free residence is left for anybody.
  GebaeudeINST* w = FreeResidence(work, computer);
  if (!w) return false;
  cm_RequestSetWohnsitz(w->id, p->id);
  // The wait lets the new possessor arrive before the next search; otherwise the next person could
  // be offered the same house.
  Wait(SetOwner(w, p->id));
  return true;
}

// Workers of a business as the computer businesses get them.
void HireWorkers(const GebaeudeINST* g, int kind) {
  // Mines and kind 5 get no workers here. Kinds 4, 16 and 19 get a second person, of the master
  // class, besides the worker.
  if (kind == kKindMine || kind == kKindGrand) return;
  Hire(g, 0, WorkerKind(g), 0);
  if (kind == 4 || kind == kKindRobbers || kind == 19) Hire(g, 0, MasterKind(g), 0);
}

// A new building for the head on the first free site of its start building's class.
GebaeudeINST* BuildStartWorkshop(const Spieler* head) {
  // Gives null when the profession has no valid start prototype, a location service is not set,
  // the site class has no name or none of its sites is free. The caller then leaves the head
  // without a workshop.
  const int prot = gm_GetStartGebaeudeForBeruf(head->beruf);
  if (prot <= 0 || prot >= GM_MAX_GEB_PROT || !gm_Svc.lc_GetBKName || !gm_Svc.lc_FindFreeBauplaetze) return nullptr;
  char klasse[64] = "";
  if (!gm_Svc.lc_GetBKName(prot, klasse, sizeof klasse)) return nullptr;
  gm_handle sites[64];
  if (gm_Svc.lc_FindFreeBauplaetze(klasse, sites, 64) <= 0) return nullptr;
  gm_Vec3 pos{0, 0, 0}, angle{0, 0, 0};
  const gm_Vec3 origin{0, 0, 0};
  // The site's own origin, transformed to world space, is the building position. The object's
  // position is the fallback when that service is not set or fails.
  if (!gm_Svc.d3_ObjectPointToWorld || !gm_Svc.d3_ObjectPointToWorld(sites[0], &origin, &pos))
    if (gm_Svc.d3_GetObjectPosition) gm_Svc.d3_GetObjectPosition(sites[0], &pos);
  if (gm_Svc.lc_GetBauplatzAngle) gm_Svc.lc_GetBauplatzAngle(&angle, sites[0]);
  const float p4[4] = {pos.x, pos.y, pos.z, 1.0f};
  const float a3[3] = {angle.x, angle.y, angle.z};
  const int r = cm_RequestCreateGeb(head->id, prot, p4, a3);
  Wait(r);
  return ResultGeb(r);
}

// ---- office holders --------------------------------------------------------

int OfficeLevel(int office) {
  // Goes from the office to its record and from there to its office kind, which holds the level.
  // Level 0 stands for a failed lookup, and the formulas in init_CreateAmtstraeger accept it.
  Amt a{};
  Amtsart art{};
  if (!amt_GetAmtById(office, &a) || !amt_GetAmtsart(a.mamt, &art)) return 0;
  return art.level;
}

// Money of a young person or a child, its standing and (0: kept) its small value.
void Endow(Spieler* p, int small_value) {
  // Between 512 x 32 = 16384 and 1535 x 32 = 49120 credits.
  Pay(p->id, (Rnd(1024) + 512) * 32);
  if (!cm_BeginAttributeChange(p, p->id)) return;
  const uint8_t stand = 2, v = static_cast<uint8_t>(small_value);
  cm_AddAttributeValue(1, 1, offsetof(Spieler, stand), &stand);
  if (small_value) cm_AddAttributeValue(1, 1, static_cast<int>(INIT_SMALL_VALUE), &v);
  Wait(cm_RequestSetAttribute());
}

// Each round pairs the first unmarried man with the first unmarried woman older than 22 in holder
// order, and the rounds end when either is lacking. verwandte[0] is the spouse's id, -1 for
// unmarried; null holders are skipped.
void Marriages(Spieler** holders, int n) {
  for (;;) {
    Spieler* man = nullptr;
    Spieler* woman = nullptr;
    for (int i = 0; i < n; ++i) {
      Spieler* p = holders[i];
      if (!p || !Used(*p) || p->alter <= 22 || p->verwandte[0] != -1) continue;
      if (p->geschlecht == 0 && !man) man = p;
      if (p->geschlecht == 1 && !woman) woman = p;
    }
    if (!man || !woman) return;
    // Both spouses must point at each other. The wait on the second change lets the next round see
    // them as married.
    SetField(man, man->id, offsetof(Spieler, verwandte), woman->id);
    Wait(SetField(woman, woman->id, offsetof(Spieler, verwandte), man->id));
    // The child is 18 years younger than the mother: a woman of 24 gets a child of 6, one of 30 a
    // child of 12. A wife of exactly 23 gets none.
    if (woman->alter > 23) {
      const Spieler* parent = Rnd(2) ? woman : man;
      // The child takes the profession class of one randomly chosen parent, at stage 1.
      const int beruf = gm_GetBerufFromKlasseStufe(gm_GetBerufsKlasse(parent->beruf), 1);
      const int r = cm_RequestAllocSpieler(8, man->id, woman->id, woman->alter - 18, -1, beruf, 0, 2);
      Wait(r);
      if (Spieler* child = ResultPerson(r)) Endow(child, 0);
    }
    // Each spouse's favour towards the other is drawn separately, as a change of 96 to 127.
    cm_RequestChangeGunst(man->id, woman->id, Rnd(32) + 96, 0);
    Wait(cm_RequestChangeGunst(woman->id, man->id, Rnd(32) + 96, 0));
    if (man->verwandte[0] != woman->id) return;  // the marriage did not take: stop, not loop
  }
}

}  // namespace

int init_RequestHandlung(int type, int32_t owner, int32_t target, int32_t value, int32_t state, int flags,
                         const GameTime& start) {
  return RequestActivity(type, owner, target, value, state, flags, start);
}

// Closes the group and runs command passes until it has a status. It also returns on an abort, a
// silent host or, in a local game, after 60 seconds, and does not report which. Callers must
// therefore check each request's result, as init_RequestedPerson does.
void init_EndRequestGroup(void) {
  cm_EndRequestGroup();
  const uint32_t start = pl_TimeMs();
  while (cm_GetRequestGroupStatus() == 0) {
    if (cm_IsAbort() || cm_HostSilent(pl_TimeMs())) return;
    cm_CommandPass();
    // The unsigned difference stays right when the millisecond clock wraps. A networked game has
    // no such limit and relies on the abort and host checks above.
    if (!cm_IsNetworked() && pl_TimeMs() - start > static_cast<uint32_t>(kGroupTimeoutMs)) return;
  }
}

// Person handles count from 1: handle 1 is gm_Spieler[0], and 0 means none. Result kind 1 marks a
// person.
Spieler* init_RequestedPerson(int request) {
  if (request < 0 || cm_GetRequestStatus(request) != 1 || cm_GetRequestResultKind(request) != 1) return nullptr;
  const gm_handle h = cm_GetRequestResult(request);
  return h && h <= GM_MAX_SPIELER ? &gm_Spieler[h - 1] : nullptr;
}

// Indexed by building kind and compared with the INIT_BV_ values; read it through BusinessValue,
// which checks the range.
const uint8_t init_BusinessTable[INIT_BUSINESS_KINDS] = {
    0, 0, 3, 0, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 1, 0, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3,
};
// Must stay unchanged between games: init_StartDynastien strikes out used professions in a copy.
const int32_t init_HeadProfessions[8] = {24, 39, 51, 63, 69, 75, 18, 6};
// Read as a ring of 16 from a random start. 51, 63, 69 and 75 stand in it twice and so come up
// more often.
const int32_t init_OfficeProfessions[16] = {24, 39, 51, 63, 69, 75, 18, 57, 63, 6, 12, 45, 51, 30, 69, 75};

// The order matters: residents come first, then the computer heads, then the buildings, because
// init_VerteileGebaeude finds the heads by searching gm_Spieler.
int init_StartDynastien(int town) {
  gm_AktStadt = town;
  // A networked game is not seeded here, since a seed from the local clock would differ between
  // machines.
  if (!cm_IsNetworked()) pl_srand(init_StartHk.seed_clock ? init_StartHk.seed_clock() : pl_TimeMs());
  init_CreateStadtBewohner(town);
  if (init_StartHk.dev_test_workshop)
    for (Spieler& p : gm_Spieler)
      if (Used(p) && p.playermode == 6) {
        init_StartHk.dev_test_workshop(&p);
        break;
      }
  // The maximum players count as at most the heads there can be.
  int humans = 0;
  for (const Spieler& p : gm_Spieler) humans += Used(p) && IsHuman(p.playermode);
  const int max_players = std::min<int>(gm_Staedte[town].kopf_b, INIT_MAX_HEADS);
  // With room for 6 heads and 2 human players, 4 computer heads are created. Zero or less creates
  // none.
  const int free_places = max_players - humans;
  if (free_places > 0) {
    int32_t list[8];
    std::memcpy(list, init_HeadProfessions, sizeof list);
    if (main_GameMode & GMODE_TUTORIAL) {
      // In the tutorial 18 is the sole profession left. The first computer head takes it, and
      // later ones keep it because init_CreateComputerDynastien reuses the last one found.
      for (int32_t& v : list) v = 0;
      list[0] = 18;
    } else {
      // Each human player strikes out one matching entry, so the computer heads draw from the
      // professions no human has.
      for (const Spieler& p : gm_Spieler) {
        if (!Used(p) || !IsHuman(p.playermode)) continue;
        for (int32_t& v : list)
          if (v == p.beruf) {
            v = 0;
            break;
          }
      }
    }
    init_CreateComputerDynastien(free_places, 8, list);
  }
  // Relies on the requests for the computer heads being finished, which
  // init_CreateComputerDynastien sees to by ending its group.
  init_VerteileGebaeude();
  if (GebaeudeINST* rathaus = gm_GetStadtGebaeude(1))
    if (ObjekteINST* kasse = gm_FindObjektTief(rathaus->inhalt, kObjTreasury))
      Wait(cm_RequestMoveCreditsUnchecked(kasse->id, -1, town, 480000));
  return 1;
}

// The number drawn first is thrown away, but it moves the random sequence on by one; dropping the
// draw would change every later draw for the same seed.
int init_CreateStadtBewohner(int town) {
  (void)Rnd(0x7FFF);
  cm_RequestCounter n;
  // Looks at the first 16 slots alone and pays their persons of kinds below 5 between 10 and 299
  // in town currency.
  for (int i = 0; i < 16; ++i) {
    Spieler& p = gm_Spieler[i];
    if (!Used(p) || p.playermode >= 5) continue;
    n.Nach(Pay(p.id, gm_Waehrung2Credits(Rnd(290) + 10, town)));
  }
  cm_BeginRequestGroup();
  const int a = cm_RequestAllocSpieler(12, -1, -1, 18, -1, 0, 0, 0);
  const int b = cm_RequestAllocSpieler(12, -1, -1, 18, -1, 0, 0, 0);
  EndGroup();
  // The persons can be looked up after the group has ended; before that the requests have no
  // result to read.
  Spieler* kind12[2] = {ResultPerson(a), ResultPerson(b)};
  // The marker tells the two apart later: 0 for the first, 1 for the second. A person that could
  // not be created is passed over.
  for (int i = 0; i < 2; ++i)
    if (kind12[i]) n.Nach(SetField(kind12[i], kind12[i]->id, INIT_K12_MARKER, static_cast<uint8_t>(i)));
  Wait(n.letzte);

  cm_BeginRequestGroup();
  // Eight persons of kind 0, aged 16 to 23, with a value of 4 to 6 in the profession place.
  for (int i = 0; i < 8; ++i) {
    const int age = Rnd(8) + 16;
    cm_RequestAllocSpieler(0, -1, -1, age, -1, Rnd(3) + 4, 0, 0);
  }
  EndGroup();
  cm_BeginRequestGroup();
  for (int i = 0; i < 8; ++i) {
    cm_RequestAllocSpieler(11, -1, -1, Rnd(8) + 16, -1, 0, 19, 0);
    // The person requested just before has no known id while the group is being filled, so -2 is
    // passed in place of one.
    Give(-2, kObjTool, 1);
  }
  EndGroup();
  return 1;
}

// Uses up the caller's list: each entry given to a head is set to 0. An empty or null list creates
// nobody and returns 0.
int init_CreateComputerDynastien(int count, int n, int32_t* list) {
  if (n <= 0 || !list) return 0;
  int pos = Rnd(n);
  // Steps 1 and 3 share no factor with 8, so the walk reaches all eight entries. From position 6
  // in steps of 3 it visits 6, 1, 4, 7, 2, 5, 0, 3. Another list length must not be a multiple of
  // 3.
  const int step = Rnd(2) ? 1 : 3;
  int beruf = 0;  // a head without a free entry keeps the one before
  cm_BeginRequestGroup();
  for (int h = 0; h < count; ++h) {
    for (int k = 0; k < n; ++k, pos = (pos + step) % n)
      if (list[pos]) {
        beruf = list[pos];
        list[pos] = 0;
        break;
      }
    cm_RequestAllocSpieler(5, -1, -1, 16, -1, beruf, 0, 2);
    Pay(-2, Credits(750));
  }
  EndGroup();
  return 1;
}

// The steps depend on their order: each takes buildings that nobody possesses yet and claims them,
// so what remains passes on to the next step, down to the sale in step 9.
void init_VerteileGebaeude(void) {
  // How many businesses of each kind have been handed out so far; step 6 adds none to a kind that
  // has reached two.
  int counted[INIT_BUSINESS_KINDS] = {};
  auto count = [&](const GebaeudeINST* g) {
    const int k = Kind(g);
    if (k >= 0 && k < INIT_BUSINESS_KINDS) ++counted[k];
  };
  Spieler* heads[INIT_MAX_HEADS];
  const int nheads = Heads(heads);

  // 1. Workshops for the dynasty heads.
  for (int h = 0; h < nheads; ++h) {
    Spieler* head = heads[h];
    GebaeudeINST* found = nullptr;
    // Takes the first free building that lists the head's profession. Zero entries are skipped, so
    // a head with profession 0 does not match an unused entry.
    for (int i = 0; i < GM_MAX_GEBAEUDE && !found; ++i) {
      GebaeudeINST* g = &lpGebaeudeINST[i];
      const GebaeudePROT* p = Prot(g);
      if (!p || g->possessor != GM_FREE_SLOT) continue;
      for (uint8_t b : p->berufe)
        if (b && b == head->beruf) found = g;
    }
    if (found) {
      // The owner must have arrived before staffing, because init_BesetzeBetrieb reads it to
      // decide on extra staff and on the mine's money.
      Wait(SetOwner(found, head->id));
      init_BesetzeBetrieb(found);
      count(found);
    } else if (GebaeudeINST* neu = BuildStartWorkshop(head)) {
      init_BesetzeBetrieb(neu);
    }
  }
  Progress(85);

  // 3. Residences for the heads.
  for (int h = 0; h < nheads; ++h) {
    Spieler* head = heads[h];
    const bool computer = head->playermode == 5 || head->playermode == 4;
    if (!GiveResidence(head, Workplace(head), computer)) break;
  }
  Progress(90);

  // 4. The farms.
  const int32_t town = TownId();
  // One farm for each of the kinds 11, 12 and 13, the first free one; a kind without a free farm
  // is passed over.
  for (int kind = 11; kind <= 13; ++kind) {
    GebaeudeINST* g = nullptr;
    for (int i = 0; i < GM_MAX_GEBAEUDE && !g; ++i)
      if (Kind(&lpGebaeudeINST[i]) == kind && lpGebaeudeINST[i].possessor == GM_FREE_SLOT) g = &lpGebaeudeINST[i];
    if (!g) continue;
    // Two neighbouring values are written in one change: the farm's worth at condition 100 and
    // twice that, for example 10000 and 20000.
    const int32_t wert[2] = {gm_CalcGebaeudeWert(g, 100), 2 * gm_CalcGebaeudeWert(g, 100)};
    if (cm_BeginAttributeChange(g, g->id) && !cm_AddAttributeValue(4, 2, static_cast<int>(INIT_FARM_VALUES), wert))
      cm_RequestSetAttribute();
    SetOwner(g, town);
    Hire(g, 1, MasterKind(g), Prot(g)->berufe[0]);
    Hire(g, 0, WorkerKind(g), 0);
    Hire(g, 0, WorkerKind(g), 0);
    Wait(Give(g->id, kObjStock, 1));
    count(g);
  }
  Progress(95);

  // 5. The robbers' camp.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (Kind(g) != kKindRobbers || g->possessor != GM_FREE_SLOT) continue;
    // The camp's leader is hired first and waited for, because his id is needed to make him its
    // owner.
    const int r = Hire(g, 2, MasterKind(g), 45);
    Wait(r);
    if (Spieler* m = ResultPerson(r)) SetOwner(g, m->id);
    Hire(g, 0, WorkerKind(g), 0);
    Hire(g, 0, MasterKind(g), 0);
    Wait(Give(g->id, kObjStock, 1));
    count(g);
    break;
  }

  // 6. Computer businesses.
  Spieler* masters[INIT_MAX_MASTERS];
  GebaeudeINST* works[INIT_MAX_MASTERS];
  int nmasters = 0;
  // True while a request group is open. Each business closes the group of the one before without
  // waiting; after the loop EndGroup closes the last one and waits.
  bool open = false;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    const GebaeudePROT* p = Prot(g);
    const int kind = Kind(g);
    // The test order protects the array access: a kind outside the table has no business value, so
    // counted[kind] is not reached for it.
    if (!p || g->possessor != GM_FREE_SLOT || BusinessValue(kind) != INIT_BV_BUSINESS || counted[kind] >= 2)
      continue;
    int beruf = 0;
    // The last non-zero profession wins here, unlike step 7, which takes the first entry.
    for (uint8_t b : p->berufe)
      if (b) beruf = b;
    if (open) cm_EndRequestGroup();
    cm_BeginRequestGroup();
    open = true;
    const int r = Hire(g, 2, MasterKind(g), beruf);
    Wait(r);
    Spieler* m = ResultPerson(r);
    if (m) {
      SetOwner(g, m->id);
      Pay(m->id, Credits(3000));
      // A master beyond INIT_MAX_MASTERS still runs his business and has his money, but is left
      // out of the residences below.
      if (nmasters < INIT_MAX_MASTERS) {
        masters[nmasters] = m;
        works[nmasters++] = g;
      }
    }
    HireWorkers(g, kind);
    Give(g->id, kObjStock, 1);
    if (kind == kKindGrand && m) Pay(m->id, Credits(6000));
    init_Betrieb(g);
    count(g);
  }
  if (open) EndGroup();
  for (int i = 0; i < nmasters; ++i)
    if (!GiveResidence(masters[i], works[i], true)) {
      cm_RequestCounter n;
      // Once one master finds no house, the others would not either, so he and all after him get
      // the price of prototype 4 in cash. If the third of five fails, masters three to five are
      // paid.
      for (int k = i; k < nmasters; ++k) n.Nach(Pay(masters[k]->id, Credits(gm_GetGebaeudeProtPreis(4))));
      Wait(n.letzte);
      break;
    }

  // 7. Staff of the computer heads' businesses and the town's own buildings.
  cm_BeginRequestGroup();
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    const GebaeudePROT* p = Prot(g);
    if (!p) continue;
    const int kind = Kind(g);
    const int value = BusinessValue(kind);
    const Spieler* owner = Possessor(g);
    // Businesses and farms possessed by persons of kind 4 or 5 are staffed here; those of human
    // players are left as they are.
    if (owner && (owner->playermode == 5 || owner->playermode == 4) &&
        (value == INIT_BV_BUSINESS || value == INIT_BV_FARM)) {
      HireWorkers(g, kind);
      Hire(g, 1, MasterKind(g), p->berufe[0]);
      Give(g->id, kObjStock, 1);
      init_Betrieb(g);
    } else if (g->possessor == GM_FREE_SLOT && value == INIT_BV_TOWN) {
      SetOwner(g, town);
    }
  }
  EndGroup();

  // 8. Office holders and the town's statistics.
  init_CreateAmtstraeger();
  sim_CalcStadtStatistik();

  // 9. Buildings for sale.
  {
    cm_RequestCounter n;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST* g = &lpGebaeudeINST[i];
      // Anything with an owner is not for sale, and neither are prototypes 68, 69 and 70.
      if (!g->prot || Owner(g) || g->prot == 68 || g->prot == 69 || g->prot == 70) continue;
      // The price is the worth at the building's present condition. The town is named as seller
      // first and then becomes the owner.
      n.Nach(RequestActivity(27, town, g->id, gm_CalcGebaeudeWert(g, g->zustand), 2, 0, gm_CurrentTime));
      n.Nach(SetOwner(g, town));
    }
    Wait(n.letzte);
  }

  // 10. The mission supervisor.
  if (cm_GetMissionMode() == 5)
    for (Spieler& p : gm_Spieler)
      if (Used(p) && p.playermode == 6) {
        Wait(RequestActivity(76, p.id, p.id, 0, 1, 0, gm_CurrentTime));
        break;
      }

  // 11. The standing activities: immigration, bard, politicians, church services.
  {
    // The slot is checked before use; without a local player the activities start with person id
    // -1.
    const int32_t local = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < GM_MAX_SPIELER
                              ? gm_Spieler[gm_LocalPlayerSlot].id
                              : -1;
    cm_RequestCounter n;
    for (int type : {109, 107, 122})
      if (!ActivityRuns(type)) n.Nach(RequestActivity(type, local, -1, 0, 0, 0x02, gm_CurrentTime));
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
      if (Kind(&lpGebaeudeINST[i]) == kKindChurch)
        n.Nach(RequestActivity(43, town, lpGebaeudeINST[i].id, 0, 0, 0x02, gm_CurrentTime));
    Wait(n.letzte);
  }

  // 12. Favours between the dynasties and the town's computer persons.
  {
    auto among = [](const Spieler& p) { return Used(p) && p.playermode >= 2 && p.playermode <= 7; };
    int since = 0, last = -1;
    // b starts after a, so each pair comes up once, and both directions are requested with
    // separate draws of -32 to 31.
    for (int a = 0; a < GM_MAX_SPIELER - 1; ++a) {
      if (!among(gm_Spieler[a])) continue;
      for (int b = a + 1; b < GM_MAX_SPIELER; ++b) {
        if (!among(gm_Spieler[b])) continue;
        cm_RequestChangeGunst(gm_Spieler[a].id, gm_Spieler[b].id, Rnd(64) - 32, 0);
        last = cm_RequestChangeGunst(gm_Spieler[b].id, gm_Spieler[a].id, Rnd(64) - 32, 0);
        since += 2;
        // Two requests arise per pair, so the loop waits after every fifth pair, which keeps the
        // number of pending requests small. The wait after the loops covers the rest.
        if (since >= 10) {
          Wait(last);
          since = 0;
        }
      }
    }
    Wait(last);
  }
}

// Expects the owner to be set already. Staffs and stocks one business, ending in init_Betrieb for
// the raw materials.
void init_BesetzeBetrieb(GebaeudeINST* b) {
  if (!Prot(b)) return;
  const int kind = Kind(b);
  if (kind == kKindMine) {
    // A mine gets its object and 500 in town currency for its owner, but no staff, and leaves the
    // method early.
    Give(b->id, kObjMine, 1);
    if (const Spieler* o = Owner(b)) Pay(o->id, Credits(500));
    init_Betrieb(b);
    return;
  }
  if (kind == 4 || kind == kKindRobbers || kind == 19) {
    const Spieler* o = Owner(b);
    // The extra hand is left out when the owner is a human player; the one hired below comes in
    // either case.
    if (!o || !IsHuman(o->playermode)) Hire(b, 0, MasterKind(b), 0);
  } else {
    Give(b->id, kObjFitting, 1);
  }
  const int r = Hire(b, 0, MasterKind(b), 0);
  Wait(r);
  if (const Spieler* w = ResultPerson(r)) {
    // A building without rooms takes the worker directly, with room id -1. Otherwise he goes to
    // the storage room, and without one he is not moved.
    if (gm_IsOhneRaeume(b)) {
      cm_RequestChrMoveToUniverse(w->id, b->id, -1, "dummy_EINGANG");
    } else if (const ObjekteINST* lager = gm_GetGebaeudeLager(b)) {
      cm_RequestChrMoveToUniverse(w->id, b->id, lager->id, "dummy_EINGANG");
    }
  }
  init_Betrieb(b);
}

// Works out a first stock of raw materials from the first product in the goods store. Returns
// without giving anything when the building class is not 1 or 4, or when a store, a product or a
// cost is lacking.
void init_Betrieb(GebaeudeINST* b) {
  if (!Prot(b)) return;
  const int klasse = gm_GetGebaeudeKlasse(b->prot);
  if (klasse != 1 && klasse != 4) return;
  const ObjekteINST* store = gm_FindObjektTief(b->inhalt, kObjGoodsStore);
  if (!store) return;
  const ObjektePROT* product = nullptr;
  for (const ObjekteINST* o = gm_Obj(store->first_child); o && !product; o = gm_Obj(o->next))
    if (o->prot && o->prot < GM_MAX_OBJ_PROT && lpObjektePROT[o->prot].kind != kObjKindRawGood)
      product = &lpObjektePROT[o->prot];
  if (!product) return;
  int64_t cost = 0;
  // The recipe ends at the first 0, while 0xFFFF marks a place to skip with further ingredients
  // possibly behind it. The second loop must read it in the same way.
  for (int i = 0; i < 4 && product->zutaten[i]; ++i) {
    if (product->zutaten[i] == 0xFFFF) continue;
    cost += static_cast<int64_t>(eval_ObjektPreis2Credits(product->zutaten[i], 100) * product->mengen[i]);
  }
  // Zero would divide below.
  if (cost <= 0) {
    err_Message("init_Betrieb(): costs are zero");
    return;
  }
  // The budget is 16000, or 24000 for kind 21. A cost of 500 per run gives 32 or 48 runs; a cost
  // above the budget would give 0 and is raised to one run.
  const int64_t runs = std::max<int64_t>(1, (Kind(b) == kKindLongRuns ? 24000 : 16000) / cost);
  ObjekteINST* raw = FindKind(b->inhalt, kObjKindRawStore);
  if (!raw) return;
  const int cap = gm_GetSlotKapazitaet(raw);
  for (int i = 0; i < 4 && product->zutaten[i]; ++i) {
    if (product->zutaten[i] == 0xFFFF) continue;
    // Each ingredient is capped by the store's slot capacity: 32 runs of 3 pieces are 96, but a
    // capacity of 60 gives 60.
    const int64_t menge = std::min<int64_t>(runs * product->mengen[i], cap);
    if (menge > 0) Give(raw->id, product->zutaten[i], static_cast<int32_t>(menge));
  }
}

// Place i gets the entry i steps after a random start, less half the office's level: entry 24 with
// level 5 gives 24 - 2 = 22. After 16 places the table repeats.
void init_VerteileAemterStufen(int count, int32_t* result, const int32_t* offices) {
  const int r = Rnd(16);
  for (int i = 0; i < count; ++i)
    result[i] = init_OfficeProfessions[(r + i) % 16] - OfficeLevel(offices[i]) / 2;
}

void init_CreateAmtstraeger(void) {
  // 1. Ages.
  static const int32_t kJung[4] = {16, 18, 20, 24};
  static const int32_t kMittel[6] = {22, 24, 25, 27, 29, 29};
  static const int32_t kAlt[6] = {25, 27, 29, 32, 34, 37};
  int32_t ages[INIT_OFFICE_PLACES];
  int n = 0;
  auto join = [&](const int32_t* list, int len) {
    int32_t a[6];
    std::memcpy(a, list, sizeof(int32_t) * len);
    gm_ShuffleArray(len, a);
    for (int i = 0; i < len; ++i) ages[n++] = a[i];
  };
  // Three groups of 4, two of 6 and a last one of 6 make 30 ages, one per office place.
  // INIT_OFFICE_PLACES must agree, since step 6 reads an age for each place. Shuffling stays
  // within a group, so later places are older on the whole.
  for (int i = 0; i < 3; ++i) join(kJung, 4);
  for (int i = 0; i < 2; ++i) join(kMittel, 6);
  join(kAlt, 6);
  for (int32_t& a : ages) a += Rnd(3);

  // 2. Existing computer persons.
  Spieler* holders[INIT_OFFICE_PLACES] = {};
  int existing = 0;
  for (int i = 0; i < GM_MAX_SPIELER && existing < INIT_OFFICE_PLACES; ++i) {
    Spieler& p = gm_Spieler[i];
    // Persons who already exist fill the first places, and step 5 creates the rest.
    if (Used(p) && p.playermode >= 2 && p.playermode <= 4) holders[existing++] = &p;
  }
  // 3. Offices, 4. professions.
  int32_t offices[INIT_OFFICE_PLACES];
  for (int i = 0; i < INIT_OFFICE_PLACES; ++i) offices[i] = i;
  gm_ShuffleInts(12, offices);
  int32_t berufe[INIT_OFFICE_PLACES];
  init_VerteileAemterStufen(INIT_OFFICE_PLACES, berufe, offices);

  // 5. Missing holders.
  int presets = 0;
  for (int i = existing; i < INIT_OFFICE_PLACES; ++i) {
    cm_BeginRequestGroup();
    int r;
    // From place 13 on, each place has a chance of one in four to get a person of kind 16, up to
    // three in all; these come without a drawn profession.
    if (i > 12 && presets < 3 && Rnd(4) == 0) {
      r = cm_RequestAllocSpieler(16, -1, -1, 16, -1, 0, 0, 2);
      ++presets;
    } else {
      r = cm_RequestAllocSpieler(3, -1, -1, 16, -1, berufe[i], 0, 2);
    }
    EndGroup();
    // A failed request leaves null here, which step 6 and Marriages pass over.
    holders[i] = ResultPerson(r);
  }

  // 6. Standing, money, age and the office.
  const int town = Town();
  for (int i = 0; i < INIT_OFFICE_PLACES; ++i) {
    Spieler* p = holders[i];
    if (!p) continue;
    const int level = OfficeLevel(offices[i]);
    // Higher offices bring higher standing: level 7 gives 0 to 2, plus 2, plus 1, so 3 to 5. Level
    // 0 gives exactly 2.
    const int stand = std::clamp(Rnd((level - 1) / 3 + 1) + 2 + level / 4, 2, 6);
    // Level 7 gives 63 to 83, level 0 gives 21 to 41.
    const int attr = Rnd(21) + (level / 3 + 1) * 21;
    const int32_t m = gm_Waehrung2Credits((Rnd(512) + 512) * (level + 1) + 1000, town);
    const bool kind3 = p->playermode == 3;
    // This wait is needed because SetCash below works from the cash the person has at that moment.
    if (kind3) Wait(Pay(p->id, m));
    if (cm_BeginAttributeChange(p, p->id)) {
      const uint8_t s = static_cast<uint8_t>(stand), a = static_cast<uint8_t>(attr);
      cm_AddAttributeValue(1, 1, offsetof(Spieler, stand), &s);
      if (kind3) cm_AddAttributeValue(1, 1, static_cast<int>(INIT_ATTRIBUTE), &a);
      Wait(cm_RequestSetAttribute());
    }
    if (kind3 && Rnd(2) == 0) {
      // About half of the kind 3 persons have their cash cut to a small share of m: with
      // gm_rndfloat at 0 and a draw of 3, it is 4 percent, or 400 of 10000.
      const double f = (gm_rndfloat() + 1.0) * (Rnd(8) + 1) * m * 0.01;
      Wait(SetCash(p, static_cast<int32_t>(f)));
    }
    // New persons were created at 16 and get their real age here. Marriages runs later and depends
    // on it, as it asks for more than 22 years.
    sim_SetAlter(p, ages[i]);
    Wait(amt_RequestBesetzeAmt(offices[i], p, 255));
  }

  // 7. Marriages with their children.
  Marriages(holders, INIT_OFFICE_PLACES);

  // 8. Young people.
  for (int i = 0; i < 8; ++i)
    for (int sex = 0; sex < 2; ++sex) {
      // Boys are 15 to 18 and girls 14 to 17; eight rounds make sixteen persons.
      const int age = sex ? Rnd(4) + 14 : Rnd(4) + 15;
      const int klasse = Rnd(12) + 1;
      const int beruf = gm_GetBerufFromKlasseStufe(klasse, Rnd(2) + 1);
      const int r = cm_RequestAllocSpieler(3, -1, -1, age, -1, beruf, 0, sex);
      Wait(r);
      // The drawn value is 1 to 9, so Endow writes it each time; 0 would tell it to keep the
      // present one.
      if (Spieler* p = ResultPerson(r)) Endow(p, Rnd(9) + 1);
    }
}

// One line per used person and per existing building, in table order. A home, workplace, owner or
// possessor that does not exist is printed as -1.
std::string init_PopulationText(void) {
  std::string out;
  char line[256];
  auto id_of = [](gm_handle h) {
    const GebaeudeINST* g = gm_Geb(h);
    return g ? g->id : -1;
  };
  for (const Spieler& p : gm_Spieler) {
    if (!Used(p)) continue;
    std::snprintf(line, sizeof line,
                  "person %d kind %d id %d sex %d age %d beruf %d stand %d cash %d spouse %d home %d work %d\n",
                  p.slot, p.playermode, p.id, p.geschlecht, p.alter, p.beruf, p.stand, gm_GetBargeld(&p),
                  p.verwandte[0], id_of(p.wohnsitz), id_of(p.arbeitsplatz));
    out += line;
  }
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot) continue;
    const int32_t owner = g.owner < GM_MAX_SPIELER ? gm_Spieler[g.owner].id : -1;
    const int32_t possessor = g.possessor < GM_MAX_SPIELER ? gm_Spieler[g.possessor].id : -1;
    std::snprintf(line, sizeof line, "building %d prot %d owner %d possessor %d\n", g.id, g.prot, owner, possessor);
    out += line;
  }
  return out;
}

// Set by init_DevTestWorkshop, and null when its last run found no building or got no person.
GebaeudeINST* init_TestWorkshop;

// Takes the first building of prototype 11, whoever possesses it. init_StartDynastien calls this
// before the buildings are handed out, so step 1 there finds the workshop already taken.
void init_DevTestWorkshop(Spieler* p) {
  init_TestWorkshop = nullptr;
  GebaeudeINST* g = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE && !g; ++i)
    if (lpGebaeudeINST[i].prot == 11) g = &lpGebaeudeINST[i];
  if (!p || !g) return;
  cm_BeginRequestGroup();
  for (int good : {96, 92, 101}) Give(g->id, good, 1);
  for (int i = 0; i < 3; ++i) Hire(g, 0, 2, 0);
  EndGroup();
  if (ObjekteINST* lager = gm_FindObjektTief(g->inhalt, 278)) {
    // The storage's two slot counts, the first bytes of its kind block.
    const uint8_t six = 6;
    // The slot counts go into the group ahead of the five goods, so the storage is enlarged before
    // it is filled.
    cm_BeginRequestGroup();
    if (cm_BeginAttributeChange(lager, lager->id)) {
      for (int b = 0; b < 2; ++b)
        cm_AddAttributeValue(1, 1, static_cast<int>(offsetof(ObjekteINST, kind_block)) + b, &six);
      cm_RequestSetAttribute();
    }
    for (int good : {350, 344, 374, 366, 370}) Give(lager->id, good, 2);
    EndGroup();
  }
  // Takes slots, not ids, unlike SetOwner, and is not sent as a request.
  gm_SetGebaeudeBesitzer(g, p->slot, p->slot);
  init_TestWorkshop = g;
}

void init_InstallStart(void) {
  init_StartHk.progress = [](int percent) { main_SetLoadingProgress(0, percent); };
  // The two switches are read when the hook is called, so changing them after installation still
  // counts.
  init_StartHk.dev_test_workshop = [](Spieler* p) {
    if (sv_DevCombatKeys && !menu_DDrawBuild) init_DevTestWorkshop(p);
  };
}

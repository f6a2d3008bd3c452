// Crime, law and tavern commands (types 34-37, 60, 70, 83, 84): executors,
// checks and requests. The crimes, evidence and laws themselves belong to
// the activities (gm_Svc.gs_*); the dark corner and the regulars' table are
// objects of the tavern. The host's build checks a peer's record of every
// type, stamps nothing here and runs 83 and 84 on its model.
#include <cstring>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"  // the crime id counter the laws carry
#include "pl_sys.h"
#include "sim.h"

namespace {

constexpr int kLaws = 26;
#ifndef ZARNE_HOST
constexpr int kEvidence = 2048;
constexpr int kMaxSpies = 1024;
constexpr int kSpyActivity = 24;
constexpr int kMissionCrime = 23;
constexpr int kKindLocalHuman = 6;
#endif
constexpr int kKindDead = 15;
constexpr int kDarkCorner = 300;
constexpr int kRegularsTable = 301;
constexpr int kOffers = 3;
constexpr int kSeats = 4;
constexpr int kClearRounds = 2;

// Payload offsets of a type-34 record (the crime's bytes from 16).
constexpr int kCrime = 16;

Spieler* Person(int32_t id) { return gm_GetSpielerByID(id); }

// A person id or none (-1).
bool PersonOrNone(int32_t id) { return id == -1 || Person(id); }

// An id that names no building and no object: a person, one that is gone,
// or none.
bool NotOfOtherKind(int32_t id) { return !gm_GetGebaeudeByID(id) && !gm_GetObjektByID(id); }

#ifndef ZARNE_HOST
int32_t* Evidence(int i) { return gm_Svc.gs_GetBeweis ? gm_Svc.gs_GetBeweis(i) : nullptr; }
#endif

void Done(cm_StatusEntry* status) {
  if (status) status->Status = 1;
}

// ---- the dark corner and the regulars' table --------------------------------

ObjekteINST* TavernObject(const GebaeudeINST* tavern, int prot) {
  return tavern ? gm_FindObjektTief(tavern->inhalt, prot) : nullptr;
}

int32_t Offer(const ObjekteINST* corner, int i) { return gm_KBInt(corner->kind_block, 1 + i); }
int32_t LastClearing(const ObjekteINST* corner) { return gm_KBInt(corner->kind_block, 1 + kOffers); }
bool MayClear(const ObjekteINST* corner) {
  return static_cast<int64_t>(gm_CurrentTime.round) - LastClearing(corner) >= kClearRounds;
}
int OfferIndex(const ObjekteINST* corner, int32_t offer) {
  if (offer == -1) return -1;  // a free place is no offer
  for (int i = 0; i < kOffers; ++i)
    if (Offer(corner, i) == offer) return i;
  return -1;
}

int32_t Seat(const ObjekteINST* table, int i) { return gm_KBInt(table->kind_block, 1 + i); }
int SeatOf(const ObjekteINST* table, int32_t person) {
  for (int i = 0; i < kSeats; ++i)
    if (Seat(table, i) == person) return i;
  return -1;
}

// The table may be cleared while nobody living holds the tavern: no
// possessor, a free slot, the town itself or a dead person.
bool Unpossessed(const GebaeudeINST* tavern) {
  const uint16_t slot = tavern->possessor;
  if (slot >= GM_MAX_SPIELER) return true;
  const Spieler& p = gm_Spieler[slot];
  return p.slot == GM_FREE_SLOT || &p == gm_Stadtspieler || p.playermode == kKindDead;
}

// A record of 83 or 84 whose ids are of the wrong kind: the tavern must be
// a building; the buyer or the joining person a person, a seat's holder at
// least no building or object (a person that is gone may still sit).
enum PersonRule { kAnyPerson, kLivePerson, kSeatHolder };
int RefuseTavernIds(const cm_Command* cmd, PersonRule rule, int32_t person, int32_t tavern) {
  if (!gm_GetGebaeudeByID(tavern)) return cm_Refuse(cmd, "tavern", tavern);
  if ((rule == kLivePerson && !Person(person)) || (rule == kSeatHolder && !NotOfOtherKind(person)))
    return cm_Refuse(cmd, "person", person);
  return 0;
}

}  // namespace

// ---- crimes and evidence --------------------------------------------------------

int cm_ExAddStraftat(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  const int32_t victim_id = cm_IdField(cmd, kCrime + CM_ST_OPFER);
  const int32_t culprit_id = cm_IdField(cmd, kCrime + CM_ST_TAETER);
  const int law = cm_Get8(cmd, kCrime + CM_ST_GESETZ);
  const int32_t place_id = cm_IdField(cmd, kCrime + CM_ST_ORT);
  if (law >= kLaws) return cm_Refuse(cmd, "law", law);
  if (!PersonOrNone(victim_id)) return cm_Refuse(cmd, "victim", victim_id);
  if (!PersonOrNone(culprit_id)) return cm_Refuse(cmd, "culprit", culprit_id);
  if (place_id != -1 && !gm_GetGebaeudeByID(place_id) && !Person(place_id))
    return cm_Refuse(cmd, "place", place_id);
#ifdef ZARNE_HOST
  // The host stamps the id and keeps no crimes.
  (void)status;
  return 0;
#else
  ls_Laws* laws = ls_GetLaws();
  const int32_t id = cm_IsNetworked() ? cm_Get32(cmd, kCrime + CM_ST_ID) : laws->crime_counter + 1;
  laws->crime_counter = id;
  // The host gives the next id from the global block's counter: kept past
  // every id given, so a game saved here and hosted later gives no id twice.
  if (ls_Global.crime_counter <= id) ls_Global.crime_counter = id + 1;
  const int slot = gm_Svc.gs_GetFreeStraftatSlot ? gm_Svc.gs_GetFreeStraftatSlot() : -1;
  uint8_t* record = slot >= 0 && gm_Svc.gs_GetStraftat ? gm_Svc.gs_GetStraftat(slot) : nullptr;
  if (!record) return cm_Fail("cm_ExAddStraftat(): no free crime record");

  Spieler* culprit = Person(culprit_id);
  if (culprit && culprit->playermode == kKindLocalHuman && gm_Svc.mis_CountMissionEvent)
    gm_Svc.mis_CountMissionEvent(culprit, kMissionCrime);
  cm_Set32(cmd, kCrime + CM_ST_ID, id);
  std::memcpy(record, cmd->Data, CM_STRAFTAT_BYTES);

  int32_t place = place_id;
  if (place == -1) {
    const Spieler* victim = Person(victim_id);
    const GebaeudeINST* home = victim ? gm_Geb(victim->wohnsitz) : nullptr;
    const GebaeudeINST* work = victim ? gm_Geb(victim->arbeitsplatz) : nullptr;
    place = home ? home->id : work ? work->id : -1;
  }
  // Seeded whatever the place: the district's default and the position
  // inside it are drawn, and unseeded the machines drew apart.
  gm_srnd(static_cast<unsigned>(cm_Get32(cmd, kCrime + CM_ST_SEED)));
  int dx = 0, dy = 0;
  sim_AddDistrictCrime(place, law, &dx, &dy);
  const GebaeudeINST* at = gm_GetGebaeudeByID(place);
  if (!at || !at->d3obj) {
    // Drawn in the district as the crime's spot; no field of the record
    // keeps it.
    gm_Vec3 pos{};
    sim_GetRandomDistrictPos(dx, dy, &pos);
  }

  std::vector<gm_HandlungRef> spies(kMaxSpies);
  const int n = gm_Svc.he_GetHandlungen ? gm_Svc.he_GetHandlungen(kSpyActivity, spies.data(), kMaxSpies) : 0;
  for (int i = 0; i < n && culprit_id != -1; ++i) {
    const int32_t target = gm_Svc.he_GetHandlungZiel ? gm_Svc.he_GetHandlungZiel(spies[i].handle) : -1;
    if (target != culprit_id || spies[i].slot < 0 || spies[i].slot >= GM_MAX_SPIELER) continue;
    const Spieler& owner = gm_Spieler[spies[i].slot];
    if (owner.slot == GM_FREE_SLOT) continue;
    if (!gm_Svc.gs_AddBeweis || !gm_Svc.gs_AddBeweis(id, owner.id)) break;  // the table is full
    if (status && gm_Svc.news_BeweisErhalten) gm_Svc.news_BeweisErhalten(culprit_id, owner.id);
  }
  if (status) {
    status->Status = 1;
    status->ResultKind = 6;
    status->Result = static_cast<gm_handle>(slot + 1);
  }
  return 0;
#endif
}

int cm_ExResolveStraftat(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
#ifdef ZARNE_HOST
  (void)status;
  return 0;
#else
  const int r = gm_Svc.gs_AgeStraftat ? gm_Svc.gs_AgeStraftat(cm_Get32(cmd, 16), cm_Get32(cmd, 20)) : 1;
  if (r != 0) return 1;
  Done(status);
  return 0;
#endif
}

int cm_ExAddBeweis(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  const int32_t crime = cm_Get32(cmd, 16);
  const int32_t owner = cm_IdField(cmd, 20);
  if (!Person(owner)) return cm_Refuse(cmd, "evidence owner", owner);
#ifdef ZARNE_HOST
  (void)crime;
  (void)status;
  return 0;
#else
  const int slot = gm_Svc.gs_FindBeweisSlot ? gm_Svc.gs_FindBeweisSlot(owner, crime) : -1;
  if (int32_t* e = slot >= 0 ? Evidence(slot) : nullptr) {
    e[0] = owner;
    e[1] = crime;
  }
  // Held already or no room: done all the same.
  Done(status);
  return 0;
#endif
}

int cm_ExRemoveBeweis(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  const int32_t crime = cm_Get32(cmd, 16);
  const int32_t owner = cm_IdField(cmd, 20);
  if (!NotOfOtherKind(owner)) return cm_Refuse(cmd, "evidence owner", owner);
#ifdef ZARNE_HOST
  (void)crime;
  (void)status;
  return 0;
#else
  for (int i = 0; i < kEvidence; ++i) {
    int32_t* e = Evidence(i);
    if (!e) break;
    if (e[0] == owner && e[1] == crime) {
      e[0] = e[1] = -1;
      Done(status);
      return 0;
    }
  }
  return cm_Fail("cm_ExRemoveBeweis(): no such evidence");
#endif
}

int cm_ExBindStraftaten(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
#ifdef ZARNE_HOST
  (void)status;
  return 0;
#else
  const int r = gm_Svc.gs_SetProzessStraftaten
                    ? gm_Svc.gs_SetProzessStraftaten(cm_Get32(cmd, 16), cm_Get32(cmd, 20), cm_Get32(cmd, 24),
                                                     cm_Get32(cmd, 28))
                    : 0;
  if (status) status->Status = r > 0 ? 1 : 2;
  return 0;
#endif
}

// ---- laws -----------------------------------------------------------------------

int cm_ExSetGesetz(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  const int32_t law = cm_Get32(cmd, 16), level = cm_Get32(cmd, 20);
  if (law < 0 || law >= kLaws) return cm_Refuse(cmd, "law", law);
  // The law's own range (its second and third ints), where the law table
  // gives one.
  int32_t rec[9];
  if (gm_Svc.gs_GetGesetz && gm_Svc.gs_GetGesetz(law, rec) && (level < rec[1] || level > rec[2]))
    return cm_Refuse(cmd, "law level", level);
#ifdef ZARNE_HOST
  (void)status;
  return 0;
#else
  const int r = gm_Svc.gs_ApplyGesetz ? gm_Svc.gs_ApplyGesetz(cmd->Data) : 0;
  if (status) status->Status = r ? 1 : 2;
  return 0;
#endif
}

// ---- the tavern ---------------------------------------------------------------------

int cm_ExDunkleEcke(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  if (status) status->Status = 2;
  const uint32_t word = static_cast<uint32_t>(cm_Get32(cmd, 16));
  if (word != CM_WORD_CLER && word != CM_WORD_BUY) {
    Done(status);
    return 0;
  }
  const int32_t buyer_id = cm_IdField(cmd, 20);
  const int32_t tavern_id = cm_IdField(cmd, 24);
  if (RefuseTavernIds(cmd, word == CM_WORD_BUY ? kLivePerson : kAnyPerson, buyer_id, tavern_id)) return 1;
  GebaeudeINST* tavern = gm_GetGebaeudeByID(tavern_id);
  ObjekteINST* corner = TavernObject(tavern, kDarkCorner);
  if (!corner) return cm_Fail("cm_ExDunkleEcke(): no dark corner");
  if (word == CM_WORD_CLER) {
    if (!MayClear(corner)) return cm_Fail("cm_ExDunkleEcke(): cleared too recently");
    for (int i = 0; i < kOffers; ++i) gm_SetKBInt(corner->kind_block, 1 + i, -1);
    gm_SetKBInt(corner->kind_block, 1 + kOffers, static_cast<int32_t>(gm_CurrentTime.round) - 1);
  } else {
    const int i = OfferIndex(corner, cm_Get32(cmd, 28));
    if (i < 0) return cm_Fail("cm_ExDunkleEcke(): no such offer");
    gm_SetKBInt(corner->kind_block, 1 + i, -1);
    const uint16_t slot = tavern->possessor;
    if (slot < GM_MAX_SPIELER && slot == gm_LocalPlayerSlot && gm_Spieler[slot].slot != GM_FREE_SLOT &&
        gm_Svc.news_Stammtisch)
      gm_Svc.news_Stammtisch(buyer_id, gm_Spieler[slot].id, tavern_id, cm_Get32(cmd, 32));
  }
  Done(status);
  return 0;
}

int cm_ChkDunkleEcke(cm_Command* cmd) {
  const uint32_t word = static_cast<uint32_t>(cm_Get32(cmd, 16));
  const ObjekteINST* corner = TavernObject(gm_GetGebaeudeByID(cm_ResolveId(cmd, cm_Get32(cmd, 24))), kDarkCorner);
  if (!corner) return 1;
  if (word == CM_WORD_CLER) return MayClear(corner) ? 0 : 1;
  if (word == CM_WORD_BUY) return OfferIndex(corner, cm_Get32(cmd, 28)) >= 0 ? 0 : 1;
  return 1;
}

int cm_ExStammtisch(cm_Command* cmd, cm_StatusEntry* status) {
  if (!cmd) return 1;
  if (status) status->Status = 2;
  const uint32_t word = static_cast<uint32_t>(cm_Get32(cmd, 16));
  if (word != CM_WORD_JOIN && word != CM_WORD_LEAV && word != CM_WORD_CLER)
    return cm_Fail("cm_ExStammtisch(): unknown command word");
  const int32_t person = cm_IdField(cmd, 20);
  const int32_t tavern_id = cm_IdField(cmd, 24);
  if (RefuseTavernIds(cmd, word == CM_WORD_JOIN ? kLivePerson : kSeatHolder, person, tavern_id)) return 1;
  GebaeudeINST* tavern = gm_GetGebaeudeByID(tavern_id);
  ObjekteINST* table = TavernObject(tavern, kRegularsTable);
  if (!table) return cm_Fail("cm_ExStammtisch(): no regulars' table");
  if (word == CM_WORD_JOIN) {
    const int free_seat = SeatOf(table, -1);
    if (SeatOf(table, person) >= 0 || free_seat < 0) return cm_Fail("cm_ExStammtisch(): no seat to take");
    gm_SetKBInt(table->kind_block, 1 + free_seat, person);
  } else if (word == CM_WORD_LEAV) {
    const int seat = SeatOf(table, person);
    if (seat < 0) return cm_Fail("cm_ExStammtisch(): holds no seat");
    gm_SetKBInt(table->kind_block, 1 + seat, -1);
  } else {
    if (!Unpossessed(tavern)) return cm_Fail("cm_ExStammtisch(): the tavern has a possessor");
    for (int i = 0; i < kSeats; ++i)
      if (Seat(table, i) == person) gm_SetKBInt(table->kind_block, 1 + i, -1);
  }
  if (status) {
    if (gm_Svc.he_ExecStammtisch) gm_Svc.he_ExecStammtisch(word, tavern, table, person);
    status->Status = 1;
  }
  return 0;
}

int cm_ChkStammtisch(cm_Command* cmd) {
  const uint32_t word = static_cast<uint32_t>(cm_Get32(cmd, 16));
  const int32_t person = cm_ResolveId(cmd, cm_Get32(cmd, 20));
  const GebaeudeINST* tavern = gm_GetGebaeudeByID(cm_ResolveId(cmd, cm_Get32(cmd, 24)));
  const ObjekteINST* table = TavernObject(tavern, kRegularsTable);
  if (!table) return 1;
  if (word == CM_WORD_JOIN) return SeatOf(table, person) < 0 && SeatOf(table, -1) >= 0 ? 0 : 1;
  if (word == CM_WORD_LEAV) return SeatOf(table, person) >= 0 ? 0 : 1;
  if (word == CM_WORD_CLER) return Unpossessed(tavern) ? 0 : 1;
  return 1;
}

// ---- requests -----------------------------------------------------------------------

int cm_RequestAddStraftat(const uint8_t* crime) {
  if (!crime) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ADD_STRAFTAT);
  std::memcpy(c.Data, crime, CM_STRAFTAT_BYTES);
  cm_Set32(&c, kCrime + CM_ST_ID, ls_GetLaws()->crime_counter);
  cm_Set32(&c, kCrime + CM_ST_AKTIV, 1);
  cm_Set32(&c, kCrime + CM_ST_SEED, pl_rand());
  return cm_Request(&c);
}

namespace {

int RequestInts(uint8_t type, std::initializer_list<int32_t> values) {
  cm_Command c = cm_BlankCommand(type);
  int off = 16;
  for (int32_t v : values) {
    cm_Set32(&c, off, v);
    off += 4;
  }
  return cm_Request(&c);
}

}  // namespace

int cm_RequestResolveStraftat(int32_t crime_id, int32_t force) {
  return RequestInts(cmdt_RESOLVE_STRAFTAT, {crime_id, force});
}
int cm_RequestAddBeweis(int32_t crime_id, int32_t owner_id) {
  return RequestInts(cmdt_ADD_BEWEIS, {crime_id, owner_id});
}
int cm_RequestRemoveBeweis(int32_t crime_id, int32_t owner_id) {
  return RequestInts(cmdt_REMOVE_BEWEIS, {crime_id, owner_id});
}
int cm_RequestBindStraftaten(int32_t a, int32_t b, int32_t c, int32_t d) {
  return RequestInts(cmdt_BIND_STRAFTATEN, {a, b, c, d});
}
int cm_RequestSetGesetz(int32_t law, int32_t level, uint8_t flag) {
  cm_Command c = cm_BlankCommand(cmdt_SET_GESETZ);
  cm_Set32(&c, 16, law);
  cm_Set32(&c, 20, level);
  cm_Set8(&c, 24, flag);
  return cm_Request(&c);
}
int cm_RequestDunkleEcke(uint32_t word, int32_t buyer_id, int32_t tavern_id, int32_t offer_id, int32_t value) {
  return RequestInts(cmdt_DUNKLE_ECKE, {static_cast<int32_t>(word), buyer_id, tavern_id, offer_id, value});
}
int cm_RequestStammtisch(uint32_t word, int32_t person_id, int32_t tavern_id) {
  return RequestInts(cmdt_STAMMTISCH, {static_cast<int32_t>(word), person_id, tavern_id});
}

// Property as a whole: a player continuing as an heir, possessions passing on,
// confiscation, whether a person may be removed; credits, credit offers and
// the round summary.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "gm_intern.h"

namespace {

// Moves property between persons and works out credit offers and the round summary. An heir takes
// over by a direct exchange of two records in gm_Spieler, while inheritance and confiscation first
// collect what is concerned and then send command requests, counted in the shared g_anfragen that
// each of the two resets at its start. The credit queries refill one shared list, g_kredite,
// before filtering it. Offers for the local player are kept in the bank's kind block, so a later
// call returns them instead of drawing new ones.
constexpr int kPortraitBasis = 1462;     // appearance head number -> portrait
constexpr int kHandlungVerkaufen = 27;   // activity: a building for sale
constexpr int kHandlungEntlassen = 49;   // activity: a dismissal
constexpr int kHandlungKredit = 35;      // activity: a running credit
constexpr int kGeldKind = 9;
constexpr int kMaxKredite = 9;
constexpr int kStartgeld = 1500;         // credits left after a confiscation
constexpr int kMaxNamen = 6;             // building names listed in a message
constexpr int kTextBytes = 1024;
// Stored credit offers: from the fourth int of a bank's kind block on.
constexpr int kAngebotInt = 4;

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool IsHuman(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }
// Mode 5 counts here but not in IsHuman, so such a person triggers the notice to the players when
// the city inherits, yet gets no message itself. Both tests accept null.
bool IsKopf(const Spieler* p) { return p && p->playermode >= 5 && p->playermode <= 7; }
// Pointer arithmetic: valid only for a record inside gm_Spieler, not for a local copy such as neu
// or alt in gm_ChangePlayerIdentity.
int SlotOf(const Spieler* p) { return static_cast<int>(p - gm_Spieler); }

Spieler* Person(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || !Used(gm_Spieler[slot])) return nullptr;
  return &gm_Spieler[slot];
}

int Kind(const GebaeudeINST* g) { return gm_GebKind(g->prot); }
bool IsFarm(const GebaeudeINST* g) { return gm_GetGebaeudeKlasse(g->prot) == 2; }

int32_t StadtId() { return gm_Stadtspieler ? gm_Stadtspieler->id : -1; }

// Copied bytewise because the offset into the info block need not be aligned for an int.
void Set32(uint8_t* b, int at, int32_t v) { std::memcpy(b + at, &v, 4); }

// ---- command passes -------------------------------------------------------

cm_RequestCounter g_anfragen;

// Counts a request of a step.
int Nach(int index) { return g_anfragen.Nach(index); }

// The buildings of a person, collected before anything is requested: a
// command pass in between may already hand some of them on.
int SammleGebaeude(int slot, bool besitzer, GebaeudeINST** out) {
  // The caller's array needs room for GM_MAX_GEBAEUDE entries, as one person may hold them all. A
  // missing building table gives 0.
  int n = 0;
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot && (besitzer ? g->possessor : g->owner) == slot) out[n++] = g;
  }
  return n;
}

// ---- texts ---------------------------------------------------------------

// Appends a formatted text (an id, or a format string) to out; persons go
// in as slots, buildings as ids, amounts in credits.
void Haenge(std::string& out, intptr_t text, std::initializer_list<int32_t> args) {
  // Without the text service nothing is appended. One call adds at most 1023 bytes, so long
  // messages are built from several calls.
  if (!gm_Svc.io_TextToString) return;
  char buf[kTextBytes];
  buf[0] = 0;
  gm_Svc.io_TextToString(buf, sizeof buf, text, static_cast<int>(args.size()), args.begin());
  buf[sizeof buf - 1] = 0;
  out += buf;
}
// The text service takes ids and format strings through the same integer parameter, so the pointer
// is passed as a number. The string must stay alive during the call.
void Haenge(std::string& out, const char* format, std::initializer_list<int32_t> args) {
  Haenge(out, reinterpret_cast<intptr_t>(format), args);
}

// Up to six building names, then text 179 with the number of the rest.
void HaengeNamen(std::string& out, const int32_t* ids, int n) {
  // With 8 buildings, six names are followed by text 179 with the number 2; with exactly 6 no rest
  // is mentioned.
  for (int i = 0; i < n && i < kMaxNamen; ++i) Haenge(out, "%1G$A", {ids[i]});
  if (n > kMaxNamen) Haenge(out, 179, {n - kMaxNamen});
}

void Melde(const Spieler* an, const std::string& text, const char* kategorie) {
  if (gm_Svc.he_MessageBox) gm_Svc.he_MessageBox(an->id, -1, text.c_str(), 0, kategorie, nullptr);
}

// ---- requests ------------------------------------------------------------

void Erstellung(uint8_t* info, int type, int32_t owner, int32_t target, uint8_t flags) {
  std::memset(info, 0, CM_HANDLUNG_INFO);
  info[CM_HI_TYPE] = static_cast<uint8_t>(type);
  Set32(info, CM_HI_PERSON, owner);
  Set32(info, CM_HI_PERSON2, target);
  std::memcpy(info + CM_HI_START, &gm_CurrentTime, sizeof gm_CurrentTime);
  info[CM_HI_FLAGS] = flags;
  // Participants: none.
  for (int i = 0; i < 8; ++i) Set32(info, CM_HI_START + 16 + 4 * i, -1);
}

// The building goes up for sale at its value; the others working there are dismissed.
void Verkaufe(const GebaeudeINST* g, const Spieler* neu, const Spieler* alt) {
  uint8_t info[CM_HANDLUNG_INFO];
  const int32_t owner = neu ? neu->id : -1;
  Erstellung(info, kHandlungVerkaufen, owner, g->id, 0x02);
  Set32(info, CM_HI_INT88, g->id);
  Set32(info, CM_HI_INT88 + 4, gm_CalcGebaeudeWert(g, g->zustand));
  Nach(cm_RequestAllocHE(info));
  const gm_handle h = gm_GebHandle(g);
  for (const Spieler& w : gm_Spieler) {
    // Workers are found by comparing their workplace handle with this building. The former holder
    // is left out and gets no dismissal.
    if (!Used(w) || &w == alt || w.arbeitsplatz != h) continue;
    // The same block is used again for each worker. Erstellung clears it first, so the sale's
    // building id and price do not leak into a dismissal.
    Erstellung(info, kHandlungEntlassen, owner, g->id, 0x01);
    Set32(info, 16, w.id);
    Nach(cm_RequestAllocHE(info));
  }
}

// Staged set-attribute requests on one person: a full command goes out and
// the next one begins.
struct Setzen {
  // The constructor opens a command, Wert fills it and the destructor sends what is left. The
  // staged values are held by cm and not by this object, so no other attribute change may begin
  // while a Setzen is alive.
  Spieler* p;
  explicit Setzen(Spieler* s) : p(s) { cm_BeginAttributeChange(p, p->id); }
  void Wert(int width, int count, size_t offset, const void* v) {
    // Zero means the value was taken. Any other answer sends the staged command, opens a new one
    // for the same person and adds the value again there.
    if (cm_AddAttributeValue(width, count, static_cast<int>(offset), v) == 0) return;
    Nach(cm_RequestSetAttribute());
    cm_BeginAttributeChange(p, p->id);
    cm_AddAttributeValue(width, count, static_cast<int>(offset), v);
  }
  // The size of T decides how many bytes are written, so it must match the field. Feld<uint8_t>
  // with 100 writes one byte; a plain 100 would be an int and overwrite the three bytes behind it.
  template <typename T>
  void Feld(size_t offset, T v) {
    Wert(static_cast<int>(sizeof(T)), 1, offset, &v);
  }
  ~Setzen() { Nach(cm_RequestSetAttribute()); }
};

// ---- inventories ---------------------------------------------------------

void SetzeWurzel(gm_handle h, int32_t id, int tiefe) {
  int n = 0;
  // Siblings are walked in the loop and children by recursion. The count and the depth limit of 64
  // end the walk if a chain loops back on itself. Only root changes, because a nested object keeps
  // its container as parent.
  for (ObjekteINST* o = gm_Obj(h); o && n < GM_MAX_OBJEKTE && tiefe < 64; o = gm_Obj(o->next), ++n) {
    o->root = id;
    SetzeWurzel(o->first_child, id, tiefe + 1);
  }
}

// The objects of a person's list name the person as parent, and everything
// below them as root.
void SetzeHalter(gm_handle head, int32_t id) {
  int n = 0;
  for (ObjekteINST* o = gm_Obj(head); o && n < GM_MAX_OBJEKTE; o = gm_Obj(o->next), ++n) {
    o->parent = id;
    o->root = id;
    SetzeWurzel(o->first_child, id, 1);
  }
}

const char* ZufallsVorname(int sex) {
  // Null means no name could be drawn; the caller then leaves the first name as it is.
  if (!gm_Svc.init_NameCount || !gm_Svc.init_Name) return nullptr;
  const int list = sex == 0 ? 0 : 1;
  const int n = gm_Svc.init_NameCount(list);
  if (n <= 0) return nullptr;
  return gm_Svc.init_Name(list, ch_rnd(static_cast<uint32_t>(n)));
}

// ---- credits -------------------------------------------------------------

gm_HandlungRef g_kredite[1024];

// Fills g_kredite and returns how many entries are valid, held within 0 to 1024. The entries last
// only until the next call, so a caller must finish its loop before it starts another credit
// query.
int LaufendeKredite() {
  if (!gm_Svc.he_GetHandlungen) return 0;
  int n = gm_Svc.he_GetHandlungen(kHandlungKredit, g_kredite, static_cast<int>(sizeof g_kredite / sizeof g_kredite[0]));
  if (n < 0) n = 0;
  const int max = static_cast<int>(sizeof g_kredite / sizeof g_kredite[0]);
  return n > max ? max : n;
}

int32_t BankGeld(const GebaeudeINST* b) { return gm_GetStadtGeld(gm_Obj(b->inhalt), gm_AktStadt); }

bool HatPrivileg(Spieler* p, int privileg) {
  if (!gm_Svc.prv_HandlePrivileg) return false;
  int32_t block[136] = {};
  block[0] = 1;  // check mode
  // Only the bit with value 2 grants the privilege: an answer of 1 counts as no, 3 as yes. Without
  // the service nobody has one.
  return (gm_Svc.prv_HandlePrivileg(privileg, p, block) & 2) != 0;
}

}  // namespace

// ---- heirs ---------------------------------------------------------------

int gm_ChangePlayerIdentity(int32_t old_id, int32_t new_id) {
  // Returns the player's slot, -1 if the old person is unknown and -2 if the heir is unknown or
  // the same person. The player's id and slot survive and only the content of the record changes,
  // so references from elsewhere still reach the player.
  Spieler* o = gm_GetSpielerByID(old_id);
  if (!o) return -1;
  Spieler* n = gm_GetSpielerByID(new_id);
  // A person cannot continue as itself.
  if (!n || n == o) return -2;
  const int so = SlotOf(o), sn = SlotOf(n);
  const int art_o = o->playermode;

  // 1.
  if (gm_Svc.mis_RestartMission) gm_Svc.mis_RestartMission(o);
  const uint16_t stadt = gm_Stadtspieler ? gm_Stadtspieler->slot : GM_FREE_SLOT;
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    // Farms do not pass to the heir. They go to the city now, before the wealth is read; without a
    // city they are left with GM_FREE_SLOT.
    if (g->prot && g->possessor == so && IsFarm(g)) gm_SetGebaeudeBesitzer(g, stadt, stadt);
  }
  // 2.
  const int32_t vermoegen = gm_GetVermoegen(so);
  if (gm_Svc.he_CheckPersonHandlungen) {
    gm_Svc.he_CheckPersonHandlungen(o);
    gm_Svc.he_CheckPersonHandlungen(n);
  }
  if (gm_Svc.he_CancelHandlungen) {
    gm_Svc.he_CancelHandlungen(o);
    gm_Svc.he_CancelHandlungen(n);
  }
  if (n->familie != o->familie) n->familie = o->familie;
  // Must run while the offices still carry the old ids. After the exchange further down, old_id
  // stands for the offices the heir brought along.
  amt_RemoveSpieler(o);

  // 3. The heir as it will stand in the player's slot.
  Spieler neu = *n;
  // Buildings name their possessor by slot, so keeping the player's slot hands the heir all
  // remaining ones without touching them.
  neu.playermode = o->playermode;
  neu.id = o->id;
  neu.slot = o->slot;
  neu.stand = o->stand;
  neu.wohnsitz = o->wohnsitz;
  const int klasse = gm_GetBerufsKlasse(n->beruf);
  if (klasse) {
    Dynastie* d = gm_GetDynastie(o);
    // The heir keeps its profession if the dynasty has no entry for that class or if its level
    // beats the entry, which is then updated. With a stored level of 3, an heir of level 4 keeps
    // its own, while one of level 3 or 2 takes over the player's profession. A profession without
    // a class is replaced as well.
    if (d && klasse < static_cast<int>(sizeof d->beste_berufe) && d->beste_berufe[klasse]) {
      if (gm_GetBerufsStufe(n->beruf) > gm_GetBerufsStufe(d->beste_berufe[klasse])) d->beste_berufe[klasse] = n->beruf;
      else neu.beruf = o->beruf;
    }
  } else {
    neu.beruf = o->beruf;
  }
  // 4.
  if (n->geschlecht == o->geschlecht) {
    // With the same sex the player goes on under the familiar name and face.
    std::memcpy(neu.vorname, o->vorname, sizeof neu.vorname);
    neu.portrait = o->portrait;
  } else {
    std::memset(neu.text, 0, sizeof neu.text);
    // Every machine runs this executor: the draw starts from the two ids so
    // that all of them give the heir the same first name.
    gm_srnd(static_cast<unsigned>(old_id) * 31u + static_cast<unsigned>(new_id));
    if (const char* name = ZufallsVorname(neu.geschlecht)) {
      std::memset(neu.vorname, 0, sizeof neu.vorname);
      // At most one byte less than the field is copied, and the field was cleared before, so the
      // name stays terminated.
      std::memcpy(neu.vorname, name, strnlen(name, sizeof neu.vorname - 1));
    }
    const gm_Aussehen* a = gm_Svc.sim_GetAussehen ? gm_Svc.sim_GetAussehen(neu.geschlecht, neu.beruf) : nullptr;
    // A first head of 255 stands for none, and the heir's own portrait stays. Head 3 would give
    // portrait 1465.
    if (a && a->heads[0] != 255) neu.portrait = a->heads[0] + kPortraitBasis;
  }
  // 5. The old person lives on, invisible, in the heir's slot. It leaves the
  // heir's former residence there, so that removing it counts one resident
  // less where the heir moved out.
  Spieler alt = *o;
  alt.id = n->id;
  alt.slot = n->slot;
  alt.playermode = 9;
  alt.wohnsitz = n->wohnsitz;
  gm_Spieler[so] = neu;
  // Both copies were complete before either slot was overwritten. From here on o points at the
  // heir and n at the old person, so the code goes on with spieler and rest.
  gm_Spieler[sn] = alt;
  Spieler& spieler = gm_Spieler[so];
  Spieler& rest = gm_Spieler[sn];

  // 6.
  SetzeHalter(spieler.inventar, spieler.id);
  // The inventories changed places together with the records, so the objects of both lists must
  // name their new holder's id.
  SetzeHalter(rest.inventar, rest.id);
  for (Spieler& p : gm_Spieler) {
    if (!Used(p)) continue;
    // Both ids are exchanged in one pass. With old 10 and new 25, a list holding 10 and 25 ends as
    // 25 and 10; without the else, the 10 would become 25 and at once 10 again.
    for (int32_t& v : p.verwandte) {
      if (v == old_id) v = new_id;
      else if (v == new_id) v = old_id;
    }
  }
  // Offices are held by id as well: the heir's own stay with it rather than
  // ending with the old person's removal.
  for (Amt& a : amt_Aemter) {
    if (a.mplayerid == new_id) a.mplayerid = old_id;
    else if (a.mplayerid == old_id) a.mplayerid = new_id;
    if (a.msetter == new_id) a.msetter = old_id;
    else if (a.msetter == old_id) a.msetter = new_id;
  }
  // 7.
  int guard = 0;
  // Only money passes from the old person's inventory, added as new amounts to the heir's. Other
  // objects stay with the old person, who is removed at the end.
  for (ObjekteINST* x = gm_Obj(rest.inventar); x && guard < GM_MAX_OBJEKTE; x = gm_Obj(x->next), ++guard) {
    if (gm_ObjKind(x->prot) == kGeldKind && x->menge) gm_AddObjekt(spieler.id, x->prot, x->menge);
  }
  // The wealth read before the exchange replaces whatever value the heir brought along.
  spieler.vermoegen[3] = vermoegen;
  spieler.werte[1] = 4;
  spieler.v488 = 0;
  // 8.
  gm_KillSpieler(sn, art_o == 5 ? 1 : 0);
  return so;
}

// ---- possessions at death and confiscation --------------------------------

void gm_VererbeBesitz(Spieler* p, Spieler* empfaenger) {
  // Nothing is moved directly here: each step is a request. If a person or the building table is
  // missing, the call ends without effect or message.
  if (!p || !Used(*p) || !empfaenger || !Used(*empfaenger) || !lpGebaeudeINST) return;
  const int sp = SlotOf(p);
  g_anfragen = cm_RequestCounter{};
  const bool an_stadt = empfaenger == gm_Stadtspieler;
  GebaeudeINST* besitz[GM_MAX_GEBAEUDE];
  const int n = SammleGebaeude(sp, true, besitz);
  int32_t namen[GM_MAX_GEBAEUDE];
  int anzahl = 0;
  bool kein_hof = false;
  // Cash and wealth as they stand before anything moves.
  const int32_t bargeld = gm_GetSpielerGeld(p);
  const int32_t vermoegen = gm_GetVermoegen(sp);
  for (int i = 0; i < n; ++i) {
    const GebaeudeINST* g = besitz[i];
    if (IsFarm(g)) {
      Nach(cm_RequestSetGebBesitzer(g->id, StadtId(), StadtId()));
      continue;
    }
    Nach(cm_RequestSetGebBesitzer(g->id, empfaenger->id, empfaenger->id));
    namen[anzahl++] = g->id;
    kein_hof = true;
    // Only the city resells what it inherits, and buildings with flag bit 0 set are exempt.
    if (an_stadt && !(g->flags & 1)) Verkaufe(g, empfaenger, p);
  }
  if (!an_stadt) {
    if (bargeld) Nach(cm_RequestMoveCreditsUnchecked(empfaenger->id, -1, gm_AktStadt, bargeld));
    cm_BeginAttributeChange(empfaenger, empfaenger->id);
    // Twelve bytes into vermoegen is its fourth int, the field gm_ChangePlayerIdentity sets
    // outright. Here it is a delta, because the recipient keeps its own: 2000 plus an inherited
    // 1500 gives 3500.
    if (cm_AddAttributeDelta(4, 1, static_cast<int>(offsetof(Spieler, vermoegen) + 12), &vermoegen) == 0)
      Nach(cm_RequestChangeAttribute());
    const int k = empfaenger->playermode;
    // kein_hof is true once at least one building other than a farm has passed on. A recipient of
    // mode 3, 8 or 9 then becomes mode 5 if the dead person had mode 5, otherwise mode 4.
    if (kein_hof && (k == 3 || k == 8 || k == 9)) {
      const uint8_t neu = p->playermode == 5 ? 5 : 4;
      cm_BeginAttributeChange(empfaenger, empfaenger->id);
      if (cm_AddAttributeValue(1, 1, static_cast<int>(offsetof(Spieler, playermode)), &neu) == 0)
        Nach(cm_RequestSetAttribute());
    }
  }
  // Exactly one branch applies. A human recipient gets the list of buildings and the cash; if the
  // city inherits from a player, all other human players are told; otherwise only the first human
  // player related to the dead person is.
  if (IsHuman(empfaenger)) {
    std::string text;
    Haenge(text, 6240, {sp});
    Haenge(text, 6241, {});
    HaengeNamen(text, namen, anzahl);
    Haenge(text, 6242, {bargeld});
    Melde(empfaenger, text, "_NACHRICHTEN_HS_63");
  } else if (IsKopf(p) && an_stadt) {
    std::string text;
    Haenge(text, 6243, {sp});
    for (const Spieler& h : gm_Spieler)
      if (Used(h) && IsHuman(&h) && &h != p) Melde(&h, text, "_NACHRICHTEN_HS_70");
  } else {
    for (const Spieler& h : gm_Spieler) {
      if (!Used(h) || !IsHuman(&h)) continue;
      bool verwandt = false;
      for (int32_t v : h.verwandte) verwandt = verwandt || v == p->id;
      if (!verwandt) continue;
      std::string text;
      Haenge(text, 6244, {sp, SlotOf(empfaenger)});
      Melde(&h, text, "_NACHRICHTEN_HS_63");
      break;
    }
  }
}

// Returns the number of buildings taken and writes a summary to text if there is room for one. A
// non-zero flag also resets the person's age, health, talents and relatives.
int gm_EnteigneSpieler(Spieler* p, char* text, int size, int flag) {
  if (text && size > 0) text[0] = 0;
  if (!p || !Used(*p) || !lpGebaeudeINST) return 0;
  const int sp = SlotOf(p);
  g_anfragen = cm_RequestCounter{};
  GebaeudeINST* eigen[GM_MAX_GEBAEUDE];
  // Collects by owner, whereas gm_VererbeBesitz collects by possessor.
  const int n_eigen = SammleGebaeude(sp, false, eigen);
  // 1. The most valuable workplace stays, the first of equal ones.
  static const bool kArbeit[23] = {false, false, false, false, true,  true,  false, true,  true,  true,  false, false,
                                   false, false, true,  false, true,  false, true,  true,  true,  true,  true};
  auto arbeit = [](int k) { return k >= 0 && k < 23 && kArbeit[k]; };
  const GebaeudeINST* behalten = nullptr;
  int32_t bester = 0;
  for (int i = 0; i < n_eigen; ++i) {
    const GebaeudeINST* g = eigen[i];
    if (!arbeit(Kind(g))) continue;
    const int32_t w = gm_CalcGebaeudeWert(g, g->zustand);
    // The strict comparison keeps the earlier building on a tie: with values 500, 800 and 800 the
    // second one stays.
    if (!behalten || w > bester) behalten = g, bester = w;
  }
  const GebaeudeINST* wohnsitz = gm_Geb(p->wohnsitz);
  int32_t weg[GM_MAX_GEBAEUDE];
  int anzahl = 0;
  for (int i = 0; i < n_eigen; ++i) {
    const GebaeudeINST* g = eigen[i];
    if (g == behalten) continue;
    const int k = Kind(g);
    // Besides the workplaces, buildings of kind 2 are taken, except the residence. Other kinds
    // remain with the person.
    if (!(arbeit(k) || (k == 2 && g != wohnsitz))) continue;
    Nach(cm_RequestSetGebBesitzer(g->id, StadtId(), StadtId()));
    Verkaufe(g, gm_Stadtspieler, p);
    weg[anzahl++] = g->id;
  }
  // 2.
  const int32_t bargeld = gm_GetSpielerGeld(p);
  std::vector<int32_t> dinge;
  // The ids are gathered first, since a removal request may unlink an object and with it the way
  // to the next one.
  for (const ObjekteINST* x = gm_Obj(p->inventar); x && dinge.size() < GM_MAX_OBJEKTE; x = gm_Obj(x->next))
    dinge.push_back(+x->id);  // a copy: the record is packed
  if (bargeld) Nach(cm_RequestMoveCreditsUnchecked(StadtId(), -1, gm_AktStadt, bargeld));
  for (int32_t id : dinge) Nach(cm_RequestKillObjekt(p->id, -1, id));
  // Comes after the removals: money is itself an inventory object, so credits paid earlier could
  // land in one that is about to be removed.
  Nach(cm_RequestMoveCreditsUnchecked(p->id, -1, gm_AktStadt, kStartgeld));
  // 3.
  if (flag) {
    Setzen s(p);
    s.Feld<uint8_t>(offsetof(Spieler, vitalitaet), 100);
    s.Feld<uint16_t>(offsetof(Spieler, alter), 16);
    const int32_t werte[7] = {3, 0, 0, 0, 0, 0, 0};
    // Four bytes into werte skips its first entry, so werte[1] becomes 3 and werte[2] to werte[7]
    // become 0.
    s.Wert(4, 7, offsetof(Spieler, werte) + 4, werte);
    const uint8_t null2[2] = {0, 0};
    s.Wert(1, 2, offsetof(Spieler, froemmigkeit), null2);
    int32_t keine[8];
    for (int32_t& v : keine) v = -1;
    s.Wert(4, 8, offsetof(Spieler, verwandte), keine);
    s.Feld<int32_t>(offsetof(Spieler, gesundheit_mod), 0);
    s.Feld<uint32_t>(offsetof(Spieler, krankheit), 0);
    s.Feld<int16_t>(offsetof(Spieler, todesrunde), 0);
    s.Feld<float>(offsetof(Spieler, schwanger), 0.0f);
    // Yearly loss, maximum, grown health, age of full health.
    const float gesundheit[4] = {static_cast<float>(30.0 + 7.0 * gm_rndfloatsigned()), 1000.0f, 1000.0f, 12.0f};
    // Four neighbouring floats go out as one value, so the array must follow the field order in
    // Spieler. The random loss is drawn once here and sent as a number: a draw of 0.5 gives 33.5.
    s.Wert(4, 4, offsetof(Spieler, gesundheit_verlust), gesundheit);
    const uint8_t talente[5] = {};
    s.Wert(1, 5, offsetof(Spieler, talente), talente);
  }
  // 4.
  if (text && size > 0) {
    std::string t;
    Haenge(t, 6245, {sp, kStartgeld});
    if (behalten) Haenge(t, "%1G$A", {behalten->id});
    if (wohnsitz && wohnsitz->prot) Haenge(t, "%1G$A", {wohnsitz->id});
    Haenge(t, 6246, {});
    HaengeNamen(t, weg, anzahl);
    std::snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
  }
  return anzahl;
}

int gm_IsEntbehrlich(const Spieler* p) {
  if (!p || IsHuman(p)) return 0;
  for (const Spieler& h : gm_Spieler) {
    if (!Used(h) || !IsHuman(&h)) continue;
    // The first three relatives of a human player are never expendable. The other five entries are
    // children, who are protected only while the player has fewer than five of them.
    if (h.verwandte[0] == p->id || h.verwandte[1] == p->id || h.verwandte[2] == p->id) return 0;
    bool kind = false;
    for (int i = 3; i < 8; ++i) kind = kind || h.verwandte[i] == p->id;
    if (!kind) continue;
    int kinder = 0;
    gm_HasErwachsenesKind(&h, &kinder);
    if (kinder < 5) return 0;
  }
  int frei = 0;
  for (const Spieler& s : gm_Spieler) frei += Used(s) ? 0 : 1;
  if (frei < 32) return 1;
  if (gm_Svc.gs_HasOpenStraftat && gm_Svc.gs_HasOpenStraftat(p->id)) return 0;
  return 1;
}

// ---- credits -------------------------------------------------------------

int gm_GetKredite(int slot, const GebaeudeINST* bank, gm_handle* out9) {
  const Spieler* p = Person(slot);
  if (!p) return 0;
  const int n = LaufendeKredite();
  int k = 0;
  for (int i = 0; i < n && k < kMaxKredite; ++i) {
    const gm_HandlungRef& r = g_kredite[i];
    // A null bank matches every bank. out9 needs room for nine handles, or may be null if only the
    // count matters; counting stops at nine.
    if (r.borrower_id != p->id || (bank && r.geb_id != bank->id)) continue;
    if (out9) out9[k] = r.handle;
    ++k;
  }
  return k;
}

int gm_GetVergebeneKredite(int slot, const GebaeudeINST* bank, int borrower_slot, gm_handle* out9) {
  const Spieler* nehmer = nullptr;
  // 0xFFFF asks for all borrowers, whereas any other slot without a person gives 0.
  if (borrower_slot != 0xFFFF) {
    nehmer = Person(borrower_slot);
    if (!nehmer) return 0;
  }
  const int n = LaufendeKredite();
  int k = 0;
  for (int i = 0; i < n && k < kMaxKredite; ++i) {
    const gm_HandlungRef& r = g_kredite[i];
    const GebaeudeINST* g = gm_GetGebaeudeByID(r.geb_id);
    // The lender is whoever possesses the bank now, so credits follow a bank that changes hands.
    // Credits whose building no longer exists are skipped.
    if (!g || g->possessor != slot || (bank && g != bank)) continue;
    if (nehmer && r.borrower_id != nehmer->id) continue;
    if (out9) out9[k] = r.handle;
    ++k;
  }
  return k;
}

// Returns 3 when offers were written and 0 when none can be made. out needs room for count
// entries.
int gm_CalcKreditAngebot(GebaeudeINST* bank, Spieler* p, int count, gm_KreditAngebot* out) {
  // 1.
  if (!bank || !bank->prot || !p || !Used(*p) || bank->possessor == GM_FREE_SLOT || count <= 0 || !out) return 0;
  const int32_t c = BankGeld(bank);
  const Spieler* besitzer = Person(bank->possessor);
  const bool lokal = p->playermode == 6 && SlotOf(p) == gm_LocalPlayerSlot;
  const int32_t vermoegen = gm_GetVermoegen(SlotOf(p));
  const int n = count;
  // 2.
  if (lokal) {
    if (gm_CurrentTime.round < 6 && !IsHuman(besitzer)) {
      // In the first rounds a bank not held by a human is topped up if it has less than a fifth of
      // the customer's wealth, at most 64000. With a wealth of 100000 and 5000 in the bank, 20000
      // are requested. The offers below still use the amount read before.
      double hilfe = vermoegen * 0.2;
      if (hilfe > 64000.0) hilfe = 64000.0;
      if (c < hilfe) cm_RequestMoveCreditsUnchecked(bank->id, -1, gm_AktStadt, static_cast<int32_t>(hilfe));
    }
    gm_KreditAngebot alt[3];
    bool gespeichert = false;
    for (int i = 0; i < 3; ++i) {
      // The three offers fill ints 4 to 12 of the kind block, each as amount, term and interest.
      alt[i].betrag = gm_KBInt(bank->kind_block, kAngebotInt + 3 * i);
      alt[i].laufzeit = gm_KBInt(bank->kind_block, kAngebotInt + 3 * i + 1);
      alt[i].zins = gm_KBInt(bank->kind_block, kAngebotInt + 3 * i + 2);
      gespeichert = gespeichert || alt[i].betrag != 0;
    }
    if (gespeichert) {
      for (int i = 0; i < 3 && i < n; ++i) {
        out[i] = alt[i];
        // An amount of -1 marks an offer the bank cannot pay at present. Only the copy is changed,
        // so the stored offer returns once the bank has the money.
        if (alt[i].betrag > 0 && alt[i].betrag > c) out[i].betrag = -1;
      }
      return 3;
    }
  }
  // 3.
  if (gm_GetVergebeneKredite(bank->possessor, bank, 0xFFFF, nullptr) >= kMaxKredite) return 0;
  // 4.
  double summe = vermoegen * 0.3;
  if (HatPrivileg(p, 15)) summe *= 0.6;
  if (HatPrivileg(p, 11)) summe *= 0.45;
  // A wealth of 100000 gives 30000, or 8100 with both privileges. If the bank holds only 10000,
  // the sum drops to 5000.
  if (summe > c / 2.0) summe = c / 2.0;
  // 5.
  const int32_t u = gm_KBInt(bank->kind_block, 1);
  const bool gunst = !IsHuman(besitzer) && IsHuman(p);
  for (int i = 0; i < n; ++i) {
    // Each offer draws its own reduction of 0 to 29 percent; then the first is quartered and the
    // second halved. From 30000 with a draw of 10 each, the amounts are 6750, 13500 and 27000.
    double betrag = summe * (1.0 - ch_rnd(30) / 100.0);
    if (i == 0) betrag /= 4.0;
    else if (i == 1) betrag /= 2.0;
    const int32_t laufzeit = 2 + ch_rnd(6);
    // The interest rises with the term, which runs from 2 to 7. With u at 10, term 3 gives 11 and
    // term 6 gives 15; term 7 gives 16.33, later cut to 16.
    double zins = u * 0.7 + (u * 1.5 - u * 0.7) * laufzeit / 6.0;
    // A favour of 50 changes nothing. At 90 the interest falls by 2, at 10 it rises by 2.
    if (gunst) zins -= (gm_CalcGunst(SlotOf(p), bank->possessor, 1) - 50.0) * 0.05;
    out[i].betrag = static_cast<int32_t>(betrag);
    out[i].laufzeit = laufzeit;
    out[i].zins = static_cast<int32_t>(zins);
  }
  // 6. Kept in the bank until used: the one write outside a command.
  if (lokal) {
    for (int i = 0; i < 3; ++i) {
      // Offers beyond count are stored as zeros, so nothing from an earlier set remains.
      const gm_KreditAngebot a = i < n ? out[i] : gm_KreditAngebot{};
      gm_SetKBInt(bank->kind_block, kAngebotInt + 3 * i, a.betrag);
      gm_SetKBInt(bank->kind_block, kAngebotInt + 3 * i + 1, a.laufzeit);
      gm_SetKBInt(bank->kind_block, kAngebotInt + 3 * i + 2, a.zins);
    }
  }
  return 3;
}

// ---- round summary and action points --------------------------------------

int gm_CollectRundenBilanz(int slot, gm_RundenBilanz* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != slot) continue;
    int arbeiter[38];
    gm_GetGebaeudeArbeiter(&g, arbeiter);
    // The 14 hours are granted once, for the first building the person possesses where the last
    // worker entry is the person itself. Further buildings add nothing.
    if (arbeiter[37] == slot) {
      out->stunden[0] = out->stunden[1] = 14;
      break;
    }
  }
  if (!gm_Svc.he_GetApEvent) return 0;
  for (int i = 0; i < 256 && out->anzahl < 16; ++i) {
    gm_ApEvent e{};
    // A failed query is skipped rather than ending the loop, so gaps among the 256 indices do no
    // harm. The list closes after 16 entries.
    if (!gm_Svc.he_GetApEvent(i, &e) || e.slot != slot) continue;
    gm_RundenEintrag& r = out->eintrag[out->anzahl++];
    r.first = e.first;
    r.record = e.record;
    r.text = e.text;
    r.value = e.flag ? e.value : 0;
    r.time = e.time;
    // The sum runs against the values: flagged events of 5 and -2 give -3. An event without the
    // flag is still listed, but with value 0, and leaves the sum alone.
    if (e.flag) out->summe -= e.value;
  }
  return 0;
}

int gm_ChangeAP(int32_t id, int change) { return cm_RequestChangeAP(id, change); }

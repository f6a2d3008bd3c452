// The offices table, its queries and savegame section, applications,
// appointments, exchanges and the removal of persons from offices.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "ls.h"
#include "vfs.h"

// Keeps a fixed table of 37 offices and the matching fields on the persons: amtsart and sonderamt
// for the offices held, amt[0] for the highest council kind reached, amt[1] for a pending
// application. The amt_Request functions test their arguments and hand a command to the command
// system; the amt_Exec functions read that command, test it again against the present state and
// only then change table and persons together. Setting up, loading and removing a person write the
// table directly. Offices 0..29 are found through amtsart, offices 30..36 through sonderamt, so
// one person can hold one of each sort.
Amt amt_Aemter[AMT_ANZAHL];

namespace {

// Lines of the host library's build; the game programs are quiet.
#ifdef ZARNE_FULL_REPORTS
#define AMT_HOSTLOG(...)                                         \
  do {                                                           \
    char amt_log_buf_[256];                                      \
    std::snprintf(amt_log_buf_, sizeof amt_log_buf_, __VA_ARGS__); \
    err_Log(__FILE__, __LINE__, amt_log_buf_, 0);                \
  } while (0)
#else
// The arguments vanish in a quiet build and are not evaluated, so they must have no side effects.
#define AMT_HOSTLOG(...) ((void)0)
#endif

// A rejected command (channel 1, as the command system logs).
__attribute__((format(printf, 2, 3))) void LogAbgelehnt(unsigned long line, const char* fmt, ...) {
  // Longer messages are cut to 255 characters by vsnprintf.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  err_Log(__FILE__, line, text, 1);
}
// A macro, so that __LINE__ is the line of the rejecting check and not one inside LogAbgelehnt.
#define AMT_REJECT(...) LogAbgelehnt(__LINE__, __VA_ARGS__)

// Payload fields.
enum : int {
  // Byte offsets into the command: the person takes bytes 16..19, then one byte each for office A,
  // office B and the kind.
  kBewPerson = 16, kBewA = 20, kBewB = 21, kBewKind = 22,                          // type 68
  // The holder's four bytes start at the odd offset 17 and the accuser's at 23, so they are read
  // through cm_Get32 and not through a cast pointer.
  kSetAmt = 16, kSetHolder = 17, kSetStatus = 21, kSetSchalter = 22, kSetSetter = 23,  // type 69
  kSwapInit = 16, kSwapA = 20, kSwapB = 21, kSwapKosten = 22,                      // type 92
};
constexpr uint8_t kKeinAmt = 255;     // office B of an application: none
constexpr uint8_t kOhneCheck = 255;   // check switch of type 69: no check
constexpr int32_t kSwapKostenAP = 6;  // action points of an exchange
constexpr int kErsteSonderart = 28;   // kinds 28..34 are the special offices

// Maps an office number to its kind. Offices 0/1, 4/5 and 8/9 share the kinds 1, 4 and 7, the rest
// have a kind of their own: office 7 gives 6, office 10 gives 8, office 29 gives 27 and office 36
// gives 34. The loader compares against this, so a changed mapping makes older savegames invalid.
int FesteArt(int n) {
  if (n <= 1) return 1;
  if (n <= 3) return n;    // 2, 3
  if (n <= 5) return 4;
  if (n <= 7) return n - 1;  // 5, 6
  if (n <= 9) return 7;
  return n - 2;
}

// Null for the id -1 as well as for an id that finds nobody; callers that must tell the two apart
// compare the id too.
Spieler* Person(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }
bool Benutzt(const Spieler* p) { return p && p->slot != GM_FREE_SLOT; }

// A kind out of range falls back to row 0, so the reference can be used without a check.
const Amtsart& Art(int kind) { return amt_Amtsarten[(kind >= 0 && kind < AMT_ARTEN) ? kind : 0]; }

// Vacant, open and with room for one more applicant; the fourth application fills an office.
bool Bewerbbar(const Amt& a) {
  return a.mplayerid == -1 && a.status == AMT_OFFEN && a.pcount < AMT_BEWERBER_MAX;
}

// First office of a kind among the offices that take applications; -1 none.
int ErstesRatsamt(int kind) {
  for (int i = 0; i < AMT_RAT_AEMTER; ++i)
    if (amt_Aemter[i].mamt == kind) return i;
  return -1;
}

// The council office (0..29) the person holds; -1 none.
int RatsamtVon(int32_t id) {
  // Vacant offices carry -1 as their holder, so without this test a search for -1 would find the
  // first vacancy.
  if (id == -1) return -1;
  for (int i = 0; i < AMT_RAT_AEMTER; ++i)
    if (amt_Aemter[i].mplayerid == id) return i;
  return -1;
}

// Empties the office record only. The former holder's amtsart or sonderamt is the caller's to
// clear.
void Raeume(Amt& a, uint8_t status) {
  a.mplayerid = -1;
  a.msetter = -1;
  a.pcount = 0;
  a.status = status;
}

// ---- savegame section: fields little-endian ------------------------------
bool Schreibe(t_vfs_file* f, const void* b, size_t n) { return vfs_fwrite(b, 1, n, f) == static_cast<long>(n); }
// Whole fields or nothing, as every savegame reader reads.
bool Lies(t_vfs_file* f, void* b, size_t n) { return ls_Read(b, n, 1, f) == 1; }

bool Schreibe8(t_vfs_file* f, uint8_t v) { return Schreibe(f, &v, 1); }
bool Schreibe32(t_vfs_file* f, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // The bytes are taken by shifting, so the file has the same order whatever the machine's own.
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  return Schreibe(f, b, 4);
}
bool Lies8(t_vfs_file* f, uint8_t* v) { return Lies(f, v, 1); }
// The fields of the packed office record lie unaligned: written by copy.
bool Lies32(t_vfs_file* f, void* v) {
  uint8_t b[4];
  if (!Lies(f, b, 4)) return false;
  // Each byte is widened to unsigned before the shift; as a plain int a top byte of 128 or more
  // would be shifted into the sign bit.
  const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  std::memcpy(v, &w, 4);
  return true;
}

// ---- payload checks of peers' commands ------------------------------------
bool BewerbungLesbar(const cm_Command* c) {
  // Must run before the bytes are used as indices: each can be up to 255, while the table of
  // council offices ends at 29.
  const int a = cm_Get8(c, kBewA), b = cm_Get8(c, kBewB), kind = cm_Get8(c, kBewKind);
  // Office B naming office A again would count the applicant twice there.
  if (a >= AMT_RAT_AEMTER || (b != kKeinAmt && (b >= AMT_RAT_AEMTER || b == a)) || kind < 1 ||
      kind >= AMT_ARTEN) {
    AMT_REJECT("application of %i rejected: offices %i/%i, kind %i", static_cast<int>(cm_Get32(c, kBewPerson)), a,
               b, kind);
    return false;
  }
  return true;
}

bool SetAmtLesbar(const cm_Command* c) {
  // The office byte indexes the table right after this check in both the check and the execution,
  // so the range test comes first.
  const int id = cm_Get8(c, kSetAmt), status = cm_Get8(c, kSetStatus);
  if (id >= AMT_ANZAHL || status > AMT_GESCHLOSSEN) {
    AMT_REJECT("office change rejected: office %i, status %i", id, status);
    return false;
  }
  return true;
}

// Kind, and the rule of the application table, for a person who may apply.
bool DarfBewerben(const Spieler* p, int kind) {
  if (!Benutzt(p) || kind < 1 || kind >= AMT_RAT_AEMTER) return false;
  // Neither the present kind nor the highest one reached may lie beyond the council range.
  if (p->amtsart >= AMT_RAT_AEMTER || p->amt[0] >= AMT_RAT_AEMTER) return false;
  // The special offices (group 7) have no row in the application table and
  // are never applied for.
  if (Art(kind).gruppe > 6) return false;
  const int level = Art(kind).level;
  // The kind must lie above the present office, yet at most one level above the highest one ever
  // reached. With a present level of 2 and a highest of 3, levels 3 and 4 are allowed, 2 and 5 are
  // not.
  return level <= Art(p->amt[0]).level + 1 && level > Art(p->amtsart).level;
}

// Office B of an application, -1 none.
int AmtB(const cm_Command* c) {
  const int b = cm_Get8(c, kBewB);
  return b == kKeinAmt ? -1 : b;
}

// Shared by check and execution, as an office can be filled or closed between the two. The rise
// rule of DarfBewerben is not part of it; that one governs amt_GetBewerbungsWert and the lists
// built on it.
bool BewerbungGueltig(const cm_Command* c) {
  if (!BewerbungLesbar(c)) return false;
  const Spieler* p = Person(cm_Get32(c, kBewPerson));
  // A non-zero amt[1] is an application still pending; a person has one at a time.
  if (!p || p->amt[1] != 0) return false;
  const int kind = cm_Get8(c, kBewKind);
  const Amt& a = amt_Aemter[cm_Get8(c, kBewA)];
  if (!Bewerbbar(a) || a.mamt != kind) return false;
  const int b = AmtB(c);
  // If office B is named it must qualify as well, otherwise the whole application fails and office
  // A gets no applicant either.
  if (b >= 0 && (!Bewerbbar(amt_Aemter[b]) || amt_Aemter[b].mamt != kind)) return false;
  return true;
}

// The one way into the type 69 command here. Status and switch are tested because they travel as
// single bytes; -1 means that nothing was requested.
int SetAmt(int amt_id, Spieler* holder, Spieler* accuser, int status, int schalter) {
  if (amt_id < 0 || amt_id >= AMT_ANZAHL || status < 0 || status > AMT_GESCHLOSSEN || schalter < 0 ||
      schalter > 255)
    return -1;
  return cm_RequestSetAmt(amt_id, holder ? holder->id : -1, status, schalter, accuser ? accuser->id : -1);
}

}  // namespace

// ---- table, kinds and savegame section ------------------------------------

void amt_InitAemter(void) {
  // Zero gives status AMT_NEU and no applicants. The person fields need -1 afterwards, since 0
  // would read as a person's id.
  std::memset(amt_Aemter, 0, sizeof amt_Aemter);
  for (int i = 0; i < AMT_ANZAHL; ++i) {
    Amt& a = amt_Aemter[i];
    a.id = static_cast<uint8_t>(i);
    a.mplayerid = -1;
    a.msetter = -1;
    a.mamt = static_cast<uint8_t>(FesteArt(i));
  }
}

// Writes the count and then 15 bytes for each office, 559 in all. The order of the fields must
// stay the same as in amt_fio_LoadAemter. A failure returns at once and leaves the part already
// written in the file.
int amt_fio_SaveAemter(t_vfs_file* f) {
  if (!f) return 0;
  if (!Schreibe32(f, AMT_ANZAHL)) return 0;
  for (const Amt& a : amt_Aemter) {
    if (!Schreibe8(f, a.id) || !Schreibe32(f, a.mplayerid) || !Schreibe8(f, a.mamt) || !Schreibe32(f, a.pcount) ||
        !Schreibe8(f, a.status) || !Schreibe32(f, a.msetter))
      return 0;
  }
  return 1;
}

int amt_fio_LoadAemter(t_vfs_file* f) {
  if (!f) return 0;
  int32_t count;
  if (!Lies32(f, &count)) {
    AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load count");
    return 0;
  }
  // The section has no other length marker, so a different count would shift everything read after
  // it.
  if (count != AMT_ANZAHL) {
    AMT_HOSTLOG("amt_fio_LoadAemter(): count read is %i, expected %i", static_cast<int>(count), AMT_ANZAHL);
    return 0;
  }
  // Read into a copy: a cut or inconsistent section leaves the table as it was.
  Amt neu[AMT_ANZAHL];
  for (int i = 0; i < AMT_ANZAHL; ++i) {
    Amt& a = neu[i];
    if (!Lies8(f, &a.id)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load id");
      return 0;
    }
    if (!Lies32(f, &a.mplayerid)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load mplayerid");
      return 0;
    }
    if (!Lies8(f, &a.mamt)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load mamt");
      return 0;
    }
    if (!Lies32(f, &a.pcount)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load pcount");
      return 0;
    }
    if (!Lies8(f, &a.status)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load status");
      return 0;
    }
    if (!Lies32(f, &a.msetter)) {
      AMT_HOSTLOG("amt_fio_LoadAemter(): Can't load msetter");
      return 0;
    }
    // The kinds are fixed by the office number; every reader of the table
    // indexes by id, kind, status and applicant count.
    if (a.id != i || a.mamt != FesteArt(i) || a.status > AMT_GESCHLOSSEN || a.pcount < 0 ||
        a.pcount > AMT_BEWERBER_MAX) {
      // Reported in every build, unlike the read failures above, which only the full-report build
      // logs.
      err_MessageF("amt_fio_LoadAemter(): office %i is invalid (id %i, kind %i, status %i, applicants %i)", i,
                   a.id, a.mamt, a.status, static_cast<int>(a.pcount));
      return 0;
    }
  }
  // The check pass of a savegame load only reads.
  if (ls_Checking) return 1;
  // The table is replaced in one step, after all 37 records have passed.
  std::memcpy(amt_Aemter, neu, sizeof amt_Aemter);
  return 1;
}

int amt_GetAmtOfSpieler(const Spieler* p, Amtsart* art_out, Amt* out) {
  // Only council offices count here: a person with nothing but a special office has amtsart 0 and
  // gets 0. Both outputs may be null and stay untouched on failure.
  if (!Benutzt(p) || p->amtsart == 0) return 0;
  const int i = RatsamtVon(p->id);
  if (i < 0) return 0;
  if (out) *out = amt_Aemter[i];
  if (art_out) amt_GetAmtsart(amt_Aemter[i].mamt, art_out);
  return 1;
}

int amt_GetAmtByKind(int kind, Amt* out) {
  // Gives the first office of the kind. For the kinds 1, 4 and 7, which have two, that is the
  // lower-numbered one, and callers such as amt_GetAmtsinhaber see that one alone.
  for (const Amt& a : amt_Aemter)
    if (a.mamt == kind) {
      if (out) *out = a;
      return 1;
    }
  return 0;
}

int amt_GetAmtById(int id, Amt* out) {
  if (id < 0 || id >= AMT_ANZAHL) return 0;
  if (out) *out = amt_Aemter[id];
  return 1;
}

int amt_GetAmtsart(int kind, Amtsart* out) {
  const bool ok = kind >= 0 && kind < AMT_ARTEN;
  // The output is filled even for an invalid kind, then with row 0; the return value tells the
  // difference.
  if (out) *out = amt_Amtsarten[ok ? kind : 0];
  return ok ? 1 : 0;
}

int amt_GetAmtsGruppe(int kind) { return (kind >= 0 && kind < AMT_ARTEN) ? amt_Amtsarten[kind].gruppe : 0; }
int amt_GetAmtsLevel(int kind) { return (kind >= 0 && kind < AMT_ARTEN) ? amt_Amtsarten[kind].level : 0; }

int amt_ListAemterByGruppe(int gruppe, int n, Amt* out) {
  int count = 0;
  // Runs from office 29 down, so the highest numbers come first and a small n drops the lowest
  // ones.
  for (int i = AMT_RAT_AEMTER - 1; i >= 0 && count < n; --i)
    if (amt_GetAmtsGruppe(amt_Aemter[i].mamt) == gruppe) out[count++] = amt_Aemter[i];
  return count;
}

int amt_ListBesetzteAemter(int gruppe, int n, Amt* out) {
  // Group 0 is also the answer for a kind out of range, so it never counts as a real group.
  if (gruppe == 0) return 0;
  int count = 0;
  for (int i = AMT_RAT_AEMTER - 1; i >= 0 && count < n; --i) {
    const Amt& a = amt_Aemter[i];
    // The holder has to be found as a person; an id that no longer leads to anyone is treated as
    // vacant.
    if (amt_GetAmtsGruppe(a.mamt) == gruppe && Person(a.mplayerid)) out[count++] = a;
  }
  return count;
}

int amt_ListGruppe7Aemter(int alle, int n, Amt* out) {
  int count = 0;
  for (int i = AMT_RAT_AEMTER; i < AMT_ANZAHL && count < n; ++i) {
    const Amt& a = amt_Aemter[i];
    if (amt_GetAmtsGruppe(a.mamt) != 7) continue;
    // A non-zero alle takes vacant offices too. The order is ascending, from office 30 up.
    if (alle || a.mplayerid != -1) out[count++] = a;
  }
  return count;
}

Spieler* amt_GetAmtsinhaber(int kind) {
  Amt a;
  if (!amt_GetAmtByKind(kind, &a)) return nullptr;
  return Person(a.mplayerid);
}

int amt_IsGruppe7Besetzt(void) {
  int frei = 0;
  // Group 7 has seven offices, so after seven vacant ones the search can stop.
  for (int i = 0; i < AMT_ANZAHL && frei < 7; ++i) {
    const Amt& a = amt_Aemter[i];
    if (amt_GetAmtsGruppe(a.mamt) != 7) continue;
    if (Person(a.mplayerid)) return 1;
    ++frei;
  }
  return 0;
}

int amt_CalcGehalt(int kind) {
  // Law 14's current setting, levels 0..4; without a law table the middle one.
  static const float kFaktor[5] = {1.1f, 1.05f, 1.0f, 0.95f, 0.9f};
  // Level 2 has the factor 1.0 and remains in force when the law service is missing, fails or
  // gives a level outside 0..4, which would index past the factors.
  int stufe = 2;
  int32_t gesetz[9] = {};
  if (gm_Svc.gs_GetGesetz && gm_Svc.gs_GetGesetz(14, gesetz) && gesetz[6] >= 0 && gesetz[6] <= 4)
    stufe = gesetz[6];
  // One salary unit is 3200 before the factor: two units give 6400 at level 2 and 7040 at level 0.
  // The cast drops any fraction.
  const float betrag = static_cast<float>(Art(kind).gehalt * 3200) * kFaktor[stufe];
  return static_cast<int>(betrag);
}

int amt_CalcGehaelter(void) {
  int summe = 0;
  // Counted by office and not by person, so somebody with a council and a special office adds both
  // salaries.
  for (const Amt& a : amt_Aemter)
    if (a.mplayerid != -1) summe += amt_CalcGehalt(a.mamt);
  return summe;
}

// ---- applications --------------------------------------------------------

int amt_GetBewerbungsWert(const Spieler* p, int kind, float* out) {
  // Has to come before the table access: it refuses group 7, for which the value table has no
  // column. On 0 the output is left unset.
  if (!DarfBewerben(p, kind)) return 0;
  if (out) *out = amt_BewerbungsWerte[Art(p->amtsart).gruppe][Art(kind).gruppe];
  return 1;
}

int amt_RequestBewerbung(Spieler* p, int kind) {
  if (!Benutzt(p) || p->amt[1] != 0) return -1;
  const int erstes = ErstesRatsamt(kind);
  if (erstes < 0) return -1;
  int a = -1, b = -1;
  if (Art(kind).zwei_aemter) {
    int zweites = -1;
    for (int i = erstes + 1; i < AMT_RAT_AEMTER; ++i)
      if (amt_Aemter[i].mamt == kind) {
        zweites = i;
        break;
      }
    if (Bewerbbar(amt_Aemter[erstes])) a = erstes;
    // The second office becomes A when the first takes no applications, so A is always the one
    // filled. With offices 4 and 5 of a double kind: both open gives A 4 and B 5, only 5 open
    // gives A 5 and no B.
    if (zweites >= 0 && Bewerbbar(amt_Aemter[zweites])) (a < 0 ? a : b) = zweites;
  } else if (Bewerbbar(amt_Aemter[erstes])) {
    a = erstes;
  }
  if (a < 0) return -1;
  static const char kName[] = "Amtsbewerbung";
  // Begin and end must pair under the same name, so nothing may return between them.
  cm_BeginTransaction(kName);
  const int r = cm_RequestAmtsbewerbung(p->id, a, b < 0 ? kKeinAmt : b, kind);
  cm_EndTransaction(kName);
  return r;
}

int amt_CheckBewerbung(const cm_Command* cmd) { return BewerbungGueltig(cmd) ? 1 : 0; }

int amt_ExecBewerbung(const cm_Command* cmd) {
  if (!BewerbungGueltig(cmd)) return 0;
  const int kind = cm_Get8(cmd, kBewKind);
  const int b = AmtB(cmd);
  // Stands before the first write, so a refused command leaves person and offices unchanged.
  if (b >= 0 && !Art(kind).zwei_aemter) return 0;
  Spieler* p = Person(cm_Get32(cmd, kBewPerson));
  // Blocks a second application and later tells amt_RemoveSpielerKerker which offices counted this
  // person.
  p->amt[1] = static_cast<uint8_t>(kind);
  ++amt_Aemter[cm_Get8(cmd, kBewA)].pcount;
  if (b >= 0) ++amt_Aemter[b].pcount;
  return 1;
}

// ---- appointments --------------------------------------------------------

int amt_RequestSetAmt(int amt_id, Spieler* holder, Spieler* accuser, int status, int schalter) {
  return SetAmt(amt_id, holder, accuser, status, schalter);
}

// Skips the state check, because amt_CheckSetAmt otherwise accepts only an office that is held and
// not under accusation.
int amt_RequestOpenAmt(int amt_id) { return SetAmt(amt_id, nullptr, nullptr, AMT_OFFEN, kOhneCheck); }

int amt_RequestOpenAmtByKind(int kind) {
  Amt a;
  if (!amt_GetAmtByKind(kind, &a)) return -1;
  return amt_RequestOpenAmt(a.id);
}

int amt_RequestAbsetzung(Spieler* angeklagt, Spieler* anklaeger) {
  Amt a;
  if (!anklaeger || !amt_GetAmtOfSpieler(angeklagt, nullptr, &a)) return -1;
  // The accused stays the holder while the request is pending. Switch 1 asks for the full check,
  // which turns down a second accusation against the same office.
  return SetAmt(a.id, angeklagt, anklaeger, AMT_ABSETZUNG, 1);
}

int amt_RequestBesetzeAmt(int amt_id, Spieler* p, int schalter) {
  if (!p) return -1;
  // A vacant office can be filled only with switch 255; with another value the check demands
  // status AMT_BESETZT.
  return SetAmt(amt_id, p, nullptr, AMT_BESETZT, schalter);
}

int amt_CheckSetAmt(const cm_Command* cmd) {
  if (!SetAmtLesbar(cmd)) return 0;
  if (cm_Get8(cmd, kSetSchalter) == kOhneCheck) return 1;
  const Amt& a = amt_Aemter[cm_Get8(cmd, kSetAmt)];
  // With the check on, only a held office without a pending accusation may change.
  if (a.status != AMT_BESETZT || a.msetter != -1) return 0;
  const int32_t setter = cm_Get32(cmd, kSetSetter), holder = cm_Get32(cmd, kSetHolder);
  if (setter != -1 && !Person(setter)) return 0;
  if (holder != -1 && !Person(holder)) return 0;
  return 1;
}

int amt_ExecSetAmt(const cm_Command* cmd) {
  if (!SetAmtLesbar(cmd)) return 0;
  const int32_t setter_id = cm_Get32(cmd, kSetSetter), holder_id = cm_Get32(cmd, kSetHolder);
  Spieler* setter = Person(setter_id);
  Spieler* holder = Person(holder_id);
  // An id that was given but finds nobody fails the command; taken as null it would vacate the
  // office or lose the accuser.
  if ((setter_id != -1 && !setter) || (holder_id != -1 && !holder)) return 0;
  const int id = cm_Get8(cmd, kSetAmt);
  Amt& amt = amt_Aemter[id];
  const int kind = amt.mamt;

  Spieler* vorher = Person(amt.mplayerid);
  // False when the record names the present holder again, as a deposition request does; that
  // person's fields are then not cleared as a former holder's.
  const bool neuer_inhaber = vorher != holder;
  if (vorher && neuer_inhaber) {
    if (kind >= kErsteSonderart && vorher->sonderamt == kind)
      vorher->sonderamt = 0;
    else
      vorher->amtsart = 0;
  }

  if (holder) {
    if (kind >= kErsteSonderart) {
      // One special office per person: a different one held so far is vacated in the table before
      // sonderamt is overwritten.
      if (holder->sonderamt != 0 && holder->sonderamt != kind) {
        for (int i = AMT_RAT_AEMTER; i < AMT_ANZAHL; ++i) {
          Amt& o = amt_Aemter[i];
          if (i != id && o.mamt == holder->sonderamt && o.mplayerid == holder->id) {
            o.mplayerid = -1;
            o.msetter = -1;
          }
        }
      }
      holder->sonderamt = static_cast<uint8_t>(kind);
    } else {
      const int alt = RatsamtVon(holder->id);
      // The old council office may be this very one, when the holder is named again. Raeume then
      // clears the record about to be set, which is why holder, accuser and status are written
      // only at the end.
      if (alt >= 0) Raeume(amt_Aemter[alt], AMT_GESCHLOSSEN);
      // Keeps the highest level reached, which limits later applications. At equal level the newer
      // kind replaces the older; a lower one leaves the field alone.
      if (Art(kind).level >= Art(holder->amt[0]).level) holder->amt[0] = static_cast<uint8_t>(kind);
      holder->amtsart = static_cast<uint8_t>(kind);
      // Only an application for this kind is settled; one for another kind stays pending.
      if (holder->amt[1] == kind) holder->amt[1] = 0;
      // The holder's application for the kind's other office ends with the
      // appointment. A record that names the holder again (a deposition
      // request, a failed deposition) takes no applicant away.
      if (Art(kind).zwei_aemter && neuer_inhaber) {
        for (int i = 0; i < AMT_RAT_AEMTER; ++i) {
          Amt& o = amt_Aemter[i];
          if (i == id || o.mamt != kind || o.status != AMT_OFFEN || o.pcount <= 0) continue;
          // An office that loses its last applicant closes: from 2 to 1 it stays open, from 1 to 0
          // it does not.
          if (--o.pcount == 0) o.status = AMT_GESCHLOSSEN;
          break;
        }
      }
    }
  }

  amt.mplayerid = holder ? holder->id : -1;
  amt.msetter = setter ? setter->id : -1;
  amt.status = cm_Get8(cmd, kSetStatus);
  // A newly opened office starts with no applicants, whatever count an earlier round left.
  if (amt.status == AMT_OFFEN) amt.pcount = 0;

  // News is given only for an accusation, and only when the holder is the local player.
  if (setter && holder && holder->slot == gm_LocalPlayerSlot && gm_Svc.news_AmtVergabe)
    gm_Svc.news_AmtVergabe(setter->id, holder->id);
  return 1;
}

// ---- exchanges -----------------------------------------------------------

int amt_RequestSwapAemter(Spieler* initiator, Spieler* a, Spieler* b) {
  if (!Benutzt(initiator)) return -1;
  Amt amt_a, amt_b;
  // Also refuses null persons and anyone without a council office, so special offices cannot be
  // exchanged.
  if (!amt_GetAmtOfSpieler(a, nullptr, &amt_a) || !amt_GetAmtOfSpieler(b, nullptr, &amt_b)) return -1;
  const Amtsart& ka = Art(amt_a.mamt);
  const Amtsart& kb = Art(amt_b.mamt);
  if (ka.gruppe != kb.gruppe || ka.level != kb.level) return -1;
  return cm_RequestSwapAemter(initiator->id, amt_a.id, amt_b.id, kSwapKostenAP);
}

int amt_ExecSwapAemter(const cm_Command* cmd) {
  const int ia = cm_Get8(cmd, kSwapA), ib = cm_Get8(cmd, kSwapB);
  const int32_t kosten = cm_Get32(cmd, kSwapKosten);
  // A negative cost would add action points to the initiator when it is subtracted below.
  if (ia >= AMT_RAT_AEMTER || ib >= AMT_RAT_AEMTER || kosten < 0) {
    AMT_REJECT("office exchange rejected: offices %i/%i, cost %i", ia, ib, static_cast<int>(kosten));
    return 0;
  }
  Spieler* init = Person(cm_Get32(cmd, kSwapInit));
  // The initiator pays and need not be one of the two who exchange.
  if (!init || init->werte[1] < kosten) return 0;
  Amt& a = amt_Aemter[ia];
  Amt& b = amt_Aemter[ib];
  Spieler* pa = Person(a.mplayerid);
  Spieler* pb = Person(b.mplayerid);
  if (!pa || !pb) return 0;
  // Called before the exchange, while both persons still hold their old offices.
  if (gm_Svc.news_AmtTausch) gm_Svc.news_AmtTausch(init->id, pa->id, pb->id);
  // The persons move and the offices keep their kinds. pa and pb were looked up beforehand, so
  // overwriting the first holder does not lose him.
  pa->amtsart = b.mamt;
  pb->amtsart = a.mamt;
  a.mplayerid = pb->id;
  b.mplayerid = pa->id;
  init->werte[1] -= kosten;
  return 1;
}

// ---- removal -------------------------------------------------------------

int amt_RemoveSpielerKerker(Spieler* p, int mit_amt) {
  if (!Benutzt(p)) return 0;
  int geaendert = 0;
  // Offices vacated before 12 o'clock open for applications at once, later ones are closed.
  const uint8_t status = gm_CurrentTime.hour < 12 ? AMT_OFFEN : AMT_GESCHLOSSEN;
  for (Amt& a : amt_Aemter) {
    if (mit_amt && a.mplayerid == p->id) {
      // Also clears the accuser, so the test below no longer matches and cannot set the vacated
      // office back to held.
      Raeume(a, status);
      geaendert = 1;
    }
    if (a.msetter == p->id) {
      // An accusation falls with its accuser: the office is simply held again and its holder keeps
      // it.
      a.status = AMT_BESETZT;
      a.msetter = -1;
      geaendert = 1;
    }
  }
  if (p->amt[1] != 0) {
    for (int i = 0; i < AMT_RAT_AEMTER; ++i) {
      Amt& a = amt_Aemter[i];
      // The application counted in each office of the kind that took it, so both offices of a
      // double kind are lowered, but not below zero.
      if (a.mamt == p->amt[1] && a.pcount > 0) {
        --a.pcount;
        geaendert = 1;
      }
    }
  }
  p->amt[1] = 0;
  // Without mit_amt the person keeps the offices and loses only accusations and the application.
  if (mit_amt) {
    p->amtsart = 0;
    p->sonderamt = 0;
  }
  return geaendert;
}

int amt_RemoveSpieler(Spieler* p) { return amt_RemoveSpielerKerker(p, 1); }

// ---- lists and voters ----------------------------------------------------

int amt_ListBewerbbareAemterVoll(const Spieler* p, int n, amt_Bewerbbar* out, int* voll) {
  if (voll) *voll = 0;
  // All n entries are marked empty first, so a caller may read past the returned count.
  for (int i = 0; i < n; ++i) out[i] = amt_Bewerbbar{0, -100.0f, 0};
  int found = 0;
  for (int i = 0; i < AMT_RAT_AEMTER; ++i) {
    const Amt& a = amt_Aemter[i];
    if (a.mplayerid != -1 || a.status != AMT_OFFEN) continue;
    float wert;
    // Tested before the applicant count, so voll reports only full offices this person could have
    // applied for.
    if (!amt_GetBewerbungsWert(p, a.mamt, &wert)) continue;
    if (a.pcount >= AMT_BEWERBER_MAX) {
      if (voll) *voll = 1;
      continue;
    }
    bool listed = false;
    for (int k = 0; k < found; ++k)
      if (out[k].kind == a.mamt) listed = true;
    // A double kind with two open offices appears once.
    if (listed) continue;
    const int level = Art(a.mamt).level;
    // Finds the place in a list sorted by falling level, then by falling value; on a full tie the
    // lower office number stays ahead.
    int at = 0;
    while (at < found && (out[at].level > level || (out[at].level == level && out[at].wert >= wert))) ++at;
    if (at >= n) continue;
    // In a full list the last entry drops out. With n 3, three entries and place 1, entry 1 moves
    // to 2, the old entry 2 is lost and the new one goes to 1.
    const int last = found < n ? found : n - 1;
    for (int k = last; k > at; --k) out[k] = out[k - 1];
    out[at] = amt_Bewerbbar{a.mamt, wert, level};
    if (found < n) ++found;
  }
  return found;
}

int amt_ListBewerbbareAemter(const Spieler* p, int n, amt_Bewerbbar* out) {
  return amt_ListBewerbbareAemterVoll(p, n, out, nullptr);
}

int amt_IsWaehler(const Spieler* p, int kind) {
  if (!Benutzt(p) || kind < 1 || kind >= AMT_ARTEN || p->amtsart < 1 || p->amtsart >= AMT_ARTEN) return 0;
  if (Art(kind).gruppe != Art(p->amtsart).gruppe) return 0;
  // The level's remainder by 3 gives the rank within a group. For levels 1 to 3: level 3 is
  // elected by 1 and 2, level 2 by 3, and level 1 by 2.
  const int d = Art(kind).level % 3, e = Art(p->amtsart).level % 3;
  return (d == 0 && e != 0) || (d == 2 && e == 0) || (d == 1 && e == 2);
}

int amt_GetWaehler(int kind, int n, Spieler** out) {
  Amt liste[6];
  const int m = amt_ListAemterByGruppe(amt_GetAmtsGruppe(kind), 6, liste);
  int count = 0;
  for (int i = 0; i < m && count < n; ++i) {
    Spieler* w = Person(liste[i].mplayerid);
    // Vacant offices give no voter, so the count can be 0 even for a valid kind.
    if (w && amt_IsWaehler(w, kind)) out[count++] = w;
  }
  return count;
}

int amt_ListAufstiegsAemter(const Spieler* p, int n, int* out_kinds) {
  if (!Benutzt(p) || p->amtsart == 0 || p->amtsart >= kErsteSonderart) return 0;
  const int gruppe = Art(p->amtsart).gruppe, eigen = Art(p->amtsart).level;
  Amt liste[AMT_RAT_AEMTER];
  const int m = amt_ListAemterByGruppe(gruppe, AMT_RAT_AEMTER, liste);
  int count = 0;
  for (int i = 0; i < m && count < n; ++i) {
    if (liste[i].status != AMT_OFFEN) continue;
    const Amtsart& k = Art(liste[i].mamt);
    const bool oben = k.level % 3 == 0;
    // Besides offices whose level divides by 3, the level just below the own one counts, unless
    // the own is the lowest of its three. From level 3 that adds level 2, from level 2 level 1,
    // from level 1 nothing.
    const bool darunter = eigen % 3 != 1 && k.level == eigen - 1;
    if (!oben && !darunter) continue;
    out_kinds[count++] = k.kind;
    // Ends the list at a double kind, whose second office would otherwise enter the same kind
    // again.
    if (k.zwei_aemter) break;
  }
  return count;
}

int amt_FindOffenesAmt(int limit) {
  // Searches from the highest kind down, starting no higher than 27, the last council kind; a
  // limit below 1 gives 0.
  for (int kind = limit < 27 ? limit : 27; kind >= 1; --kind) {
    Amt a;
    // Takes an office with at most one applicant so far.
    if (amt_GetAmtByKind(kind, &a) && a.status == AMT_OFFEN && a.pcount <= 1) return kind;
  }
  return 0;
}

// ---- computer candidates -------------------------------------------------

int amt_CreateKandidat(int kind) {
  amt_KandidatProfil pr;
  if (!amt_GetKandidatProfil(kind, &pr)) return -1;
  static int letztes_geschlecht = -1;
  // The first candidate's sex is drawn, after that it alternates. The static holds it for the
  // running program and is not part of the savegame section.
  const int sex = letztes_geschlecht < 0 ? ch_rnd(2) : 1 - letztes_geschlecht;
  letztes_geschlecht = sex;
  const int klasse = 1 + ch_rnd(12);
  // The 1 added to the span lets the upper bound of the profile be drawn too; the age below works
  // the same way.
  const int stufe = pr.stufe_min + ch_rnd(static_cast<uint32_t>(pr.stufe_max - pr.stufe_min + 1));
  const int beruf = gm_GetBerufFromKlasseStufe(klasse, stufe);
  const int alter = pr.alter_min + ch_rnd(static_cast<uint32_t>(pr.alter_max - pr.alter_min + 1));
  return cm_RequestAllocSpieler(19, -1, -1, alter, -1, beruf, 0, sex);
}

int amt_InitKandidat(Spieler* p, int kind) {
  amt_KandidatProfil pr;
  // Only persons in playermode 19 are accepted. The change below sets it to 3, so once it is
  // carried out a second call does nothing.
  if (!Benutzt(p) || p->playermode != 19 || !amt_GetKandidatProfil(kind, &pr)) return 0;
  // A random share of the span is added to the minimum: 0.5 between 1000 and 3000 gives 2000.
  const int32_t geld = pr.geld_min + static_cast<int32_t>(gm_rndfloat() * static_cast<float>(pr.geld_max - pr.geld_min));
  cm_RequestMoveCreditsUnchecked(p->id, -1, gm_AktStadt, geld);
  const uint8_t rang = static_cast<uint8_t>(pr.rang_min + ch_rnd(static_cast<uint32_t>(pr.rang_max - pr.rang_min + 1)));
  const uint8_t modus = 3;
  const uint8_t art = static_cast<uint8_t>(kind);
  cm_BeginAttributeChange(p, p->id);
  cm_AddAttributeValue(1, 1, offsetof(Spieler, stand), &rang);
  cm_AddAttributeValue(1, 1, offsetof(Spieler, playermode), &modus);
  // One byte at the start of amt, so only amt[0] is set; amt[1] must remain 0 for the application
  // that follows.
  cm_AddAttributeValue(1, 1, offsetof(Spieler, amt), &art);
  cm_RequestSetAttribute();
  // The result is not passed on: the returned 1 means the requests were made, not that an
  // application was accepted.
  amt_RequestBewerbung(p, kind);
  return 1;
}

void amt_MessageFreieAemter(Spieler* p) {
  // Persons whose stand is below 2 get no message.
  if (!Benutzt(p) || p->stand < 2) return;
  amt_Bewerbbar liste[6];
  const int n = amt_ListBewerbbareAemter(p, 6, liste);
  if (n == 0 || !gm_Svc.he_MessageBox) return;
  char text[1024] = "";
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(text, sizeof text, 4073, 0, nullptr);
  for (int i = 0; i < n; ++i) {
    char name[128] = "";
    if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(name, sizeof name, 525 + liste[i].kind, 0, nullptr);
    const size_t used = std::strlen(text);
    // Appends within the space left; a text that grows too long is cut at the buffer's end.
    std::snprintf(text + used, sizeof text - used, "%s$A", name);
  }
  gm_Svc.he_MessageBox(p->id, -1, text, 0, "_EVENTBUTTONS", nullptr);
}

// The town's offices: the council's ranked offices in six groups and the
// seven special offices, their applications, appointments, council
// decisions and the Zunft masters' actions. Every change goes through the
// commands of types 68, 69 and 92. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

struct cm_Command;
struct t_vfs_file;

#define AMT_ANZAHL 37          // offices
#define AMT_ARTEN 35           // office kinds 0..34
#define AMT_BEWERBER_MAX 4     // applicants per office
#define AMT_RAT_AEMTER 30      // offices 0..29 take applications

// Status of an office.
enum : uint8_t {
  AMT_NEU = 0,                 // not yet opened (after a new game)
  AMT_BESETZT = 1,             // held
  AMT_ABSETZUNG = 2,           // deposition requested
  AMT_OFFEN = 3,               // open for applications
  AMT_GESCHLOSSEN = 4,         // closed
};

#pragma pack(push, 1)
struct Amt {
  uint8_t id;                  // 0..36, its index
  int32_t mplayerid;           // holder's person id, -1 vacant
  uint8_t mamt;                // office kind 1..34
  int32_t pcount;              // applicants 0..4
  uint8_t status;
  int32_t msetter;             // accuser of a requested deposition, -1 none
};
#pragma pack(pop)
static_assert(sizeof(Amt) == 15);
// The savegame section: a count and the 37 records.
static_assert(4 + AMT_ANZAHL * sizeof(Amt) == 559);

struct Amtsart {
  uint8_t kind;
  uint8_t gruppe;
  uint8_t level;
  uint8_t gehalt;              // salary units
  int32_t zwei_aemter;         // the kind has two offices
  float gewicht;
};
static_assert(sizeof(Amtsart) == 12);

extern Amt amt_Aemter[AMT_ANZAHL];
extern const Amtsart amt_Amtsarten[AMT_ARTEN];

// ---- table, kinds and savegame section -------------------------------------
void amt_InitAemter(void);
int amt_fio_SaveAemter(t_vfs_file* f);
int amt_fio_LoadAemter(t_vfs_file* f);
int amt_GetAmtOfSpieler(const Spieler* p, Amtsart* art_out, Amt* out);
int amt_GetAmtByKind(int kind, Amt* out);
int amt_GetAmtById(int id, Amt* out);
int amt_GetAmtsart(int kind, Amtsart* out);
int amt_GetAmtsGruppe(int kind);
int amt_GetAmtsLevel(int kind);
int amt_ListAemterByGruppe(int gruppe, int n, Amt* out);
int amt_ListBesetzteAemter(int gruppe, int n, Amt* out);
int amt_ListGruppe7Aemter(int alle, int n, Amt* out);
Spieler* amt_GetAmtsinhaber(int kind);
int amt_IsGruppe7Besetzt(void);
int amt_CalcGehaelter(void);
// One holder's salary of an office kind at the current salary law.
int amt_CalcGehalt(int kind);

// ---- applications and appointments ---------------------------------------
// Application value table: rows the group of the current kind, columns the
// group applied for.
extern const float amt_BewerbungsWerte[7][7];
struct amt_KandidatProfil {
  int32_t alter_min, alter_max;
  int32_t geld_min, geld_max;
  int32_t rang_min, rang_max;
  int32_t stufe_min, stufe_max;
};
// 1 and the profile of an office kind's group, 0 for kinds without one.
int amt_GetKandidatProfil(int kind, amt_KandidatProfil* out);

int amt_GetBewerbungsWert(const Spieler* p, int kind, float* out);
int amt_RequestBewerbung(Spieler* p, int kind);
int amt_CheckBewerbung(const cm_Command* cmd);
int amt_ExecBewerbung(const cm_Command* cmd);
// holder and accuser: null for none.
int amt_RequestSetAmt(int amt_id, Spieler* holder, Spieler* accuser, int status, int schalter);
int amt_RequestOpenAmt(int amt_id);
int amt_RequestOpenAmtByKind(int kind);
int amt_RequestAbsetzung(Spieler* angeklagt, Spieler* anklaeger);
int amt_RequestBesetzeAmt(int amt_id, Spieler* p, int schalter);
int amt_CheckSetAmt(const cm_Command* cmd);
int amt_ExecSetAmt(const cm_Command* cmd);
int amt_RequestSwapAemter(Spieler* initiator, Spieler* a, Spieler* b);
int amt_ExecSwapAemter(const cm_Command* cmd);
int amt_RemoveSpieler(Spieler* p);
int amt_RemoveSpielerKerker(Spieler* p, int mit_amt);

struct amt_Bewerbbar {
  int32_t kind;                // 0 empty
  float wert;                  // -100.0 empty
  int32_t level;
};
int amt_ListBewerbbareAemter(const Spieler* p, int n, amt_Bewerbbar* out);
int amt_ListBewerbbareAemterVoll(const Spieler* p, int n, amt_Bewerbbar* out, int* voll);
int amt_IsWaehler(const Spieler* p, int kind);
int amt_GetWaehler(int kind, int n, Spieler** out);
int amt_ListAufstiegsAemter(const Spieler* p, int n, int* out_kinds);
int amt_FindOffenesAmt(int limit);
int amt_CreateKandidat(int kind);
int amt_InitKandidat(Spieler* p, int kind);
void amt_MessageFreieAemter(Spieler* p);

// ---- council decisions and terms -----------------------------------------
int amt_CheckSitzungen(void);
void amt_AutoWahl(int anzahl, const Amt* aemter);
int amt_SitzungHatMenschen(int gruppe);
int amt_IsAbsetzungGueltig(int gruppe, int amt_id);
void amt_StartAmtsperiode(void);
void amt_ChangeGunstGruppe(Spieler* p, int gruppe, int wert);

// ---- special offices and Zunft masters -----------------------------------
// Person flags of the Zunft actions (flag word).
#define AMT_FLAG_PREISE 0x4000000
#define AMT_FLAG_AUFRUHR 0x8000000
#define AMT_FLAG_LEVEL3 0x10000000

// An order of a Zunft action.
struct amt_ZunftAuftrag {
  uint8_t typ;                 // 1 person, 2 building, 3 prices, 4 office group
  int32_t wert1;               // person id, building id, profession class or group
  int32_t wert2;               // direction (1 up, -1 down) or amount
  int32_t waren[2];            // price manipulation: the goods changed, 0 none
};

// Who qualifies for a special office kind 28..34.
struct amt_SonderQualifikation {
  uint8_t kind;
  uint8_t beruf_von, beruf_bis;  // profession range
  uint8_t geb_kind;              // qualifying building kind
  uint8_t zunfthaus_kind;        // 0 none
  uint8_t zunfthaus_prot;        // 0 none
};
extern const amt_SonderQualifikation amt_SonderQualifikationen[7];  // kinds 28..34

void amt_UpdateSonderAemter(void);
void amt_calc_zuenfte(int kind);
void amt_CalcSonderAemter(void);
void amt_CalcBankierAmt(void);
void amt_MeldeNeuesAmt(Spieler* p, int kind);
void amt_MeldeAmtVerloren(Spieler* p, int kind);
int amt_IsZunfthausBereit(int zunft_typ);
int amt_CanZunftPreismanipulation(const Spieler* p);
int amt_CanZunftAufruhr(const Spieler* p);
int amt_CanZunftLevel3(const Spieler* p);
int amt_ExecZunftPreismanipulation(Spieler* p, amt_ZunftAuftrag* auftrag);
int amt_ExecZunftAufruhr(Spieler* p, amt_ZunftAuftrag* auftrag);
int amt_ExecZunftLevel3(Spieler* p, amt_ZunftAuftrag* auftrag);

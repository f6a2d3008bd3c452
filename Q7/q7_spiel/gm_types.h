// Records of the game model. The instance records are addressed by byte
// offset from commands and written field by field to savegames, so each keeps
// its layout exactly; a pointer slot holds a 32-bit handle (0 = none).
#pragma once
#include <cstddef>
#include <cstdint>

// A handle in a record's pointer slot. Objects and buildings use slot + 1 of
// their own table; characters, activities and 3D objects get theirs from the
// subsystem that owns them (opaque to the game model).
typedef uint32_t gm_handle;

#define GM_MAX_GEB_PROT 72
#define GM_MAX_OBJ_PROT 731
#define GM_MAX_GEBAEUDE 256
#define GM_MAX_SPIELER 768
#define GM_MAX_DYNASTIEN 16
#define GM_MAX_STAEDTE 4
#define GM_MAX_MAERKTE 5
#define GM_MARKT_EINTRAEGE 62
#ifdef ZARNE_HOST
#define GM_MAX_OBJEKTE 16384
#else
#define GM_MAX_OBJEKTE 20488
#endif
#define GM_FREE_SLOT 0xFFFF

#pragma pack(push, 1)

struct GameTime {
  int32_t round;
  uint16_t hour;
  int32_t minute;
  int32_t second;
};
static_assert(sizeof(GameTime) == 14);
static_assert(offsetof(GameTime, hour) == 4 && offsetof(GameTime, minute) == 6 &&
              offsetof(GameTime, second) == 10);

// Building prototype, one record of "A_Geb.dat".
struct GebaeudePROT {
  uint8_t kind;
  char name[32];
  uint8_t raeume;             // room count (+ fixed room slots after gm_Open)
  uint8_t slots_used;
  uint16_t slots[64];         // bits 0-14 object prototype, bit 15 fixed; 0xFFFF skip; 0 end
  uint16_t voraussetzung[64][2];
  uint8_t ausstattung_kat[64];
  uint8_t ausstattung_wert[64];
  uint8_t berufe[6];
  uint8_t beruf_wert[6];
  uint8_t ausbildung[2];
  uint8_t arbeiter_plaetze[2];
  uint8_t arbeiter_wert[2];
  uint8_t reserviert[8];
  uint8_t lager_roh;          // storage level, raw-material storage
  uint8_t lager_waren;        // storage level, goods storage
  uint8_t lager_einzel;       // single storage (both above 0)
  uint8_t bestand[3];
  int32_t stunden;
  uint8_t stufe;
  uint8_t max_stufe;
  int32_t basiswert;
};
static_assert(sizeof(GebaeudePROT) == 589);
static_assert(offsetof(GebaeudePROT, slots) == 35 && offsetof(GebaeudePROT, voraussetzung) == 163 &&
              offsetof(GebaeudePROT, ausstattung_kat) == 419 && offsetof(GebaeudePROT, ausstattung_wert) == 483 &&
              offsetof(GebaeudePROT, berufe) == 547 && offsetof(GebaeudePROT, beruf_wert) == 553 &&
              offsetof(GebaeudePROT, ausbildung) == 559 && offsetof(GebaeudePROT, arbeiter_plaetze) == 561 &&
              offsetof(GebaeudePROT, arbeiter_wert) == 563 && offsetof(GebaeudePROT, lager_roh) == 573 &&
              offsetof(GebaeudePROT, bestand) == 576 && offsetof(GebaeudePROT, stunden) == 579 &&
              offsetof(GebaeudePROT, stufe) == 583 && offsetof(GebaeudePROT, basiswert) == 585);

// Object prototype, one record of "A_Obj.dat".
struct ObjektePROT {
  uint8_t kind;
  char name[32];
  uint8_t gruppe;             // production group 0..24
  int32_t arbeit;
  uint16_t mengen[4];
  uint16_t zutaten[4];        // 0 ends, 0xFFFF missing
  uint16_t charge;            // batch size, 0 counts as 1
  int32_t preis;              // base price in units of 32 credits, 0 = unknown (cache)
  uint8_t reserviert[4];
  uint8_t ki_flag;
};
static_assert(sizeof(ObjektePROT) == 65);
static_assert(offsetof(ObjektePROT, gruppe) == 33 && offsetof(ObjektePROT, arbeit) == 34 &&
              offsetof(ObjektePROT, mengen) == 38 && offsetof(ObjektePROT, zutaten) == 46 &&
              offsetof(ObjektePROT, charge) == 54 && offsetof(ObjektePROT, preis) == 56 &&
              offsetof(ObjektePROT, ki_flag) == 64);

// Object instance.
struct ObjekteINST {
  uint16_t prot;              // 0 = free slot
  int32_t id;
  int32_t parent;
  int32_t root;
  int32_t menge;
  uint8_t zustand;
  uint8_t status;
  gm_handle first_child;      // object handle
  uint32_t unbenutzt;
  // Set at creation by prototype (gm_AllocObjekt), ints counted from 1
  // (gm_KBInt): a tavern's dark corner (300) holds three offer ids in ints
  // 1-3 and the round of its last clearing in int 4; its regulars' table
  // (301) the person ids of its four seats in ints 1-4; -1 free.
  uint8_t kind_block[31];
  gm_handle character;        // character handle (carts)
  gm_handle next;             // object handle
};
static_assert(sizeof(ObjekteINST) == 67);
static_assert(offsetof(ObjekteINST, id) == 2 && offsetof(ObjekteINST, parent) == 6 &&
              offsetof(ObjekteINST, root) == 10 && offsetof(ObjekteINST, menge) == 14 &&
              offsetof(ObjekteINST, zustand) == 18 && offsetof(ObjekteINST, status) == 19 &&
              offsetof(ObjekteINST, first_child) == 20 && offsetof(ObjekteINST, kind_block) == 28 &&
              offsetof(ObjekteINST, character) == 59 && offsetof(ObjekteINST, next) == 63);

// Building instance.
struct GebaeudeINST {
  uint8_t prot;               // 0 = free slot
  int32_t id;
  char name[32];
  uint16_t owner;             // Eigentümer slot, 0xFFFF none
  uint16_t possessor;         // Besitzer slot, 0xFFFF none
  uint16_t hauptraum;
  int32_t v43;
  uint8_t v47;
  int32_t distanz;
  uint8_t v52[5];
  int32_t v57;
  int32_t lohn;               // wage percentage
  int32_t arbeit;             // work setting
  int32_t v69;
  float preisfaktor;
  int32_t v77[3];
  uint8_t v89;
  uint16_t flags;
  uint8_t zustand;
  gm_handle inhalt;           // object handle of the first content
  gm_handle d3obj;            // 3D object handle
  uint8_t kind_block[48];
  int32_t v149;
  int32_t flags2;
  int32_t v157[2];
  int32_t v165;
};
static_assert(sizeof(GebaeudeINST) == 169);
static_assert(offsetof(GebaeudeINST, id) == 1 && offsetof(GebaeudeINST, name) == 5 &&
              offsetof(GebaeudeINST, owner) == 37 && offsetof(GebaeudeINST, possessor) == 39 &&
              offsetof(GebaeudeINST, hauptraum) == 41 && offsetof(GebaeudeINST, v43) == 43 &&
              offsetof(GebaeudeINST, v47) == 47 && offsetof(GebaeudeINST, distanz) == 48 &&
              offsetof(GebaeudeINST, v52) == 52 && offsetof(GebaeudeINST, v57) == 57 &&
              offsetof(GebaeudeINST, lohn) == 61 && offsetof(GebaeudeINST, arbeit) == 65 &&
              offsetof(GebaeudeINST, v69) == 69 && offsetof(GebaeudeINST, preisfaktor) == 73 &&
              offsetof(GebaeudeINST, v77) == 77 && offsetof(GebaeudeINST, v89) == 89 &&
              offsetof(GebaeudeINST, flags) == 90 && offsetof(GebaeudeINST, zustand) == 92 &&
              offsetof(GebaeudeINST, inhalt) == 93 && offsetof(GebaeudeINST, d3obj) == 97 &&
              offsetof(GebaeudeINST, kind_block) == 101 && offsetof(GebaeudeINST, v149) == 149 &&
              offsetof(GebaeudeINST, flags2) == 153 && offsetof(GebaeudeINST, v157) == 157 &&
              offsetof(GebaeudeINST, v165) == 165);

// Person record. Gaps are padding and hold 0.
struct Spieler {
  uint16_t slot;              // 0xFFFF = free
  uint8_t playermode;
  uint8_t pad3;
  int32_t id;
  uint8_t vitalitaet;
  uint8_t geschlecht;
  uint16_t alter;
  uint8_t konfession;
  uint8_t stand;              // social level
  uint8_t pad14[2];
  float gesundheit_geburt;
  float gesundheit_verlust;   // yearly loss
  float gesundheit_max;
  float gesundheit;           // grown health
  float gesundheit_alter;     // age of full health
  int32_t gesundheit_mod;
  int16_t todesrunde;
  uint8_t pad42[2];
  uint32_t krankheit;
  char vorname[16];
  char name[16];
  uint16_t familie;
  uint8_t pad82[2];
  int32_t farbe;
  uint8_t generation;
  uint8_t pad89[3];
  int32_t verwandte[8];       // spouse, parent A, parent B, five children
  float schwanger;
  uint8_t talente[5];
  uint8_t pad133[3];
  float wuensche[14][3];      // value, rate, limit
  uint8_t ki[52];
  uint8_t beruf;
  uint8_t ausbildung;
  uint8_t amtsart;
  uint8_t amt[2];
  uint8_t sonderamt;
  uint8_t pad362[2];
  gm_handle arbeitsplatz;     // building handle
  gm_handle wohnsitz;         // building handle
  int32_t fortschritt;
  gm_handle inventar;         // object handle
  gm_handle handlung;         // activity handle
  uint8_t v384;
  uint8_t pad385[3];
  gm_handle character;        // character handle
  uint8_t v392[4];
  int32_t portrait;
  int32_t werte[8];           // second: action points, eighth: indulgence points
  uint8_t froemmigkeit;
  uint8_t kerker;
  uint8_t pad434[2];
  int32_t flags;
  int32_t flag_ints[3];
  uint8_t v452;
  uint8_t v453;
  uint8_t pad454[2];
  int32_t flags2;
  float glaube;
  int32_t vermoegen[4];
  float zufriedenheit;
  int32_t v484;
  int32_t v488;
  int32_t avatar;
  char text[24];
  int32_t ref;
  int32_t v524;               // the cutscene the person is in, -1 none
  uint8_t schluss[5];         // 0, 0, 0, appearance letter, 1
  uint8_t pad533[3];
};
static_assert(sizeof(Spieler) == 536);
static_assert(offsetof(Spieler, playermode) == 2 && offsetof(Spieler, id) == 4 &&
              offsetof(Spieler, vitalitaet) == 8 && offsetof(Spieler, alter) == 10 &&
              offsetof(Spieler, konfession) == 12 && offsetof(Spieler, stand) == 13 &&
              offsetof(Spieler, gesundheit_geburt) == 16 && offsetof(Spieler, gesundheit_mod) == 36 &&
              offsetof(Spieler, todesrunde) == 40 && offsetof(Spieler, krankheit) == 44 &&
              offsetof(Spieler, vorname) == 48 && offsetof(Spieler, name) == 64 &&
              offsetof(Spieler, familie) == 80 && offsetof(Spieler, farbe) == 84 &&
              offsetof(Spieler, generation) == 88 && offsetof(Spieler, verwandte) == 92 &&
              offsetof(Spieler, schwanger) == 124 && offsetof(Spieler, talente) == 128 &&
              offsetof(Spieler, wuensche) == 136 && offsetof(Spieler, ki) == 304 &&
              offsetof(Spieler, beruf) == 356 && offsetof(Spieler, amtsart) == 358 &&
              offsetof(Spieler, sonderamt) == 361 && offsetof(Spieler, arbeitsplatz) == 364 &&
              offsetof(Spieler, wohnsitz) == 368 && offsetof(Spieler, fortschritt) == 372 &&
              offsetof(Spieler, inventar) == 376 && offsetof(Spieler, handlung) == 380 &&
              offsetof(Spieler, v384) == 384 && offsetof(Spieler, character) == 388 &&
              offsetof(Spieler, portrait) == 396 && offsetof(Spieler, werte) == 400 &&
              offsetof(Spieler, froemmigkeit) == 432 && offsetof(Spieler, kerker) == 433 &&
              offsetof(Spieler, flags) == 436 && offsetof(Spieler, v452) == 452 &&
              offsetof(Spieler, v453) == 453 && offsetof(Spieler, flags2) == 456 &&
              offsetof(Spieler, glaube) == 460 && offsetof(Spieler, vermoegen) == 464 &&
              offsetof(Spieler, zufriedenheit) == 480 && offsetof(Spieler, v484) == 484 &&
              offsetof(Spieler, v488) == 488 && offsetof(Spieler, avatar) == 492 &&
              offsetof(Spieler, text) == 496 && offsetof(Spieler, ref) == 520 &&
              offsetof(Spieler, v524) == 524 && offsetof(Spieler, schluss) == 528);

// Dynasty record; fields in the order of the savegame.
struct Dynastie {
  uint16_t familie;           // -1 (0xFFFF) = free
  char name[16];
  uint8_t pad18[2];
  int32_t werte[23];
  uint8_t beste_berufe[14];   // indexed by profession class 1..13
  uint8_t pad126[2];
  float f128;                 // -1.0 when founded
  uint8_t block16[16];
  uint8_t block12[12];
  int32_t v160;
};
static_assert(sizeof(Dynastie) == 164);
static_assert(offsetof(Dynastie, werte) == 20 && offsetof(Dynastie, beste_berufe) == 112 &&
              offsetof(Dynastie, f128) == 128 && offsetof(Dynastie, v160) == 160);

// Market entry: travels in market commands and is saved cell by cell.
struct MarktQuelle {
  uint8_t kind;
  uint8_t pad[3];
  float gewicht;
};
struct MarktEintrag {
  uint16_t prot;
  uint8_t pad2[2];
  int32_t angeboten;
  float nachfrage;            // demand weight
  int32_t v12;
  int32_t produziert;
  int32_t verbraucht;
  int32_t in_karren;
  int32_t aus_karren;
  float ziel;                 // stock target
  float referenz;
  uint8_t phase;
  uint8_t pad41[3];
  float v44;
  int32_t versorgung_fremd;   // supply of another town (template)
  int32_t versorgung;
  float preis;
  uint16_t stand_raum;        // stall room prototype 146..151
  uint8_t pad62[2];
  MarktQuelle quellen[4];
  uint8_t reserviert[32];
};
static_assert(sizeof(MarktEintrag) == 128);
static_assert(offsetof(MarktEintrag, ziel) == 32 && offsetof(MarktEintrag, phase) == 40 &&
              offsetof(MarktEintrag, versorgung_fremd) == 48 && offsetof(MarktEintrag, preis) == 56 &&
              offsetof(MarktEintrag, stand_raum) == 60 && offsetof(MarktEintrag, quellen) == 64);

struct MarktBlock {
  int32_t einwohner;
  int32_t einwohner_faktor;   // per mille
  int32_t prunk;
  int32_t prunk_faktor;       // per mille
  MarktEintrag eintrag[GM_MARKT_EINTRAEGE];
};

#pragma pack(pop)

// A point of a town curve: calendar year and value.
struct StadtKurvenPunkt {
  int32_t jahr;
  int32_t wert;
};

// Town record, filled by the town set-up; saved field by field, so only the
// order of the fields matters.
struct StadtEintrag {
  char name[32];              // empty = no town
  uint8_t block32[32];
  int32_t kopf_a[2];
  uint8_t kopf_b;
  uint8_t glaube;             // in the room before the next ints; not saved
  int32_t v2[2];
  uint16_t waehrung;          // object prototype of the town's money
  uint8_t block8a[8];
  uint8_t b2a[2];
  StadtKurvenPunkt einwohner[10];
  StadtKurvenPunkt prunk[10];
  uint8_t b2b[2];
  int32_t gruppe_a[4];
  int32_t gruppe_b[4];
  int32_t v3;
  uint8_t b11[11];
  uint8_t b1;
  uint8_t b7[7];
  uint8_t b4[4];
  uint8_t eintraege18[8][18];
  int32_t v4[2];
  uint8_t block208[208];
  uint8_t block64[64];
  uint8_t block8b[8];
};

// Calendar form of a time (memory only).
struct GameDate {
  uint8_t day;
  uint8_t month;
  int16_t year;
  uint8_t hour;
  uint8_t minute;
  int32_t second;
};

// Stock list of a storage.
struct gm_LagerListe {
  int32_t slots;
  int32_t anzahl;
  int32_t kapazitaet[16];
  uint16_t prot[16];
  int32_t menge[16];
  int32_t summe_kapazitaet;   // carts only
  int32_t summe_menge;
  int32_t wert;
  struct ObjekteINST* lager;
};

// Avatar: a ready-made identity for a person of kind 16.
struct Avatar {
  int32_t code;               // four characters, highest byte first
  char vorname[16];
  char name[16];
  uint8_t talente[5];
  float wuensche[14][3];
  uint8_t beruf;
  uint8_t geschlecht;
  uint8_t konfession;
  char text[25];
  int32_t portrait;           // offset from "_CHARACTER_ICONS"
  uint8_t used;               // 0 free, 1 used, 255 while a savegame is read
};

// ---- buildings -------------------------------------------------------------

#define GM_PLANTMAP_ENTRIES 64
#define GM_PLANT_FREE 255

#pragma pack(push, 1)
// One plant of a farm's plant map (memory only; the savegame writes it field
// by field without the 3D object).
struct PlantMap {
  int32_t id;                 // from gm_IdCounter when first used
  int32_t v4;                 // carried unchanged
  uint8_t spalte;             // floor column
  uint8_t zeile;              // floor row
  uint16_t art;               // plant kind, 0 = none
  uint8_t groesse;            // side of the covered square
  uint8_t wachstum;           // growth, GM_PLANT_FREE = free entry
  int32_t v14;                // -1 when set without a 3D model
  gm_handle d3obj;            // 3D object handle, 0 = none
};
#pragma pack(pop)
static_assert(sizeof(PlantMap) == 22);
static_assert(offsetof(PlantMap, spalte) == 8 && offsetof(PlantMap, art) == 10 &&
              offsetof(PlantMap, wachstum) == 13 && offsetof(PlantMap, v14) == 14 &&
              offsetof(PlantMap, d3obj) == 18);

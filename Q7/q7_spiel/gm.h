// The game model: time, prototypes, objects, buildings, persons, storages and
// the model's random numbers. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"
#include "gm_beruf.h"
#include "gm_gunst.h"

// ---- tables and counters -------------------------------------------------
extern GebaeudePROT* lpGebaeudePROT;   // 72
extern GebaeudeINST* lpGebaeudeINST;   // 256
extern ObjektePROT* lpObjektePROT;     // 731
extern ObjekteINST* lpObjekteINST;     // GM_MAX_OBJEKTE
extern Spieler gm_Spieler[GM_MAX_SPIELER];
extern Dynastie gm_Dynastien[GM_MAX_DYNASTIEN];
extern StadtEintrag gm_Staedte[GM_MAX_STAEDTE];
extern MarktBlock gm_Maerkte[GM_MAX_MAERKTE];
extern GameTime gm_CurrentTime;
extern int32_t gm_IdCounter;
extern int32_t gm_ObjectCount;         // live objects
extern int32_t gm_PlayerCount;         // used person slots
extern int32_t gm_CurrentHumanFamilyCount;
extern int32_t gm_CurrentNpcFamilyCount;
extern Spieler* gm_Stadtspieler;
extern int32_t gm_LocalPlayerSlot;
extern int32_t gm_AktStadt;            // index of the town being played
extern int32_t gm_RaumIconBase;        // index of "_RAUMICONS", set at town set-up
extern int32_t gm_CharacterIconBase;   // index of "_CHARACTER_ICONS", set at town set-up
extern int32_t gm_ProdListe[GM_MAX_OBJ_PROT];
extern int32_t gm_ProdListeAnzahl;
extern int32_t gm_ProdGebaeude[GM_MAX_OBJ_PROT];  // producing building prototype, 72 = none
extern int32_t gm_GruppenStart[25];
extern int8_t gm_Gunst[GM_MAX_SPIELER][GM_MAX_SPIELER];
extern int8_t gm_Gunst2[GM_MAX_SPIELER][GM_MAX_SPIELER];

// ---- handles of the pointer slots ----------------------------------------
ObjekteINST* gm_Obj(gm_handle h);                 // null for 0 or out of range
gm_handle gm_ObjHandle(const ObjekteINST* o);     // 0 for null
GebaeudeINST* gm_Geb(gm_handle h);
gm_handle gm_GebHandle(const GebaeudeINST* g);
// int n (1..) of a kind block, read and written unaligned.
int32_t gm_KBInt(const uint8_t* block, int n);
void gm_SetKBInt(uint8_t* block, int n, int32_t v);

// ---- game time -----------------------------------------------------------
void gm_AddGameTime(GameTime* t, int hours, int minutes, int seconds);
void gm_AddGameTimeHMS(GameTime* t, int ignored, int hours, int minutes, int seconds);
void gm_SetTimeOfDay(GameTime* t, int hour, int minute, int second);
int gm_CompareTime(const GameTime* a, const GameTime* b);
int gm_MinutesBetween(const GameTime* a, const GameTime* b);
void gm_GetCalendarDate(const GameTime* t, GameDate* out);
int gm_GetDateSeason(const GameDate* d);
int gm_GetSeason(const GameTime* t);
int gm_CalcArbeitsMinuten(const GameTime* from, const GameTime* to);
int gm_CalcTagesMinuten(const GameTime* from, const GameTime* to);
// The working hours of a season (0..3; others read as 0): start and end hour.
void gm_GetArbeitszeit(int season, float* beginn, float* ende);

// ---- prototype files and start-up ----------------------------------------
int gm_Open(const char* folder);   // 0, or -1..-6
void gm_Close(void);
void gm_ResetGebaeude(void);
void gm_ResetObjekte(void);
int gm_GetGebaeudeProtByName(const char* name);
int gm_GetObjektProtByName(const char* name);
int gm_GetGebaeudeProtsOfKind(int kind, int* out);
int gm_CollectProdObjekte(const GebaeudeINST* g);
int gm_IsUpgradeObjekt(int prot);
void gm_BuildCrossIndex(void);
void gm_InitMarktBloecke(void);

// ---- objects and containers ----------------------------------------------
ObjekteINST* gm_AllocObjekt(int32_t parent, int prot, int32_t menge);
ObjekteINST* gm_AddObjekt(int32_t parent, int prot, int32_t menge);
int gm_SubObjekt(int32_t parent, int prot, int32_t menge);
int gm_SubObjectNoKill(int32_t parent, int prot, int32_t menge);
int gm_RemoveObjekt(gm_handle* head, int prot);
int gm_RemoveObjektByID(gm_handle* head, int32_t id);
int gm_ClearContainer(gm_handle* head);
int gm_RemoveGebaeudeObjekt(GebaeudeINST* g, int prot);
ObjekteINST* gm_FindFreeObjektSlot(void);
ObjekteINST* gm_GetObjektByID(int32_t id);   // null for ids <= 0 and unknown ids
// Builds the id index of gm_GetObjektByID anew from the table. For code that
// writes ids or prototypes into the table directly (a savegame reader); the
// model's own operations keep the index in step.
void gm_RebuildObjektIndex(void);
ObjekteINST* gm_ff_Objekt(ObjekteINST* first, int count, ...);
ObjekteINST* gm_fn_Objekt(void);
Spieler* gm_GetObjektEigentuemer(const ObjekteINST* o);
Spieler* gm_GetObjektBesitzer(const ObjekteINST* o);
uint16_t gm_GetObjektBesitzerSlot(const ObjekteINST* o);
GebaeudeINST* gm_GetObjektGebaeude(const ObjekteINST* o);
// First object of that prototype in a list or anything it holds, in the order
// of the deep search (code 6), without touching the search state of
// gm_ff_Objekt / gm_fn_Objekt.
ObjekteINST* gm_FindObjektTief(gm_handle head, int prot);
// The list head that holds the children of an id (building, object or person).
gm_handle* gm_GetContainerHead(int32_t id);

// ---- buildings -----------------------------------------------------------
GebaeudeINST* gm_AllocGebaeude(int prot, uint16_t slot);
ObjekteINST* gm_AllocRaum(GebaeudeINST* g, int raum_prot);
int gm_FreeGebaeude(GebaeudeINST* g);
GebaeudeINST* gm_ff_Gebaeude(int count, ...);
GebaeudeINST* gm_fn_Gebaeude(void);
GebaeudeINST* gm_GetGebaeudeByID(int32_t id);
int gm_GetGebaeudeKlasse(int prot);
int gm_IsMarkt(const GebaeudeINST* g);
int gm_IsOhneRaeume(const GebaeudeINST* g);
ObjekteINST* gm_GetGebaeudeHauptraum(GebaeudeINST* g);
ObjekteINST* gm_GetGebaeudeLager(GebaeudeINST* g);
GebaeudeINST* gm_FindNaechstesGebaeude(GebaeudeINST* g, int kind);
GebaeudeINST* gm_FindNaechstesFreiesGebaeude(GebaeudeINST* g, int prot);
int gm_GetRaumIcon(const ObjekteINST* raum);
int gm_GetRaumObjektSlots(const GebaeudeINST* g, const ObjekteINST* raum, int* out);
void gm_SetGebaeudeBesitzer(GebaeudeINST* g, uint16_t owner, uint16_t possessor);
void gm_UpdateWohnsitzRaeume(GebaeudeINST* g);
void gm_UpdateWohnraumObjekte(GebaeudeINST* g, ObjekteINST* raum, uint16_t slot);
int gm_GetGebaeudeArbeiter(const GebaeudeINST* g, int* out38);
int gm_GetGebaeudeZustand(const GebaeudeINST* g);
int gm_GetGebaeudeStufe(const GebaeudeINST* g);
int gm_IsStufeZulaessig(const GebaeudeINST* g, const GebaeudeINST* other);
int gm_GetGebaeudeKarren(const GebaeudeINST* g, ObjekteINST** out3);
GebaeudeINST* gm_GetStadtGebaeude(int index);
int gm_HasStadtGebaeude(int index);
int gm_GetStadtGebaeudeIndex(int prot, int* index);
ObjekteINST* gm_GetStadtGebaeudeKasse(int index);
ObjekteINST* gm_GetKasseForGebaeude(const GebaeudeINST* g);
Spieler* gm_GetGebaeudeMeister(const GebaeudeINST* g);
int gm_HatKeinDiebesversteck(const Spieler* p);
void gm_SetHofLagerMengen(void);
void gm_SetLagerStufen(GebaeudeINST* g);
void gm_InitPotenzial(GebaeudeINST* g);
// The goods of a building prototype's potential row (up to 10); the count, 0 when it has none.
int gm_GetPotenzialWaren(int geb_prot, int32_t* out10);
// The plant map of a farm (prototype 30): GM_PLANTMAP_ENTRIES entries, held
// by building slot; its handle lies in the kind block's fourth int. Null when
// the building has none.
PlantMap* gm_GetPlantMap(const GebaeudeINST* g);
// Gives the building a new plant map with every entry free (an old one is
// freed); the savegame reader passes its own allocation tag. Null on failure.
PlantMap* gm_NewPlantMap(GebaeudeINST* g, const char* tag);

// ---- persons and ids -----------------------------------------------------
int gm_ResolveID(GebaeudeINST** b, ObjekteINST** o, Spieler** p, int32_t id);
Spieler* gm_GetSpielerByID(int32_t id);
float gm_GetAlter(int slot);
int gm_GetRang(int slot, int flag);
void gm_GetGeburtsDatum(const Spieler* p, GameDate* out);
int gm_GetTodesDatum(const Spieler* p, GameDate* out);
int gm_HasErwachsenesKind(const Spieler* p, int* count);
Dynastie* gm_GetDynastie(const Spieler* p);
uint16_t gm_AllocSpieler(int kind, int32_t parent_a, int32_t parent_b, int age, GebaeudeINST* g,
                         int beruf, int ausbildung, int sex);
void gm_KillSpieler(int slot, int mode);
void gm_ResetSpieler(void);
void gm_SortSpielerNachName(int count, uint16_t* slots, int flag);


// ---- storages ------------------------------------------------------------
int gm_GetSlotKapazitaet(const ObjekteINST* lager);
int gm_GetLagerMenge(const ObjekteINST* lager, const ObjekteINST* ware);
int gm_GetLagerMengeVon(const ObjekteINST* lager, int prot);
int gm_eval_SlotVoll(const ObjekteINST* lager, int prot, int wanted);
int gm_CalcLagerPlatz(const ObjekteINST* lager, int prot, int wanted);
int gm_GetLagerBestand(GebaeudeINST* g, gm_LagerListe* out, int flag);
int gm_GetLagerBestandRoh(GebaeudeINST* g, gm_LagerListe* out, int flag);
int gm_GetKarrenLadung(ObjekteINST* karren, gm_LagerListe* out);
int gm_CalcTragbareMenge(const Spieler* p, int prot, int wanted);

// ---- random numbers ------------------------------------------------------
float gm_rndfloat(void);
float gm_rndfloatsigned(void);
float gm_rndfloatsq(void);
void gm_SeedZufallUhr(void);
void gm_srnd(unsigned seed);
void gm_ShuffleBytes(int n, uint8_t* a);
void gm_ShuffleInts(int n, int32_t* a);
int gm_ShuffleArray(int n, int32_t* a);
uint8_t gm_RandomTalent(int v);

// ---- avatars -------------------------------------------------------------
struct t_vfs_file;
extern Avatar av_Avatare[32];
Avatar* av_GetFreeAvatar(void);
int av_fio_SaveAvatare(t_vfs_file* f);
int av_fio_LoadAvatare(t_vfs_file* f);
void av_ResetAvatare(void);   // every avatar unused (new game)

// ---- towns and markets ---------------------------------------------------
// Offer table of gm_FindWarenAnbieter (memory only): one entry per supplying
// building of the first GM_MAX_ANBIETER building slots, highest price first.
#define GM_MAX_ANBIETER 72
struct gm_WarenAnbieter {
  GebaeudeINST* gebaeude;
  ObjekteINST* lager;         // storage that holds the good, null when none
  ObjekteINST* ware;          // the goods object in it, null when none
  int32_t menge;              // spare quantity
  float preis;                // market price times the building's price factor
  int32_t flag;               // 1: the building keeps the good only in its potential storage
};
struct gm_AnbieterTabelle {
  gm_WarenAnbieter eintrag[GM_MAX_ANBIETER];
  int32_t anzahl;
};
extern gm_AnbieterTabelle gm_Anbieter;

void gm_UpdateMaerkte(void);                    // every named town, at the current game time
void gm_InitMarktPreise(int town);
MarktEintrag* gm_GetMarktEintrag(int town, int prot);
float gm_CalcMarktPreis(int town, int index);   // -1.0 for a town or index out of range
float gm_CalcMarktPreisByProt(int town, int prot);
float gm_GetMarktPreis(int prot, int town);
int gm_ObjectsAvailble(int town);               // 1 done; 0 not the current town or no market
void gm_RequestMarktUpdate(int town);           // waits with command passes
void gm_RandomMarktPreise(int town);
ObjekteINST* gm_GetMarktLagerForWare(int prot);
GebaeudeINST* gm_GetFernMarkt(int town);
int gm_FindWarenAnbieter(int prot);             // 0, or 1 before gm_Open
float gm_CalcWegDistanz(float x1, float y1, float x2, float y2);
// The town market building that the offer updates use (null when the town has none).
GebaeudeINST* gm_GetMarktGebaeude(void);
// Value of a town curve (population or splendour) in a year and month.
int gm_GetKurvenWert(const StadtKurvenPunkt* kurve, int jahr, int monat);

// ---- values, prices and money --------------------------------------------
// Credits per unit of the currencies, object prototypes 399..403.
#define GM_WAEHRUNG_ERSTE 399
extern const int32_t gm_WaehrungsWert[5];
// The currency prototype of a town (its town record), 0 for an index past the towns.
int gm_GetWaehrung(int stadt);
// main_Difficulty of the main program (0, 1 or 2), kept by the model: the
// main program sets it for every game; 2 until then.
int gm_GetDifficulty(void);
void gm_SetDifficulty(int difficulty);

// Base value of an object prototype at a quality percent (0..255); the price
// cache of the prototype table is filled on the first evaluation.
float eval_ObjektPreis2Credits(int prot, int quality);
float gm_GetProdZeitFaktor(int prot);
float gm_GetArbeitsWert(const Spieler* p, int geb_prot, int meister, int arbeiter);
float gm_CalcArbeiterLohn(const Spieler* p, int geb_prot, int meister, int arbeiter);
#define GM_LOHNKOSTEN_INTS 21
int gm_CalcLohnkosten(const GebaeudeINST* g, int slot, int32_t* report);
int gm_SumGebaeudeAusstattung(const GebaeudeINST* g, int kategorie, int flag);
int gm_SumProtAusstattung(int geb_prot, int kategorie);
int gm_CalcGebaeudeWert(const GebaeudeINST* g, int prozent);
int gm_GetGebaeudeProtPreis(int geb_prot);
int gm_GetBaukosten(const Spieler* p, int geb_prot);
int gm_CalcLagerWert(const GebaeudeINST* g);
int gm_CalcBeuteWert(const GebaeudeINST* g, int32_t* out2);
int gm_CalcRaubWert(const GebaeudeINST* g, int flag);

// Money of a list (its first object and the siblings after it).
int gm_GetGeld(const ObjekteINST* first);
int gm_GetStadtGeld(const ObjekteINST* first, int stadt);
int gm_GetBargeld(const Spieler* p);
int gm_GetSpielerGeld(const Spieler* p);
int gm_GetBargeldInStadt(const Spieler* p, int stadt);
int gm_GetGesamtGeld(int slot);
int gm_Credits2Waehrung(int32_t amount, int stadt);
int gm_Waehrung2Credits(int32_t amount, int stadt);
int gm_Waehrung2CreditsByProt(int32_t amount, int prot);
int gm_Credits2WaehrungByProt(int32_t amount, int prot);
int gm_GetVermoegen(int slot);
int gm_CheckSchulden(Spieler* p, int32_t change);
int gm_CalcGeleitKosten(int32_t value, int level);
float gm_CalcProduktivitaet(const GebaeudeINST* g, int count, const int32_t* worker_ids);
// Money text with the currency sign (character 17); out holds size bytes
// (GM_GELD_TEXT is room for every amount).
#define GM_GELD_TEXT 20
void gm_FormatGeld(int32_t amount, int stadt, char* out, int size);
// Ends an activity through the command system: state 255 and the given wake
// time. The request's ring index, -1 when nothing was requested.
int gm_RequestHandlungEnde(gm_handle activity, const GameTime* wake);


// ---- requests of the model (through the command system) ------------------
int gm_ChangeObjektZustand(int32_t id, int change);
void gm_KillTransporter(ObjekteINST* karren);
int gm_BuyGebaeude(int32_t geb_id, int32_t buyer_id, int32_t price, gm_handle activity, int residence_flag);
int gm_ChangeGebaeudeZustand(GebaeudeINST* g, int change);
int gm_PayFromStadtkasse(int32_t amount);

// Town set-up: building a town from its description and scene (the city-save
// builder), and completing a town when a game starts or a save is loaded.
#pragma once
#include <cstdint>

#include "gm_services.h"
#include "gm_types.h"

struct Spieler;
struct GebaeudeINST;
struct ObjekteINST;

enum {
  INIT_TOWN_UNIVERSE = 0,       // the town scene's universe
  INIT_STADT_CREDITS = 200000000,  // the town person's money per town currency
  INIT_MAX_SITE_OBJECTS = 512,  // objects turned into one site class's nodes
  INIT_NAME_CANDIDATES = 12,    // building-name texts per prototype
  INIT_NAME_TEXT_BASE = 1080,   // text of prototype p, candidate i: base + 14 p + i
  INIT_NAME_MAX_LEN = 31,       // longer name texts are never chosen
};

// ---- the builder's set-up -------------------------------------------------------
// Builds the town of `city` on an empty model: description, scene, buildings,
// site classes, town person, start storages, trading offices, markets and the
// walk grid. 0 when the town stands, 1 when its scene cannot be loaded (no
// request is made then).
int init_Stadt(const char* city);
// Loads "scenes/*stadt_<city>.ed3" into the current universe and mends its
// light ranges; false when the scene loader fails.
bool init_LoadStadtScene(const char* city);
// The light ranges of the current universe's lights of engine type 6: an
// unset third range is derived from the first two, the second and fourth
// are scaled down.
void init_AdjustLightRanges(void);
// Turns every object whose name contains `klasse` into a group node of that
// name and records the class's site box (classes "bk_"/"!bk_" only).
void init_MakeBauplatzGruppe(const char* klasse);
void init_FillStartLager(void);
void init_SetupKontore(void);

// ---- game start and loading --------------------------------------------------------
// Run after a prepared save, a network game or a new game's population.
void init_PrepareStadt(void);
// Start stock of town `stadt`'s market stalls.
void init_FillMarkt(int stadt);
// Building names from the name texts (init_PrepareStadt calls it).
void init_NameGebaeude(void);
// Reserves the interior of the first farm (prototype kind 11).
void init_PreloadHofScene(void);
// Walk-grid obstacles, chimney smoke, torch lights, quad tree, light map,
// site vegetation and the super map of the town scene.
void init_PrepareStadtScene(void);
// The town scene's quad tree over its building and object meshes.
void init_BuildObjectTree(void);
// Back to the town view (after a load or when leaving a building).
void init_EnterStadt(void);
// Floor shading of the current universe from the [Gfx] floor_lod option;
// the light map is recomputed when the shading changes or force is set.
void init_SetFloorDetail(int force);
// Frees the interior universes, the town scene's quad tree and walk grid.
void init_FreeScenes(void);

// ---- state -----------------------------------------------------------------------------
Spieler* init_GetStadtSpieler(void);        // the town person "STADT", or null
void init_SetStadtSpieler(Spieler* p);      // after a load
Spieler* init_GetKind12(int marker);        // marker 0 or 1, or null
int init_Kind11Count(void);
Spieler* init_GetKind11(int index);         // slot order, null outside
uint8_t init_GetHomeTown(void);             // town record of the game (gm_AktStadt), 0..3
void init_SetHomeTown(uint8_t index);
// The walk grid's size for a floor of grid size `grid` (64 -> 128, else 256).
int init_WalkGridSize(int grid);

// ---- game model services -------------------------------------------------------------
// Building-name table: -1 the default name, 0..11 the candidates; null when none.
const char* init_GetGebaeudeName(int prot, int index);
// Name lists: 0 first names of sex 0, 1 of sex 1, 2 family names.
int init_NameCount(int list);
const char* init_Name(int list, int index);
// Reserves (and, when due, loads) the interior universe of a building or a
// room; -1 when none is free or the kind has no interior.
int init_GetGebaeudeUniverse(GebaeudeINST* g);
int init_GetObjektUniverse(ObjekteINST* room);
// The interior universe reserved for a building or room prototype, -1 none.
int init_FindGebaeudeUniverse(int prot);
int init_FindObjektUniverse(int prot);
// Interior loading, filled by the interior unit: loads the reserved universe
// `universe` for a building (kind 2) or room (kind 1) of prototype `prot`;
// 1 loaded. Null: the universe stays reserved and unloaded.
extern int (*init_LoadInteriorHook)(int universe, int kind, int prot);

// ---- building sites (stand-ins of the location functions) -------------------------------
int init_GetBKName(int geb_prot, char* out, int size);
// Free site nodes of the town scene whose name begins with `prefix` (all with
// null); count written.
int init_FindFreeBauplaetze(const char* prefix, gm_handle* out, int max);
void init_GetBauplatzAngle(gm_Vec3* out, gm_handle site);
// Shows a site's "vg_" objects while no building stands in its box.
void init_UpdateBauplatzVegetation(void);

// Steps of other units that the set-up runs when they are there (empty:
// skipped). The city description reader fills the town records (index 0
// also reads the neighbours); the crime records are cleared for a new town.
extern int (*init_ReadStadtIniHook)(const char* city, int index);
extern void (*init_ResetCrimesHook)(void);
// The marker byte of the two kind-12 persons (0 and 1) is Spieler::sonderamt.

// Fills the game model's and savegame's hooks of this unit.
void init_InstallStadt(void);

// Interior scenes: one universe per building kind and room kind, loaded on
// demand; entering shows, hides and links the scene's objects for the
// building entered, its characters, season, sounds and purchase script;
// leaving ends them. Main thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;
struct ObjekteINST;
struct tp_d3object;

enum : int {
  INIT_AMBIENT_CHANNELS = 16,
  INIT_FLOOR_SLOTS = 8,
  INIT_FLOOR_NAME = 64,
  INIT_ROOM_MAIN = 253,  // a building's main interior (pseudo-room)
};

struct init_InteriorT {
  ObjekteINST* room;          // room shown, null for a building's main interior
  GebaeudeINST* building;     // building last entered
  int season;                 // 0 spring .. 3 winter
  void* ambient[INIT_AMBIENT_CHANNELS];  // sound channels started for the interior
  int ambient_count;
  int32_t purchase_script;    // running purchase script, -1 none
  int32_t shown_building;     // id of the building whose interior is shown, -1 none
  int32_t script_location;    // location id the scripts see
};
extern init_InteriorT init_Interior;

// The universe of a building kind (72) or room kind (731), -1 none (the
// town set-up's reservations).
int init_GebaeudeKindUniverse(int prot);
int init_ObjektKindUniverse(int prot);
// A reserved universe whose scene is loaded when first shown.
void init_SetLoadPending(int universe, int pending);
int init_LoadPending(int universe);

// Loads the kind's interior scene ("scenes/*GB_<NAME>.ED3", "*OB_<NAME>").
// False with no free universe or no scene file.
bool init_LoadGebaeudeScene(int prot);
bool init_LoadObjektScene(int prot);
// Places a character standing at the origin of a freshly loaded interior:
// the cart entry for a cart, else an idle dummy, else the entrance, else the
// cart entry. Others are set down where they stand.
void init_PlaceArrivedCharacter(void* character);

// Shows the building's interior (room prototype 253 or none) or one of its
// rooms in the current universe, then the second half (purchase counter,
// sounds, textures, floor, sky).
void init_EnterGebaeude(GebaeudeINST* b, int room_prot);
void init_PrepareGebaeude(GebaeudeINST* b, ObjekteINST* room);
// Ends the interior's sounds and purchase script.
void init_LeaveGebaeude(void);
// Loads the work animations of the building's kind for every person who
// works there or whose character belongs to it; nothing for a kind with none.
void init_SetWorkAnimations(GebaeudeINST* b);
// Shows, hides and links one scene object for the interior shown.
void init_UpdateRaumObjekt(tp_d3object* o);

// Selects the season's texture set (0 spring .. 3 winter) on the object's
// models; a model with fewer sets keeps the one it shows.
void init_SelectSeasonTextures(tp_d3object* o, int season);

// Season floor of the current universe: summer strips the season markers,
// spring, autumn and winter add theirs when no slot carries it yet.
void init_SetSeasonFloor(void);
// The same on slot names; exists tells whether a bitmap of that name is
// there. The number of slots changed.
int init_SeasonFloorNames(char slots[INIT_FLOOR_SLOTS][INIT_FLOOR_NAME], int season, int (*exists)(const char* name));

// At most 4 people show in a building of prototype kind 1, 8 in others.
int init_InteriorShowLimit(int building_kind);
// Shows the characters that belong to the building or room, at most the
// limit of the persons' characters, and hides the rest.
void init_ShowInteriorCharacters(GebaeudeINST* b, ObjekteINST* room);

// "sfx_<sample>" dummies: the sample, loop count (0 endless with "_l" or
// "_r", else 1) and fade-in (2000 ms with "_r"); 0 for other names.
int init_SceneSoundMode(const char* name, const char** sample, int* loops, int* fade_ms);
// Keeps a started ambient channel for the leaving; 0 once 16 are kept.
int init_KeepAmbient(void* channel);
// "<folder>locations\<kind>\Einkauf_<kind>.esc"; 0 when it does not fit or
// the kind would leave the folder.
int init_EinkaufScriptPath(const char* folder, const char* kind, char* out, int size);
// Starts the purchase script of the building's master in the room (null:
// the building). 1 when started.
int init_StartEinkaufScript(GebaeudeINST* b, ObjekteINST* room);

// The interior colour table (7 day phases, red, green, blue), the second
// one with the weather's alternative sky.
const uint8_t (*init_InteriorColours(int alternative))[3];
// With a sky in the current universe: its lights take the weather's sky
// colours and its seven day phases the interior colour table (the second
// one with the weather's alternative sky).
void init_ApplyInteriorSky(void);

// Fills the location hooks that load, enter and leave interiors, and the
// set-up's loading of a reserved universe.
void init_InstallInterior(void);

// The persons at the location the player looks at and their activity
// scripts: who is there, how many of their characters show, and which
// animation script each runs. Main thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;
struct Spieler;
struct evt_t;

// The persons at the location, rebuilt every frame: at most 31 entries,
// the rest null (the drag selection and the orders read it).
enum : int { SV_LOCATION_PERSONS = 32 };
extern Spieler* sv_LocationPersons[SV_LOCATION_PERSONS];

// Lists the persons whose characters are in the location (null: those in
// the town); at a location the ninth and later characters are hidden.
void sv_UpdateCharacterVisibility(GebaeudeINST* location);
// Starts and stops the work, rest and visitor scripts of the listed persons.
void sv_UpdateLocationScripts(GebaeudeINST* location);
// Runs frames (scripts on, no drawing) while the script is running.
void sv_WaitForScript(int32_t script_id);

// The file of a location script, below the script folder
// "x:\engine\gfx\scripts\": locations, the location L, the file
// <role><variant>_L.esc. 0 (out empty) when a name holds a slash of either
// kind or "..", or the path does not fit.
int sv_LocationScriptPath(const char* location, const char* role, int variant, char* out, int size);
// 1 when the script file exists in the file tree (the script folder's
// "x:\engine\gfx\" lies at the tree's root, as the script loader reads it).
int sv_ScriptFileExists(const char* path);

// What the scripts need of the characters. Empty: the characters' own
// record takes the script (the character's script id the script's id, the
// script's first context value the character's handle).
struct sv_LocationHooks {
  void (*bind_script)(uint32_t character, evt_t* script);
};
extern sv_LocationHooks sv_LocationHook;

// Fills the frame's location hooks (current_location, show_location_characters,
// run_location_scripts) and the sound layer's location_person.
void sv_InstallLocation(void);

// Scripts on a scene for the tools: the display device and the 3D engine on
// the graphics folder of a game data folder, a scene file, the sound output
// with the sample banks, the script interpreter with the game's commands,
// and the frame loop that runs scripts, flights and animations tick by tick.
#pragma once
#include <string>

struct ecmd_PrintSink;
struct evt_t;

struct sr_Options {
  std::string data;  // the game data folder: DATA/gfx/ is the file tree
  int width = 640, height = 480;
  bool headless = false;  // the offscreen video and dummy audio drivers unless others are set
  bool sound = false;     // the sound output and DATA/game/sfx/ for the sample banks
};

// The file tree, the window and device, the engine with its tools, the
// universe cameras and the model and texture folders; sound if asked. On
// failure what is open is closed again and *why says what failed.
bool sr_Open(const sr_Options& o, std::string* why);
// The characters, and the interpreter with the game's four command sets.
void sr_OpenScripts(const ecmd_PrintSink* sink);
// Empties universe 0 and loads scenes/NAME.ed3 of the graphics folder into it.
bool sr_LoadScene(const std::string& name);
// A script file anywhere on disk: while it loads, the file tree is rooted
// at the file's folder, then at the graphics folder again. Null when it
// cannot be read.
evt_t* sr_LoadScriptFile(const std::string& path);
bool sr_ScriptsRunning(void);
// One tick of the time base: the scripts' time slices, then the engine's
// update (animations and flights), the camera flights and the sounds.
void sr_Frame(void);
// Scripts, sound, the engine's tools and the engine (the device stays).
void sr_CloseEngine(void);
// The device, the window and the file tree.
void sr_CloseDevice(void);

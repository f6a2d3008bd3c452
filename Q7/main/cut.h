// Stands in for the cutscene toolbox until the cutscenes exist: the camera
// and cutscene scripts played to their end, and the cutscene sky.
// Main thread only.
#pragma once

// Loads the script by name below the script folder and starts its "main";
// the script's id, or -1 when it cannot be loaded or started (ids start at
// 0, so 0 is a script like any other).
int cut_RunScript(const char* name);
// Runs frames with the current flag word while the script exists.
void cut_WaitScript(int id);
// A sky with one layer of the texture, not scrolling, faded in to 255 over 10
// ticks; cut_DeleteSky removes both.
void cut_CreateSky(const char* texture);
void cut_DeleteSky(void);

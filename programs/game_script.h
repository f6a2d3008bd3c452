// Test runs of the programs: the input script named by ZARNE_INPUT_SCRIPT
// drives the game frame by frame.
#pragma once

// Reads the script and installs it in the frame hooks. 1 when none is named or
// it is ready; 0 after "line N: reason" on stderr.
int game_StartScript(void);
void game_EndScript(void);

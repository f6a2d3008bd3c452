// The characters' side of the character commands: fills cm_ChrHk.
#pragma once

// Once the characters are open (the game's start, a test).
void ch_InstallCommandHooks(void);

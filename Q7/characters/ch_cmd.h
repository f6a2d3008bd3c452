// The characters' side of the character commands (cm_ChrHk) and of the
// game model's character services (gm_Svc's ch_ entries).
#pragma once

// Once the characters are open (the game's start, a test).
void ch_InstallCommandHooks(void);
// The game model's ch_ entries over the character table.
void ch_InstallModelServices(void);

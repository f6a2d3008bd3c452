// The game model's services over the 3D engine, the texts, the scripts and
// the program, filled when the game data load.
#pragma once

void main_InstallModelServices(void);

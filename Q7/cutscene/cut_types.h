// What the cutscene types' units share: each registers its types (and fills
// the gm_Svc entries it needs whose subsystems are not in the program yet).
// Main thread only.
#pragma once
#include <cstdint>

#include "cut_intern.h"

struct Spieler;

// The refusing start check of a type that cannot be played.
int cut_NotBuilt(uint8_t* rec);

void cut_RegisterSitzung(void);  // 1 council session
void cut_RegisterProzess(void);  // 2 trial and torture
void cut_RegisterDuell(void);    // 4 duel
void cut_RegisterLeben(void);    // 5 execution .. 9 bankruptcy
void cut_RegisterAuktion(void);  // 10 auction, 11 salon

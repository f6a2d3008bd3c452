// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

int cmb_StartScreen(uint8_t*) { return 0; }
void cmb_EndScreen(uint8_t*) {}
int cmb_Pluendern(GebaeudeINST*, GebaeudeINST*, Spieler*, Spieler*) { return 0; }
int cmb_PluendereKarren(uint8_t*, GebaeudeINST*, Spieler*, Spieler*, float) { return 0; }
int cmb_ZeigeBeute(int, int, int) { return 0; }
void cmb_ZeigeKaempfer(const int32_t*, int, int) {}

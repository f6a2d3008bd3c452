// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

void cmb_SeiteEntscheiden(Spieler*) {}
const float* cmb_Situation(const Spieler*) { return nullptr; }
float cmb_Eignung(const cmb_KaempferRec*, int) { return 0.0f; }
void cmb_RolleAusfuehren(uint8_t*, cmb_KaempferRec*) {}
cmb_KaempferRec* cmb_FindZiel(const cmb_KaempferRec*) { return 0; }
float cmb_Zellwert(const cmb_KaempferRec*, int, int, float) { return 0.0f; }
int cmb_FindRuhigeZelle(const cmb_KaempferRec*, int, int, int, int*, int*) { return 0; }
int cmb_FindBesteZelle(const cmb_KaempferRec*, int, int, int, int*, int*) { return 0; }
tp_d3object* cmb_FindFluchtflagge(const cmb_KaempferRec*) { return nullptr; }
tp_d3object* cmb_FindWare(const cmb_KaempferRec*) { return nullptr; }
tp_d3object* cmb_FindMarker(const cmb_KaempferRec*) { return nullptr; }

// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

int cmb_BefehlAngriff(uint8_t*, cmb_KaempferRec*, cmb_KaempferRec*, int, int) { return 0; }
int cmb_BefehlFlucht(uint8_t*, cmb_KaempferRec*, tp_d3object*) { return 0; }
int cmb_BefehlErobern(uint8_t*, cmb_KaempferRec*, tp_d3object*) { return 0; }
int cmb_BefehlWare(uint8_t*, cmb_KaempferRec*, tp_d3object*) { return 0; }
int cmb_BefehlRueckzug(uint8_t*, cmb_KaempferRec*) { return 0; }
int cmb_BefehlHalten(uint8_t*, cmb_KaempferRec*) { return 0; }
int cmb_BefehlMaus(uint8_t*, cmb_KaempferRec*) { return 0; }
void cmb_VerarbeiteBefehle(uint8_t*) {}
int cmb_AngriffAufHalter(uint8_t*, cmb_KaempferRec*, cmb_KaempferRec*) { return 0; }
int cmb_FindFreieZelle(int, int, int*, int*) { return 0; }
int cmb_IsZelleFrei(int, int) { return 0; }
void cmb_OpenForm() {}
void cmb_CloseForm() {}
void cmb_UpdateFrame(uint8_t*) {}
void cmb_DeselectAll() {}
void cmb_ResetForm() {}

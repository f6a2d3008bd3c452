// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

void cmb_ExJubeln(cmb_KaempferRec*, const uint8_t*) {}
void cmb_ExAngriff(cmb_KaempferRec*, const uint8_t*) {}
void cmb_ExFlagge(cmb_KaempferRec*, const uint8_t*) {}
void cmb_ExAufheben(cmb_KaempferRec*, const uint8_t*) {}
void cmb_ExAblegen(cmb_KaempferRec*, const uint8_t*) {}
void cmb_ExStop(cmb_KaempferRec*, const uint8_t*) {}
void cmb_RolleTreffer(const cmb_KaempferRec*, const cmb_KaempferRec*, int, uint8_t*) {}
int cmb_PruefeTod(cmb_KaempferRec*) { return 0; }
void cmb_ShowSchaden(cmb_KaempferRec*, int32_t, int) {}
int cmb_LegeBombe(const float*) { return 0; }
int cmb_WirfTopf(const float*, int, int) { return 0; }
void cmb_UpdateBomben() {}
void cmb_UpdateToepfe() {}
void cmb_UpdateKaempfer() {}
void cmb_ResetEffekte() {}
void cmb_ClearSchaden() {}
void cmb_InstallAktionen() {}
int cmb_SendAktion(cmb_KaempferRec*, int, const uint8_t*) { return 0; }

// Stand-in bodies until the unit is written.
#include "cmb_waffen.h"

const cmb_Waffe* cmb_GetWaffe(int) { return nullptr; }
const cmb_Waffe* cmb_Faust(void) { return nullptr; }
const cmb_Waffe* cmb_GetErsteWaffe(const Spieler*) { return nullptr; }
const cmb_Waffe* cmb_GetKaempferWaffe(const Spieler*) { return nullptr; }
ObjekteINST* cmb_GetWaffenObjekt(const Spieler*) { return nullptr; }
float cmb_WaffenFaktor(int) { return 0.5f; }
float cmb_GetAngriffswert(const Spieler*) { return 0.0f; }
void cmb_InstallWaffen(void) {}
int32_t cmb_RecGet(const uint8_t*, int) { return -1; }
void cmb_RecSet(uint8_t*, int, int32_t) {}
int32_t cmb_RecFighter(const uint8_t*, int, int) { return -1; }
void cmb_RecSetFighter(uint8_t*, int, int, int32_t) {}
int32_t cmb_RecCart(const uint8_t*, int) { return -1; }
uint8_t* cmb_Befehl(uint8_t*, int) { return nullptr; }
void cmb_BefehlFrei(uint8_t*) {}

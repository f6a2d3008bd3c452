// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

void cmb_ResetKaempfer() {}
cmb_KaempferRec* cmb_CreateKaempfer(int32_t, const char*) { return 0; }
cmb_KaempferRec* cmb_GetKaempfer(int32_t) { return 0; }
cmb_KaempferRec* cmb_FighterOf(const Spieler*) { return 0; }
void cmb_CollectKaempfer() {}
int cmb_IsFeind(const cmb_KaempferRec*, const cmb_KaempferRec*) { return 0; }
int cmb_IsEigenerKaempfer(int, const cmb_KaempferRec*) { return 0; }
tp_d3object* cmb_Objekt(const cmb_KaempferRec*) { return nullptr; }
float cmb_GetDistanz(const cmb_KaempferRec*, const tp_d3object*) { return 0.0f; }
float cmb_GetZellDistanz(const cmb_KaempferRec*, int, int) { return 0.0f; }
int cmb_Zelle(const cmb_KaempferRec*, int*, int*) { return 0; }
int cmb_TakesPart(const cmb_KaempferRec*) { return 0; }
int cmb_Hidden(const cmb_KaempferRec*) { return 0; }
int cmb_Standing(const cmb_KaempferRec*) { return 0; }
int cmb_Idle(const cmb_KaempferRec*) { return 0; }
int cmb_Walking(const cmb_KaempferRec*) { return 0; }
int cmb_IsOffense(const cmb_KaempferRec*) { return 0; }
uint8_t* cmb_FindOrAddKaempfer(uint8_t*, int32_t) { return nullptr; }
uint8_t* cmb_FindBefehl(const cmb_KaempferRec*) { return nullptr; }
void cmb_ShowWaffe(cmb_KaempferRec*) {}
void cmb_ShowPersonWaffe(Spieler*) {}
void cmb_EntferneWaffen(Spieler*) {}
int cmb_PruefeWaffenverlust(Spieler*) { return 0; }
int cmb_GetKaempferTyp(const GebaeudeINST*) { return 0; }
ObjekteINST* cmb_WareOf(const tp_d3object*) { return nullptr; }
int cmb_GetWarenBesitzer(const ObjekteINST*) { return 0; }
void cmb_SetWarenBesitzer(ObjekteINST*, int) {}
uint8_t* cmb_InfoOf(int32_t) { return nullptr; }
void cmb_InstallKaempfer() {}

cmb_KaempferRec cmb_Kaempfer[CMB_KAEMPFER];
cmb_KaempferRec* cmb_Liste[CMB_KAEMPFER];
void cmb_AddTeilnehmer(uint8_t*, int) {}

#include "gm_intern.h"

// Temporary stubs until the functions are written.
int gm_GetBerufsKlasse(int) { return {}; }
int gm_GetBerufsStufe(int) { return {}; }
int gm_GetBerufsKlasseForAusbildung(int) { return {}; }
int gm_GetGeschlechtForBeruf(int) { return {}; }
int gm_GetGeschlechtForAusbildung(int) { return {}; }
void gm_GetAttributVorlage(int, uint8_t*) {}
void gm_GetAusbildungsVorlage(int, uint8_t*) {}

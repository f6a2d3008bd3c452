// Stand-in bodies until the unit is written.
#include "cmb_intern.h"

int cmb_StartCheck(uint8_t*) { return 0; }
void cmb_MainKampf(uint8_t*) {}
void cmb_Entscheidung(uint8_t*, void*) {}
void cmb_EntscheideUnsichtbar(uint8_t*) {}
void cmb_InitSzene(uint8_t*) {}
void cmb_ExitSzene(uint8_t*) {}
void cmb_PlatziereKaempfer(const int32_t*, const char*) {}
void cmb_Intro(uint8_t*) {}
void cmb_Outro(uint8_t*) {}
void cmb_Kampfschleife(uint8_t*) {}
Spieler* cmb_CheckVerlierer(uint8_t*) { return nullptr; }
void cmb_ExAufgeben(const uint8_t*) {}
int cmb_CountStanding(int) { return 0; }

#include <cstdarg>
#include <cstdio>

cmb_Zustand cmb_Z;
void (*cmb_Note)(const char* line) = nullptr;

void cmb_Notef(const char* fmt, ...) {
  if (!cmb_Note) return;
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  cmb_Note(line);
}

int32_t cmb_RunningId(void) { return cmb_Z.rec ? cmb_RecGet(cmb_Z.rec, CMB_REC_ID) : -1; }

void cmb_Init(void) {}

// Game time.
#include "gm_intern.h"

GameTime gm_CurrentTime;

// placeholder

// Temporary stubs until the functions are written.
void gm_AddGameTime(GameTime*, int, int, int) {}
void gm_AddGameTimeHMS(GameTime*, int, int, int, int) {}
void gm_SetTimeOfDay(GameTime*, int, int, int) {}
int gm_CompareTime(const GameTime*, const GameTime*) { return {}; }
int gm_MinutesBetween(const GameTime*, const GameTime*) { return {}; }
void gm_GetCalendarDate(const GameTime*, GameDate*) {}
int gm_GetDateSeason(const GameDate*) { return {}; }
int gm_GetSeason(const GameTime*) { return {}; }
int gm_CalcArbeitsMinuten(const GameTime*, const GameTime*) { return {}; }
int gm_CalcTagesMinuten(const GameTime*, const GameTime*) { return {}; }

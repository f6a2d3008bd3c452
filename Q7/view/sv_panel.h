// Status texts of scene objects, the status line, and the building blocks
// that panels lay out their windows with.
#pragma once
#include <cstdint>

// The status line: one text, shown for 350 ticks from when it was set.
void sv_SetStatusLine(const char* text);
const char* sv_GetStatusLine(void);  // "" once its time is over

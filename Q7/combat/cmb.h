// Combat (cutscene type 3): what the rest of the program calls. Main thread.
#pragma once
#include <cstdint>

#include "cmb_waffen.h"

// Once at start-up, after cut_Init: the action table, cutscene type 3, and
// gm_Svc's combat entries and the cutscene hooks.
void cmb_Init(void);
// Equips the two hired escorts of a combat record under construction
// (kind 1, 2 or 3; others do nothing).
void cmb_AddTeilnehmer(uint8_t* rec, int kind);
// The running combat's id, -1 none.
int32_t cmb_RunningId(void);

// Lines for tools and tests ("order 12 2", "hit 12 40", "down 12 ko",
// "start fight", "end winner offense", "winner defense"); null: none.
extern void (*cmb_Note)(const char* line);

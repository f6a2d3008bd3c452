// Walking: the settings the frame and the sound layer give the walk, and the
// walk's helpers that tools and tests reach. Main thread only.
#pragma once
#include <cstdint>

#include "ch.h"

struct path_List;

// Playback base of town persons' walks; the frame sets it from the game-speed
// option every frame (0.7 until then, the base of every other walker).
extern float ch_TownWalkSpeed;
// The footstep bank: the game's set-up loads it and hands it (a Samplebank)
// to ch_StepBank; null: no footsteps.
#define CH_STEP_BANK "Lebewesen\\schritte.sbf"
extern void* ch_StepBank;
// Called for every footstep that plays (tools print it); null none.
extern void (*ch_OnStepSound)(ch_t* c, const char* sample);

// The walk's grid of a universe index: null without one or without cells.
tp_supermap* ch_WalkGrid(int universe_index);
// World position of a cell's centre (height from the cell); false outside.
bool ch_CellCentre(const tp_supermap* grid, int x, int y, tp_vec* out);
// Every k-th cell of a path from its second on, and always its last one: a
// new buffer of cell pairs (tag), its count in *count; null for no cells.
uint8_t* ch_ThinPath(const path_List* path, float cell_size, int fast, int* count, const char* tag);
// The character has a game record: its object is a person's ("sp_<id>").
int ch_HasOwnerRecord(const ch_t* c);

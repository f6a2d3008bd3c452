// Town animals: dogs, cats, cows, sheep, pigs and horses that wander the town
// scene as decoration. Local to this machine (ch_rnd), never in the game
// state. Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"

struct ch_t;

enum : int { ANM_SLOTS = 32 };

// Kinds (only 0, 1, 3, 4, 6 and 7 are spawned).
enum : int32_t {
  ANM_DOG = 0, ANM_CAT = 1, ANM_BIRD = 2, ANM_COW = 3, ANM_SHEEP = 4, ANM_CHICK = 5, ANM_PIG = 6, ANM_HORSE = 7,
};

struct anm_Animal {
  ch_t* character;     // null: the slot is free
  int32_t kind;
  uint8_t remove;      // due to go
  tp_vec home;         // spawn position; walks stay near it
  int32_t spawn_tick;  // time-base tick of the spawn
};

// The 32 slots, empty (game start); null when they cannot be allocated.
anm_Animal* anm_Open(void);
void anm_Close(void);
// Once per frame from the town view.
void anm_Update(void);
// n random reachable positions near a point of the town grid; n, or 0
// without a town grid.
int anm_GetRndPositions(const tp_vec* home, int n, tp_vec* out);
// The character detail setting [Gfx] "details" 0..2: at most 0, 16 or 32 animals.
void anm_SetDetail(int details);
int anm_MaxAnimals(void);
int anm_Count(void);
anm_Animal* anm_Table(void);

// Stands in for the missions until their unit exists: the history choice
// gives free play and no mission is kept.
#pragma once
#include <cstdint>

enum : uint8_t { MIS_FREE_PLAY = 0, MIS_BACK = 255 };

// The history choice before a new game: the chosen mission type, 0 for free
// play, MIS_BACK for back.
int mis_ChooseHistory(void);
// A mission of the type for the person; null when none is kept.
void* mis_AllocMission(int32_t person_id, int type);
// Clears the mission slots; 1.
int mis_ClearMissions(void);
// A random mission of the category (0..5) for the person, started at the
// multimedia time start_ms (0 for a category without one).
void mis_AssignRandomMission(int32_t person_id, int category, uint32_t start_ms);
// The person's mission panel.
void mis_ShowPlayerMission(int32_t person_id);

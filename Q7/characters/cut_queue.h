// Stand-in for the cutscene queue until the cutscenes exist: the queued
// cutscene records (the queue commands reach them through gm_Svc), kept as
// they came, and the two round steps, which play nothing. Tests read the
// queue. Main thread only.
#pragma once
#include <cstdint>

enum : int { CUT_QUEUE = 96 };

// Queued records, in the order they came (null when the entry is free).
const uint8_t* cut_QueuedRecord(int index);
// The participants' decision records are reset (none are kept here).
void cut_ResetCutInfo(const uint8_t* record);
// Runs at once the pending cutscenes the person takes part in: none play
// here; 0.
int cut_ExecPersonCutscenes(int32_t person_id);
// Fills gm_Svc's queue entries (alloc, lookup, record, free, id counter)
// with an empty queue.
void cut_InstallQueue(void);

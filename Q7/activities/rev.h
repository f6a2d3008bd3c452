// Stand-in for the random events until the activities subsystem exists:
// rev_Create records its requests in a small table that tests read and
// changes nothing else. Main thread only.
#pragma once
#include <cstdint>

enum : int { REV_REQUESTS = 64 };  // requests kept; older ones are dropped

struct rev_Request {
  int32_t n;          // at most this many random events
  int32_t person_id;
};

// Records the request; its index in the table.
int rev_Create(int n, int32_t person_id);
// The requests recorded since the last reset, oldest first; the count.
int rev_Requests(const rev_Request** out);
void rev_Reset(void);

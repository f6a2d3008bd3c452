// Stand-in random events: the requests are recorded.
#include "rev.h"

namespace {
rev_Request g_requests[REV_REQUESTS];
int g_count = 0;
}  // namespace

int rev_Create(int n, int32_t person_id) {
  // A full table shifts down and loses its oldest entry, so indexes returned earlier then name the
  // next request; the new one gets 63.
  if (g_count == REV_REQUESTS) {
    for (int i = 1; i < REV_REQUESTS; ++i) g_requests[i - 1] = g_requests[i];
    --g_count;
  }
  g_requests[g_count] = rev_Request{n, person_id};
  return g_count++;
}

int rev_Requests(const rev_Request** out) {
  if (out) *out = g_requests;
  return g_count;
}

void rev_Reset(void) { g_count = 0; }

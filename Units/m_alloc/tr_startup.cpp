// Start-up record table: a block of fixed template records, kept from
// start-up to shutdown. Nothing reads it; the markers make it easy to find
// in a memory dump.
#include <cstring>

#include "m_alloc.h"

namespace {

constexpr int kRecordSize = 64;
constexpr char kHeadMarker[] = "tr_startup>>>";
constexpr char kTailMarker[] = "<<<tr_startup";
static_assert(sizeof kHeadMarker - 1 == 13 && sizeof kTailMarker - 1 == 13);
constexpr int kTailOffset = kRecordSize - 16;

unsigned char* g_table = nullptr;
int g_count = 0;

}  // namespace

void tr_startup(int count) {
  tr_shutdown();
  if (count <= 0) return;
  g_table = static_cast<unsigned char*>(
      m_alloc_debug(static_cast<size_t>(count) * kRecordSize, "tr_startup"));
  if (!g_table) return;
  g_count = count;
  for (int i = 0; i < count; ++i) {
    unsigned char* r = g_table + static_cast<size_t>(i) * kRecordSize;
    std::memcpy(r, kHeadMarker, 13);
    std::memcpy(r + kTailOffset, kTailMarker, 13);
  }
}

void tr_shutdown(void) {
  m_free(g_table);
  g_table = nullptr;
  g_count = 0;
}

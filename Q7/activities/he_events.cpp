// Stand-in event tables of the activities: action-point events and news messages.
#include "he_events.h"

namespace {

he_ApEvent g_events[HE_AP_EVENTS];
he_Message g_messages[HE_MESSAGES];

// Free slots are skipped, so the count never wraps below 0. An event stored with lifetime 2 goes
// to 1 at the first call and to 0, free again, at the second.
template <class T, int N>
void Age(T (&table)[N]) {
  for (T& e : table)
    if (e.lifetime) --e.lifetime;
}

template <class T, int N>
const T* Used(T (&table)[N], int index) {
  // The range test comes first, so a bad index never reads the table.
  return index >= 0 && index < N && table[index].lifetime ? &table[index] : nullptr;
}

}  // namespace

he_ApEvent* he_RegisterApEvent(int slot, int32_t text, int32_t value1, int32_t value2) {
  for (he_ApEvent& e : g_events) {
    if (e.lifetime) continue;
    // Clears arg and building left by the slot's last event; a caller can set them through the
    // returned record.
    e = he_ApEvent{};
    e.lifetime = HE_AP_LIFETIME;
    e.slot = slot;
    e.text = text;
    e.value1 = value1;
    e.value2 = value2;
    return &e;
  }
  return nullptr;
}

int32_t he_SumApEvents1(int slot) {
  int32_t s = 0;
  for (const he_ApEvent& e : g_events)
    if (e.lifetime && e.slot == slot) s += e.value1;
  return s;
}

int32_t he_SumApEvents2(int slot) {
  int32_t s = 0;
  for (const he_ApEvent& e : g_events)
    if (e.lifetime && e.slot == slot) s += e.value2;
  return s;
}

void he_AgeApEvents(void) { Age(g_events); }
void he_AgeMessages(void) { Age(g_messages); }

const he_ApEvent* he_GetApEvent(int index) { return Used(g_events, index); }
const he_Message* he_GetMessage(int index) { return Used(g_messages, index); }

he_Message* he_StoreMessage(int slot, int32_t text, int32_t value1, int32_t value2, int lifetime) {
  for (he_Message& m : g_messages) {
    if (m.lifetime) continue;
    // The field is one byte: 256 would wrap to 0 and leave the new message free, so 300 is stored
    // as 255 and 0 or less as 1.
    m = he_Message{static_cast<uint8_t>(lifetime < 1 ? 1 : lifetime > 255 ? 255 : lifetime), slot, text, value1, value2};
    return &m;
  }
  return nullptr;
}

void he_ResetEvents(void) {
  for (he_ApEvent& e : g_events) e = he_ApEvent{};
  for (he_Message& m : g_messages) m = he_Message{};
}

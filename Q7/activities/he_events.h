// Stand-in for the activities' event tables until the activities subsystem
// exists: the action-point events of the persons and the stored news
// messages, each a small record table that the round work fills, sums and
// ages and that tests read. Nothing else changes. Main thread only.
#pragma once
#include <cstdint>

enum : int {
  HE_AP_EVENTS = 256,   // action-point event slots
  HE_MESSAGES = 256,    // stored news messages
  HE_AP_LIFETIME = 2,   // rounds a new event lives: this one and the next start
};

// An action-point event: its text with one argument (a text id, or a
// building id when building is set), the action points it gives (value1)
// and the money it costs (value2). Free while lifetime is 0.
struct he_ApEvent {
  uint8_t lifetime;
  int32_t slot;        // person slot
  int32_t text;        // text id
  int32_t arg;
  uint8_t building;    // arg names a building id
  int32_t value1, value2;
};

// A stored news message of a person: its text and two values. Free while
// lifetime is 0.
struct he_Message {
  uint8_t lifetime;
  int32_t slot;
  int32_t text;
  int32_t value1, value2;
};

// The first free slot takes the event; null when all are used.
he_ApEvent* he_RegisterApEvent(int slot, int32_t text, int32_t value1, int32_t value2);
// Sums of the first and second values of the person's live events.
int32_t he_SumApEvents1(int slot);
int32_t he_SumApEvents2(int slot);
// Lifetime - 1 for every live event and message; at 0 the slot is free.
void he_AgeApEvents(void);
void he_AgeMessages(void);
// A used slot's record, null for a free one or an index outside the table.
const he_ApEvent* he_GetApEvent(int index);
const he_Message* he_GetMessage(int index);
// Stores a message (lifetime as given, at least 1); null when the table is full.
he_Message* he_StoreMessage(int slot, int32_t text, int32_t value1, int32_t value2, int lifetime);
// Both tables empty (a new game).
void he_ResetEvents(void);

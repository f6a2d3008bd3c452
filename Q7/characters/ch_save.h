// The characters in a savegame: a character's record and the action pool as
// little-endian bytes, field by field, and their restoration. Slots,
// positions and pool indexes are this machine's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ch.h"

enum : int {
  CH_SAVE_RECORD = 319,      // a character's record
  CH_SAVE_RECORD_OLD = 255,  // files below 65607: without the animation
  CH_SAVE_ACTION = 242,      // an action entry
};

// A character's record as read.
struct ch_SavedCharacter {
  int32_t slot;
  char name[32];           // the model name
  int32_t building_id;
  int32_t room_id;         // the room object's id
  uint16_t state;
  char base_name[48];
  char kind[64];
  tp_vec pos;
  tp_vec angles;
  uint8_t hidden;
  int32_t owner_id;        // person or cart object
  char right_hand[64];     // model of the right-hand object, "" none
  char anim[64];           // held animation's stream name, "" none
};

// Writes the record of a character with its owner's id.
void ch_WriteRecord(const ch_t* c, int32_t owner_id, uint8_t out[CH_SAVE_RECORD]);
// Reads a record of `bytes` (CH_SAVE_RECORD or CH_SAVE_RECORD_OLD); every
// text comes out terminated.
void ch_ReadRecord(const uint8_t* in, size_t bytes, ch_SavedCharacter* out);
// The mesh a record names: "<base name>_<kind>" (a misspelt woodcutter's
// base name mended).
void ch_RecordModel(const ch_SavedCharacter& s, char* out, size_t size);

// Makes the character of a record in its slot, in the current universe:
// state, mesh at the saved position and angles, building and room, the
// right-hand object and the held animation. Null when the slot is taken or
// the mesh cannot be made (nothing is left behind then). Hiding a hidden
// one is left to the caller, after it attached what belongs to it.
ch_t* ch_RestoreCharacter(const ch_SavedCharacter& s);

// The whole pool, CH_POOL_SIZE records: an entry is written when it is in
// use and its character is live, has its object and is marked in
// `saved` (CH_MAX_CHARACTERS flags by slot); every other entry is zeros.
void ch_WriteActionPool(uint8_t* out, const uint8_t* saved);
// Receives the log lines of a restoration.
using ch_NoteFn = void (*)(const char* text);
// Maps a saved (building id, room id) to this machine's universe index;
// -1 keeps the saved index.
using ch_UniverseFn = int (*)(int32_t building_id, int32_t room_id);
// Restores the first n records of `in` into the pool (which it clears
// first) and the characters' queues. Entries of a missing character and
// broken links are dropped with a note. The number of entries restored.
int ch_ReadActionPool(const uint8_t* in, int n, ch_NoteFn note, ch_UniverseFn universe);

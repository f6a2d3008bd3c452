// Sample banks and sound channels: banks of short sounds loaded from ".sbf"
// files, entry data loaded with the bank or at first use under a byte budget
// with least-recently-used eviction, and a fixed table of channels on one
// digital output of the sound output layer.
//
// Every time here is in milliseconds of the sound clock: tb_Ticks x 13.
// While the library is not open, calls that return a bank, an entry or a
// channel return a fixed placeholder instead of null, and the others do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sfx.h"

#define SB_NAME_SIZE 50           // characters of a bank or sample name in the file
#define SB_PATH_SIZE 256          // bank path, with its terminator
#define SB_FADE_MS 3000           // length of a fade-in or fade-out
#define SB_DEFAULT_BUDGET 2097100  // budget used when sb_Init is given 0
#define SB_MS_PER_TICK 13          // sound clock: tb_Ticks x 13

// ---- The bank file (.sbf), little-endian, as it lies on disk --------------
// Header of 324 bytes; then the entry table of 64-byte records; then the data.
#define SBF_HEADER_SIZE 324
#define SBF_HEADER_NAME 0     // 50 bytes, NUL-padded
#define SBF_HEADER_COUNT 308  // int32 entry count
#define SBF_ENTRY_SIZE 64
#define SBF_ENTRY_OFFSET 0  // int32 absolute offset of the entry's data
#define SBF_ENTRY_NAME 4    // 50 bytes, NUL-padded
#define SBF_ENTRY_KIND 54   // byte: SB_KIND_SINGLE or SB_KIND_SET
#define SBF_ENTRY_DATA 56   // int32, written as 0
#define SBF_ENTRY_LAST_USE 60  // int32, written as 0
#define SBF_DATA_HEAD_SIZE 12  // head before the data of either kind
#define SBF_VARIATION_SIZE 12  // byte format, 3 unused, int32 size, 4 unused
// Kind 1 head: byte format at 0, int32 image size at 4; the image follows.
// Kind 2 head: int32 variation count at 0, int32 size of what follows at 8;
// then the variation records, then the images back to back.

struct sbf_header {
  char name[SB_NAME_SIZE];
  uint8_t unused1[258];
  uint8_t count[4];
  uint8_t unused2[12];
};
struct sbf_entry {
  uint8_t offset[4];
  char name[SB_NAME_SIZE];
  uint8_t kind;
  uint8_t unused;
  uint8_t data[4];
  uint8_t last_use[4];
};
static_assert(sizeof(sbf_header) == SBF_HEADER_SIZE);
static_assert(offsetof(sbf_header, count) == SBF_HEADER_COUNT);
static_assert(sizeof(sbf_entry) == SBF_ENTRY_SIZE);
static_assert(offsetof(sbf_entry, name) == SBF_ENTRY_NAME);
static_assert(offsetof(sbf_entry, kind) == SBF_ENTRY_KIND);
static_assert(offsetof(sbf_entry, data) == SBF_ENTRY_DATA);
static_assert(offsetof(sbf_entry, last_use) == SBF_ENTRY_LAST_USE);

enum { SB_KIND_SINGLE = 1, SB_KIND_SET = 2 };
enum { SB_FORMAT_WAV = 1, SB_FORMAT_MP3 = 2 };

// ---- In memory ------------------------------------------------------------
// One image of a loaded entry.
struct sb_image {
  uint8_t format;  // SB_FORMAT_WAV or SB_FORMAT_MP3
  int32_t size;
  const uint8_t* image;  // the whole file image, inside the data block
};

// Loaded data of an entry (one allocation). A single sample has one image;
// a set of variations has count of them in file order.
struct sb_data {
  int32_t count;
  int32_t data_size;  // the size from the file; the budget counts data_size + 12
  sb_image* images;
};

// One sound of a bank.
struct sb_entry {
  int32_t offset;                // absolute offset of its data in the bank file
  char name[SB_NAME_SIZE + 1];   // always terminated
  uint8_t kind;                  // SB_KIND_SINGLE, SB_KIND_SET
  sb_data* data;                 // null while not loaded
  uint32_t last_use;             // sound clock of its last start or load
};

// One loaded bank; the entry table follows the record in the same allocation.
struct Samplebank {
  char name[SB_NAME_SIZE + 1];  // from the file header, always terminated here
  char path[SB_PATH_SIZE];      // sound folder + file name
  int32_t count;
  sb_entry* entries;
  Samplebank* next;  // load order
  int32_t refs;
};

// Channel flags.
enum : uint32_t {
  SB_FADING_IN = 0x01,
  SB_FADING_OUT = 0x02,
  SB_FIXED_VARIATION = 0x04,
  SB_STOPPED = 0x08,
  SB_RESERVED = 0x10,  // never taken as a free channel
};

// One channel of the table made by sb_Init.
struct sb_channel {
  sfx_sample handle;    // for the channel's whole life (null when none could be had)
  sb_entry* entry;      // the entry last prepared (kept after playback ends)
  uint32_t last_start;  // the channel with the oldest start is reused first
  int32_t loops;        // 0 endless, n plays n times
  uint32_t fade_start;
  uint32_t flags;
  int32_t repeat_delay;  // ms between two plays, 0 none
  uint32_t wait_start;   // start of the current wait, 0 none
  int32_t variation;     // played when SB_FIXED_VARIATION is set
  int32_t volume;        // 0-127
  int32_t pan;           // 0-127, 63 centre
  int32_t applied_volume;     // the volume last given to the handle
  const sb_image* playing;    // the image last given to the handle
};

// ---- Interface ------------------------------------------------------------
int sb_Init(int budget, int channel_count, int channels, int bits, int rate);
void sb_Exit(void);
int sb_IsOpen(void);
void sb_SetSoundPath(const char* folder);

Samplebank* sb_LoadSampleBank(const char* file, int load_data);
int sb_UnloadSampleBank(Samplebank* bank);
void sb_UnloadAll(void);
Samplebank* sb_FindSampleBank(const char* name);
sb_entry* sb_FindEntry(Samplebank* bank, const char* name);
int sb_HasSample(Samplebank* bank, const char* name);
int sb_LoadEntry(Samplebank* bank, sb_entry* entry);

sb_channel* sb_PrepareSample(Samplebank* bank, const char* name);
sb_channel* sb_PrepareSampleAt(Samplebank* bank, const char* name, int variation);
sb_channel* sb_PlaySample(Samplebank* bank, const char* name, int loops, int pan, int volume,
                          int fade_in, int repeat_delay);
int sb_StartSample(sb_channel* channel, int fade_in, int repeat_delay);
int sb_ResumeSample(sb_channel* channel);
void sb_StopSample(sb_channel* channel, int fade);
void sb_SetVolume(sb_channel* channel, int volume);
void sb_SetPan(sb_channel* channel, int pan);
void sb_SetLoopCount(sb_channel* channel, int count);
void sb_SetMasterVolume(int volume);
sb_channel* sb_LockChannel(sb_channel* channel, int on);
int sb_IsPlaying(sb_channel* channel);
void sb_Update(void);

// Told just before a bank record is freed (its last unload, sb_UnloadAll,
// sb_Exit; target: the bank) and when the channel table ends (sb_Exit;
// target: the table). For forgetting the target, not for calling back in.
enum { SB_FREED_BANK = 1, SB_FREED_CHANNELS = 2 };
typedef void (*sb_Listener)(int what, const void* target);
#define SB_MAX_LISTENERS 4
// 1 when listening (adding twice counts once), 0 for null or a full list.
int sb_AddListener(sb_Listener listener);
void sb_RemoveListener(sb_Listener listener);

// State, for tools and tests.
uint32_t sb_Now(void);          // the sound clock
int64_t sb_BytesUsed(void);
int64_t sb_Budget(void);
int sb_ChannelCount(void);
sb_channel* sb_GetChannel(int index);  // null outside the table
Samplebank* sb_FirstBank(void);

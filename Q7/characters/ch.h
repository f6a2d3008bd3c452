// Characters: the animated 3D figures of persons, carts and animals. A fixed
// table of 768 records; each record owns its engine objects and a queue of
// actions from a shared pool. Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"
#include "ch_rnd.h"

struct ch_t;
struct ch_ActionEntry;
struct d3_AnimSlot;
struct tp_supermap;

enum : int32_t {
  CH_ID_NONE = -1,
  CH_MAX_CHARACTERS = 768,
  CH_MAX_ACTIONS = 64,
  CH_POOL_SIZE = 2000,
  CH_AVOID_PAIRS = 16,
  // The loop count of an animation that plays on until it is cut (an
  // action's "until stopped"); every other count plays at least one pass.
  CH_LOOPS_UNTIL_CUT = -1,
};

// Kind flags.
enum : int32_t {
  CH_KIND_PERSON = 0x01,
  CH_KIND_ANIMAL = 0x02,
  CH_KIND_NOEXACT = 0x04,  // walks end without the exact-position step
  CH_KIND_HORSE = 0x08,
  CH_KIND_FAST = 0x10,
};

// State flags.
enum : uint16_t {
  CH_ST_OFFSET = 0x0001,        // offset pending
  CH_ST_ACTIONANIM = 0x0002,    // an action's animation owns the object
  CH_ST_FROZEN = 0x0004,        // the per-frame update skips the character
  CH_ST_SITTING = 0x0010,
  CH_ST_HIDDEN = 0x0020,
  CH_ST_FADING = 0x0040,
  CH_ST_NOLOWANIM = 0x0080,     // low-detail animation missing
  CH_ST_FORCELOW = 0x0200,      // forced low-detail mesh
  CH_ST_NOISES = 0x1000,        // idle noises allowed
  CH_ST_NOISEPLAYING = 0x2000,
  CH_ST_FADEMARK = 0x4000,      // marked by another character's fade-in
  CH_ST_FIGHTER = 0x8000,       // never moved by the crowding step
};

// Action ids of the declared actions.
enum : uint8_t {
  CH_ACT_MOTION = 0, CH_ACT_TURN = 7, CH_ACT_ANIMATION = 23, CH_ACT_WALK = 45, CH_ACT_PLAYANIM = 46,
  CH_ACT_SITDOWN = 47, CH_ACT_STANDUP = 48, CH_ACT_TAKE = 49, CH_ACT_DROP = 50, CH_ACT_MOVE2UNIVERSE = 51,
  CH_ACT_GATE = 52, CH_ACT_LOOKAT = 53, CH_ACT_HOLDANIM = 54, CH_ACT_VISIBLE = 55, CH_ACT_FADE = 56,
  CH_ACT_WALKRNDDUMMY = 57, CH_ACT_WALKONPATH = 58, CH_ACT_WAIT = 59,
};

// Attached-object slots.
enum : int { CH_SLOT_LEFT = 1, CH_SLOT_RIGHT = 2, CH_SLOT_HEAD = 3 };

using ch_DeleteFn = void (*)(ch_t* c);

struct ch_AvoidPair {
  ch_t* other;
  int32_t result;
};

// A cart pulled by a character (owned by it).
struct ch_CartRecord {
  tp_d3object* object;
  tp_vec last_pos;
  int32_t value;
};

// One character. Lives in memory only: the savegame writes it field by field.
struct ch_t {
  int32_t slot;                    // 0..767, -1 once deleted
  int32_t kind_flags;              // CH_KIND_*
  char name[32];                   // the model name, "katze_KATZE"
  int32_t script_id;               // -1 none
  int32_t building_id;             // CH_ID_NONE in the town
  int32_t room_id;                 // -1 none
  tp_d3object* object;             // owned
  tp_vec reserved;
  tp_vec offset;                   // pending offset while CH_ST_OFFSET
  tp_d3object* right_hand;         // owned
  tp_d3object* left_hand;          // owned
  tp_d3object* head;               // owned
  d3_AnimSlot* current_anim;
  d3_AnimSlot* held_anim;
  tp_objanim* turn_anim;
  d3_AnimSlot* morph_anim;
  tp_animstream* next_anim;
  uint8_t next_loops;              // passes of the next animation, 1..255; 0 until cut
  uint8_t last_event_loop;
  tp_universe* universe;
  uint16_t state;                  // CH_ST_*
  uint8_t avoid_cooldown;
  ch_AvoidPair avoid[CH_AVOID_PAIRS];
  int32_t walk_blocked;
  ch_CartRecord* cart;             // owned
  ch_ActionEntry* queue;           // head action, null when idle
  char kind[64];                   // text after the last '_' of the name
  char base_name[64];              // text before it
  float speed_factor;
  float speed_ramp;                // walk speed ramp 0..1
  ch_DeleteFn on_delete;
  tp_d3object* lowpoly;            // owned
  char lowpoly_kind[10];
  uint8_t texture_set;
  uint8_t walk_class;              // 0..5
};

// ---- the table --------------------------------------------------------------
extern ch_t* ch_Table[CH_MAX_CHARACTERS];
// The location the player looks at: building and room id, -1 -1 in the town.
extern int32_t ch_ViewedBuilding;
extern int32_t ch_ViewedRoom;
void ch_SetViewedLocation(int32_t building_id, int32_t room_id);

// Start-up after the engine: the action pool, the tables, the 18 actions.
// 0 when the pool cannot be allocated.
int ch_Open(void);
void ch_Close(void);
void ch_ResetGameState(void);

// Called by ch_Delete (and so by ch_DeleteAll) for every character it
// removes, before the record is freed: holders of character references drop
// theirs. Null none.
extern ch_DeleteFn ch_DeleteHook;

ch_t* ch_Create(void);
ch_t* ch_CreateAt(int slot);
int ch_CreateMesh(ch_t* c, const char* model, const tp_vec* pos);
ch_t* ch_CreateWithMesh(const char* model, const tp_vec* pos);
int ch_Delete(ch_t* c);
void ch_DeleteAll(void);
ch_t* ch_FindByName(const char* name);
ch_t* ch_FindByObject(const tp_d3object* o);
void ch_SetVisible(ch_t* c, int visible);
void ch_SetPos(ch_t* c, const tp_vec* pos);
void ch_SetToObject(ch_t* c, tp_d3object* o);
int ch_SetOnFloor(ch_t* c, int force);
tp_supermap* ch_GetSuperMap(ch_t* c);
tp_supermap* ch_GetUniverseSuperMap(tp_universe* u);
int ch_CountCharacters(int universe_index, int include_hidden);
int ch_CountCharactersInRange(int universe_index, int include_hidden, const tp_vec* point, float tolerance);
void ch_ShowOffsets(void);
void ch_CommitOffsets(void);
void ch_DoNothing(...);
// The universe's index in the engine's table, -1 for null.
int ch_UniverseIndex(const tp_universe* u);
// A walk into a locked universe is refused. The engine's universe record has
// no such flag, so the characters keep it per universe index.
void ch_SetUniverseLocked(int universe_index, int locked);
int ch_IsUniverseLocked(const tp_universe* u);
// The graphics option behind the town characters' shadow flag.
void ch_SetShadows(int flag);

// Handles for the game model's records: slot + 1, 0 none.
uint32_t ch_Handle(const ch_t* c);
ch_t* ch_FromHandle(uint32_t handle);

// ---- actions ----------------------------------------------------------------
using ch_ActionFn = void (*)(ch_ActionEntry* a);

int ch_DeclareAction(int id, ch_ActionFn handler, uint8_t flag, const char* default_anim, int params);
ch_ActionEntry* ch_GetFreeQueueEntry(void);
ch_ActionEntry* ch_AppendAction(ch_t* c);
ch_ActionEntry* ch_AddAction(ch_t* c, int id, ...);
ch_ActionEntry* ch_AddActionEvent(ch_t* c, ch_ActionFn event, uint8_t trigger_frame, int id, ...);
ch_ActionEntry* ch_InsertAction(ch_t* c, ch_ActionEntry* before, int id, ...);
int ch_RemoveAction(ch_ActionEntry* a);
int ch_ClearQueue(ch_t* c);
int ch_StopActions(ch_t* c);
void ch_ClearUniverseQueue(tp_universe* u);
int ch_CountQueueEntries(void);
int ch_Update(void);
int ch_PlayAnimation(ch_t* c, const char* anim, int loops);
ch_ActionEntry* ch_PlayAnimationSpeed(ch_t* c, const char* anim, int loops, float speed);
ch_ActionEntry* ch_SitDown(ch_t* c, const char* anim);
int ch_StandUp(ch_t* c, const char* anim);
int ch_TakeObject(ch_t* c, const char* anim, tp_d3object* model, int frame);
int ch_TakeObjectLeft(ch_t* c, const char* anim, tp_d3object* model, int frame);
int ch_DropObject(ch_t* c, const char* anim, const char* object_name, int frame);
int ch_DropObjectLeft(ch_t* c, const char* anim, const char* object_name, int frame);

// ---- walking, gates, universe changes ------------------------------------------
ch_ActionEntry* ch_WalkToObject(ch_t* c, tp_d3object* o);
void ch_WalkToObjectRotate(ch_t* c, tp_d3object* o);
ch_ActionEntry* ch_UseGate(ch_t* c, const char* entrance, const char* gate, int universe_index, int32_t building_id,
                           int32_t room_id);
int ch_MoveCharacter2Universe(ch_t* c, tp_universe* u);
bool ch_FindWalkableCell(tp_supermap* grid, const tp_vec* char_pos, const tp_vec* target_pos, int cell_x, int cell_y,
                         int* out_x, int* out_y, int rings, int flags);
tp_d3object* ch_GetRndDummy(void);
int ch_GetRndPosNear(const tp_vec* pos, tp_vec* out);

// ---- animations, carts, attached objects ---------------------------------------
d3_AnimSlot* ch_AttachAni(ch_t* c, const char* anim, int flags);
d3_AnimSlot* ch_AttachMotion(ch_t* c, int id);
tp_animstream* ch_SetNextAnim(ch_t* c, const char* anim, int loops);
int ch_AniFinished(ch_t* c);
void ch_CheckAniMorph(ch_t* c);
void ch_MorphToNextAni(ch_t* c);
void ch_DropMorph(ch_t* c);
int ch_LoadAnimations(ch_t* c, int count, ...);
int ch_LoadAnimationList(ch_t* c, int count, const char* const* names);
void ch_PauseAni(ch_t* c, int pause);
void ch_RestoreAni(ch_t* c, const char* anim);
void ch_ReleaseSitAni(ch_t* c);
void ch_SetAttachedObject(ch_t* c, int slot, const char* model);
ch_CartRecord* ch_AttachTransport(ch_t* c, tp_d3object* cart);
void ch_DetachTransport(ch_t* c);
void ch_UpdateTransport(ch_t* c, int force);
void ch_Updatelowpoly(ch_t* c);
void ch_SetDetail(int level);

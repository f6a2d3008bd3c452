// What the characters' units share among themselves: the action entry, the
// pool, the action table, the frame clock and the walk's shared state.
#pragma once
#include <cstdint>

#include "ch.h"
#include "ch_walk.h"

// Walk flags.
enum : int32_t {
  CH_WF_SENDWAYPOINTS = 0x02,  // each new waypoint goes to the other machines
  CH_WF_FOLLOW = 0x08,         // follow a character
  CH_WF_EXACT = 0x10,          // end on the exact position
  CH_WF_RESTART = 0x20,
  CH_WF_FINISHTURN = 0x40,
  CH_WF_ENDMORPH = 0x80,       // standing on the exact position, waiting for the end morph
};

enum : int { CH_RECEIVED_WAYPOINTS = 256 };  // buffer of action 58

// One queued action. In memory only: the savegame writes it field by field.
struct ch_ActionEntry {
  ch_ActionFn handler;          // null: the entry is free
  ch_ActionFn event;            // animation event, null none
  uint8_t trigger_frame;
  uint8_t id;
  int32_t ticks;                // frames run; 0 on the first call
  uint8_t status;
  ch_t* owner;
  tp_vec saved_angles;          // turn target (7)
  ch_ActionEntry* prev;
  ch_ActionEntry* next;
  int32_t data[8];
  float fade_start;             // start time of a fade (56)
  char label[16];               // who queued a walk
  char script_name[96];         // script of a script event

  // walks (45, 58)
  int32_t waypoint_count;
  uint8_t* waypoints;           // owned: cell x, y per waypoint
  int32_t position;             // waypoint being walked to
  uint8_t last_step_frame;
  int32_t walk_started;
  float wp_angle;               // yaw still to turn toward the next waypoint
  float wp_distance;            // distance to the next waypoint when chosen
  ch_t* follow;
  char follow_name[16];
  tp_vec next_wp;
  tp_vec target_pos;
  tp_vec exact_pos;
  int32_t wait_until;           // -1 none
  int32_t approach_count;
  ch_ActionFn on_fail;          // no path
  int32_t walk_flags;           // CH_WF_*

  // other actions
  char anim_name[64];           // 23, 46..50, 54; entrance dummy of 51, 52
  char object_name[64];         // 49, 50; gate of 52; sample of a sound event
  int32_t move_target[3];       // universe index, building id, room id (52)
  float speed;                  // 46: 1.0 default, 0 leaves it
  uint8_t explicit_pos_flag;    // 51
  tp_vec explicit_pos;
  int32_t script_location;
  int32_t script_arg;
  int32_t sit_flags;            // bit 0: at once
  uint8_t stop;                 // stop requested
};

struct ch_ActionDecl {
  ch_ActionFn handler;          // null: not declared
  uint8_t flag;
  char default_anim[67];
  int32_t params;
};

extern ch_ActionDecl ch_ActionTable[CH_MAX_ACTIONS];

// The declared actions, in their order of declaration.
struct ch_ActionSpec {
  uint8_t id;
  ch_ActionFn handler;
  const char* default_anim;
  int32_t params;
};
enum : int { CH_DECLARED_ACTIONS = 18 };
extern const ch_ActionSpec ch_DeclaredActions[CH_DECLARED_ACTIONS];
extern ch_ActionEntry* ch_ActionQueue;  // CH_POOL_SIZE entries

// The coarse grid of re-planning.
struct ch_GridInfo {
  tp_vec origin;
  float cell;
};
extern ch_GridInfo* ch_GridScratch;

// The frame clock: the time base's tick at this frame and at the previous one.
extern uint32_t ch_FrameTime;
extern uint32_t ch_PrevFrameTime;
// Footsteps played in this frame (at most 3).
extern int ch_StepSounds;
// Footsteps: the sample played outside floors (a name of up to 95
// characters, set by scripts); the bank is ch_walk.h's ch_StepBank.
enum : int { CH_STEP_SAMPLE_SIZE = 96 };
extern char ch_StepSample[CH_STEP_SAMPLE_SIZE];
// The low-detail mode (2 - character detail level).
extern int ch_LowpolyMode;
// The option-controlled object flag of town characters (shadows).
extern int ch_ShadowFlag;

// ---- handlers -------------------------------------------------------------
void ch_PlayingMotion(ch_ActionEntry* a);
void ch_Turning(ch_ActionEntry* a);
void ch_PlayingAnimation(ch_ActionEntry* a);
void ch_SittingDown(ch_ActionEntry* a);
void ch_StandingUp(ch_ActionEntry* a);
void ch_TakingObject(ch_ActionEntry* a);
void ch_DroppingObject(ch_ActionEntry* a);
void ch_LookingAtObject(ch_ActionEntry* a);
void ch_HoldingAnimation(ch_ActionEntry* a);
void ch_SettingVisible(ch_ActionEntry* a);
void ch_Fading(ch_ActionEntry* a);
void ch_Waiting(ch_ActionEntry* a);
// of the walk unit
void ch_Walking(ch_ActionEntry* a);
void ch_WalkOnPath(ch_ActionEntry* a);
void ch_Walk2RndDummy(ch_ActionEntry* a);
void ch_Move2Universe(ch_ActionEntry* a);
void UsingGate(ch_ActionEntry* a);

// ---- shared helpers ---------------------------------------------------------
void ch_DeclareActions(void);
// Forgets the universe the update saw last (a new game).
void ch_ResetUpdateState(void);
// Names the code that queued an action; cut to the field's 15 characters.
void ch_SetLabel(ch_ActionEntry* a, const char* label);
// Frees the waypoint buffer of an entry.
void ch_FreeWaypoints(ch_ActionEntry* a);
// The object's universe index; the engine universe selected and restored.
int ch_SelectUniverseOf(const ch_t* c);  // returns the previously current index
void ch_RestoreUniverse(int previous);
// The main mesh instance of an object, null without draw data.
tp_meshinstance* ch_Mesh(tp_d3object* o);
// Sets the option-controlled object flag by the universe (town only).
void ch_ApplyUniverseFlags(ch_t* c);
// Another visible character of the same universe and building that is not
// walking stands within `range` on every axis.
ch_t* ch_FindNearCharacters(ch_t* c, float range);

// of the walk unit
void ch_SaveGridClasses(tp_supermap* grid, int universe_index);
void ch_RestoreGridClasses(void);
void ch_MarkGridArea(int cell_x, int cell_y, int universe_index, int klass, int radius);
// Stores waypoints received for a character's action 58 (command type 79):
// only a position and count inside the 256-entry buffer. 1 stored, 0 not.
int ch_SetReceivedWaypoints(ch_t* c, int count, int position, const uint8_t cells[4]);

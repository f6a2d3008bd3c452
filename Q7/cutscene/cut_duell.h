// The duel (cutscene type 4): two persons with pistols, an early shot for a
// cheater, then up to three rounds of mocking, guarding and shooting. Every
// draw is synchronised and made by the main function's steps, so that every
// machine sees the same shots. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

struct ch_ActionEntry;

enum : int {
  CUT_DUELL_TYPE = 4,
  CUT_DUELL_VARIANT = 124,  // byte of the cutscene record: scene variant 0..5
  CUT_DUELL_CHOICE = 148,   // byte of the decision record
  CUT_DUELL_FAIR = 0,       // round 0
  CUT_DUELL_CHEAT = 1,
  CUT_DUELL_MOCK = 2,       // later rounds
  CUT_DUELL_GUARD = 3,
  CUT_DUELL_SHOOT = 4,
};

// A shot drawn when it is queued and played out by its event (or by the
// main function when the event did not come).
struct cut_DuellShotDraw {
  uint8_t pending;   // queued, not yet played out
  uint8_t hit;
  int32_t damage;    // duel damage points, 0 on a miss
  int32_t health;    // health the target loses (maximum health x 0.01 x damage)
};

// The running duel. The copies take every hit alike on every machine;
// falls and the loser are read from them, never from the live records.
struct cut_Duel {
  Spieler copy[2];          // A and B as the duel sees them
  int32_t damage[2];        // duel damage taken, summed over hits
  uint8_t cheated[2];
  uint8_t fallen;
  uint8_t mocked[2];        // this round
  uint8_t guarded[2];
  uint8_t shuffle[10];      // text variants
  int shuffle_next;
  int second;               // the seconds' voice, local
  int32_t pool_angle[2];    // blood pool angles drawn with the falls
  cut_DuellShotDraw shot[2];  // by shooter
};
const cut_Duel* cut_DuellState(void);

// What the duel shows. The defaults play it on the scene with the toolbox;
// a tool or a test may put its own in (an empty entry is skipped).
struct cut_DuellStage {
  void (*open)(int variant, int phase);  // scene, light, music, banks, script
  int (*enter)(int side, Spieler* copy);  // character at its entry with the pistol; 0 none
  void (*place)(int side, const char* dummy, const char* face);  // face null: the opponent
  void (*text)(intptr_t text, int argc, const int32_t* args);    // into the announcement
  void (*clear)(void);                    // the announcement's text
  void (*voice)(int speaker, const char* label, int variant);
  void (*wait)(int ticks);                // decision clock ticks
  void (*gesture)(int side, const char* anim);
  int (*busy)(int side);                  // 1 while its character has actions
  int (*shoot)(int side);                 // queues the shot action; 1 queued
  void (*settle)(int side);               // frames until its actions are done
  void (*sound)(const char* sample);
  void (*blood)(int side);
  void (*fall)(int side);                 // stops it, queues the fall and the pool
  void (*close)(void);                    // fade, characters, script, scene, banks, music
};
extern cut_DuellStage cut_DuellStg;
extern const cut_DuellStage cut_DuellSceneStage;

int cut_StartDuell(uint8_t* rec);
void cut_MainDuell(uint8_t* rec);
void cut_HumanDuell(uint8_t* info, void* ctx);
void cut_AIDuell(uint8_t* info, void* ctx);
void cut_DuellPanelBetrug(uint8_t* info);
void cut_DuellPanelRunde(uint8_t* info, void* ctx);
// side 'A' or 'B': the actor's side; the persons are the duel's copies.
void cut_DuellAct(Spieler* actor, Spieler* opponent, char side);
void cut_DuellShot(ch_ActionEntry* a);
// person: one of the duel's copies; 1 when it fell (ratio below 0.2).
int cut_DuellFallDown(Spieler* person);
void cut_DuellBloodPool(ch_ActionEntry* a);
void cut_DuellResult(uint8_t* rec);
void cut_ShuffleTexts(int n);
int cut_NextShuffled(int range);
// A decision record's choice, the round's preset when it lies outside the
// round's set (0 or 1 in round 0, else 2 to 4).
int cut_DuellChoice(const uint8_t* info, int round0);

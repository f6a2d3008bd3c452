// Start of a new game: the town's residents, the computer dynasties for the
// free player places, workshops and residences for the dynasty heads, the
// town's farms and businesses, the first office holders with their families,
// the buildings for sale, the standing activities and the favours.
// Everything goes through requests, so a network host's set-up reaches
// every machine. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gm_types.h"

#define INIT_MAX_HEADS 8        // dynasty heads that get workshops and residences
#define INIT_MAX_MASTERS 16     // computer masters kept for residences
#define INIT_BUSINESS_KINDS 29  // building prototype kinds 0..28
#define INIT_OFFICE_PLACES 30   // the first office holders

// Business value of a building prototype kind.
enum : uint8_t {
  INIT_BV_TOWN = 0,      // the town owns it when nobody does
  INIT_BV_BUSINESS = 1,  // up to two go to new computer masters
  INIT_BV_FARM = 2,      // farms and the robbers' camp, set up by the town
  INIT_BV_NONE = 3,      // left alone
};
extern const uint8_t init_BusinessTable[INIT_BUSINESS_KINDS];

// The dynasty heads' profession list and the office holders' professions.
extern const int32_t init_HeadProfessions[8];
extern const int32_t init_OfficeProfessions[16];

// Person fields this unit writes beyond the plain ones (byte offsets of the
// person record): the marker of the two kind-12 persons (0 and 1), the small
// value of young people (1..9) and the office holders' attribute byte.
#define INIT_K12_MARKER offsetof(Spieler, sonderamt)
#define INIT_SMALL_VALUE offsetof(Spieler, v452)
#define INIT_ATTRIBUTE offsetof(Spieler, froemmigkeit)
// Building fields the farms' value goes to (value, twice the value).
#define INIT_FARM_VALUES offsetof(GebaeudeINST, v157)
// Fields of an activity's creation record beyond the model's own: the target
// id, the value and the start state (the creation parameters).
#define INIT_HI_TARGET 88
#define INIT_HI_VALUE 92
#define INIT_HI_STATE 96

// An activity's creation request: its type, owner (person id), target id,
// value, start state and flag byte, starting at the time; the request index.
int init_RequestHandlung(int type, int32_t owner, int32_t target, int32_t value, int32_t state, int flags,
                         const GameTime& start);

// The whole population step for the home town; 1.
int init_StartDynastien(int town);
// Its steps.
int init_CreateStadtBewohner(int town);
// count new computer heads with professions taken from list (n entries,
// taken entries become 0).
int init_CreateComputerDynastien(int count, int n, int32_t* list);
void init_VerteileGebaeude(void);
void init_CreateAmtstraeger(void);
// Professions of count places into result, from the offices' kinds.
void init_VerteileAemterStufen(int count, int32_t* result, const int32_t* offices);
void init_BesetzeBetrieb(GebaeudeINST* b);
void init_Betrieb(GebaeudeINST* b);

// Services the step uses; an empty entry is skipped.
struct init_StartHooks {
  void (*progress)(int percent);          // the loading screen's bar
  void (*dev_test_workshop)(Spieler* p);  // developer mode's test workshop
  uint32_t (*seed_clock)(void);           // the seed of a game alone; empty: the millisecond clock
};
extern init_StartHooks init_StartHk;

// Developer mode's test workshop, given to the first human player at the
// population step while the combat test keys are on (the DirectDraw build
// has none): the first building of prototype 11 with three workers, a few
// goods and a stocked storage. Null when there is none.
extern GebaeudeINST* init_TestWorkshop;
void init_DevTestWorkshop(Spieler* p);

// A text dump of the persons (slot, kind, id, sex, age, profession, standing,
// cash, spouse, residence and workplace ids) and of the buildings (id,
// prototype, owner and possessor ids), one line each.
std::string init_PopulationText(void);

// Closes the open request group and runs command passes until it is done
// (or the game is gone).
void init_EndRequestGroup(void);
// The person an executed request made; null while pending, after a failure
// or for a request that makes none.
Spieler* init_RequestedPerson(int request);

// Fills the game's hooks of this unit.
void init_InstallStart(void);

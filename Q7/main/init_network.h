// The network game's start: the game data sent by the hosting machine and
// received everywhere, each machine's player, the town populated by the host
// and prepared on every machine in step. Main thread only.
#pragma once
#include <cstdint>

struct Spieler;

enum : int {
  INIT_NET_READY = 0,
  INIT_NET_SEND_FAILED = 1,
  INIT_NET_RECV_FAILED = 2,
  INIT_NET_NAME = 15,          // characters kept of a name in the settings
  INIT_NET_MONEY = 2000,       // start money in the home town's currency
  INIT_NET_MO_MONEY = 10000,   // with MO_MONEY on the command line
};

// The network flag word's roles, set by the host library.
enum : int32_t {
  INIT_NET_UPLOADS = 0x01,  // this machine sends the game data and populates the town
  INIT_NET_JOINS = 0x02,
  INIT_NET_START = 0x04,    // every machine has the game data
  INIT_NET_MASTER = 0x08,
};

// A new network game; path is the host's prepared city save, empty on a
// joining machine (the host then takes the default one). 0 ready, 1 sending
// failed, 2 receiving failed; a lost link or a quit during a wait gives 2
// (1 while sending).
int init_NetworkGame(char* path);
// A saved network game by its name: 0 ready, 1 sending failed (a lost link
// or a quit during a wait too).
int init_ResumeNetworkGame(const char* name);
// The text, centred, in the loading form's second window; the screen redrawn.
void init_ShowNetworkStatus(const char* text);
// The character creation with the record's first name and the family name
// of the buffer; the choices go into the record. 1.
int init_NetworkCharacter(Spieler* record, char* family);

// ---- the rules -----------------------------------------------------------------------
// The host's file: path, or the default city's save when it is empty.
void init_NetworkGameFile(const char* path, char* out, int size);
// A name cut to INIT_NET_NAME characters.
void init_CutNetworkName(const char* name, char* out /* INIT_NET_NAME + 1 */);
// The start money in the home town's currency.
int init_NetworkStartMoney(int mo_money);

// What the start calls for the character; the default runs
// init_NetworkCharacter. Tests replace it.
struct init_NetworkHooksT {
  int (*character)(Spieler* record, char* family);
};
extern init_NetworkHooksT init_NetworkHooks;
void init_ResetNetworkHooks(void);

// The network game's set-up: hosting a new or a saved game, joining one
// announced on the local network or typed in by address, and the start
// block that the host library gets. Main thread only.
#pragma once
#include <cstdint>

#include "main_startblock.h"
#include "nt.h"

struct ls_Header;

enum : int {
  MAIN_HOST_MAX = 260,       // [Network] Host, 259 characters
  MAIN_ANNOUNCE_MAX = 8,     // games a search lists
  MAIN_ANNOUNCE_MS = 3000,   // how long a search listens
  MAIN_SEARCH_TICKS = 125,   // time-base ticks between searches
  MAIN_MISSION_UNSET = 254,  // the mission choice until the host sends it
};

// The block for the host library, zero at start. Fields a mode does not
// write keep what they held.
extern main_StartBlockT main_StartBlock;
// The address the game connects to.
extern char main_HostAddress[MAIN_HOST_MAX];
// The prepared city save the host sends ("gamedata/cities/<city>.net"), or
// the name of the network save to resume.
extern char main_NetworkGamePath[MAIN_HOST_MAX];

// ---- the menus ------------------------------------------------------------------------
// Each returns 1 when it set a game up, else 0; Escape or a right click
// leaves with 0.
int main_NetworkMenu(void);
int main_ChooseNetworkLoad(void);
int main_HostNewNetworkGame(void);
int main_HostSavedNetworkGame(void);
// resumed: list resumed games, else new ones.
int main_SearchNetworkGames(int resumed);
int main_ChooseHostIP(void);

// ---- the start block ------------------------------------------------------------------
// A new game: kind, mode 1, size, the city, the players expected and the port.
void main_SetNewGameBlock(const char* city, int players, int port);
// A resumed game: as a new game's, with mode 4, the header's town and
// players, the save's name and the header's 8 player ids.
void main_SetResumedBlock(const ls_Header* header, const char* save, int port);

// ---- the search -----------------------------------------------------------------------
// One datagram received by the search: sender (dotted address), bytes and
// their count; entries holds count entries with room for maximum. Adds the
// announcement of a new or resumed game from a sender not listed yet and
// returns the new count. Refused: anything but kind 1, mode 1 or 4, size
// 106 in 106 bytes at least; a city name (and, resumed, a save name) not
// terminated within its 32 bytes or unfit for a file name.
int main_FilterAnnouncement(const char* sender, const unsigned char* data, int length, nt_SessionEntry* entries,
                            int count, int maximum);
// 1 when this machine has the resumed game's save ("Gamedata\network\<save>.SAV")
// and the first n player ids of its header (n its player count, 1 to 8)
// are the block's, in order.
int main_HaveResumedSave(const main_StartBlockT* block);
// The block's first n player ids are the header's (n its player count, 1 to 8).
int main_SamePlayers(const main_StartBlockT* block, const ls_Header* header);
// The search lists the entry: its kind is the one searched for and, for a
// resumed game, main_HaveResumedSave holds.
int main_ListsGame(const nt_SessionEntry* entry, int resumed);
// The block of an entry: the bytes the entry holds, the rest zero.
main_StartBlockT main_EntryBlock(const nt_SessionEntry* entry);

// What the search calls to listen; the default is the real search on the
// announcement port. Tests replace it.
struct main_NetworkHooksT {
  int (*collect)(int port, int time_ms, nt_SessionEntry* entries, int maximum, nt_AnnounceFilter filter);
};
extern main_NetworkHooksT main_NetworkHooks;
void main_ResetNetworkHooks(void);

// The network game's start block: what a hosting game hands to the host
// library's Init and what the host announces by UDP broadcast. A wire
// record, little-endian, packed, 106 bytes. This header holds only the
// record and its constants, so that the host library and its tools can
// build and read a block without the game.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

enum : uint16_t {
  MAIN_BLOCK_KIND = 1,
  MAIN_BLOCK_NEW = 1,      // a new game from a prepared city save
  MAIN_BLOCK_RESUMED = 4,  // a resumed network save
  MAIN_BLOCK_SIZE = 106,
  MAIN_BLOCK_NEW_COPY = 42,  // the bytes a new game's announcement carries
  MAIN_ANNOUNCE_PORT = 12345,
};
enum : int { MAIN_BLOCK_NAME = 32, MAIN_BLOCK_PLAYERS = 8 };

#pragma pack(push, 1)
struct main_StartBlockT {
  uint16_t kind;                         // MAIN_BLOCK_KIND
  uint16_t mode;                         // MAIN_BLOCK_NEW or MAIN_BLOCK_RESUMED
  uint16_t size;                         // MAIN_BLOCK_SIZE
  char city[MAIN_BLOCK_NAME];            // zero-terminated: the city, or the save's town
  uint8_t players;                       // players expected, 2..8
  uint8_t connected;                     // players connected: the host library's
  uint16_t port;                         // the game port
  char save[MAIN_BLOCK_NAME];            // resumed: the save's name, zero-terminated
  int32_t ids[MAIN_BLOCK_PLAYERS];       // resumed: the human players' person ids, -1 unused
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "the block's words lie in memory order");
static_assert(sizeof(main_StartBlockT) == MAIN_BLOCK_SIZE);
static_assert(offsetof(main_StartBlockT, city) == 6);
static_assert(offsetof(main_StartBlockT, players) == 38);
static_assert(offsetof(main_StartBlockT, connected) == 39);
static_assert(offsetof(main_StartBlockT, port) == 40);
static_assert(offsetof(main_StartBlockT, save) == 42);
static_assert(offsetof(main_StartBlockT, ids) == 74);

// The test of LAN announcements and the list of games it fills, on
// arbitrary datagrams. The input is a run of datagrams, each a sender byte
// (one of 13 senders, the last with an address too long to list), a length
// byte and that many bytes; each datagram lies in a buffer of exactly its
// size, so any read past it shows. Every entry listed must be a whole, safe
// block from a sender listed once.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "main_network.h"
#include "main_settings.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckEntry(const nt_SessionEntry& e) {
  Check(std::memchr(e.Address, 0, sizeof e.Address) != nullptr && e.Address[0] != 0);
  Check(e.Kind == NT_SESSION_NEW || e.Kind == NT_SESSION_RESUMED);
  const size_t kept = e.Kind == NT_SESSION_NEW ? MAIN_BLOCK_NEW_COPY : MAIN_BLOCK_SIZE;
  for (size_t i = kept; i < sizeof e.StartBlock; ++i) Check(e.StartBlock[i] == 0);
  const main_StartBlockT b = main_EntryBlock(&e);
  Check(b.kind == MAIN_BLOCK_KIND && b.size == MAIN_BLOCK_SIZE);
  Check(b.mode == (e.Kind == NT_SESSION_NEW ? MAIN_BLOCK_NEW : MAIN_BLOCK_RESUMED));
  const char* city = reinterpret_cast<const char*>(e.StartBlock + 6);
  Check(std::memchr(city, 0, MAIN_BLOCK_NAME) != nullptr && menu_CityNameIsSafe(city));
  if (e.Kind == NT_SESSION_RESUMED) {
    const char* save = reinterpret_cast<const char*>(e.StartBlock + 42);
    Check(std::memchr(save, 0, MAIN_BLOCK_NAME) != nullptr && menu_CityNameIsSafe(save));
  }
  // The search for new games lists exactly the new ones.
  Check(main_ListsGame(&e, 0) == (e.Kind == NT_SESSION_NEW ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<nt_SessionEntry[]> list(new nt_SessionEntry[MAIN_ANNOUNCE_MAX]);
  int count = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    const unsigned who = data[at] % 13u;
    const size_t length = data[at + 1];
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    std::unique_ptr<unsigned char[]> datagram(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(datagram.get(), data + at, n);
    at += n;
    const std::string sender = who == 12 ? "100.100.100.1000" : "10.0.0." + std::to_string(who);
    const int before = count;
    count = main_FilterAnnouncement(sender.c_str(), datagram.get(), static_cast<int>(n), list.get(), count,
                                    MAIN_ANNOUNCE_MAX);
    Check(count == before || count == before + 1);
    Check(count <= MAIN_ANNOUNCE_MAX);
    if (count == before) continue;
    Check(std::strcmp(list[count - 1].Address, sender.c_str()) == 0);
    CheckEntry(list[count - 1]);
    for (int i = 0; i + 1 < count; ++i) Check(std::strcmp(list[i].Address, sender.c_str()) != 0);
  }
  return 0;
}

// The whole game model of a test machine as bytes, and the hand-over of a
// child machine's copy through a pipe, for tests that run two machines.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm_fixture.h"
#include "cm_relay.h"
#include "gm.h"
#include "ls_intern.h"
#include "pl_time.h"
#include "tb.h"

namespace cm_snapshot {

// Every record table of the model, in one named piece each.
struct Table {
  const char* name;
  const void* data;
  size_t size;
};
inline std::vector<Table> Tables() {
  return {
      {"objects", lpObjekteINST, sizeof(ObjekteINST) * GM_MAX_OBJEKTE},
      {"buildings", lpGebaeudeINST, sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE},
      {"persons", gm_Spieler, sizeof gm_Spieler},
      {"dynasties", gm_Dynastien, sizeof gm_Dynastien},
      {"towns", gm_Staedte, sizeof gm_Staedte},
      {"markets", gm_Maerkte, sizeof gm_Maerkte},
      {"favour", gm_Gunst, sizeof gm_Gunst},
      {"favour 2", gm_Gunst2, sizeof gm_Gunst2},
      {"offices", amt_Aemter, sizeof amt_Aemter},
      {"id counter", &gm_IdCounter, sizeof gm_IdCounter},
      {"object count", &gm_ObjectCount, sizeof gm_ObjectCount},
  };
}
// The record tables, then the town simulation as its savegame section
// carries it (field by field: no padding).
inline std::vector<uint8_t> Snapshot() {
  std::vector<uint8_t> all;
  for (const Table& t : Tables()) {
    const uint8_t* p = static_cast<const uint8_t*>(t.data);
    all.insert(all.end(), p, p + t.size);
  }
  uint8_t town[LS_STADTSIM_BYTES];
  ls_PackStadtSim(town);
  all.insert(all.end(), town, town + sizeof town);
  return all;
}
// The snapshot of one of two machines, with the farms' plant maps: the
// handles of its own characters and 3D objects, which no command writes,
// read 0, and the person it plays itself (kind 6) reads as the remote human
// (7) the others see.
inline std::vector<uint8_t> MachineSnapshot() {
  std::vector<uint8_t> all = Snapshot();
  auto clear = [&](size_t table_at, size_t stride, size_t count, size_t field) {
    for (size_t i = 0; i < count; ++i) std::memset(all.data() + table_at + i * stride + field, 0, sizeof(gm_handle));
  };
  const size_t objects = 0, buildings = sizeof(ObjekteINST) * GM_MAX_OBJEKTE;
  const size_t persons = buildings + sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE;
  clear(objects, sizeof(ObjekteINST), GM_MAX_OBJEKTE, offsetof(ObjekteINST, character));
  clear(buildings, sizeof(GebaeudeINST), GM_MAX_GEBAEUDE, offsetof(GebaeudeINST, d3obj));
  clear(persons, sizeof(Spieler), sizeof gm_Spieler / sizeof(Spieler), offsetof(Spieler, character));
  for (size_t i = 0; i < sizeof gm_Spieler / sizeof(Spieler); ++i) {
    uint8_t& mode = all[persons + i * sizeof(Spieler) + offsetof(Spieler, playermode)];
    if (mode == 6) mode = 7;
  }
  // The farms' plant maps follow, in building order, their models cleared.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const PlantMap* map = gm_GetPlantMap(&lpGebaeudeINST[i]);
    if (!map) continue;
    for (int e = 0; e < GM_PLANTMAP_ENTRIES; ++e) {
      PlantMap m = map[e];
      m.d3obj = 0;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
      all.insert(all.end(), p, p + sizeof m);
    }
  }
  return all;
}
// Where two snapshots differ first ("" when equal).
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes differ";
  size_t at = 0;
  for (const Table& t : Tables()) {
    for (size_t i = 0; i < t.size; ++i)
      if (a[at + i] != b[at + i]) return std::string(t.name) + " byte " + std::to_string(i);
    at += t.size;
  }
  for (size_t i = 0; i < LS_STADTSIM_BYTES; ++i)
    if (a[at + i] != b[at + i]) return "town simulation byte " + std::to_string(i);
  at += LS_STADTSIM_BYTES;
  for (size_t i = at; i < a.size(); ++i)
    if (a[i] != b[i]) return "plant maps byte " + std::to_string(i - at);
  return "";
}

// Forks the other machine, joined to this one by a pipe for its report;
// the relay holds every message until told. The random generators of the
// two are seeded apart, as on two real machines. 1 in the child, 0 here,
// -1 when it cannot fork.
inline int ForkMachine(CmRelay& relay, int fds[2]) {
  if (pipe(fds) != 0) return -1;
  relay.SetHold(true);
  const int pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    relay.CloseListener();
    gm_srnd(4711);
    return 1;
  }
  close(fds[1]);
  relay.Start();
  gm_srnd(17);
  return 0;
}

// The child machine: writes whether it finished and its snapshot, then ends.
[[noreturn]] inline void SendAndExit(int fd, bool ok, const std::vector<uint8_t>& mine) {
  const uint8_t result = ok ? 1 : 0;
  ssize_t w = write(fd, &result, 1);
  for (size_t at = 0; ok && at < mine.size() && w > 0; at += static_cast<size_t>(w))
    w = write(fd, mine.data() + at, mine.size() - at);
  close(fd);
  tb_Close();
  _exit(0);
}

// This machine: reads the child's report, passing meanwhile so that the
// relay flushes. Empty when the child did not finish.
inline std::vector<uint8_t> Receive(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::vector<uint8_t> other;
  const uint32_t start = pl_TimeMs();
  for (;;) {
    uint8_t buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) other.insert(other.end(), buf, buf + n);
    if (pl_TimeMs() - start > 15000) break;
    if (n < 0) {
      cm_fixture::Pass();
      pl_SleepMs(1);
    }
  }
  close(fd);
  if (other.empty() || other[0] != 1) return {};
  other.erase(other.begin());
  return other;
}

}  // namespace cm_snapshot

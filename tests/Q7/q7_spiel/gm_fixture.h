// A small model for tests: empty prototype files written into the test's
// scratch folder and opened, then prototypes set by hand where a test needs them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"

namespace gm_fixture {

inline void WriteFile(const char* name, size_t size) {
  std::vector<char> zero(size, 0);
  FILE* f = std::fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(zero.data(), 1, zero.size(), f);
  std::fclose(f);
}

// Names an object prototype and gives it a kind.
inline void Obj(int prot, int kind, const char* name = nullptr) {
  lpObjektePROT[prot].kind = static_cast<uint8_t>(kind);
  if (name) std::snprintf(lpObjektePROT[prot].name, sizeof lpObjektePROT[prot].name, "%s", name);
}

// Gives a building prototype a kind and a slot list (0 ends it).
inline void Geb(int prot, int kind, std::initializer_list<uint16_t> slots, const char* name = nullptr) {
  GebaeudePROT& p = lpGebaeudePROT[prot];
  p.kind = static_cast<uint8_t>(kind);
  if (name) std::snprintf(p.name, sizeof p.name, "%s", name);
  std::memset(p.slots, 0, sizeof p.slots);
  int n = 0;
  for (uint16_t s : slots) p.slots[n++] = s;
  p.slots_used = static_cast<uint8_t>(n);
}

// A used person record in a slot: kind, id and no relatives.
inline Spieler* Person(int slot, int kind, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = id;
  for (int32_t& v : p.verwandte) v = -1;
  return &p;
}

}  // namespace gm_fixture

// Opens the model on empty prototypes and closes it after each test; the
// services table starts empty.
class GmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
  }
  void TearDown() override {
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }
};

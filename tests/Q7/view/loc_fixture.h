// A small town for the activity, location and worker tests: the game model
// on empty prototypes, the command system alone, the script interpreter over
// the test's folder, the activity table, and characters that only record
// what is asked of them (universe, building and script by hand).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cm.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "gm_fixture.h"
#include "he_table.h"
#include "vfs.h"

namespace loc_fixture {

struct FakeChr {
  int universe = 0;
  int32_t building_id = -1;
  int32_t room_id = -1;
  int32_t script_id = -1;
  int head_action = -1;
  bool visible = true;
};

inline std::map<gm_handle, FakeChr>& Chars() {
  static std::map<gm_handle, FakeChr> c;
  return c;
}
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> c;
  return c;
}
inline void Note(const std::string& s) { Calls().push_back(s); }

inline void InstallFakeCharacters() {
  cm_ChrHk = cm_ChrHooks{};
  cm_ChrHk.info = [](gm_handle h, cm_ChrInfo* out) {
    auto it = Chars().find(h);
    if (it == Chars().end()) return 0;
    *out = cm_ChrInfo{it->second.universe, it->second.building_id, it->second.room_id, it->second.script_id,
                      it->second.head_action, 0, 0};
    return 1;
  };
  cm_ChrHk.move_to_universe = [](gm_handle h, int u, int32_t geb, int32_t room, const char*, const gm_Vec3*,
                                 const char* tag) {
    Note("move " + std::to_string(h) + " u" + std::to_string(u) + " g" + std::to_string(geb) + " r" +
         std::to_string(room) + " " + tag);
    return 1;
  };
  cm_ChrHk.walk_rnd_dummy = [](gm_handle h, int u, const char* tag) {
    Note("dummy " + std::to_string(h) + " u" + std::to_string(u) + " " + tag);
    return 1;
  };
  cm_ChrHk.stop_script = [](gm_handle h) {
    Note("stop " + std::to_string(h));
    auto it = Chars().find(h);
    if (it != Chars().end()) {
      if (evt_t* sc = evt_FindScriptById(it->second.script_id)) evt_StopScript(sc);
      it->second.script_id = -1;
    }
  };
}

}  // namespace loc_fixture

class LocTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    err_Open(nullptr, nullptr, nullptr, 0);
    cm_Open();
    root_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ / "scripts");
    ASSERT_EQ(evt_Open(), 1);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    he_FreeAllHandlungen();
    he_Install();
    loc_fixture::Chars().clear();
    loc_fixture::Calls().clear();
    loc_fixture::InstallFakeCharacters();
    gm_CurrentTime = GameTime{0, 10, 0, 0};
  }
  void TearDown() override {
    cm_ChrHk = cm_ChrHooks{};
    he_FreeAllHandlungen();
    evt_Close();
    vfs_exit(0);
    gm_CurrentTime = GameTime{};
    cm_Reset();
    err_Close();
    GmTest::TearDown();
  }

  // A used person with a character (handle 100 + slot) in the universe.
  Spieler* Worker(int slot, int32_t id, GebaeudeINST* workplace, int universe = 0) {
    Spieler* p = gm_fixture::Person(slot, 4, id);
    p->arbeitsplatz = workplace ? gm_GebHandle(workplace) : 0;
    p->character = 100 + static_cast<gm_handle>(slot);
    p->vitalitaet = 1;
    loc_fixture::Chars()[p->character].universe = universe;
    return p;
  }
  loc_fixture::FakeChr& Chr(const Spieler* p) { return loc_fixture::Chars()[p->character]; }

  GebaeudeINST* Building(int prot, int kind, const char* name = nullptr) {
    gm_fixture::Geb(prot, kind, {}, name);
    return gm_AllocGebaeude(prot, GM_FREE_SLOT);
  }

  // Writes a script file below the tree's "scripts" folder (then known to
  // the tree).
  void WriteScript(const std::string& path, const std::string& text = "void main(string sp)\n{\n}\n") {
    std::filesystem::path p = root_ / "scripts" / path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  }
  // A script of that name running for the person's character.
  void RunScriptFor(const Spieler* p, const std::string& path) {
    WriteScript(path, "void main()\n{\n  while (1) { }\n}\n");
    evt_t* sc = evt_LoadScriptByName(path.c_str());
    ASSERT_NE(sc, nullptr);
    ASSERT_TRUE(evt_RunScriptNoArgs(sc));
    Chr(p).script_id = sc->Id;
  }

  // The requests filed after a count, by type.
  static std::vector<cm_Command> Filed(int32_t after, int type) {
    std::vector<cm_Command> out;
    for (int32_t c = after + 1; c <= cm_LastCount; ++c) {
      const cm_Command& cmd = cm_RequestRing[c & (CM_RING_SIZE - 1)];
      if (cmd.Type == type) out.push_back(cmd);
    }
    return out;
  }
  // Sends, receives and executes what was requested.
  static void Pass() {
    for (int i = 0; i < 4; ++i) {
      cm_SendCommands();
      cm_ReceiveCommands();
      cm_ExecCommand();
    }
  }

  std::filesystem::path root_;
};

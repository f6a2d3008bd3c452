// The shown combat's tests over the sample scenes on an offscreen display:
// a game model with the two leaders, four fighters and the offense's base,
// and a patrol record between them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cm.h"
#include "cmb_fighter_fixture.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "nt.h"
#include "view_display.h"

namespace cmbd {

constexpr int kGiveUp = 4000;
enum : int32_t { kOff = 7001, kDef = 7002, kF1 = 7101, kF2 = 7102, kF3 = 7103, kF4 = 7104 };

inline std::vector<std::string> g_notes;
inline bool Noted(const char* line) {
  for (const std::string& n : g_notes)
    if (n == line) return true;
  return false;
}

inline Spieler* Person(int slot, int kind, int32_t id) { return cmb_fixture::Fighter(slot, kind, id); }

// A patrol of the offense leader against the defense leader, fought by the
// listed fighters, from the offense's base.
inline void Patrol(uint8_t* rec, int32_t id, std::initializer_list<int32_t> off, std::initializer_list<int32_t> def,
                   int32_t base) {
  cut_Set32(rec, CUT_ID, id);
  rec[CUT_TYPE] = CMB_TYPE;
  cut_Set32(rec, CMB_REC_MASTER, kOff);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  rec[CMB_REC_COUNT] = 2;
  cut_Set32(rec, CMB_REC_OFFENSE_LEADER, kOff);
  cut_Set32(rec, CMB_REC_DEFENSE_LEADER, kDef);
  rec[CMB_REC_FLAGS] = CMBF_PATROL;
  for (int i = 0; i < CMB_SIDE; ++i) {
    cut_Set32(rec, CMB_REC_OFF + 4 * i, i < static_cast<int>(off.size()) ? off.begin()[i] : -1);
    cut_Set32(rec, CMB_REC_DEF + 4 * i, i < static_cast<int>(def.size()) ? def.begin()[i] : -1);
  }
  for (int i = 0; i < CMB_CARTS; ++i) cut_Set32(rec, CMB_REC_CARTS + 4 * i, -1);
  cut_Set32(rec, CMB_REC_DEFENSE, -1);
  cut_Set32(rec, CMB_REC_BASE, base);
}

class SceneTest : public ::testing::Test {
 protected:
  // Each suite opens the display over its own file tree (`tree` null: the
  // game folder itself).
  static void OpenDisplay(const char* tree, const char* window) {
    cutd::Options o;
    if (tree) {
      o.tree.name = tree;
      o.tree.source_cutscenes = true;
    }
    o.window = window;
    cutd::Open(display_, o);
  }
  static void TearDownTestSuite() { cutd::Close(display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    main_GameOver = 0;
    cm_Open();
    cut_Init();
    cmb_Init();
    io_InstallServices();
    gm_fixture::Geb(1, 19, {});
    Person(1, 6, kOff);
    Person(2, 5, kDef);
    Person(3, 0, kF1);
    Person(4, 0, kF2);
    Person(5, 0, kF3);
    Person(6, 0, kF4);
    gm_LocalPlayerSlot = 1;
    base_ = gm_AllocGebaeude(1, 1);
    ASSERT_NE(base_, nullptr);
    g_notes.clear();
    cmb_Note = [](const char* line) { g_notes.emplace_back(line); };
    cutd::Begin(kGiveUp);
  }
  void TearDown() override {
    cutd::End();
    cmb_Note = nullptr;
    cmb_Z = cmb_Zustand{};
    cut_Run = cut_RunState{};
    main_GameOver = 0;
    main_GameMode = 0;
    gm_Close();
    gm_Svc = gm_Services{};
  }
  static inline vd_Display display_;
  GebaeudeINST* base_ = nullptr;
};

}  // namespace cmbd

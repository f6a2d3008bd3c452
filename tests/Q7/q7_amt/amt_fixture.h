// The offices on a small model: empty prototypes, the command system opened
// alone, the offices table set up, and helpers to place persons in offices
// and run requests through command passes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "amt.h"
#include "cm.h"
#include "../q7_command/cm_fixture.h"
#include "gm_fixture.h"
#include "nt.h"

class AmtTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    cm_Hk = cm_Hooks{};
    cm_AttrHk = cm_AttrHooks{};
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    gm_LocalPlayerSlot = -1;
    gm_SetTimeOfDay(&gm_CurrentTime, 8, 0, 0);
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    cm_Open();
    amt_InitAemter();
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    cm_Hk = cm_Hooks{};
    cm_AttrHk = cm_AttrHooks{};
    GmTest::TearDown();
  }

  // A used person slot of a kind (4: a computer-run master by default).
  static Spieler* Person(int slot, int kind = 4) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = 1000 + slot;
    p.playermode = static_cast<uint8_t>(kind);
    p.vitalitaet = 100;
    p.stand = 2;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    return &p;
  }
  // Makes the person the holder of an office (status 1), as an appointment leaves it.
  static void Halte(Spieler* p, int amt_id) {
    Amt& a = amt_Aemter[amt_id];
    a.mplayerid = p->id;
    a.status = AMT_BESETZT;
    const int kind = a.mamt;
    if (kind >= 28) {
      p->sonderamt = static_cast<uint8_t>(kind);
    } else {
      p->amtsart = static_cast<uint8_t>(kind);
      if (amt_GetAmtsLevel(kind) >= amt_GetAmtsLevel(p->amt[0])) p->amt[0] = static_cast<uint8_t>(kind);
    }
  }
  static void Oeffne(int amt_id, int bewerber = 0) {
    amt_Aemter[amt_id].status = AMT_OFFEN;
    amt_Aemter[amt_id].pcount = bewerber;
  }
  // Runs command passes until the request is done; its status (1 or 2).
  static int Done(int request) {
    EXPECT_GE(request, 0);
    if (request < 0) return -1;
    EXPECT_TRUE(cm_fixture::PassUntil([&] { return cm_GetRequestStatus(request) != 0; }));
    return cm_GetRequestStatus(request);
  }
  // Requests a filled record; its status after the passes.
  static int Run(cm_Command c) {
    c.Length = static_cast<uint16_t>(cm_GetCommandSize(&c));
    return Done(cm_Request(&c));
  }

  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};

// The auction played visibly on an offscreen display over the sample data:
// the room with its easel and places, the figures, the banks and the form,
// and everything taken down again at its end. Frames step the time base.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ch.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "d2_form.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "evt.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "ts.h"
#include "view_display.h"

namespace {

// Limit of frames for a scene. Reaching it means the scene hung, so the test asks for fewer.
constexpr int kGiveUp = 6000;
enum : int32_t { kTownId = 7000, kFirstBidder = 7100 };
enum : int { kTaler = 399, kWald = 21, kMine = 22, kBidderSlot = 10 };

// Filled once by Look while the scene runs and checked after it has ended. The start values make
// the test fail if Look did not find a scene to look at.
struct Seen {
  std::string scene_problem = "not looked at";
  int easel_set = -1, easel_sets = -1;
  int figures = -1;
  int form_open = 0;
  int universe = -1;
};
Seen g_seen;
// Bidder 0 bids in the first round, bidder 1 passes: one round.
void OneBid(uint8_t* info, void*) {
  // The driver asks for one bidder at a time, numbered by cut_DecidingIndex. The answer is the
  // amount at CUTI_DATA and the number of bids behind it: 1500 and 1 for the first bidder, 0 and 0
  // for the other.
  const bool first = cut_DecidingIndex == 0;
  cut_Set32(info, CUTI_DATA, first ? 1500 : 0);
  cut_Set32(info, CUTI_DATA + 4, first ? 1 : 0);
}

// What the room shows once its figures stand.
void Look() {
  // figures doubles as the mark that the look is done, so the first frame with a record and a
  // universe above 0 is the one that counts.
  if (g_seen.figures >= 0 || !cut_Run.rec || d3_CurrentUniverse <= 0) return;
  std::string problem;
  // Missing parts are collected by name instead of stopping at the first, so a failure lists them
  // together.
  for (const char* name : {"dummy_AUKTIONATOR", "dummy_RP_00", "dummy_RP_07"})
    if (!d3_FindObject(nullptr, D3M_DUMMY, nullptr, name)) problem += std::string(" no ") + name;
  if (tp_d3object* o = d3_FindObject(nullptr, D3M_MESH | D3M_GROUP, nullptr, "ub_STAFELEI")) {
    // The easel can exist without an instance to draw; then both values stay -1 and the test fails
    // on them.
    if (o->draw && o->draw->inst_count > 0 && o->draw->inst[0].stock) {
      g_seen.easel_set = o->draw->inst[0].texture_set;
      g_seen.easel_sets = o->draw->inst[0].stock->texset_count;
    }
  } else {
    problem += " no easel";
  }
  g_seen.scene_problem = problem;
  g_seen.figures = ch_CountCharacters(d3_CurrentUniverse, 1);
  g_seen.universe = d3_CurrentUniverse;
  for (int i = 1; i < D2_MAX_FORMS; ++i) g_seen.form_open += d2_Forms[i].win_count && d2_Forms[i].shown ? 1 : 0;
}

class CutAuktionScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cutd::Open(display_, cutd::Options{}); }
  static void TearDownTestSuite() { cutd::Close(display_); }
  // The prototype files come before gm_Open, and the currency, the buildings and the persons after
  // it. cut_Init then registers the type table, whose entries the tests call directly.
  void SetUp() override {
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    // The town's currency is the prototype number of its money object, which is why the bidders
    // are given their cash as objects of kTaler.
    gm_Staedte[0].waehrung = kTaler;
    gm_fixture::Obj(kTaler, 9, "Taler");
    gm_fixture::Geb(kWald, 11, {}, "Waldstueck");
    gm_fixture::Geb(kMine, 13, {}, "Mine");
    gm_Stadtspieler = gm_fixture::Person(0, 18, kTownId);
    for (int i = 0; i < 2; ++i) {
      Spieler* b = gm_fixture::Person(kBidderSlot + i, 2, kFirstBidder + i);
      gm_AddObjekt(b->id, kTaler, 100000);
    }
    // No local player, so the bidders are decided by the table's ai entry and no bid panel opens.
    gm_LocalPlayerSlot = -1;
    cut_Init();
    cut_ResetToolbox();
    cutd::Begin(kGiveUp);
    g_seen = Seen{};
  }
  void TearDown() override {
    // cut_Run may still refer to the record on the finished test's stack, so it is reset before
    // the rest is closed.
    cut_Run = cut_RunState{};
    cutd::End();
    gm_Stadtspieler = nullptr;
    gm_Close();
  }
  static vd_Display display_;
};
vd_Display CutAuktionScene::display_;

TEST_F(CutAuktionScene, TheRoomIsSetUpAndTakenDownAgain) {
  struct Case {
    int prot, set;
  };
  // The set is the picture on the easel: the forest shows texture set 0 and the mine set 2 of the
  // three that exist.
  for (const Case& k : {Case{kWald, 0}, Case{kMine, 2}}) {
    g_seen = Seen{};
    GebaeudeINST* g = gm_AllocGebaeude(k.prot, 0);
    ASSERT_NE(g, nullptr);
    uint8_t rec[CUT_BYTES] = {};
    cut_Set32(rec, CUT_ID, 1);
    rec[CUT_TYPE] = 10;
    cut_Set32(rec, CUT_MASTER, -1);
    cut_Set32(rec, CUT_PLACE, -1);
    // The free places of the participants have to hold -1; the zeroed record would name id 0
    // instead.
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, i < 2 ? kFirstBidder + i : -1);
    rec[CUT_COUNT] = 2;
    cut_Set32(rec, CUT_PARAMS, g->id);
    cut_Set32(rec, CUT_PARAMS + 4, 1000);
    // Replaces the computer's decision by the fixed one above. cut_Init after the run restores the
    // table for the next case.
    cut_TypeTable[10].ai = OneBid;
    // Figures and scripts are counted before the scene so that the check afterwards finds whatever
    // it left behind.
    const int figures_before = ch_CountCharacters(-1, 1);
    const int scripts_before = evt_CountScripts();
    std::vector<std::string> notes;
    // A static pointer can be used in a lambda without capturing it, which gives the hook a way to
    // the local vector. The hook has to be cleared before notes goes out of scope.
    static std::vector<std::string>* sink;
    sink = &notes;
    cut_Note = [](const char* line) { sink->emplace_back(line); };
    // Looks during the frames, because the scene has been taken down again by the time main
    // returns.
    cutd::drv.step = [](int) { Look(); };
    cutd::RunVisible(rec);
    cut_ResetCutInfo(rec);
    cut_StartClock();
    cut_TypeTable[10].main(rec);
    cut_StopClock();
    cutd::drv.step = nullptr;
    cut_Note = nullptr;
    cut_Run = cut_RunState{};
    cut_Init();  // the type table as registered

    EXPECT_LT(cutd::drv.frames, kGiveUp) << "the auction ended by itself";
    EXPECT_EQ(g_seen.scene_problem, "") << k.prot;
    EXPECT_EQ(+g_seen.easel_sets, 3);
    EXPECT_EQ(+g_seen.easel_set, +k.set);
    EXPECT_EQ(+g_seen.figures, 3) << "the auctioneer and two bidders";
    EXPECT_EQ(+g_seen.form_open, 1) << "the auction's form";
    // The first bidder, id 7100, placed the one bid and gets the lease; a second note or another
    // order would fail as well.
    EXPECT_EQ(notes, std::vector<std::string>{"result leased " + std::to_string(kFirstBidder)});
    EXPECT_EQ(cut_AudibleLocation(nullptr), 0) << "the scene is unloaded";
    EXPECT_EQ(ch_CountCharacters(-1, 1), figures_before);
    EXPECT_EQ(evt_CountScripts(), scripts_before);
    // An assertion, since the value is used as an index right after.
    ASSERT_GT(+g_seen.universe, 0);
    EXPECT_FALSE(d3_Universes[g_seen.universe].loaded) << "the room's universe is cleared";
    for (int i = 1; i < D2_MAX_FORMS; ++i) EXPECT_EQ(+d2_Forms[i].win_count, 0) << "form " << i;
    gm_FreeGebaeude(g);
    d3_SelectUniverse(0, 0);
  }
}

// Every call the auction may play is in its bank (single samples whose
// names end in the variant's number).
bool Has(Samplebank* bank, const char* name) {
  // An unknown name gives null and counts as missing, as does an entry that is not a single
  // sample.
  const sb_entry* e = sb_FindEntry(bank, name);
  return e && e->kind == SB_KIND_SINGLE;
}

// Every call the auction may play is in its bank.
TEST_F(CutAuktionScene, TheBanksHoldEveryCall) {
  cut_Run.rec = nullptr;
  Samplebank* intro = snd_LoadSpeechBank("VERSTEIGERUNG_INTRO.sbf", 1);
  Samplebank* gebote = snd_LoadSpeechBank("VERSTEIGERUNG_GEBOTE.sbf", 1);
  Samplebank* kommentare = snd_LoadSpeechBank("VERSTEIGERUNG_KOMMENTARE.sbf", 1);
  ASSERT_NE(intro, nullptr);
  ASSERT_NE(gebote, nullptr);
  ASSERT_NE(kommentare, nullptr);
  char name[64];
  for (const char* v : {"M1", "M2", "W1"}) {
    std::snprintf(name, sizeof name, "_VERSTEIGERUNG_INTRO_%s_00", v);
    EXPECT_TRUE(Has(intro, name)) << name;
    for (const char* kind : {"WALDSTUECK", "STEINBRUCH", "MINE"})
      for (int i = 0; i < 3; ++i) {
        // The number follows the voice without a separator: voice W1 and number 2 of the mine give
        // _VERSTEIGERUNG_INTRO_MINE_W102.
        std::snprintf(name, sizeof name, "_VERSTEIGERUNG_INTRO_%s_%s%02i", kind, v, i);
        EXPECT_TRUE(Has(intro, name)) << name;
      }
    for (int i = 0; i <= 8; ++i) {
      std::snprintf(name, sizeof name, "_VERSTEIGERUNG_GEBOTE_%s%02i", v, i);
      EXPECT_TRUE(Has(gebote, name)) << name;
    }
  }
  // The comments are spoken by two of the three voices; M1 has none to look for.
  for (const char* v : {"M2", "W1"})
    for (int i = 0; i < 6; ++i) {
      std::snprintf(name, sizeof name, "_VERSTEIGERUNG_KOMMENTARE_%s%02i", v, i);
      EXPECT_TRUE(Has(kommentare, name)) << name;
    }
  sb_UnloadSampleBank(intro);
  sb_UnloadSampleBank(gebote);
  sb_UnloadSampleBank(kommentare);
}

// The bid panel of a local player: the slider runs from the price to the
// money slider's bound; "Bieten" bids its amount, "Passen" and the time bar
// pass.
std::vector<d2_obj_t*> Objects(int type) {
  // The result is in order of the handles, by which button 0 of the panel bids and button 1
  // passes.
  std::vector<d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == type && !o->hidden) out.push_back(o);
  }
  return out;
}

// The bounds of the amount slider as Answer last saw them; -1 means that no such slider was shown.
struct Panel {
  int32_t min = -1, max = -1;
};
Panel g_panel;

// Plays the player by frame number: the amount is set at frame 3, the mouse moves to the button at
// 4, presses at 6 and releases at 7. The amount has to be in place before the press, since the
// press ends the panel.
std::function<void(int)> Answer(int button, int32_t amount) {
  return [button, amount](int f) {
    for (d2_obj_t* o : Objects(D2_SLIDER))
      if (o->slider.flags & D2S_MINMAX) {
        g_panel.min = o->slider.min;
        g_panel.max = o->slider.max;
        if (f == 3) d2_SetObjValue(o->handle, o->slider.min, o->slider.max, amount);
      }
    // A negative button lets the time run out. The slider has been moved by then, so the test also
    // shows that an amount left standing is not bid.
    if (button < 0) return;
    std::vector<d2_obj_t*> b = Objects(D2_TEXTBUTTON);
    if (button >= static_cast<int>(b.size())) return;
    if (f == 4) vd_MoveTo(b[button]->x + b[button]->w / 2, b[button]->y + b[button]->h / 2);
    if (f == 6) pl_InputInjectMouseButton(0, 1);
    if (f == 7) pl_InputInjectMouseButton(0, 0);
  };
}

TEST_F(CutAuktionScene, TheBidPanel) {
  struct Case {
    const char* what;
    int32_t cash;
    int button;  // 0 bid, 1 pass, -1 none (time-out)
    int32_t amount, max;
    int bids;
    int32_t bid;
  };
  // The upper bound is the smaller of the cash and 321000. From a price of 1000 the 32 steps cover
  // 320000, so 10000 a step; 50000 in cash stays below that, 900000 does not.
  const std::vector<Case> cases = {
      {"a bid", 50000, 0, 7000, 50000, 1, 7000},
      {"the bound is 32 steps above the price", 900000, 0, 321000, 321000, 1, 321000},
      {"pass", 50000, 1, 7000, 50000, 0, 1000},
      {"time-out", 50000, -1, 7000, 50000, 0, 1000},
  };
  for (const Case& k : cases) {
    Spieler* me = gm_fixture::Person(1, 6, 7001);
    gm_AddObjekt(me->id, kTaler, k.cash);
    gm_LocalPlayerSlot = 1;
    uint8_t rec[CUT_BYTES] = {};
    rec[CUT_TYPE] = 10;
    cut_Run.rec = rec;
    cut_Run.invisible = 0;
    cut_Run.frame_flags = CUT_FRAME_FLAGS;
    // Entry 8 is the price of 1000 at which the slider must begin, and entry 10 the id of the
    // local person who is asked.
    int32_t ctx[20] = {0, 0, 0, 0, 0, 0, 0, 0, 1000, kFirstBidder, 7001, -1, -1, -1, -1, -1, -1, 0, 2, 10};
    uint8_t info[CUTINFO_BYTES] = {};
    g_panel = Panel{};
    // The checks below read this count, so it must start at 0 for each case.
    cutd::drv.frames = 0;
    cutd::drv.step = Answer(k.button, k.amount);
    cut_TypeTable[10].human(info, ctx);
    cutd::drv.step = nullptr;
    cut_Run = cut_RunState{};
    EXPECT_EQ(+g_panel.min, 1000) << k.what;
    EXPECT_EQ(+g_panel.max, +k.max) << k.what;
    EXPECT_EQ(cut_Get32(info, CUTI_DATA + 4), +k.bids) << k.what;
    // A pass and a time-out leave the bid at the price of 1000 and are told apart from a bid by
    // the count of 0.
    EXPECT_EQ(cut_Get32(info, CUTI_DATA), +k.bid) << k.what;
    // 1500 ticks of the time base, about one a frame.
    if (k.button < 0) {
      EXPECT_GE(cutd::drv.frames, 1400) << k.what;
    } else {
      // The click is done by frame 7, so the panel has to close long before its time is up.
      EXPECT_LT(cutd::drv.frames, 100) << k.what;
    }
    for (int i = 1; i < D2_MAX_FORMS; ++i) EXPECT_EQ(+d2_Forms[i].win_count, 0) << k.what << " form " << i;
  }
}

}  // namespace

// The council session on an offscreen display over the sample data: the
// vote panels answered by clicks (and by their preset when time runs out),
// and a whole session played with its chamber, forms, cards and speech,
// ending as the unseen one does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "amt.h"
#include "ch.h"
#include "cm.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "cut_sitzung.h"
#include "d2_form.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "evt.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "ts.h"
#include "sv.h"
#include "view_display.h"

namespace {

// Handed to cutd::Begin for each test as its frame limit, and used again as the upper bound on the
// length of the whole session.
constexpr int kGiveUp = 20000;
enum : int { kLocalSlot = 1 };

// Keyed by voter id and read by both hooks below: for a deposition the value is 0 for, 1 against
// or 2 abstaining, for an election it is a candidate's id.
std::map<int32_t, int32_t> g_votes;
std::vector<std::string> g_notes;

// Writes 1 to out where VoteFor writes 0, so a panel's returned value shows that the answer came
// through here. A voter missing from the table gets 3, which is none of the three votes.
int Compare(Spieler* voter, Spieler*, Spieler*, int32_t* out) {
  if (out) *out = 1;
  auto it = g_votes.find(voter->id);
  return it == g_votes.end() ? 3 : static_cast<int>(it->second);
}

int32_t VoteFor(int, Spieler* voter, const int32_t*, int32_t* out) {
  if (out) *out = 0;
  auto it = g_votes.find(voter->id);
  return it == g_votes.end() ? -1 : it->second;
}

// Lists the visible text buttons in handle order; the n of ClickButton counts in this order, from
// 0.
std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  return out;
}

// Clicks text button n once it is there, from frame `at` on.
std::function<void(int)> ClickButton(int n, int at = 4) {
  // The state is shared because std::function may copy the closure; every copy must see the same
  // progress. It holds -1 until the pointer has been moved, then the frame of that move.
  auto state = std::make_shared<int>(-1);
  return [n, at, state](int f) {
    if (f < at) return;
    std::vector<const d2_obj_t*> b = TextButtons();
    if (*state < 0) {
      if (n >= static_cast<int>(b.size())) return;
      // Aims at the button's centre. Press and release follow on later frames, so with the default
      // start and the button present the move falls on frame 4, the press on 6 and the release on
      // 7.
      vd_MoveTo(b[n]->x + b[n]->w / 2, b[n]->y + b[n]->h / 2);
      *state = f;
    } else if (f == *state + 2) {
      pl_InputInjectMouseButton(0, 1);
    } else if (f == *state + 3) {
      pl_InputInjectMouseButton(0, 0);
    }
  };
}

// Counts from form 1, leaving out form 0. The tests compare the count before and after, so forms
// that stay open do not matter.
int OpenForms() {
  int n = 0;
  for (int i = 1; i < D2_MAX_FORMS; ++i) n += d2_Forms[i].loaded != 0;
  return n;
}

class CutSitzungDisplay : public ::testing::Test {
 protected:
  // The display is opened once for the whole suite; everything else is set up again for each test.
  static void SetUpTestSuite() { cutd::Open(display_, cutd::Options{}); }
  static void TearDownTestSuite() { cutd::Close(display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    // Has to come before cut_Init, which enters services of its own into this table; the two vote
    // hooks are set after it for the same reason.
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    amt_InitAemter();
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    cut_Init();
    gm_Svc.ai_CompareCandidates = Compare;
    gm_Svc.ai_VoteForOffice = VoteFor;
    cut_QueueHk = cut_QueueHooks{};
    cut_QueueHk.wait_request = cm_WaitForRequest;
    cut_Note = [](const char* line) { g_notes.emplace_back(line); };
    g_votes.clear();
    g_notes.clear();
    cutd::Begin(kGiveUp);
    gm_LocalPlayerSlot = kLocalSlot;
    local_ = Person(kLocalSlot, 6);
    std::memset(rec_, 0, sizeof rec_);
    cut_Set32(rec_, CUT_ID, 3);
    rec_[CUT_TYPE] = 1;
    rec_[CUT_FLAGS] = CUTF_PERSON | CUTF_LETTERBOX | CUTF_KEEP_HUD;
    cut_Set32(rec_, CUT_MASTER, local_->id);
    // Unused participant places hold -1. Only the first is then filled, matching the count of 1.
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec_, CUT_PERSONS + 4 * i, -1);
    cut_Set32(rec_, CUT_PERSONS, local_->id);
    rec_[CUT_COUNT] = 1;
    cutd::RunVisible(rec_);
    cut_ResetToolbox();
  }
  void TearDown() override {
    cutd::End();
    d2_CloseFades();
    cut_Run = cut_RunState{};
    cut_Note = nullptr;
    cut_QueueHk = cut_QueueHooks{};
    gm_Close();
    gm_Svc = gm_Services{};
    main_GameMode = 0;
  }
  // Ids are 1000 plus the slot, so slot 2 holds person 1002 and an id is never mistaken for a
  // slot.
  static Spieler* Person(int slot, int kind = 3) {
    Spieler* p = gm_fixture::Person(slot, kind, 1000 + slot);
    p->vitalitaet = 100;
    p->v524 = -1;
    p->ref = -1;
    return p;
  }
  // Links office and holder in both directions. A person already in the slot is reused and kind is
  // then ignored, which is how the local player from SetUp gets an office.
  static Spieler* Inhaber(int slot, int amt_id, int kind = 3) {
    Spieler* p = gm_Spieler[slot].slot == GM_FREE_SLOT ? Person(slot, kind) : &gm_Spieler[slot];
    Amt& a = amt_Aemter[amt_id];
    a.mplayerid = p->id;
    a.status = AMT_BESETZT;
    p->amtsart = p->amt[0] = a.mamt;
    return p;
  }
  // Each call adds one applicant, so two calls for office 3 leave pcount at 2. The application
  // goes into amt[1], leaving a held office in amt[0] alone.
  static Spieler* Bewerber(int slot, int amt_id, int kind = 3) {
    Spieler* p = gm_Spieler[slot].slot == GM_FREE_SLOT ? Person(slot, kind) : &gm_Spieler[slot];
    Amt& a = amt_Aemter[amt_id];
    a.status = AMT_OFFEN;
    ++a.pcount;
    p->amt[1] = a.mamt;
    return p;
  }
  static vd_Display display_;
  uint8_t rec_[CUT_BYTES];
  Spieler* local_ = nullptr;
};
vd_Display CutSitzungDisplay::display_;

// The first line is for the deposition, the third against, the second an
// abstention; without a click the computer's answer stands when the time
// bar has run out.
TEST_F(CutSitzungDisplay, TheDepositionPanelAnswersByItsLines) {
  Spieler* h = Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Inhaber(kLocalSlot, 14, 6);
  // The preset equals the answer of the second line, so for that button only the frame limit below
  // tells a click from a timeout.
  g_votes = {{local_->id, 2}};
  const int forms = OpenForms();
  struct Case {
    int button;
    int vote;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, 1}}) {
    int32_t value = 7;
    int vote = -1;
    const int frames =
        cutd::FramesOf([&] { vote = cut_VotePanelAbsetzung(local_, h, k, &value); }, ClickButton(c.button));
    EXPECT_EQ(vote, +c.vote) << "button " << c.button;
    EXPECT_LT(frames, 100);
    EXPECT_EQ(OpenForms(), forms);
  }
  // Starts at 7 so that the 1 expected below must have been written by the call.
  int32_t value = 7;
  int vote = -1;
  const int frames = cutd::FramesOf([&] { vote = cut_VotePanelAbsetzung(local_, h, k, &value); });
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(value, 1);
  EXPECT_GE(frames, 1450);
  EXPECT_LE(frames, 1510);
}

TEST_F(CutSitzungDisplay, TheElectionPanelGivesTheClickedCandidate) {
  Spieler* c1 = Bewerber(4, 3);
  Spieler* c2 = Bewerber(5, 3);
  Inhaber(kLocalSlot, 2, 6);
  // The preset names the first candidate while the click takes the second, so the result can only
  // come from the click.
  g_votes = {{local_->id, c1->id}};
  const int32_t cands[4] = {c1->id, c2->id, -1, -1};
  int32_t value = 0;
  int32_t chosen = -1;
  cutd::FramesOf([&] { chosen = cut_VotePanelWahl(3, local_, cands, &value); }, ClickButton(1));
  EXPECT_EQ(chosen, +c2->id);
  const int32_t none[4] = {-1, -1, -1, -1};
  EXPECT_EQ(cut_VotePanelWahl(3, local_, none, &value), -1);
}

// A whole session shown: a deposition voted by the computer players (the
// local player watches as an applicant) and the election that follows.
// It ends as the unseen session does, with the chamber unloaded and its
// forms closed.
TEST_F(CutSitzungDisplay, ASessionPlaysThroughItsChamber) {
  Spieler* h = Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Spieler* v1 = Inhaber(4, 13);
  amt_Aemter[15].status = AMT_ABSETZUNG;
  amt_Aemter[15].msetter = k->id;
  // Office 17 is in the same group as office 15, so the session has a human and is shown. As its
  // only applicant the local player wins without needing a vote.
  Bewerber(kLocalSlot, 17, 6);
  // One vote for and one against is a tie, which keeps the holder; the holder's own answer, also
  // against, could not change that.
  g_votes = {{k->id, 0}, {v1->id, 1}, {h->id, 1}};
  const int forms = OpenForms();
  cut_randseed(4);
  const int frames = cutd::FramesOf([&] { cut_MainSitzung(rec_); });
  // The session only requests its changes to offices and favour; these passes carry them out
  // before the model is checked.
  for (int i = 0; i < 4; ++i) cm_CommandPass();
  EXPECT_GT(frames, 1000);
  EXPECT_LT(frames, kGiveUp);
  EXPECT_EQ(main_Quit, 0);
  EXPECT_EQ(g_notes.front(), "sitzung group 4");
  auto has = [](const std::string& s) {
    for (const std::string& n : g_notes)
      if (n == s) return true;
    return false;
  };
  EXPECT_TRUE(has("sitzung enter 4"));
  EXPECT_TRUE(has("result kept"));
  EXPECT_TRUE(has("result elected " + std::to_string(local_->id)));
  EXPECT_EQ(+amt_Aemter[15].mplayerid, +h->id);
  EXPECT_EQ(+amt_Aemter[17].mplayerid, +local_->id);
  // A vote against the deposition raises the voter's favour towards the holder by 10, and the
  // accuser's vote for it lowers it by 40.
  EXPECT_EQ(gm_Gunst[v1->slot][h->slot], 10);
  EXPECT_EQ(gm_Gunst[k->slot][h->slot], -40);
  EXPECT_EQ(cut_AudibleLocation(nullptr), 0) << "the chamber was unloaded";
  EXPECT_EQ(OpenForms(), forms);
  // The session rewrites the count for its rounds, so 1 shows that it was put back.
  EXPECT_EQ(rec_[CUT_COUNT], 1);
}

}  // namespace

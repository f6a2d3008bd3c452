// The building bookmarks on the sample prototypes (a new game's table, the
// lazy purge, store and jump with F5), the game-speed keys, the screenshot
// on an offscreen display, and the bookmark panel over the sample form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cm.h"
#include "d2_form.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "ls.h"
#include "ls_intern.h"
#include "main_settings.h"
#include "main_state.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_hotkeys.h"
#include "sv_panel.h"
#include "view_display.h"

namespace {

// What the two building hooks of the box report. The lambdas set in SetUp capture nothing, so
// tests steer them through globals, which SetUp clears.
GebaeudeINST* g_viewed;
// A building's id by value (the record is packed).
int32_t Id(const GebaeudeINST* g) { return g->id; }
GebaeudeINST* g_entered;
int g_hud_open = 1;
// sv_InstallKeys gets its address, so taking a screenshot changes it directly. SetUp does not
// reset it; a test that reads it sets it first.
int g_number;  // the screenshot counter

// One display serves the whole suite, while the game model is opened and closed around each test.
// Services, hooks, key state and bookmark state are globals, so SetUp puts them into a known state
// and TearDown undoes the changes before closing the model.
class HotkeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_, 800, 600)); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    io_SetLanguage("german");
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    cm_Open();
    // Saved before sv_InstallKeys and the assignments below, so TearDown can bring back the tables
    // as they stood without them.
    saved_svc_ = gm_Svc;
    saved_hooks_ = sv_Hooks;
    sv_InstallKeys(&g_number);
    sv_Hooks.hud_open = [] { return g_hud_open; };
    g_hud_open = 1;
    g_viewed = g_entered = nullptr;
    sv_BoxHook = sv_BoxHooks{};
    sv_BoxHook.viewed_building = [] { return g_viewed; };
    sv_BoxHook.entered_building = [] { return g_entered; };
    QuickJump = sv_QuickJumpT{};
    // A loop stack left over from another test could make the keys do nothing, as the F5 test
    // shows with a depth above town_depth.
    sv_LoopStack = sv_LoopStackT{};
    inp_state.lastkey = 0;
    inp_state.key[SV_SCAN_LSHIFT] = 0;
    sv_SetStatusLine("");
    // me_ sits in slot 0, which is made the local player's slot below; town_ is the other owner.
    // The bookmarks of a new game tell the two apart.
    me_ = Person(0, 1000, 6);
    town_ = Person(1, 1001, 10);
    gm_LocalPlayerSlot = 0;
  }
  void TearDown() override {
    // Clears just the person slots handed out by Person, which notes each one in used_.
    for (int s : used_) gm_Spieler[s] = Spieler{};
    gm_Svc = saved_svc_;
    sv_Hooks = saved_hooks_;
    sv_BoxHook = sv_BoxHooks{};
    QuickJump = sv_QuickJumpT{};
    inp_state.lastkey = 0;
    inp_state.key[SV_SCAN_LSHIFT] = 0;
    gm_Close();
  }

  // The returned pointer leads into gm_Spieler and a second call for the same slot overwrites the
  // record. TearDown empties it, so it holds for one test only.
  Spieler* Person(int slot, int32_t id, int mode) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = id;
    p.playermode = static_cast<uint8_t>(mode);
    used_.push_back(slot);
    return &p;
  }
  // The first building prototype of a prototype kind, -1 when none.
  static int ProtOfKind(int kind) {
    int out[GM_MAX_GEB_PROT];
    const int n = gm_GetGebaeudeProtsOfKind(kind, out);
    return n > 0 ? out[0] : -1;
  }
  // Gives null when no building can be allocated, which callers assert against. Ids count up from
  // 7001 and start over with each test, as every test gets a new fixture object.
  GebaeudeINST* Building(int prot, const Spieler* possessor) {
    GebaeudeINST* g = gm_AllocGebaeude(prot, possessor->slot);
    if (!g) return nullptr;
    g->id = next_id_++;  // the model's command gives ids; here the fixture does
    gm_SetGebaeudeBesitzer(g, possessor->slot, possessor->slot);
    return g;
  }
  // The storage room comes first, then the main room, and -1 stands for neither. The new-game test
  // expects bookmarks to choose their object in the same order.
  static int32_t ObjectOf(GebaeudeINST* g) {
    if (const ObjekteINST* o = gm_GetGebaeudeLager(g)) return o->id;
    if (const ObjekteINST* o = gm_GetGebaeudeHauptraum(g)) return o->id;
    return -1;
  }
  // Runs the handler once with the key and shift state set directly, then clears both so that a
  // later handler call does not see the same key again.
  void Press(int key, bool shift) {
    inp_state.key[SV_SCAN_LSHIFT] = shift ? 1 : 0;
    inp_state.lastkey = key;
    sv_HandleGebHotkeys();
    inp_state.lastkey = 0;
    inp_state.key[SV_SCAN_LSHIFT] = 0;
  }

  static vd_Display display_;
  gm_Services saved_svc_{};
  sv_FrameHooks saved_hooks_{};
  std::vector<int> used_;
  int32_t next_id_ = 7001;
  Spieler* me_ = nullptr;
  Spieler* town_ = nullptr;
};
vd_Display HotkeyTest::display_;

TEST_F(HotkeyTest, TheGameStartGivesEverySlotItsFunctionKeyAndNoBuilding) {
  InitGebHotkeys();
  // The codes run from 59 to 68 and then jump to 87, so the last slot's key does not follow from
  // 59 + i.
  const int keys[SV_HOTKEYS] = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87};
  for (int i = 0; i < SV_HOTKEYS; ++i) {
    EXPECT_EQ(GebHotkey[i].key, keys[i]) << i;
    EXPECT_EQ(GebHotkey[i].building, -1);
    EXPECT_EQ(GebHotkey[i].object, -1);
  }
}

TEST_F(HotkeyTest, ANewGameBookmarksTheMarketTownHallResidenceAndOwnBuildings) {
  // The hall is not asserted like the others: without a prototype of that kind the second round is
  // skipped.
  const int market = ProtOfKind(10), hall = ProtOfKind(15), residence = ProtOfKind(2);
  const int workshop = ProtOfKind(18);
  ASSERT_GE(market, 0);
  ASSERT_GE(residence, 0);
  ASSERT_GE(workshop, 0);
  for (bool with_hall : {false, true}) {
    SCOPED_TRACE(with_hall ? "with a town hall" : "without a town hall");
    if (with_hall && hall < 0) continue;
    // Both rounds share one model, so buildings and bookmarks of the first round have to go before
    // the second.
    gm_ResetGebaeude();
    InitGebHotkeys();
    GebaeudeINST* m = Building(market, town_);
    GebaeudeINST* h = with_hall ? Building(hall, town_) : nullptr;
    GebaeudeINST* home = Building(residence, me_);
    GebaeudeINST* second_home = Building(residence, me_);  // prototype kind 2: not bookmarked
    GebaeudeINST* shop = Building(workshop, me_);
    // A workshop like the player's own but owned by the town; it must not get a bookmark, which
    // the check of slots 4 and up shows.
    GebaeudeINST* rival = Building(workshop, town_);
    ASSERT_TRUE(m && home && second_home && shop && rival);
    // Of the two residences this handle singles out the one to be bookmarked.
    me_->wohnsitz = gm_GebHandle(home);
    AssignGebHotkeys();
    // With a hall the order is market, hall, home in slots 0, 1, 2. Without one, home moves up to
    // slot 1 and slot 2 stays empty. The player's other buildings start at slot 3 either way.
    const int home_slot = with_hall ? 2 : 1;
    EXPECT_EQ(GebHotkey[0].building, Id(m));
    if (h) {
      EXPECT_EQ(GebHotkey[1].building, Id(h));
    }
    EXPECT_EQ(GebHotkey[home_slot].building, Id(home));
    EXPECT_EQ(GebHotkey[home_slot].object, ObjectOf(home));
    if (!with_hall) {
      EXPECT_EQ(GebHotkey[2].building, -1);  // the town hall's slot stays empty
    }
    EXPECT_EQ(GebHotkey[3].building, Id(shop));
    // Makes sure the next comparison is about a real room and not -1 against -1.
    EXPECT_NE(ObjectOf(shop), -1);
    EXPECT_EQ(GebHotkey[3].object, ObjectOf(shop));
    for (int i = 4; i < SV_HOTKEYS; ++i) EXPECT_EQ(GebHotkey[i].building, -1) << i;
    EXPECT_EQ(GebHotkey[3].key, 62);
    // The town's buildings stay bookmarked when the bookmarks are checked.
    CheckGebHotkeys();
    EXPECT_EQ(GebHotkey[0].building, Id(m));
    EXPECT_EQ(GebHotkey[3].building, Id(shop));
  }
}

TEST_F(HotkeyTest, ShiftF5StoresTheViewedBuildingWithoutJumpingAndF5JumpsThere) {
  GebaeudeINST* shop = Building(ProtOfKind(18), me_);
  ASSERT_NE(shop, nullptr);
  InitGebHotkeys();
  g_viewed = shop;
  // Code 63 belongs to index 4, as 63 - 59 = 4. With shift held, the building reported by the
  // viewed_building hook is stored there.
  Press(63, true);
  EXPECT_EQ(GebHotkey[4].building, Id(shop));
  EXPECT_EQ(QuickJump.pending, 0);
  const std::string line = sv_GetStatusLine();
  EXPECT_NE(line.find(" = "), std::string::npos) << line;
  for (int i = 0; i < SV_HOTKEYS; ++i)
    if (i != 4) {
      EXPECT_EQ(GebHotkey[i].building, -1) << i;
    }

  // With no building in view, the jump target can come only from the stored bookmark.
  g_viewed = nullptr;
  Press(63, false);
  // The key press only leaves a request in QuickJump, with the stored id already resolved to the
  // building's record.
  EXPECT_EQ(QuickJump.pending, 1);
  EXPECT_EQ(QuickJump.building, shop);

  // Without the HUD, or while a panel loop lies on top, the keys do nothing.
  QuickJump = sv_QuickJumpT{};
  g_hud_open = 0;
  Press(63, false);
  EXPECT_EQ(QuickJump.pending, 0);
  g_hud_open = 1;
  // A depth above town_depth means another loop lies over the town. The HUD is open again here, so
  // the stack alone holds the key back.
  sv_LoopStack.depth = 2;
  sv_LoopStack.town_depth = 1;
  Press(63, false);
  EXPECT_EQ(QuickJump.pending, 0);
}

TEST_F(HotkeyTest, StaleBookmarksAreEmptiedWhenUsed) {
  const int workshop = ProtOfKind(18);
  GebaeudeINST* gone = Building(workshop, me_);
  GebaeudeINST* kept = Building(workshop, me_);
  GebaeudeINST* lost_object = Building(workshop, me_);
  GebaeudeINST* forgotten = Building(workshop, me_);
  ASSERT_TRUE(gone && kept && lost_object && forgotten);
  InitGebHotkeys();
  // One slot for each way a bookmark can age: a freed building, an intact one, a building whose
  // object id finds nothing, an id no building had, and a building to be forgotten.
  GebHotkey[0] = {59, gone->id, -1};
  GebHotkey[1] = {60, kept->id, ObjectOf(kept)};
  GebHotkey[2] = {61, lost_object->id, 99999999};
  GebHotkey[3] = {62, 424242, -1};  // an id that never was
  GebHotkey[4] = {63, forgotten->id, -1};
  // Freed only after its id has gone into slot 0; the record must not be read from here on.
  gm_FreeGebaeude(gone);
  // Forgetting empties the bookmark at once, so it is checked before CheckGebHotkeys runs. The
  // bookmark of the freed building is tested after that call.
  gm_Svc.sv_ForgetGebaeude(forgotten);
  EXPECT_EQ(GebHotkey[4].building, -1);
  CheckGebHotkeys();
  EXPECT_EQ(GebHotkey[0].building, -1);
  EXPECT_EQ(GebHotkey[1].building, Id(kept));
  EXPECT_EQ(GebHotkey[1].object, ObjectOf(kept));
  // The building still stands, but a lost object costs the whole bookmark, not just its object
  // field.
  EXPECT_EQ(GebHotkey[2].building, -1);
  EXPECT_EQ(GebHotkey[2].object, -1);
  EXPECT_EQ(GebHotkey[3].building, -1);
  // A jump on an emptied slot does nothing.
  Press(59, false);
  EXPECT_EQ(QuickJump.pending, 0);
}

TEST_F(HotkeyTest, TheSpeedKeysStepByFortyBetweenZeroAndOneHundredSixty) {
  // A step works on whole levels of 40: 100 counts as level 2, since 100 / 40 cuts to 2, so minus
  // gives level 1 and thus 40, not 60. At 0 and 160 the speed stays put.
  struct Case {
    int speed, key, want;
  } cases[] = {
      {0, SV_SCAN_KP_MINUS, 0},   {0, SV_SCAN_KP_PLUS, 40},    {80, SV_SCAN_KP_PLUS, 120},
      {80, SV_SCAN_KP_MINUS, 40}, {160, SV_SCAN_KP_PLUS, 160}, {120, SV_SCAN_KP_PLUS, 160},
      {100, SV_SCAN_KP_MINUS, 40},  // level 2 of a speed between the steps
  };
  // The fixture does not restore menu_Opt, so the test does it by hand.
  const int saved = menu_Opt.speed;
  for (const Case& c : cases) {
    menu_Opt.speed = c.speed;
    inp_state.lastkey = c.key;
    sv_HandleShortcuts();
    EXPECT_EQ(menu_Opt.speed, c.want) << c.speed << " key " << c.key;
  }
  inp_state.lastkey = 0;
  menu_Opt.speed = saved;
}

// A screenshot folder of its own under the test's run.
struct ShotFolder {
  std::string saved;
  std::filesystem::path root = std::filesystem::current_path() / "shots";
  // The root is set by its initializer before this body runs. Leftovers of an earlier run are
  // removed first, so a file found later was written by this test.
  ShotFolder() {
    saved = main_GfxPath;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "gamedata" / "Screenshots");
    std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s/", root.c_str());
  }
  // As a destructor this also runs when a failed ASSERT leaves the test early, so the global path
  // does not keep pointing at the removed folder.
  ~ShotFolder() {
    std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s", saved.c_str());
    std::filesystem::remove_all(root);
  }
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // Puts the value together byte by byte, lowest first, so the machine's byte order and alignment
  // play no part: 32, 3, 0, 0 gives 32 + 3 * 256 = 800. The top byte is widened before its shift,
  // as 128 or more shifted by 24 does not fit an int. The caller has to make sure that at + 3 lies
  // inside the vector.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(HotkeyTest, TheSKeyWritesANumberedBmpOfTheScreenAndAFailureKeepsTheNumber) {
  ShotFolder folder;
  g_number = 0;
  inp_state.lastkey = SV_SCAN_S;
  sv_HandleShortcuts();
  inp_state.lastkey = 0;
  const auto file = folder.root / "gamedata" / "Screenshots" / "zarne0000.bmp";
  ASSERT_TRUE(std::filesystem::exists(file)) << sv_LastScreenshot();
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A BMP's file header and info header take 14 + 40 bytes; the fixed offsets read below need at
  // least these.
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Le32(b, 18), 800u);
  EXPECT_EQ(Le32(b, 22), 600u);
  EXPECT_EQ(b[28], 24);
  // A row of 800 pixels takes 2400 bytes, already a multiple of four, so no padding is added: 54 +
  // 1440000 = 1440054 bytes. A width whose rows are not such a multiple would need padding in this
  // sum.
  EXPECT_EQ(b.size(), 54u + 800 * 3 * 600);
  EXPECT_EQ(Le32(b, 2), b.size());
  EXPECT_EQ(g_number, 1);
  EXPECT_STRNE(sv_GetStatusLine(), "");

  // Past 9999 the name has five digits.
  g_number = 10000;
  EXPECT_EQ(sv_TakeScreenshot(), 1);
  EXPECT_TRUE(std::filesystem::exists(folder.root / "gamedata" / "Screenshots" / "zarne10000.bmp"));
  EXPECT_EQ(g_number, 10001);

  // No folder: nothing is claimed, the number stays.
  std::filesystem::remove_all(folder.root / "gamedata");
  g_number = 5;
  EXPECT_EQ(sv_TakeScreenshot(), 0);
  EXPECT_EQ(g_number, 5);
  // The message of the successful shot must be gone as well, or the failure would look like
  // another success.
  EXPECT_STREQ(sv_GetStatusLine(), "");
}

TEST_F(HotkeyTest, F12OpensTheBookmarkPanelAndEscapeClosesIt) {
  GebaeudeINST* shop = Building(ProtOfKind(18), me_);
  InitGebHotkeys();
  GebHotkey[2] = {61, shop->id, ObjectOf(shop)};
  // Static because the hook lambda captures nothing. The values are assigned separately below,
  // since a static initializer would not run again if the test were repeated in one process.
  static int frames;
  static int forms_seen;
  frames = 0;
  forms_seen = -1;
  // Press returns only when the panel has closed, so everything done while it is open happens in
  // this hook, counted by frames: look at frame 3, Escape down at 4, Escape up at 5.
  sv_SetFrameInputHook(
      [](void*) {
        tb_TimerProc();
        ++frames;
        if (frames == 3) {
          int open = 0;
          // Index 0 is left out here and in the check after closing, so exactly one form above it
          // has to appear and go again.
          for (int i = 1; i < D2_MAX_FORMS; ++i) open += d2_Forms[i].loaded ? 1 : 0;
          forms_seen = open;
        }
        if (frames == 4) pl_InputInjectKey(SV_SCAN_ESCAPE, 1);
        if (frames == 5) pl_InputInjectKey(SV_SCAN_ESCAPE, 0);
        // Keeps a panel that ignores Escape from hanging the run: the loop is told to leave after
        // 200 frames, and the limit of 100 below then fails the test.
        if (frames > 200) sv_LeaveFlag = 1;
      },
      nullptr);
  Press(SV_SCAN_F12, false);
  sv_SetFrameInputHook(nullptr, nullptr);
  EXPECT_EQ(forms_seen, 1);
  EXPECT_LT(frames, 100);
  for (int i = 1; i < D2_MAX_FORMS; ++i) EXPECT_FALSE(d2_Forms[i].loaded) << i;
  EXPECT_EQ(GebHotkey[2].building, Id(shop));
}

// ---- the savegame's bookmark section ------------------------------------------------

using Bytes = std::vector<uint8_t>;

// The count and the number of slots written are separate, so a test can build a section whose
// header does not fit its contents. Each slot takes 9 bytes, one for the key and four each for
// building and object; 11 slots give 4 + 99 = 103 bytes. Even slots have no object and hold -1.
Bytes Section(int32_t count, int slots) {
  Bytes b(4);
  std::memcpy(b.data(), &count, 4);
  for (int i = 0; i < slots; ++i) {
    const int32_t building = 500 + i, object = i % 2 ? 900 + i : -1;
    b.push_back(static_cast<uint8_t>(20 + i));  // keys are taken as read
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(&building), reinterpret_cast<const uint8_t*>(&building) + 4);
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(&object), reinterpret_cast<const uint8_t*>(&object) + 4);
  }
  return b;
}

Bytes SaveSection() {
  Bytes block(4096);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(ls_SaveGebHotkeys(f), 1);
  // The result of closing is taken as the number of bytes written and the block is cut to it. A
  // failure leaves an empty block, which no size check mistakes for a section.
  const int n = vfs_fclose(f);
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

// Both passes as a load runs them: the check pass first, then the real one
// only when the check passed. The reader's result; left: bytes it left unread.
int LoadSection(Bytes bytes, long* left = nullptr) {
  // A guard byte behind the section, added to the local copy only. A reader that goes one byte too
  // far meets it instead of the end of the file, and left then becomes -1.
  bytes.push_back(0xA5);
  int ok = 1;
  for (int checking : {1, 0}) {
    t_vfs_file* f = vfs_OpenMemFile(bytes.data(), static_cast<unsigned>(bytes.size()), "RN");
    ls_Checking = checking;
    ok = ls_LoadGebHotkeys(f);
    // The mode is global, so it is put back before anything else can run as a check.
    ls_Checking = 0;
    // The position has to be read before the file is closed. The 1 taken off is the guard byte.
    if (left) *left = static_cast<long>(bytes.size()) - 1 - vfs_ftell(f);
    vfs_fclose(f);
    // A failed check pass ends the load, so the pass that fills the table does not run on a bad
    // section.
    if (!ok) break;
  }
  return ok;
}

TEST_F(HotkeyTest, TheBookmarksSectionRoundTripsAs103Bytes) {
  InitGebHotkeys();
  GebHotkey[0] = {59, 4711, 4712};
  GebHotkey[4] = {63, 815, -1};
  GebHotkey[10] = {87, 99, 100};
  const Bytes saved = SaveSection();
  ASSERT_EQ(saved.size(), 103u);
  int32_t count;
  std::memcpy(&count, saved.data(), 4);
  EXPECT_EQ(count, 11);
  // The last slot's key lies at 4 + 9 * 10 = 94, behind the count and ten slots.
  EXPECT_EQ(saved[4 + 9 * 10], 87);
  // Wipes the table between saving and loading, so the values found afterwards must come from the
  // bytes.
  InitGebHotkeys();
  ls_Version = LS_VERSION;
  ASSERT_EQ(LoadSection(saved), 1) << ls_LastError();
  EXPECT_EQ(GebHotkey[0].building, 4711);
  EXPECT_EQ(GebHotkey[0].object, 4712);
  EXPECT_EQ(GebHotkey[4].building, 815);
  EXPECT_EQ(GebHotkey[10].object, 100);
  // Saving once more also covers the slots and fields not compared one by one.
  EXPECT_EQ(SaveSection(), saved);
}

TEST_F(HotkeyTest, TheBookmarksSectionReadsAtMostElevenSlotsAndKeepsStartKeysPastASmallerCount) {
  // Slots past the eleventh are dropped but still have to be present: 12 with only 11 in the file
  // is refused. The largest count would overflow a 32-bit size if multiplied by 9, and it must be
  // refused as too short like any other.
  struct Case {
    const char* what;
    int32_t count;
    int slots;      // slots in the file
    int ok;
    int read;       // slots taken from the file
    const char* reason;
  } cases[] = {
      {"11", 11, 11, 1, 11, ""},
      {"12 reads 11 and skips one", 12, 12, 1, 11, ""},
      {"40 reads 11 and skips the rest", 40, 40, 1, 11, ""},
      {"3", 3, 3, 1, 3, ""},
      {"none", 0, 0, 1, 0, ""},
      {"negative", -1, 11, 0, 0, "-1 bookmarks"},
      {"cut inside a slot", 11, 10, 0, 0, "ends inside"},
      {"12 without its twelfth slot", 12, 11, 0, 0, "ends inside"},
      {"a count near the int's end", 0x7FFFFFFF, 11, 0, 0, "ends inside"},
  };
  ls_Version = LS_VERSION;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitGebHotkeys();
    // After a refused load this slot must be unchanged. After a load of 3 or 0 slots it must be
    // back to key and -1, which shows that the real pass resets the table before filling it.
    GebHotkey[7] = {66, 31, 32};  // what a refused file must leave
    Bytes b = Section(c.count, c.slots);
    // The header promises 11 slots; the file has 94 bytes for ten of them and 4 of the next one's
    // 9.
    if (std::string(c.what) == "cut inside a slot") b.resize(b.size() + 4, 0);  // 10 slots and half of one
    long left = -1;
    ASSERT_EQ(LoadSection(b, &left), c.ok) << ls_LastError();
    if (!c.ok) {
      EXPECT_NE(std::string(ls_LastError()).find(c.reason), std::string::npos) << ls_LastError();
      EXPECT_EQ(GebHotkey[7].building, 31);
      continue;
    }
    // Surplus slots are skipped, not left lying, so whatever follows the section is read from the
    // right place. With 40 slots all 364 bytes are used up.
    EXPECT_EQ(left, 0);
    for (int i = 0; i < SV_HOTKEYS; ++i) {
      if (i < c.read) {
        EXPECT_EQ(GebHotkey[i].key, 20 + i) << i;
        EXPECT_EQ(GebHotkey[i].building, 500 + i) << i;
      } else {
        EXPECT_EQ(GebHotkey[i].key, i < 10 ? 59 + i : 87) << i;
        EXPECT_EQ(GebHotkey[i].building, -1) << i;
        EXPECT_EQ(GebHotkey[i].object, -1) << i;
      }
    }
  }
  // Files before the section read nothing and keep the start table.
  ls_Version = 65576;
  // A bookmark that must vanish: for such a version the load still resets the table, though it
  // leaves all 103 bytes unread.
  GebHotkey[3] = {62, 5, 6};
  long left = -1;
  EXPECT_EQ(LoadSection(Section(11, 11), &left), 1);
  EXPECT_EQ(left, 103);
  EXPECT_EQ(GebHotkey[3].building, -1);
  // The version is a global the fixture does not restore, so the current one is put back for later
  // tests.
  ls_Version = LS_VERSION;
}

}  // namespace

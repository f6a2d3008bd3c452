// The main menu and the loading screen on the sample forms and texts, driven
// frame by frame through the frame function's input hook (one time-base tick
// a frame). The scenes and the other menus are replaced by recorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "main_game.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_state.h"
#include "msx.h"
#include "pl_profile.h"
#include "sv.h"
#include "txt.h"
#include "view_display.h"

namespace {

constexpr int kKeyEscape = 1;
// Upper limit of frames for one run; past it the hook forces the menu to end, so a missed click or
// key fails the test instead of hanging it.
constexpr int kGiveUp = 2000;

// The script of one run. The hook calls step with the current frame number and collects in texts
// what the windows showed; both stay readable after the menu has returned.
struct Driver {
  std::function<void(int)> step;
  int frame = 0;
  std::vector<std::string> texts;  // window texts seen
};
Driver g_drv;

// The music player's streams, played by hand: every frame moves each stream
// on by 100 ms and runs one fade step (the player's clock stands still).
struct FakeStream {
  std::string path;
  int position = 0;
  bool closed = false;
};
// The state behind the replaced music backend. The mutex guards the stream list, which the backend
// functions and the frame hook both use. The outputs are mere addresses that serve as handles.
struct FakeMusic {
  std::mutex m;
  char outputs[2] = {};
  int opens = 0;
  std::vector<std::unique_ptr<FakeStream>> streams;
  // A stream handle is the address of its FakeStream. Closed streams stay in the list, so a late
  // call with an old handle finds nothing instead of reaching freed memory, and no new stream can
  // get the same address.
  FakeStream* Get(sfx_stream s) {
    for (auto& p : streams)
      if (reinterpret_cast<sfx_stream>(p.get()) == s && !p->closed) return p.get();
    return nullptr;
  }
};
FakeMusic* g_music = nullptr;

// Looks up the stream and runs f on it while holding the lock, so f must not lock again. A closed
// or unknown stream gives -1, as a failing backend call would.
template <typename F>
int WithStream(sfx_stream st, F f) {
  std::lock_guard<std::mutex> l(g_music->m);
  FakeStream* s = g_music->Get(st);
  if (!s) return -1;
  f(*s);
  return 0;
}
// The entries are matched to the backend's fields by position, so their order must not change.
const msx_backend kFakeMusic = {
    [](sfx_output** out, int, int, int) {
      std::lock_guard<std::mutex> l(g_music->m);
      const int n = g_music->opens++;
      *out = n < 2 ? reinterpret_cast<sfx_output*>(&g_music->outputs[n]) : nullptr;
      // Two outputs can be opened; a third attempt gets null and -1.
      return n < 2 ? 0 : -1;
    },
    [](sfx_output*) { return 0; },
    [] {
      std::lock_guard<std::mutex> l(g_music->m);
      for (auto& p : g_music->streams) p->closed = true;
      return 0;
    },
    [](sfx_output*, int) { return 0; },
    [](sfx_output*, const char* path, sfx_stream* out) {
      std::lock_guard<std::mutex> l(g_music->m);
      auto s = std::make_unique<FakeStream>();
      s->path = path;
      *out = reinterpret_cast<sfx_stream>(s.get());
      g_music->streams.push_back(std::move(s));
      return 0;
    },
    [](sfx_stream st) { return WithStream(st, [](FakeStream& s) { s.closed = true; }); },
    [](sfx_stream st) { return WithStream(st, [](FakeStream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](FakeStream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](FakeStream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](FakeStream&) {}); },
    [](sfx_stream st, int ms) { return WithStream(st, [ms](FakeStream& s) { s.position = ms; }); },
    [](sfx_stream st, int* ms) { return WithStream(st, [ms](FakeStream& s) { *ms = s.position; }); },
    [](sfx_stream st, int* ms) { return WithStream(st, [ms](FakeStream&) { *ms = 600000; }); },
    [](sfx_stream st) {
      // The status stays -1 when the lookup finds no open stream; an open one always reports that
      // it plays.
      int status = -1;
      WithStream(st, [&status](FakeStream&) { status = SFX_PLAYING; });
      return status;
    },
    [](int64_t* out) {
      *out = 1000;
      return 0;
    },
    [](int64_t* out) {
      *out = 0;
      return 0;
    },
};

void StepMusic() {
  if (!g_music) return;
  {
    // The lock ends with this block, before the fade step. The fade step may call backend
    // functions that take the same mutex, and holding it across the call would then deadlock.
    std::lock_guard<std::mutex> l(g_music->m);
    for (auto& p : g_music->streams) p->position += 100;
  }
  msx_FadeStep();
}

// One frame of a run: the time base ticks, the music moves on, the window texts are collected, and
// then the test's step acts. Collecting first keeps a text that this step's input is about to
// close.
void Hook(void*) {
  tb_TimerProc();
  StepMusic();
  const int f = g_drv.frame++;
  // Each different text is copied once, because its window may be gone by the time the test looks.
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) {
    const d2_t* w = d2_GetWin(i);
    if (w && w->txt && w->txt[0] &&
        std::find(g_drv.texts.begin(), g_drv.texts.end(), w->txt) == g_drv.texts.end())
      g_drv.texts.emplace_back(w->txt);
  }
  if (g_drv.step) g_drv.step(f);
  if (f > kGiveUp) {
    main_Quit = 1;
    sv_LeaveFlag = 1;
  }
}

// What the replaced calls saw.
struct Calls {
  // The first three fields are answers a test sets before the run; the others count or date the
  // calls the menu made.
  int tutorial = 0;      // the tutorial voice is there
  int restart = 0;       // the graphics options change the display
  int load_result = 0;   // the load menu chooses a game
  int scenes = 0, cleared = 0, loads = 0, gfx = 0, sfx = 0, game = 0, credits = 0;
  int last_frame = -1;   // frame of the last replaced call
};
Calls g_calls;

// The recorders capture nothing and read g_calls when called, so a test can change an answer
// without installing them again. Resetting g_calls between cases also resets the counts.
void InstallRecorders() {
  main_MenuHooks.tutorial_voice = [] { return g_calls.tutorial; };
  main_MenuHooks.load_scenes = [] { ++g_calls.scenes; };
  main_MenuHooks.clear_scenes = [] { ++g_calls.cleared; };
  main_MenuHooks.load_game = [] {
    ++g_calls.loads;
    // The mode is set only when a game is chosen, as the menu test for an empty choice expects it
    // to stay 0.
    if (g_calls.load_result) main_GameMode = GMODE_LOAD | GMODE_ALONE;
    return g_calls.load_result;
  };
  main_MenuHooks.options_game = [] { ++g_calls.game; };
  main_MenuHooks.options_gfx = [] {
    ++g_calls.gfx;
    // The hook has already counted the current frame here, so this equals the menu's total if no
    // further frame runs after the call.
    g_calls.last_frame = g_drv.frame;
    if (g_calls.restart) main_RestartDisplay = 1;
  };
  main_MenuHooks.options_sfx = [] { ++g_calls.sfx; };
  main_MenuHooks.credits = [] { ++g_calls.credits; };
}

// The visible text buttons, top to bottom.
std::vector<const d2_obj_t*> Buttons() {
  std::vector<const d2_obj_t*> out;
  // The highest handle is included in the scan. The stable sort below leaves buttons of equal
  // height in handle order.
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  std::stable_sort(out.begin(), out.end(), [](const d2_obj_t* a, const d2_obj_t* b) { return a->y < b->y; });
  return out;
}

// A click on the button whose caption is the text, from frame at.
void ClickCaption(int f, int at, const char* caption) {
  // The click takes four frames: the pointer moves at the first, the button goes down two frames
  // later and up one after that. Starting at 4 this means a move in 4, a press in 6 and a release
  // in 7. If no such button is visible, nothing is injected.
  if (f < at || f > at + 3) return;
  for (const d2_obj_t* b : Buttons()) {
    if (std::strcmp(b->caption, caption) != 0) continue;
    if (f == at) vd_MoveTo(b->x + b->w / 2, b->y + b->h / 2);
    if (f == at + 2) pl_InputInjectMouseButton(0, 1);
    if (f == at + 3) pl_InputInjectMouseButton(0, 0);
    return;
  }
}

// Holds the key for exactly one frame, so that a press and a release are both seen.
void KeyAt(int f, int at, int dik) {
  if (f == at) pl_InputInjectKey(dik, 1);
  if (f == at + 1) pl_InputInjectKey(dik, 0);
}

class MainMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  // Brings the shared menu state to a known start. The hook is installed before the first frames
  // run, because the time base gets its ticks from it.
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    g_drv = Driver{};
    g_calls = Calls{};
    InstallRecorders();
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;
    sv_LoopStack = sv_LoopStackT{};
    main_Quit = main_GameOver = main_RestartDisplay = 0;
    main_GameMode = 0;
    main_MsxOn = 0;
    main_DevMenuEntries = 0;
    // Parks the pointer in the corner so that it does not rest on a button when the menu opens.
    vd_MoveTo(1, 1);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    // The frames above ran the hook and so counted frames and collected texts; the second reset
    // makes the test start at frame 0.
    g_drv = Driver{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    main_ResetMenuHooks();
    main_Quit = main_GameOver = main_RestartDisplay = 0;
    main_GameMode = 0;
    main_MsxOn = 0;
  }
  // Runs the whole menu with the given step and returns when the menu has ended. A test's checks
  // after Run therefore see the final state, with the collected texts still in g_drv.
  void Run(std::function<void(int)> step) {
    g_drv = Driver{};
    g_drv.step = std::move(step);
    main_Menue();
    // Saved at once, since the clean-up frames below keep counting in g_drv.frame.
    menu_frames_ = g_drv.frame;
    // The menu may end on a press: release what is still held.
    g_drv.step = nullptr;
    pl_InputInjectKey(kKeyEscape, 0);
    pl_InputInjectMouseButton(0, 0);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
  }
  // A missing text becomes an empty string, because building a std::string from null is not
  // allowed.
  static std::string Text(int id) {
    const char* t = txt_GetText(id);
    return t ? t : "";
  }
  int menu_frames_ = 0;  // frames the last menu ran
  static vd_Display display_;
};
vd_Display MainMenu::display_;

TEST_F(MainMenu, RowsCloseUpWithoutTheTutorialAndEscapeQuits) {
  struct Case {
    int tutorial;
    std::vector<int> rows;
  };
  // The tutorial entry 7355 comes third when its voice is there; without it the later entries move
  // up a row and leave no gap.
  const Case cases[] = {
      {0, {6265, 6258, 6266, 6260, 6261, 6262, 6267, 6268}},
      {1, {6265, 6258, 7355, 6266, 6260, 6261, 6262, 6267, 6268}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tutorial);
    g_calls = Calls{};
    g_calls.tutorial = c.tutorial;
    main_Quit = main_GameOver = 0;
    std::vector<std::string> captions;
    std::vector<int> ys;
    int window_y = -1;
    Run([&](int f) {
      // By frame 3 the form is up, and Escape comes at frame 6, so captions and positions are read
      // while the buttons exist.
      if (f == 3) {
        for (const d2_obj_t* b : Buttons()) {
          captions.emplace_back(b->caption);
          ys.push_back(b->y);
          if (b->win) window_y = b->win->y;
          EXPECT_EQ(b->w, 300);
        }
      }
      KeyAt(f, 6, kKeyEscape);
    });
    int rows[16] = {};
    // Asked after the menu has closed, but with the same tutorial answer, so the list must agree
    // with the buttons seen on screen.
    const int n = main_MenuRows(rows, 16);
    EXPECT_EQ(std::vector<int>(rows, rows + n), c.rows);
    ASSERT_EQ(captions.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(captions[i], Text(c.rows[i])) << i;
      // Rows are 43 apart and start 10 below the window's top edge: row 0 lies at 10, row 2 at 96.
      EXPECT_EQ(ys[i] - window_y, static_cast<int>(i) * 43 + 10) << i;
    }
    EXPECT_EQ(main_Quit, 1);
    EXPECT_EQ(main_GameOver, 1);
    EXPECT_EQ(main_GameMode, 0u);
    EXPECT_EQ(g_calls.scenes, 1);
    EXPECT_EQ(g_calls.cleared, 1);
    EXPECT_EQ(sv_LoopStack.depth, 0) << "the menu keeps its loop slot";
    // Escape at frame 6 has to end the menu well before the give-up limit, which would set the
    // same two flags.
    EXPECT_LT(menu_frames_, 20);
    EXPECT_TRUE(Buttons().empty()) << "the form stays open";
  }
}

TEST_F(MainMenu, DeveloperRowsTakeTheOptionRows) {
  main_DevMenuEntries = 1;
  std::vector<std::string> captions;
  Run([&](int f) {
    if (f == 3)
      for (const d2_obj_t* b : Buttons()) captions.emplace_back(b->caption);
    KeyAt(f, 6, kKeyEscape);
  });
  main_DevMenuEntries = 0;
  // Game options and the first developer row share a row.
  ASSERT_EQ(captions.size(), 9u);
  EXPECT_EQ(captions[2], Text(6266));
  EXPECT_TRUE(std::count(captions.begin(), captions.end(), "Create Save with INI") == 1);
  EXPECT_TRUE(std::count(captions.begin(), captions.end(), "Check Textfile") == 1);
  EXPECT_TRUE(std::count(captions.begin(), captions.end(), Text(6261)) == 0);
  EXPECT_TRUE(std::count(captions.begin(), captions.end(), Text(6262)) == 0);

  // The text check shows text 5585 until Escape; the menu stays.
  main_DevMenuEntries = 1;
  // The first run ended by Escape and left main_Quit set; it must be 0 for the second menu to show
  // its own result.
  main_Quit = 0;
  int windows_open = 0;
  Run([&](int f) {
    ClickCaption(f, 4, "Check Textfile");
    // Taken while the text window is open. The Escape at 30 must close that one window, so at 40
    // there is one fewer, and the Escape at 60 then leaves the menu.
    if (f == 20) windows_open = d2_OpenWindows;
    KeyAt(f, 30, kKeyEscape);
    if (f == 40) {
      EXPECT_EQ(d2_OpenWindows, windows_open - 1) << "the text window stays open";
    }
    KeyAt(f, 60, kKeyEscape);
  });
  main_DevMenuEntries = 0;
  EXPECT_EQ(sv_LoopStack.depth, 0);
  // Shows that the first Escape was used up by the text window and did not end the menu as well.
  EXPECT_GT(menu_frames_, 60);
  EXPECT_EQ(main_Quit, 1);
  const bool shown = std::any_of(g_drv.texts.begin(), g_drv.texts.end(),
                                 [](const std::string& t) { return t.find("Zahl:") != std::string::npos; });
  EXPECT_TRUE(shown);
}

TEST_F(MainMenu, GraphicsOptionsLeaveOnlyForADisplayChange) {
  for (int restart : {1, 0}) {
    SCOPED_TRACE(restart);
    g_calls = Calls{};
    g_calls.restart = restart;
    main_Quit = main_GameOver = main_RestartDisplay = 0;
    Run([&](int f) {
      ClickCaption(f, 4, Text(6261).c_str());
      // With a display change the menu has to end without a key. If it did not, the give-up limit
      // would set main_Quit and the check for 0 would fail.
      if (!restart) KeyAt(f, 30, kKeyEscape);
    });
    EXPECT_EQ(g_calls.gfx, 1);
    EXPECT_EQ(main_RestartDisplay, restart);
    EXPECT_EQ(main_Quit, restart ? 0 : 1);
    // A display change ends the menu in the pass of the click.
    if (restart) {
      EXPECT_EQ(menu_frames_, g_calls.last_frame);
    }
    EXPECT_EQ(g_calls.cleared, 1);
  }
}

TEST_F(MainMenu, EntriesAndTheirResults) {
  struct Case {
    int text;
    int load_result;
    uint32_t mode;  // main_GameMode on leaving
    int quit;       // left by the entry itself (else by Escape afterwards)
    bool box;       // the stand-in box was shown
    // Has a default so that cases without a menu of their own can leave it out.
    int button = 0;  // a text whose button the entry's own menu shows, 0 none
  };
  const Case cases[] = {
      {6258, 1, GMODE_LOAD | GMODE_ALONE, 0, false},  // load: a game chosen
      {6258, 0, 0, 1, false},                         // load: nothing chosen, the menu again
      {6268, 0, 0, 1, false},                         // quit
      {6265, 0, 0, 1, false},                         // new game: the city choice, left by Escape
      {6266, 0, 0, 1, false, 6332},                   // network game: its menu, left by Escape
      {6262, 0, 0, 1, false},
      {6260, 0, 0, 1, false},
      {6267, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g_calls = Calls{};
    g_calls.load_result = c.load_result;
    main_Quit = main_GameOver = 0;
    main_GameMode = 0;
    std::vector<std::string> captions;
    Run([&](int f) {
      ClickCaption(f, 4, Text(c.text).c_str());
      // The click is over at frame 7 and the first Escape comes at 30, so frame 20 shows the
      // entry's own menu where it has one.
      if (f == 20)
        for (const d2_obj_t* b : Buttons()) captions.emplace_back(b->caption);
      KeyAt(f, 30, kKeyEscape);  // closes the entry's menu or the city choice
      // Needed when the first Escape was spent on the entry's own menu. Entries whose recorder
      // returns at once leave on the first one, and this frame is never reached.
      KeyAt(f, 60, kKeyEscape);  // leaves the menu
    });
    EXPECT_EQ(main_GameMode, c.mode);
    EXPECT_EQ(main_Quit, c.quit);
    EXPECT_EQ(main_GameOver, c.quit);
    const bool shown = std::find(g_drv.texts.begin(), g_drv.texts.end(), "Not available yet.") != g_drv.texts.end();
    EXPECT_EQ(shown, c.box);
    if (c.button) {
      // "%ia[caption]..." makes a button of the caption.
      const std::string t = Text(c.button);
      // Cuts out what stands between the brackets: in "%ia[OK]" they are at 3 and 6, so two
      // characters from position 4 give "OK".
      const size_t open = t.find('['), close = t.find(']');
      ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << t;
      const std::string caption = t.substr(open + 1, close - open - 1);
      EXPECT_NE(std::find(captions.begin(), captions.end(), caption), captions.end()) << caption;
    }
    EXPECT_EQ(g_calls.loads, c.text == 6258 ? 1 : 0);
    EXPECT_EQ(g_calls.sfx, c.text == 6262 ? 1 : 0);
    EXPECT_EQ(g_calls.game, c.text == 6260 ? 1 : 0);
    EXPECT_EQ(g_calls.credits, c.text == 6267 ? 1 : 0);
    EXPECT_LT(menu_frames_, kGiveUp);
  }
}

TEST_F(MainMenu, MusicOffStartsNoTrackAndLeavesWithoutWaiting) {
  for (int music : {0, 1}) {
    SCOPED_TRACE(music);
    main_MsxOn = music;
    main_Quit = 0;
    bool track = false;
    Run([&](int f) {
      // Reduced to a yes or no during the run, because the menu clears the pointer when it leaves.
      if (f == 3) track = main_MenuTrack != nullptr;
      KeyAt(f, 6, kKeyEscape);
    });
    // The player is closed here: its placeholder record stands for the track and never plays.
    EXPECT_EQ(track, music == 1);
    EXPECT_EQ(main_MenuLeaveFrames, 0);
    EXPECT_EQ(main_MenuTrack, nullptr);
  }
}

TEST_F(MainMenu, MusicOnPlaysAMenuTrackAndLeavingWaitsForItsFade) {
  FakeMusic music;
  g_music = &music;
  // The backend has to be in place before the player opens, since opening goes through its
  // functions.
  msx_SetBackend(&kFakeMusic);
  ASSERT_EQ(msx_Open(2, 16, 44100), 0);
  main_MsxOn = 1;
  std::string track;
  bool active = false;
  Run([&](int f) {
    if (f == 3 && main_MenuTrack) {
      // The name is copied while the menu runs; afterwards main_MenuTrack is null.
      track = main_MenuTrack->name;
      active = main_MenuTrack->active != 0;
    }
    KeyAt(f, 6, kKeyEscape);
  });
  EXPECT_TRUE(active);
  EXPECT_TRUE(track == "cd1\\Rittersleut.mp3" || track == "cd1\\MauerUndTor.mp3" ||
              track == "cd2\\KraeuterUndPhiolen.mp3")
      << track;
  // The track fades out over 1000 ms of its play time: ten frames here.
  EXPECT_GE(main_MenuLeaveFrames, 9);
  EXPECT_LE(main_MenuLeaveFrames, 12);
  EXPECT_EQ(main_MenuTrack, nullptr);
  // The player closes first, while the fake streams still exist. Backend and pointer are cleared
  // next, because music is a local that ends with this test.
  msx_Close();
  msx_SetBackend(nullptr);
  g_music = nullptr;
}

TEST_F(MainMenu, LoadingScreenProgress) {
  main_LoadingRedraws = 0;
  main_OpenLoadingScreen();
  ASSERT_GE(main_LoadingForm, 0);
  EXPECT_EQ(main_LoadingScreen, 1);
  EXPECT_EQ(main_LoadingRedraws, 1);
  const int w1 = d2_GetFormWin(main_LoadingForm, 1);
  ASSERT_GE(w1, 0);
  // The form's slider has no known handle, so it is found by its type and by the window it sits
  // in.
  int slider = -1;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_SLIDER && o->win == d2_GetWin(w1)) slider = h;
  }
  ASSERT_GE(slider, 0);
  struct Step {
    int phase, done, total;
    int redraws;  // redraws it makes
    int value;    // slider value afterwards
  };
  // The slider shows percent * 582 / 100 with both divisions rounded down. For phase 0 with 5 of
  // 10 that is 350 / 20 = 17, plus 10 makes 27, and 27 * 582 / 100 = 157. Phase 1 starts at 45
  // instead: 17 + 45 = 62 gives 360.
  const Step steps[] = {
      {0, 0, 10, 1, 10 * 582 / 100},
      {0, 5, 10, 1, 27 * 582 / 100},            // 5 * 70 / 20 + 10
      {1, 5, 10, 1, 62 * 582 / 100},            // 5 * 70 / 20 + 45
      {1, 5, 10, 0, 62 * 582 / 100},            // the same value again: no redraw
      {1, 6, 10, 1, 66 * 582 / 100},
      {2, 9, 10, 0, 66 * 582 / 100},            // other phases show nothing
      {1, 10, 0, 0, 66 * 582 / 100},            // nothing to count
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.phase << " " << s.done << "/" << s.total);
    // Redraws are compared as a difference, since the counter runs on over all steps and began
    // with the one made on opening.
    const int before = main_LoadingRedraws;
    main_SceneLoadProgress(s.phase, s.done, s.total);
    EXPECT_EQ(main_LoadingRedraws - before, s.redraws);
    EXPECT_EQ(d2_GetObjValue(slider), s.value);
  }
  main_SetLoadingProgress(0, 100);
  EXPECT_EQ(d2_GetObjValue(slider), 582);
  // Resets the frame count, so that the frames checked below belong to the closing fade alone.
  g_drv = Driver{};
  main_CloseLoadingScreen();
  EXPECT_GT(g_drv.frame, 0) << "the fade to black ran";
  EXPECT_EQ(main_LoadingForm, -1);
  EXPECT_EQ(main_LoadingScreen, 0);
  // Closed: progress is ignored.
  const int before = main_LoadingRedraws;
  main_SetLoadingProgress(0, 50);
  EXPECT_EQ(main_LoadingRedraws, before);
}

TEST_F(MainMenu, StandInsShowTheirBoxAndClearTheMode) {
  using Fn = std::function<int()>;
  const Fn calls[] = {
      [] { return FTChooseChapters(); },
  };
  for (const Fn& call : calls) {
    g_drv = Driver{};
    g_drv.step = [](int f) { KeyAt(f, 4, kKeyEscape); };
    // Set to a mode other than 0 first; otherwise the check that the call clears it would prove
    // nothing.
    main_GameMode = GMODE_LOAD | GMODE_ALONE;
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(main_GameMode, 0u);
    EXPECT_NE(std::find(g_drv.texts.begin(), g_drv.texts.end(), "Not available yet."), g_drv.texts.end());
  }
}

// A hosted game whose host library is missing shows the host's failure box and
// ends at once: no connection, the program goes on to the menu. The game is
// quiet: the course line goes to the note hook (and the debug log), never to
// stdout or stderr.
std::vector<std::string> g_notes;
TEST_F(MainMenu, AMissingHostLibraryShowsItsBoxAndTheGameEnds) {
  char settings[MAIN_PATH_MAX];
  // main_SettingsFile is a global that later tests use too, so its path is kept here and put back
  // after the game has ended.
  std::snprintf(settings, sizeof settings, "%s", main_SettingsFile);
  const std::string ini = (std::filesystem::current_path() / "host_missing.ini").string();
  // The settings name a host library that does not exist, which is what makes the start of the
  // hosted game fail.
  pl_WriteProfileString("Network", "Server", "Server\\nowhere.dll", ini.c_str());
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", ini.c_str());
  main_GameMode = GMODE_NEW | GMODE_NETWORK | GMODE_HOST;
  // Starts at 1 so that the 0 expected afterwards shows that no further game is to follow.
  main_NextGame = 1;
  g_drv.step = [](int f) { KeyAt(f, 4, kKeyEscape); };
  g_notes.clear();
  main_GameHk.note = [](const char* line) { g_notes.push_back(line); };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  main_RunGame(0);
  // Both captures end here, before the checks, so that messages of failing checks go to the real
  // output again.
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  main_GameHk.note = nullptr;
  EXPECT_EQ(out.find("main_RunGame"), std::string::npos) << out;
  EXPECT_EQ(err.find("main_RunGame"), std::string::npos) << err;
  ASSERT_FALSE(g_notes.empty());
  // rfind with position 0 can match at the very start alone, so this tests how the line begins and
  // leaves its rest open.
  EXPECT_EQ(g_notes[0].rfind("main_RunGame: no host library Server\\nowhere.dll", 0), 0u) << g_notes[0];
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", settings);
  EXPECT_EQ(main_GameOver, 1);
  EXPECT_EQ(main_NextGame, 0);
  const char* box = txt_GetText(6337);
  // An empty box text would never be collected by the hook, so the text is checked before it is
  // searched for.
  ASSERT_TRUE(box && box[0]);
  EXPECT_NE(std::find(g_drv.texts.begin(), g_drv.texts.end(), box), g_drv.texts.end());
}

}  // namespace

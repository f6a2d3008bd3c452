/*
 * Drives the real window procedure and message queue through injected focus, key and system
 * messages, and checks what activation does to the display device, sound, input and time base. Two
 * fixtures stack: the first opens a bare window with the display marked closed, the second adds
 * device, 3D engine, 2D layer, input and a playing stream on top. Time comes from a counter that
 * the tests move by hand, so retry periods are checked to the millisecond without sleeping. The
 * steps of a device reset are written to a shared log, which the tests compare with one expected
 * order. Injected events take effect when the queue is pumped, so a test pumps before it looks at
 * the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d3.h"
#include "d3_services.h"
#include "d3par.h"
#include "d8_vesa.h"
#include "inp.h"
#include "m_alloc.h"
#include "main.h"
#include "main_window.h"
#include "pl_audio.h"
#include "pl_gfx8.h"
#include "pl_input.h"
#include "pl_window.h"
#include "sfx.h"
#include "shp.h"
#include "sv.h"
#include "tb.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// The window's clock. It stands still until a test adds to it, so a retry that depends on time
// cannot fire by accident between two checks.
uint32_t g_now;
uint32_t Now() { return g_now; }

// Filled by the reset trace and by the hooks of the tests, so their entries interleave in the
// order in which they really ran.
std::vector<std::string> g_log;
void Log(const char* step) { g_log.emplace_back(step); }

// One message may post another, so a single pump is not enough. The limit of eight rounds keeps a
// message that posts itself again from hanging the test.
void Pump() {
  for (int i = 0; i < 8 && pl_WindowPump() > 0; ++i) {
  }
}
// The assertion leaves only this helper, not the calling test, which then goes on and fails at its
// own checks.
void Focus(int gained) {
  ASSERT_EQ(pl_InputInjectFocus(pl_WindowHandle(), gained), 1);
  Pump();
}

// The window alone, windowed at 1024 x 768, no display open.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the configuration directory below the working directory, so the run neither reads nor
    // changes the settings of the user who starts it.
    setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
    main_ScreenWidth = width_;
    main_ScreenHeight = height_;
    main_DisplayOpen = 0;
    sv_WindowInactive = 0;
    tb_Paused = 0;
    g_now = 100000;
    // The clock and the trace are in place before the window exists, so messages handled during
    // its creation already see the test's time.
    pl_WindowSetTimeSource(Now);
    g_log.clear();
    main_SetResetTrace(Log);
    pl_InputSetInjectMode(PL_INJECT_QUEUE);
    ASSERT_EQ(main_CreateWindow(1), 1);
    Pump();
    // Creation and the first pump may leave a quit behind. Clearing it lets the tests read the
    // flag as the result of their own messages.
    pl_WindowClearQuit();
  }
  void TearDown() override {
    main_CloseWindow();
    pl_InputSetInjectMode(PL_INJECT_DIRECT);
    pl_WindowSetTimeSource(nullptr);
    main_SetResetTrace(nullptr);
    main_SetWeatherBufferHooks(nullptr, nullptr);
    sv_WindowInactive = 0;
    tb_Paused = 0;
  }
  // Members rather than constants, because the derived fixture changes them before it calls this
  // SetUp, which copies them to the screen size.
  int width_ = 1024, height_ = 768;
};

TEST_F(MainWindow, WindowedStartHasTheResolutionAsClientArea) {
  int w = 0, h = 0;
  ASSERT_EQ(pl_WindowSize(&w, &h), 1);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(main_CreateWindow(1), 1);  // already there: nothing new
}

TEST_F(MainWindow, MessageResults) {
  struct Case {
    int message;
    long p1;
    long result;
  };
  const Case cases[] = {
      {PL_WM_PAINT, 0, 0},
      {PL_WM_ERASEBKGND, 0, 1},  // no 2D layer: nothing to clear
      {PL_WM_MOUSEWHEEL, 120, 1},
      {PL_WM_POWER, PL_POWER_QUERYSUSPEND, 0x424D5144},  // suspend refused
      {PL_WM_POWER, 7, 1},                                // other power events: the default
      {PL_WM_SIZE, 1024, 0},
      {PL_WM_TIMER, 99, 0},  // not one of the window's timers
      {PL_WM_USER + 5, 0, 0},
  };
  // Calls the procedure directly, so each row checks its return value alone, without the queue in
  // between.
  for (const Case& c : cases)
    EXPECT_EQ(main_WindowProc(pl_WindowHandle(), c.message, c.p1, 0), c.result) << c.message << " " << c.p1;
  // Posted like the system would, the suspend query reaches the procedure and is refused there.
  EXPECT_EQ(pl_WindowSendMessage(PL_WM_POWER, PL_POWER_QUERYSUSPEND, 0), 0x424D5144);
  // Whatever the messages above have queued is handled first; none of it may end the program or
  // mark the window inactive.
  Pump();
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  EXPECT_EQ(sv_WindowInactive, 0);
}

TEST_F(MainWindow, CloseAndDestroyPostTheQuit) {
  for (int message : {PL_WM_CLOSE, PL_WM_DESTROY}) {
    EXPECT_EQ(pl_WindowSendMessage(message, 0, 0), 0);
    EXPECT_EQ(pl_WindowQuitRequested(), 0);  // posted, not yet taken
    Pump();
    EXPECT_EQ(pl_WindowQuitRequested(), 1) << message;
    // Without this the flag set by the close message would still be 1 when the destroy message is
    // tested.
    pl_WindowClearQuit();
  }
}

TEST_F(MainWindow, ActivationWithoutDisplayOnlyTogglesTheFlag) {
  Focus(0);
  EXPECT_EQ(sv_WindowInactive, 1);
  EXPECT_EQ(tb_Paused.load(), 0);  // the display is not open: nothing paused
  Focus(1);
  EXPECT_EQ(sv_WindowInactive, 0);
  EXPECT_TRUE(g_log.empty());
  // Two activations in a row: the second does nothing.
  tb_Paused = 1;
  // The pause flag was set by hand as a marker. An activation that ran its work again would clear
  // it, so the 1 that remains shows that the repeated message was ignored.
  Focus(1);
  EXPECT_EQ(tb_Paused.load(), 1);
  EXPECT_EQ(sv_WindowInactive, 0);
  // Two deactivations in a row likewise.
  Focus(0);
  sv_WindowInactive = 1;
  tb_Paused = 0;
  Focus(0);
  EXPECT_EQ(tb_Paused.load(), 0);
  Focus(1);
  EXPECT_EQ(tb_Paused.load(), 0);  // activation runs the time base
}

TEST_F(MainWindow, ScreenSaverSwitch) {
  const int was = main_IsScreenSaverActive();
  main_SetScreenSaver(0);
  EXPECT_EQ(main_IsScreenSaverActive(), 0);
  main_SetScreenSaver(1);
  EXPECT_EQ(main_IsScreenSaverActive(), 1);
  main_SetScreenSaver(was);
}

// A PCM wave file of silence (16-bit stereo, 22050 Hz, 0.5 s).
void WriteWave(const char* path) {
  // Half a second is 11025 frames of 4 bytes (two channels of 2 bytes), so data is 44100 bytes.
  const uint32_t rate = 22050, frames = rate / 2, data = frames * 4;
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, and with the samples 44136. The numbers are written in the
  // machine's byte order, which must be little-endian for a valid file.
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  std::vector<uint8_t> zero(data, 0);
  std::fwrite(zero.data(), 1, zero.size(), f);
  std::fclose(f);
}

// The window with the display device, the 3D engine, the 2D layer on the
// sample data, input and one sound output playing an endless stream.
class MainWindowDisplay : public MainWindow {
 protected:
  void SetUp() override {
    width_ = 800;
    height_ = 600;
    m_init(48000);
    // A fatal failure in the base SetUp only returns from that function. The wrapper ends this one
    // as well, so no device is created on a missing window.
    ASSERT_NO_FATAL_FAILURE(MainWindow::SetUp());
    ASSERT_GT(dd_EnumAdapters(800, 600, 1), 0u);
    ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), main_ChooseDisplayMode, 1, 1));
    dd_FreeAdapters();
    tp_d3openparams p{};
    p.screen_w = 800;
    p.screen_h = 600;
    p.device_values[0] = 16;
    p.device_values[3] = 64000;
    p.texture_table_size = 4096;
    p.texture_second = 8;
    p.device_value5 = 32;
    p.device_fourcc = PL_FMT_DXT1;
    p.floor_option_a = 1;
    p.shadow_size = 32;
    p.view_w = 800.0f;
    p.view_h = 600.0f;
    p.near_plane = 4.0f;
    p.far_plane = 12000.0f;
    p.proj_dist = 640.0f;
    ASSERT_TRUE(d3_Open(&p));
    // This flag and layer_ record how far the setup came. TearDown runs even after a failed setup
    // and uses them to close only what was opened.
    engine_ = true;
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    txt_SetLanguage("german");
    txt_loadTextFile("system");
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    layer_ = true;
    ASSERT_EQ(inp_Open(pl_WindowHandle(), nullptr, 0), 1);  // the keyboard in the background
    ASSERT_EQ(sfx_Startup(), 0);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_OpenDigOutput(&out_, 2, 16, 22050), 0);
    WriteWave("silence.wav");
    ASSERT_EQ(sfx_OpenStream(out_, "silence.wav", &stream_), 0);
    // A loop count of 0 repeats without end. The file lasts half a second, and a stream that ran
    // out would spoil the later status checks.
    sfx_SetStreamLoopCount(stream_, 0);
    ASSERT_EQ(sfx_StartStream(stream_), 0);
    ASSERT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);
    // Set once the parts are up: from here on a focus change also pauses the time base and
    // releases the sound, which it does not do while the display counts as closed.
    main_DisplayOpen = 1;
    // Wraps the engine's own function, so the buffer is really released while its place in the
    // reset order is logged.
    d3_Svc.ReleaseParticleDevice = [] {
      Log("engine releases");
      d3_ReleaseParticleBuffer();
    };
    d3_Svc.RestoreParticleDevice = [] {
      Log("engine restores");
      d3_RestoreParticleBuffer();
    };
    g_log.clear();
  }
  void TearDown() override {
    // Goes roughly backwards through the setup: the hooks first, then sound and input, the 2D
    // layer before the engine, the engine before the device, and the window after them. The memory
    // unit, started first, is shut down last.
    d3_Svc.ReleaseParticleDevice = nullptr;
    d3_Svc.RestoreParticleDevice = nullptr;
    main_DisplayOpen = 0;
    // Drops planned failures that a test did not use up, so they cannot reach the next test.
    pl_AudioFailReacquire(0);
    sfx_CloseAllStreams();
    sfx_CloseAllDigOutputs();
    sfx_SetManualMix(0);
    sfx_Shutdown();
    inp_Close();
    if (layer_) d2_Close();
    txt_FreeTextFiles();
    vfs_exit(0);
    if (engine_) d3_Close();
    dd_Close();
    MainWindow::TearDown();
    m_shutdown();
  }
  // 1 when a typed key reaches the input unit.
  int KeyArrives() {
    // Presses the key, reads it, then releases it and polls once more, so that the release is not
    // left over for the next call. The result is 0 while the input unit gets no keys.
    pl_InputInjectKey(0x1E, 1);
    Pump();
    const int got = inp_PollKeyboard() == 0x1E;
    pl_InputInjectKey(0x1E, 0);
    Pump();
    inp_PollKeyboard();
    return got;
  }
  sfx_output* out_ = nullptr;
  sfx_stream stream_ = nullptr;
  bool engine_ = false, layer_ = false;
};

// The restores mirror the releases: weather goes first and returns last, the quad buffer goes last
// and returns first. The engine's own pair follows the announcement of the device reset. Resources
// bound to the device must be gone before a reset can succeed, so a changed order here is more
// than a cosmetic difference.
const std::vector<std::string> kResetOrder = {
    "release weather",  "weather buffers released",
    "release back buffer", "release render-to-surface", "release quad buffer",
    "reset device",     "engine releases", "engine restores",
    "restore quad buffer", "restore render-to-surface", "restore back buffer",
    "restore weather",  "weather buffers restored"};

TEST_F(MainWindowDisplay, SwitchAwayAndBackWithoutLossReleasesNothing) {
  ASSERT_EQ(KeyArrives(), 1);
  Focus(0);
  EXPECT_EQ(sv_WindowInactive, 1);
  EXPECT_EQ(tb_Paused.load(), 1);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING_RELEASED);
  EXPECT_EQ(KeyArrives(), 0);
  // Taken while the window is inactive. The same handle after the return shows that the buffer was
  // kept and not built anew.
  const uint32_t quads = shp_QuadVertexBuffer();
  Focus(1);
  EXPECT_TRUE(g_log.empty());  // the device answered "ok"
  EXPECT_EQ(shp_QuadVertexBuffer(), quads);
  EXPECT_EQ(sv_WindowInactive, 0);
  EXPECT_EQ(tb_Paused.load(), 0);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);
  EXPECT_EQ(KeyArrives(), 1);
}

TEST_F(MainWindowDisplay, ResetReleasesAndRestoresInOrder) {
  main_SetWeatherBufferHooks([] { Log("weather buffers released"); }, [] { Log("weather buffers restored"); });
  Focus(0);
  // In this state the device can be reset at once, so the whole sequence runs within the next
  // activation, without waiting for the clock.
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  Focus(1);
  EXPECT_EQ(g_log, kResetOrder);
  EXPECT_EQ(dd_TestCooperativeLevel(), PL_GFX8_OK);
  EXPECT_EQ(sv_WindowInactive, 0);
  EXPECT_NE(shp_QuadVertexBuffer(), 0u);
  ASSERT_NE(d2_ScreenSurf, nullptr);
  // The reset replaces the back buffer, so the 2D layer must hold the new handle; the old one
  // would draw into a surface that no longer exists.
  EXPECT_EQ(d2_ScreenSurf->surface, pl_gfx8_GetBackBuffer());
  EXPECT_NE(d2_ScreenSurf->surface, 0u);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);
  EXPECT_EQ(KeyArrives(), 1);

  // Without weather hooks their steps are left out.
  main_SetWeatherBufferHooks(nullptr, nullptr);
  g_log.clear();
  Focus(0);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  Focus(1);
  std::vector<std::string> without;
  // Drops the two step names along with the two hook entries, since all four contain the word: 13
  // entries become 9.
  for (const std::string& s : kResetOrder)
    if (s.find("weather") == std::string::npos) without.push_back(s);
  EXPECT_EQ(g_log, without);
  EXPECT_EQ(sv_WindowInactive, 0);
}

TEST_F(MainWindowDisplay, LostDeviceIsAskedAgainWithoutBlocking) {
  main_SetWeatherBufferHooks([] { Log("weather buffers released"); }, [] { Log("weather buffers restored"); });
  Focus(0);
  pl_gfx8_SimulateLoss(PL_GFX8_LOST);
  Focus(1);  // returns at once
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sv_WindowInactive, 1);
  EXPECT_EQ(main_ActivationPending(), 1);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING_RELEASED);
  // The first question was asked at 100000 and the next is due 250 ms later: nothing at 100249,
  // still lost at 100250. The period then starts again, so the device that becomes resettable now
  // is not noticed at 100350 but at 100500.
  g_now += 249;
  Pump();
  g_now += 1;  // asked again: still lost
  Pump();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sv_WindowInactive, 1);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  g_now += 100;
  Pump();
  EXPECT_TRUE(g_log.empty());
  g_now += 150;
  Pump();
  EXPECT_EQ(g_log, kResetOrder);
  EXPECT_EQ(sv_WindowInactive, 0);
  EXPECT_EQ(main_ActivationPending(), 0);
  EXPECT_EQ(tb_Paused.load(), 0);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);

  // Switching away ends the wait; the next activation asks anew.
  g_log.clear();
  Focus(0);
  pl_gfx8_SimulateLoss(PL_GFX8_LOST);
  Focus(1);
  EXPECT_EQ(main_ActivationPending(), 1);
  Focus(0);
  EXPECT_EQ(main_ActivationPending(), 0);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  // Four periods pass and the device could be reset, yet nothing happens, because losing the focus
  // has cancelled the wait.
  g_now += 1000;
  Pump();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sv_WindowInactive, 1);
  Focus(1);
  EXPECT_EQ(g_log, kResetOrder);
  EXPECT_EQ(sv_WindowInactive, 0);
}

TEST_F(MainWindowDisplay, FailedSoundReacquireIsRetriedAtMostOncePerPeriod) {
  Focus(0);
  // The activation's attempt and the first retry through the message fail.
  pl_AudioFailReacquire(2);
  Focus(1);
  // Sound that cannot be taken back does not hold up the activation; the window is active while
  // the stream is still released.
  EXPECT_EQ(sv_WindowInactive, 0);
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING_RELEASED);
  g_now += 249;
  Pump();
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING_RELEASED);
  g_now += 1;
  Pump();
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);
  // A retry message for an output that is gone is harmless.
  EXPECT_EQ(pl_WindowPostMessage(MAIN_MSG_SOUND_RETRY, 0x1234, 0), 1);
  // Moves past a whole period, so a retry that the unknown output had started would be due in the
  // next pump.
  g_now += 1000;
  Pump();
  EXPECT_EQ(sfx_StreamStatus(stream_), SFX_PLAYING);
}

// The counterpart to the message table of the bare window: with a screen surface to clear, the two
// messages must return the same results.
TEST_F(MainWindowDisplay, EraseBackgroundWithTheScreenSurface) {
  ASSERT_NE(d2_ScreenSurf, nullptr);
  EXPECT_EQ(main_WindowProc(pl_WindowHandle(), PL_WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(main_WindowProc(pl_WindowHandle(), PL_WM_PAINT, 0, 0), 0);
}

}  // namespace

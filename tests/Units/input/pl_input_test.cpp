// Input layer: scan code table, device levels, buffered data and state,
// the queued event path and window focus.
#include "pl_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// SDL scancodes are USB HID usage ids; their set-1 codes (DIK).
struct ScanCase {
  // One row pairs an SDL scancode with the code that pl_InputDikFromSdl must give for it.
  int sdl;
  int dik;
};
// Codes 49 and 50 both give 0x2B, so the table cannot be turned round one to one; the reverse
// lookup has to pick one of them.
const ScanCase kScanCases[] = {
    {41, 0x01},  {30, 0x02},  {31, 0x03},  {32, 0x04},  {33, 0x05},  {34, 0x06},  {35, 0x07},
    {36, 0x08},  {37, 0x09},  {38, 0x0A},  {39, 0x0B},  {45, 0x0C},  {46, 0x0D},  {42, 0x0E},
    {43, 0x0F},  {20, 0x10},  {26, 0x11},  {8, 0x12},   {21, 0x13},  {23, 0x14},  {28, 0x15},
    {24, 0x16},  {12, 0x17},  {18, 0x18},  {19, 0x19},  {47, 0x1A},  {48, 0x1B},  {40, 0x1C},
    {224, 0x1D}, {4, 0x1E},   {22, 0x1F},  {7, 0x20},   {9, 0x21},   {10, 0x22},  {11, 0x23},
    {13, 0x24},  {14, 0x25},  {15, 0x26},  {51, 0x27},  {52, 0x28},  {53, 0x29},  {225, 0x2A},
    {49, 0x2B},  {50, 0x2B},  {29, 0x2C},  {27, 0x2D},  {6, 0x2E},   {25, 0x2F},  {5, 0x30},
    {17, 0x31},  {16, 0x32},  {54, 0x33},  {55, 0x34},  {56, 0x35},  {229, 0x36}, {85, 0x37},
    {226, 0x38}, {44, 0x39},  {57, 0x3A},  {58, 0x3B},  {59, 0x3C},  {60, 0x3D},  {61, 0x3E},
    {62, 0x3F},  {63, 0x40},  {64, 0x41},  {65, 0x42},  {66, 0x43},  {67, 0x44},  {83, 0x45},
    {71, 0x46},  {95, 0x47},  {96, 0x48},  {97, 0x49},  {86, 0x4A},  {92, 0x4B},  {93, 0x4C},
    {94, 0x4D},  {87, 0x4E},  {89, 0x4F},  {90, 0x50},  {91, 0x51},  {98, 0x52},  {99, 0x53},
    {100, 0x56}, {68, 0x57},  {69, 0x58},  {88, 0x9C},  {228, 0x9D}, {84, 0xB5},  {70, 0xB7},
    {230, 0xB8}, {72, 0xC5},  {74, 0xC7},  {82, 0xC8},  {75, 0xC9},  {80, 0xCB},  {79, 0xCD},
    {77, 0xCF},  {81, 0xD0},  {78, 0xD1},  {73, 0xD2},  {76, 0xD3},  {227, 0xDB}, {231, 0xDC},
    {101, 0xDD},
};

// The way back is checked by its result, not by the same SDL code: 50 gives 0x2B, which turns back
// into 49, and 49 gives 0x2B again. Codes without a partner, including those out of range, give 0
// in both directions.
TEST(PlInputScanCodes, TableAndReverse) {
  for (const ScanCase& c : kScanCases) EXPECT_EQ(pl_InputDikFromSdl(c.sdl), c.dik) << "sdl " << c.sdl;
  // Every DIK that some SDL code gives turns back into a code that gives it.
  for (int sdl = 0; sdl < 512; ++sdl) {
    int dik = pl_InputDikFromSdl(sdl);
    // 0 means that no key code belongs to this scancode, so there is nothing to turn back.
    if (!dik) continue;
    EXPECT_EQ(pl_InputDikFromSdl(pl_InputSdlFromDik(dik)), dik) << "sdl " << sdl;
  }
  EXPECT_EQ(pl_InputSdlFromDik(0x2B), 49);  // backslash, not the ISO alias
  for (int bad : {0, -1, 512, 100000}) EXPECT_EQ(pl_InputDikFromSdl(bad), 0);
  for (int bad : {0, -1, 0xFF, 256, 0x54}) EXPECT_EQ(pl_InputSdlFromDik(bad), 0);
}

class PlInput : public ::testing::Test {
 protected:
  // Direct mode hands injected events to the devices at once, without a pump. The mode is set
  // before each test because one test switches to the queue.
  void SetUp() override {
    pl_InputSetInjectMode(PL_INJECT_DIRECT);
    di_ = pl_InputCreate(0x0800);
    ASSERT_NE(di_, nullptr);
  }
  // The tests do not release their devices one by one; only the input object is released here. The
  // window goes last, since a device may still be bound to it until then.
  void TearDown() override {
    pl_InputSetInjectMode(PL_INJECT_DIRECT);
    pl_InputRelease(di_);
    if (window_) pl_InputDestroyWindow(window_);
  }
  // The order matters: level and buffer size can be set only while the device is not acquired,
  // later calls give PL_DIERR_ACQUIRED. A level of 0 skips the call and leaves the device at its
  // default level.
  pl_InputDevice* Device(int kind, unsigned buffer = 128, unsigned level = 0, void* window = nullptr) {
    pl_InputDevice* d = pl_InputCreateDevice(di_, kind);
    EXPECT_NE(d, nullptr);
    if (level) {
      EXPECT_EQ(pl_InputSetCooperativeLevel(d, window, level), PL_DI_OK);
    }
    EXPECT_EQ(pl_InputSetBufferSize(d, buffer), PL_DI_OK);
    EXPECT_EQ(pl_InputAcquire(d), PL_DI_OK);
    return d;
  }
  // n goes in as the room in ev and comes back as the number of events read. 256 is more than the
  // default buffer of 128, so one call empties such a device. Callers that expect a failed read to
  // give an empty vector rely on n coming back as 0.
  static std::vector<pl_InputEvent> Read(pl_InputDevice* d, int* result = nullptr) {
    pl_InputEvent ev[256];
    unsigned n = 256;
    int r = pl_InputGetDeviceData(d, ev, &n);
    if (result) *result = r;
    return std::vector<pl_InputEvent>(ev, ev + n);
  }
  pl_Input* di_ = nullptr;
  void* window_ = nullptr;
};

// A valid level names exactly one of exclusive and nonexclusive and exactly one of foreground and
// background, with no other bits here. Exclusive together with background is refused, and a
// foreground level needs a window.
TEST_F(PlInput, ObjectAndLevels) {
  EXPECT_EQ(pl_InputCreate(0x0900), nullptr);
  EXPECT_EQ(pl_InputCreate(0x0200), nullptr);
  EXPECT_EQ(pl_InputCreateDevice(di_, 3), nullptr);
  pl_InputDevice* d = pl_InputCreateDevice(di_, PL_INPUT_KEYBOARD);
  ASSERT_NE(d, nullptr);
  struct {
    unsigned flags;
    int result;
  } levels[] = {
      {PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND, PL_DI_OK},
      {PL_DISCL_EXCLUSIVE | PL_DISCL_FOREGROUND, PL_DIERR_HANDLE},  // no window
      {PL_DISCL_NONEXCLUSIVE | PL_DISCL_FOREGROUND, PL_DIERR_HANDLE},
      {PL_DISCL_EXCLUSIVE | PL_DISCL_BACKGROUND, PL_DIERR_INVALIDPARAM},
      {PL_DISCL_EXCLUSIVE | PL_DISCL_NONEXCLUSIVE | PL_DISCL_FOREGROUND, PL_DIERR_INVALIDPARAM},
      {PL_DISCL_NONEXCLUSIVE, PL_DIERR_INVALIDPARAM},
      {PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND | 0x100, PL_DIERR_INVALIDPARAM},
  };
  for (const auto& l : levels) EXPECT_EQ(pl_InputSetCooperativeLevel(d, nullptr, l.flags), l.result) << l.flags;

  unsigned n = 1;
  pl_InputEvent ev;
  // The calls walk through the device's states in order: reading fails until it is acquired, then
  // fails because the buffer size is still 0, and the size cannot be changed until the device is
  // unacquired again.
  EXPECT_EQ(pl_InputGetDeviceData(d, &ev, &n), PL_DIERR_NOTACQUIRED);
  EXPECT_EQ(pl_InputAcquire(d), PL_DI_OK);
  EXPECT_EQ(pl_InputAcquire(d), PL_DI_NOEFFECT);
  EXPECT_EQ(pl_InputGetDeviceData(d, &ev, &n), PL_DIERR_NOTBUFFERED);  // buffer size 0
  EXPECT_EQ(pl_InputSetBufferSize(d, 16), PL_DIERR_ACQUIRED);
  EXPECT_EQ(pl_InputSetCooperativeLevel(d, nullptr, PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND),
            PL_DIERR_ACQUIRED);
  EXPECT_EQ(pl_InputUnacquire(d), PL_DI_OK);
  EXPECT_EQ(pl_InputUnacquire(d), PL_DI_NOEFFECT);
  // A size of 5000 is over the limit and is refused even though the device is free to be changed;
  // 16 is then accepted.
  EXPECT_EQ(pl_InputSetBufferSize(d, 5000), PL_DIERR_INVALIDPARAM);
  EXPECT_EQ(pl_InputSetBufferSize(d, 16), PL_DI_OK);
}

TEST_F(PlInput, KeyboardDataAndState) {
  pl_InputDevice* kb = Device(PL_INPUT_KEYBOARD);
  EXPECT_EQ(pl_InputInjectKey(0xC8, 1), 1);
  EXPECT_EQ(pl_InputInjectKey(0xC8, 1), 1);  // already down: no second event
  EXPECT_EQ(pl_InputInjectKey(0x9C, 1), 1);
  uint8_t keys[256];
  // Reading the state takes nothing out of the event buffer: the two presses are still there for
  // the Read below.
  ASSERT_EQ(pl_InputGetDeviceState(kb, keys, sizeof(keys)), PL_DI_OK);
  EXPECT_EQ(keys[0xC8], 0x80);
  EXPECT_EQ(keys[0x9C], 0x80);
  // The code 0x48 differs from 0xC8 only in the top bit. Dropping that bit would mix up two
  // different keys.
  EXPECT_EQ(keys[0x48], 0);
  EXPECT_EQ(pl_InputInjectKey(0xC8, 0), 1);
  EXPECT_EQ(pl_InputInjectKey(0x9C, 0), 1);
  EXPECT_EQ(pl_InputInjectKey(0x54, 1), 0);  // no key gives this code

  std::vector<pl_InputEvent> ev = Read(kb);
  // Five injected calls before this were accepted for real keys, but the repeated press of 0xC8
  // makes no event, which leaves two presses and two releases.
  ASSERT_EQ(ev.size(), 4u);
  uint32_t want[4][2] = {{0xC8, 0x80}, {0x9C, 0x80}, {0xC8, 0}, {0x9C, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ev[i].ofs, want[i][0]) << i;
    EXPECT_EQ(ev[i].data, want[i][1]) << i;
    // Separate key events carry rising sequence numbers, so a reader can put events in order.
    if (i) {
      EXPECT_GT(ev[i].seq, ev[i - 1].seq);
    }
  }

  // An unacquired device loses what happens meanwhile.
  pl_InputUnacquire(kb);
  pl_InputInjectKey(0x1E, 1);
  // The release keeps 0x1E from staying down in the layer, where it would swallow a later press of
  // the same key.
  pl_InputInjectKey(0x1E, 0);
  pl_InputAcquire(kb);
  EXPECT_TRUE(Read(kb).empty());
}

// Six events go into a buffer of four. Both events of 0x10 and of 0x11 are kept, and those of 0x12
// are lost. The overflow is reported by the read that follows it and is gone with the next one.
TEST_F(PlInput, BufferOverflowKeepsTheOldest) {
  pl_InputDevice* kb = Device(PL_INPUT_KEYBOARD, 4);
  for (int k = 0x10; k < 0x13; ++k) {
    pl_InputInjectKey(k, 1);
    pl_InputInjectKey(k, 0);
  }
  int r = 0;
  std::vector<pl_InputEvent> ev = Read(kb, &r);
  EXPECT_EQ(r, PL_DI_BUFFEROVERFLOW);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].ofs, 0x10u);
  EXPECT_EQ(ev[3].ofs, 0x11u);
  ev = Read(kb, &r);
  EXPECT_EQ(r, PL_DI_OK);
  EXPECT_TRUE(ev.empty());
}

// The state adds up axis movement since the last read: 120 for one notch and -240 for two the
// other way make z -120. Buttons show their present position instead, and reading the state does
// not reset them.
TEST_F(PlInput, MouseDataAndState) {
  pl_InputDevice* m = Device(PL_INPUT_MOUSE);
  pl_InputInjectMouseMove(3, -2);
  pl_InputInjectWheel(1);
  pl_InputInjectWheel(-2);
  for (int b = 0; b < 3; ++b) pl_InputInjectMouseButton(b, 1);
  pl_MouseStateData st;
  ASSERT_EQ(pl_InputGetDeviceState(m, &st, sizeof(st)), PL_DI_OK);
  EXPECT_EQ(st.x, 3);
  EXPECT_EQ(st.y, -2);
  EXPECT_EQ(st.z, -120);
  EXPECT_EQ(st.buttons[0], 0x80);
  EXPECT_EQ(st.buttons[2], 0x80);
  for (int b = 0; b < 3; ++b) pl_InputInjectMouseButton(b, 0);
  ASSERT_EQ(pl_InputGetDeviceState(m, &st, sizeof(st)), PL_DI_OK);
  EXPECT_EQ(st.x, 0);  // movement since the last read
  EXPECT_EQ(st.buttons[0], 0);

  std::vector<pl_InputEvent> ev = Read(m);
  struct {
    uint32_t ofs;
    int32_t data;
  } want[] = {{PL_DIMOFS_X, 3},          {PL_DIMOFS_Y, -2},         {PL_DIMOFS_Z, 120},
              {PL_DIMOFS_Z, -240},       {PL_DIMOFS_BUTTON0, 0x80}, {PL_DIMOFS_BUTTON1, 0x80},
              {PL_DIMOFS_BUTTON2, 0x80}, {PL_DIMOFS_BUTTON0, 0},    {PL_DIMOFS_BUTTON1, 0},
              {PL_DIMOFS_BUTTON2, 0}};
  // The loop below indexes want by the number of events read, so the sizes must agree first.
  ASSERT_EQ(ev.size(), std::size(want));
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].ofs, want[i].ofs) << i;
    EXPECT_EQ(static_cast<int32_t>(ev[i].data), want[i].data) << i;
  }
  // One movement is split into an x and a y event. Their shared sequence number tells a reader
  // that they belong together, while the wheel step after them gets its own.
  EXPECT_EQ(ev[0].seq, ev[1].seq);  // both axes of one movement
  EXPECT_NE(ev[1].seq, ev[2].seq);
}

TEST_F(PlInput, QueuedEventsArriveWithThePump) {
  pl_InputDevice* kb = Device(PL_INPUT_KEYBOARD);
  pl_InputDevice* m = Device(PL_INPUT_MOUSE);
  // Anything already waiting in the event queue or the buffers is cleared first, so that the
  // counts below see only the injected events.
  pl_InputPumpEvents();
  Read(kb);
  Read(m);
  // From here on injected events take the way through the event queue, so a device sees them only
  // after pl_InputPumpEvents.
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  ASSERT_EQ(pl_InputInjectKey(0xCB, 1), 1);
  ASSERT_EQ(pl_InputInjectMouseMove(-4, 0), 1);
  ASSERT_EQ(pl_InputInjectWheel(1), 1);
  ASSERT_EQ(pl_InputInjectKey(0xCB, 0), 1);
  EXPECT_TRUE(Read(kb).empty());  // nothing before the pump
  EXPECT_EQ(pl_InputPumpEvents(), 0);
  std::vector<pl_InputEvent> k = Read(kb), mv = Read(m);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].ofs, 0xCBu);
  EXPECT_EQ(k[0].data, 0x80u);
  EXPECT_EQ(k[1].data, 0u);
  // The movement of -4, 0 gives a single event, because an axis that did not move is left out. The
  // second event is the wheel step.
  ASSERT_EQ(mv.size(), 2u);
  EXPECT_EQ(mv[0].ofs, PL_DIMOFS_X);
  EXPECT_EQ(static_cast<int32_t>(mv[0].data), -4);
  EXPECT_EQ(static_cast<int32_t>(mv[1].data), 120);
}

// A foreground device loses its acquisition with the window's focus, and a background device goes
// on. The press that the foreground device had not read yet is lost too: its read gives
// PL_DIERR_INPUTLOST and no events.
TEST_F(PlInput, ForegroundDevicesFollowTheFocus) {
  window_ = pl_InputCreateWindow(320, 240, 0);
  ASSERT_NE(window_, nullptr);
  pl_InputDevice* fg = Device(PL_INPUT_KEYBOARD, 128, PL_DISCL_EXCLUSIVE | PL_DISCL_FOREGROUND | PL_DISCL_NOWINKEY, window_);
  pl_InputDevice* bg = Device(PL_INPUT_KEYBOARD, 128, PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND, window_);
  pl_InputInjectKey(0x1E, 1);
  ASSERT_EQ(pl_InputInjectFocus(window_, 0), 1);

  int r = 0;
  EXPECT_TRUE(Read(fg, &r).empty());
  EXPECT_EQ(r, PL_DIERR_INPUTLOST);
  // Losing the device is not enough reason to acquire it again at once: that fails until the
  // window has the focus back.
  EXPECT_EQ(pl_InputAcquire(fg), PL_DIERR_OTHERAPPHASPRIO);
  // The background device saw the press and, at the focus loss, the release.
  std::vector<pl_InputEvent> ev = Read(bg);
  // Only the press was injected; the release comes from the focus loss itself, so that no key
  // stays down for a device that goes on reading.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].ofs, 0x1Eu);
  EXPECT_EQ(ev[1].data, 0u);
  pl_InputInjectKey(0x1F, 1);
  pl_InputInjectKey(0x1F, 0);
  EXPECT_EQ(Read(bg).size(), 2u);

  pl_InputInjectFocus(window_, 1);
  // With the focus back the acquire succeeds, and the device reads new key events again.
  EXPECT_EQ(pl_InputAcquire(fg), PL_DI_OK);
  pl_InputInjectKey(0x20, 1);
  pl_InputInjectKey(0x20, 0);
  EXPECT_EQ(Read(fg).size(), 2u);
}

// While the mouse is held exclusively, movement reaches the device as events but the system cursor
// stays at 100, 50. After the unacquire the same movement moves the cursor to 107, 57.
TEST_F(PlInput, ExclusiveMouseKeepsTheCursorStill) {
  window_ = pl_InputCreateWindow(320, 240, 0);
  ASSERT_NE(window_, nullptr);
  pl_InputSetCursorPos(nullptr, 100, 50);
  pl_InputDevice* m = Device(PL_INPUT_MOUSE, 128, PL_DISCL_EXCLUSIVE | PL_DISCL_FOREGROUND, window_);
  pl_InputInjectMouseMove(7, 7);
  int x = 0, y = 0;
  pl_InputGetCursorPos(window_, &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(Read(m).size(), 2u);
  pl_InputUnacquire(m);
  pl_InputInjectMouseMove(7, 7);
  pl_InputGetCursorPos(window_, &x, &y);
  EXPECT_EQ(x, 107);
  EXPECT_EQ(y, 57);
}

}  // namespace

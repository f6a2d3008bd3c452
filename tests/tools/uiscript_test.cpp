// uiscript on the input scripts of tests/data/ui, and the script reader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pl_input.h"
#include "pl_window.h"
#include "tb.h"
#include "ui_script.h"
#include "zt_paths.h"

namespace {

struct ToolRun {
  int code = -1;
  std::vector<std::string> lines;  // stdout and stderr, in order
};

ToolRun RunTool(const std::string& script) {
  ToolRun r;
  // The GL driver keeps its allocations to the end of the process.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + zt_Tool("uiscript") + " --data " + zt_GameData() + " " + script + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[1024];
  std::string cur;
  while (std::fgets(buf, sizeof buf, p)) {
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      r.lines.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) r.lines.push_back(cur);
  r.code = pclose(p);
  return r;
}

ToolRun RunScript(const char* name) { return RunTool(zt_TestData((std::string("/ui/") + name).c_str())); }

// Frame lines only.
std::vector<std::string> Frames(const ToolRun& r) {
  std::vector<std::string> f;
  for (const std::string& l : r.lines)
    if (l.rfind("frame=", 0) == 0) f.push_back(l);
  return f;
}

int Count(const ToolRun& r, const std::string& part) {
  int n = 0;
  for (const std::string& l : r.lines) n += l.find(part) != std::string::npos;
  return n;
}

std::string Field(const std::string& line, const std::string& name) {
  const std::regex re("(^| )" + name + "=([^ ]*)");
  std::smatch m;
  return std::regex_search(line, m, re) ? m[2].str() : "";
}

std::string All(const ToolRun& r) {
  std::string s;
  for (const std::string& l : r.lines) s += l + "\n";
  return s;
}

TEST(UiScript, OkInAMessageBoxIsPressedOnceWithTheLeftClick) {
  const ToolRun r = RunScript("click_ok.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  EXPECT_EQ(Count(r, "pressed=1210 sound=MausclickLinks_s_01"), 1) << All(r);
  EXPECT_EQ(Count(r, "no sample"), 0) << All(r);
  EXPECT_EQ(Count(r, "pressed=-1 sound=none"), static_cast<int>(Frames(r).size()) - 1);
}

TEST(UiScript, ADisabledButtonGivesNoIdNoSoundButIsFirstUnderTheMouse) {
  const ToolRun r = RunScript("disabled_button.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  const auto f = Frames(r);
  ASSERT_GE(f.size(), 2u);
  for (const std::string& l : f) {
    EXPECT_NE(l.find("pressed=-1 sound=none first_under="), std::string::npos) << l;
    EXPECT_NE(Field(l, "first_under"), "-1") << l;
    EXPECT_EQ(Field(l, "hover"), "-1") << l;
  }
}

TEST(UiScript, ReturnInARadioGroupPressesTheSelectionWithoutASound) {
  const ToolRun r = RunScript("radio_return.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  const auto f = Frames(r);
  ASSERT_FALSE(f.empty());
  const std::string& last = f.back();
  EXPECT_NE(last.find("pressed=1210 sound=none"), std::string::npos) << All(r);
  EXPECT_EQ(Field(last, "radio"), "1");
  EXPECT_EQ(Field(last, "key"), "0");  // Return was taken
  EXPECT_EQ(Count(r, "sound=Mausclick"), 0);
}

TEST(UiScript, ANumberOfMaximum500TakesThreeDigitsAndLeavesTheLetter) {
  const ToolRun r = RunScript("number_1234a.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  const auto f = Frames(r);
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(Field(f.back(), "value"), "123") << All(r);
  EXPECT_EQ(Field(f.back(), "key"), "30");  // the 'a' stays for the game
  EXPECT_EQ(Field(f[f.size() - 2], "key"), "5");  // so does the refused 4
  EXPECT_EQ(Count(r, "input 1 handle="), 1);
  EXPECT_EQ(Count(r, "value=123 text=\"123\""), 1) << All(r);
}

TEST(UiScript, ASteppedDragAddsTenStepsForFortyPixelsAndReleasingEndsTheFocus) {
  const ToolRun r = RunScript("stepped_drag.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  const auto f = Frames(r);
  // value 150 while dragging, then the focus ends; the second drag stops at 240.
  size_t i = 0;
  while (i < f.size() && Field(f[i], "value") != "150") ++i;
  ASSERT_LT(i, f.size()) << All(r);
  while (i < f.size() && Field(f[i], "focus") != "0") ++i;
  ASSERT_LT(i, f.size()) << All(r);
  while (i < f.size() && Field(f[i], "value") != "240") ++i;
  ASSERT_LT(i, f.size()) << All(r);
  EXPECT_EQ(Field(f.back(), "focus"), "0");
  EXPECT_EQ(Count(r, "value=240 text=\"240\""), 1) << All(r);
}

TEST(UiScript, TabCyclesTheInputsOfOneWindowOnly) {
  const ToolRun r = RunScript("tab.txt");
  ASSERT_EQ(r.code, 0) << All(r);
  std::string seq;
  for (const std::string& l : Frames(r)) seq += Field(l, "focus");
  EXPECT_EQ(seq, "2312211") << All(r);  // the fourth input lies in the other window
}

TEST(UiScript, ABadLineIsRejectedWithItsNumber) {
  const std::string path = "bad.txt";
  std::ofstream(path) << "# fine\nmove 10 10\nmove 10\n";
  const ToolRun r = RunTool(path);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Count(r, "line 3:"), 1) << All(r);
  EXPECT_TRUE(Frames(r).empty());
}

TEST(UiScriptReader, RejectsBadLinesWithTheirNumbers) {
  const ui_OpSpec extra[] = {{"form", 1, 3, 0x6}};
  struct Case {
    const char* text;
    int line;  // 0: accepted
  } cases[] = {
      {"move 1 2\nclick\nwait 3\nkey Tab Return F5\ntype Ab1\nform x\n", 0},
      {"\n\n  # comment\nfly 1\n", 4},
      {"move 1\n", 1},
      {"move a b\n", 1},
      {"click\nwait 0\n", 2},
      {"press middle\n", 1},
      {"key Nokey\n", 1},
      {"wheel 0\n", 1},
      {"form a b c\n", 1},
      {"type\n", 1},
      {"keydown\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ui_Step> steps;
    std::string why;
    const bool ok = ui_ParseScript(c.text, extra, 1, &steps, &why);
    if (c.line == 0) {
      EXPECT_TRUE(ok) << why;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(why.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << why;
  }
}

TEST(UiScriptReader, FramesAndKeys) {
  std::vector<ui_Step> steps;
  std::string why;
  ASSERT_TRUE(ui_ParseScript("click\nwait 4\nkey Tab Up\ntype a b\nmove 1 1\n", nullptr, 0, &steps, &why)) << why;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(ui_StepFrames(steps[0]), 2);
  EXPECT_EQ(ui_StepFrames(steps[1]), 4);
  EXPECT_EQ(ui_StepFrames(steps[2]), 2);
  EXPECT_EQ(ui_StepFrames(steps[3]), 3);  // "a b", the space included
  EXPECT_EQ(ui_StepFrames(steps[4]), 1);
  EXPECT_EQ(steps[3].line, 4);
  EXPECT_EQ(ui_KeyCode("Return"), 28);
  EXPECT_EQ(ui_KeyCode("F10"), 68);
  EXPECT_EQ(ui_KeyCode("1"), 2);
  EXPECT_EQ(ui_KeyCode("a"), 30);
  EXPECT_EQ(ui_KeyCode("200"), 200);
  EXPECT_EQ(ui_KeyCode("F13"), 0);
  EXPECT_EQ(ui_KeyCode("0x01"), 1);  // a scan code, not the key of a digit
  EXPECT_EQ(ui_KeyCode("0xC8"), 200);
  EXPECT_EQ(ui_KeyCode("0x100"), 0);
  EXPECT_EQ(ui_KeyCode("0xZ"), 0);
}

// Every letter in either case and every digit names its key of the German
// layout (y and z swapped); a script takes each of them.
TEST(UiScriptReader, EveryLetterAndDigitNamesItsKey) {
  const struct {
    char name;
    int code;
  } keys[] = {{'a', 0x1E}, {'b', 0x30}, {'c', 0x2E}, {'d', 0x20}, {'e', 0x12}, {'f', 0x21}, {'g', 0x22},
              {'h', 0x23}, {'i', 0x17}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26}, {'m', 0x32}, {'n', 0x31},
              {'o', 0x18}, {'p', 0x19}, {'q', 0x10}, {'r', 0x13}, {'s', 0x1F}, {'t', 0x14}, {'u', 0x16},
              {'v', 0x2F}, {'w', 0x11}, {'x', 0x2D}, {'y', 0x2C}, {'z', 0x15}, {'1', 0x02}, {'2', 0x03},
              {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07}, {'7', 0x08}, {'8', 0x09}, {'9', 0x0A},
              {'0', 0x0B}};
  std::string script;
  for (const auto& k : keys) {
    const std::string lower(1, k.name), upper(1, static_cast<char>(std::toupper(k.name)));
    EXPECT_EQ(ui_KeyCode(lower), k.code) << lower;
    EXPECT_EQ(ui_KeyCode(upper), k.code) << upper;
    script += "key " + lower + "\nkey " + upper + "\n";
  }
  std::vector<ui_Step> steps;
  std::string why;
  EXPECT_TRUE(ui_ParseScript(script, nullptr, 0, &steps, &why)) << why;
  EXPECT_EQ(steps.size(), 2 * std::size(keys));
  // Other single characters are keys only where the layout types them unshifted.
  EXPECT_EQ(ui_KeyCode("+"), 0x1B);
  EXPECT_EQ(ui_KeyCode("!"), 0);
}

TEST(UiScriptReader, ProgramStepsAndTheirChecks) {
  struct Case {
    const char* text;
    int line;  // 0: accepted
  } cases[] = {
      {"frames 3\nticks 100\nkey 1\nkey Escape 0x1C 28\nmove 5 6\nclick 10 20\nrclick 3 4\nrclick\nfocus 0\nfocus 1\n"
       "capture a.png\nclose\n",
       0},
      {"frames 0\n", 1},
      {"frames\n", 1},
      {"ticks 0\n", 1},
      {"ticks x\n", 1},
      {"move 1 1\nfocus 2\n", 2},
      {"focus\n", 1},
      {"capture\n", 1},
      {"close now\n", 1},
      {"click 10\n", 1},
      {"click 10 x\n", 1},
      {"click 10 40000\n", 1},
      {"rclick 10\n", 1},
      {"rclick right\n", 1},
      {"key 256\n", 1},
      {"key 0x0\n", 1},
      {"camera 0 831.3 -1463.7 -38.55 0\n", 0},
      {"camera 0 831 -1463 -38\n", 1},
      {"camera 0 831 x -38 0\n", 1},
      {"move 1 1\ncamera 0 831 -1463 -38 0.5deg\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ui_Step> steps;
    std::string why;
    const bool ok = ui_ParseProgramScript(c.text, &steps, &why);
    if (c.line == 0) {
      EXPECT_TRUE(ok) << why;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(why.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << why;
  }
  // Program steps are no input steps and take no frame; the tool's own
  // scripts do not know them.
  std::vector<ui_Step> steps;
  std::string why;
  ASSERT_TRUE(ui_ParseProgramScript("frames 3\nclick 1 2\nrclick\nticks 9\nclose\n", &steps, &why)) << why;
  EXPECT_EQ(ui_StepFrames(steps[0]), 3);
  EXPECT_EQ(ui_StepFrames(steps[1]), 3);  // the move, then the click
  EXPECT_EQ(ui_StepFrames(steps[2]), 2);
  EXPECT_FALSE(ui_IsInputOp(steps[3]));
  EXPECT_EQ(ui_StepFrames(steps[3]), 0);
  EXPECT_FALSE(ui_ParseScript("close\n", nullptr, 0, &steps, &why));
  EXPECT_EQ(why, "line 1: unknown step \"close\"");
}

// The player on a plain window: the time base by hand, queued events taken by
// the window's pump, and the close at the end.
struct PlayerRun {
  std::vector<int> messages;
  static long Proc(int message, long, long, void* user) {
    static_cast<PlayerRun*>(user)->messages.push_back(message);
    return pl_WindowDefProc(message, 0, 0);
  }
  bool Saw(int message) const {
    for (int m : messages)
      if (m == message) return true;
    return false;
  }
};

TEST(UiScriptPlayer, StepsTheClockQueuesTheEventsAndCloses) {
  ASSERT_EQ(pl_WindowCreate("player", 320, 240, 0), 1);
  PlayerRun run;
  pl_WindowSetProc(PlayerRun::Proc, &run);
  ASSERT_EQ(tb_OpenManual(14), 1);
  std::vector<ui_Step> steps;
  std::string why;
  ASSERT_TRUE(ui_ParseProgramScript("ticks 5\nmove 40 30\nframes 2\nclick 100 50\nfocus 1\nframes 1\n", &steps, &why))
      << why;
  ui_Player* p = ui_PlayerCreate(steps);
  const uint32_t t0 = tb_Ticks;
  int x = 0, y = 0;
  ui_PlayerInputHook(p);  // 1 + 5 ticks, the move queued
  EXPECT_EQ(tb_Ticks.load(), t0 + 6);
  pl_InputGetCursorPos(pl_WindowHandle(), &x, &y);
  EXPECT_NE(x, 40);  // not yet taken
  pl_WindowPump();
  pl_InputGetCursorPos(pl_WindowHandle(), &x, &y);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  for (int i = 0; i < 5; ++i) {  // frames 2, click 100 50
    ui_PlayerInputHook(p);
    pl_WindowPump();
  }
  pl_InputGetCursorPos(pl_WindowHandle(), &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(tb_Ticks.load(), t0 + 11);
  EXPECT_FALSE(ui_PlayerClosed(p));
  ui_PlayerInputHook(p);  // focus, frames 1
  pl_WindowPump();
  EXPECT_TRUE(run.Saw(PL_WM_ACTIVATE));
  EXPECT_FALSE(ui_PlayerClosed(p));
  ui_PlayerInputHook(p);  // the end of the script closes
  EXPECT_TRUE(ui_PlayerClosed(p));
  pl_WindowPump();
  EXPECT_TRUE(run.Saw(PL_WM_CLOSE));
  pl_WindowPump();  // the quit the close's default handling posts
  EXPECT_EQ(pl_WindowQuitRequested(), 1);
  ui_PlayerInputHook(p);  // nothing more after the close but the clock
  EXPECT_EQ(tb_Ticks.load(), t0 + 14);
  EXPECT_EQ(ui_PlayerFrames(p), 9);
  ui_PlayerDestroy(p);
  tb_Close();
  pl_WindowClearQuit();
  pl_WindowDestroy();
}

// A capture holds the program steps after it until its frame is drawn: the
// clock moved on by "ticks" after "capture" shows in the next picture, not in
// this one. The camera step hands its place and angles (in radians) over.
TEST(UiScriptPlayer, TheStepsAfterACaptureWaitForItsFrame) {
  ASSERT_EQ(pl_WindowCreate("player", 320, 240, 0), 1);
  ASSERT_EQ(tb_OpenManual(14), 1);
  std::vector<ui_Step> steps;
  std::string why;
  ASSERT_TRUE(ui_ParseProgramScript("frames 1\ncapture a.png\nticks 100\ncamera 1 2 3 -90 180\nframes 1\n", &steps,
                                    &why))
      << why;
  ui_Player* p = ui_PlayerCreate(steps);
  static float placed[5];
  ui_PlayerSetCamera(p, [](const float pos[3], float pitch, float yaw) {
    placed[0] = pos[0], placed[1] = pos[1], placed[2] = pos[2], placed[3] = pitch, placed[4] = yaw;
  });
  const uint32_t t0 = tb_Ticks;
  ui_PlayerInputHook(p);  // frames 1
  ui_PlayerInputHook(p);  // the capture: the ticks wait for its frame
  EXPECT_EQ(tb_Ticks.load(), t0 + 2);
  EXPECT_EQ(placed[0], 0.0f);
  ui_PlayerInputHook(p);  // still no frame drawn: still waiting
  EXPECT_EQ(tb_Ticks.load(), t0 + 3);
  ui_PlayerPresentHook(p);  // the frame (no device here: the picture is not written)
  ui_PlayerInputHook(p);    // the ticks, the camera, frames 1
  EXPECT_EQ(tb_Ticks.load(), t0 + 104);
  EXPECT_FLOAT_EQ(placed[0], 1.0f);
  EXPECT_FLOAT_EQ(placed[2], 3.0f);
  EXPECT_NEAR(placed[3], -1.5707963f, 1e-6f);
  EXPECT_NEAR(placed[4], 3.1415927f, 1e-6f);
  EXPECT_FALSE(ui_PlayerClosed(p));
  ui_PlayerInputHook(p);
  EXPECT_TRUE(ui_PlayerClosed(p));
  ui_PlayerDestroy(p);
  tb_Close();
  pl_WindowPump();
  pl_WindowPump();
  pl_WindowClearQuit();
  pl_WindowDestroy();
}

}  // namespace

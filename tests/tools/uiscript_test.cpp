// uiscript on the input scripts of tests/data/ui, and the script reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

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
}

}  // namespace

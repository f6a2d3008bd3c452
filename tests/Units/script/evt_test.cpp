// Script interpreter: preprocessing, tokens, the compile pass, expressions,
// statements and loops, calls, stopping, native commands and waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "err.h"
#include "evt.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// Filled in the order the script's calls run, so a test can compare Joined with the expected
// sequence. SetUp empties it, and tests that run several scripts clear it between them.
std::vector<std::string> g_out;   // texts of Print and PrintInt
std::vector<std::string> g_msgs;  // err_Message texts

void NoExit() {}

// Stands in for the message box: it keeps the text and answers PL_IDOK at once, so an err_Message
// in a test neither opens a window nor waits for a click.
int Capture(const char* text, const char*, unsigned) {
  g_msgs.emplace_back(text);
  return PL_IDOK;
}

int32_t Print(void** args) {
  g_out.emplace_back(evt_ArgString(args, 0));
  return 0;
}

int32_t PrintInt(void** args) {
  g_out.push_back(std::to_string(evt_ArgInt(args, 0)));
  return 0;
}

int g_sleep_resumes;
// A waiting command is called again on each resume, so one function handles both the start and the
// check. The start stores the tick count in the script itself, which lets several scripts sleep at
// once. With 28 the wait is 28 / 14 = 2 ticks, with 140 it is 10, and -1 waits again on every
// resume.
int32_t Sleep(void** args) {
  evt_t* sc = evt_CurrentScript();
  int32_t ms = evt_ArgInt(args, 0);
  // A resume counts as one only if the resumed command is Sleep itself. Otherwise this is a fresh
  // call, which has to store its own start tick before waiting.
  if (!evt_ResumedCommand || evt_ResumedCommand->Handler != Sleep) {
    sc->SleepTicks = tb_Ticks.load();
    evt_Wait(Sleep);
    return 1;
  }
  ++g_sleep_resumes;
  // The difference is cut to 32 unsigned bits before it is widened, so it stays right when the
  // tick counter wraps past zero.
  int64_t passed = (int64_t)(uint32_t)(tb_Ticks.load() - sc->SleepTicks);
  // Integer division drops the remainder, so a time of 0 to 13 ms gives 0 ticks and completes on
  // the first resume.
  if (ms == -1 || passed < ms / 14) evt_Wait(Sleep);
  return 1;
}

// A walk of n steps: waits only in single-step mode, one step per resume.
int g_walk_left;
// Walk(3) in single-step mode sets 3 and waits, then its resumes leave 2, 1 and 0; the resume that
// reaches 0 does not wait again and so completes the command. In other step modes it returns at
// once with the full count still in g_walk_left.
int32_t Walk(void** args) {
  evt_t* sc = evt_CurrentScript();
  if (!evt_ResumedCommand) g_walk_left = evt_ArgInt(args, 0);
  else --g_walk_left;
  if (g_walk_left > 0 && sc->StepMode == EVT_STEP_SINGLE) evt_Wait(Walk);
  return 0;
}

// Keeps the text it was given; waits in single-step mode until Release.
std::vector<const char*> g_kept_ptr;
// The text is copied at the time of the call, because the block behind the kept pointer may be
// freed later. The pointers serve for comparing addresses, not for reading the text afterwards.
std::vector<std::string> g_kept_text;
bool g_keep_release;
// It records on the first call and again on each resume, so the two lists show which buffer and
// which text every call was handed.
int32_t Keep(void** args) {
  const char* s = evt_ArgString(args, 0);
  g_kept_ptr.push_back(s);
  g_kept_text.emplace_back(s);
  if (!g_keep_release && evt_CurrentScript()->StepMode == EVT_STEP_SINGLE) evt_Wait(Keep);
  return 0;
}

int32_t Add3(void** args) { return evt_ArgInt(args, 0) + evt_ArgInt(args, 1) + evt_ArgInt(args, 2); }

// Stops the calling script while the interpreter is still inside that script's statement, the case
// where the script can't be freed on the spot.
int32_t StopMe(void**) {
  evt_StopScript(evt_CurrentScript());
  return 0;
}

// Like StopMe, but it also takes down the other loaded scripts from inside a running command.
int32_t UnloadAll(void**) {
  evt_UnloadAllScripts();
  return 0;
}

// A handler for tests that fill the command table and run no script with it.
int32_t Nop(void**) { return 0; }

class Script : public ::testing::Test {
 protected:
  // The static local is initialised once in the process, so the allocator and the error module are
  // opened a single time. The hook has to be in place before a test provokes an err_Message.
  static void SetUpTestSuite() {
    static bool once = [] {
      m_init(65536);
      err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
      pl_SetMessageBoxHook(Capture);
      return true;
    }();
    (void)once;
  }

  // Every test starts with a newly opened interpreter and these eight commands.
  // CommandRegistration counts the free places left in the command table, so adding a command here
  // changes its expected number.
  void SetUp() override {
    g_out.clear();
    g_msgs.clear();
    g_kept_ptr.clear();
    g_kept_text.clear();
    g_keep_release = false;
    g_sleep_resumes = 0;
    root = fs::current_path();
    fs::create_directories(root / "scripts");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an interpreter
    // that did not open.
    ASSERT_EQ(evt_Open(), 1);
    evt_ImportCommand("Print", Print, EVT_VOID, 1, EVT_STRING);
    evt_ImportCommand("PrintInt", PrintInt, EVT_VOID, 1, EVT_INT);
    evt_ImportCommand("Sleep", Sleep, EVT_VOID, 1, EVT_INT);
    evt_ImportCommand("Walk", Walk, EVT_VOID, 1, EVT_INT);
    evt_ImportCommand("Keep", Keep, EVT_VOID, 1, EVT_STRING);
    evt_ImportCommand("Add3", Add3, EVT_INT, 3, EVT_INT, EVT_INT, EVT_INT);
    evt_ImportCommand("StopMe", StopMe, EVT_VOID, 0);
    evt_ImportCommand("UnloadAll", UnloadAll, EVT_VOID, 0);
    evt_ResetLocationId();
  }

  // The scripts are closed before the file system under them. The slice limit and the hooks are
  // global and would otherwise carry over from one test into the next; the hooks would go on
  // calling this file's functions.
  void TearDown() override {
    evt_Close();
    vfs_exit(0);
    evt_SetSliceLimit(0);
    evt_SetUniverseHooks(nullptr, nullptr);
    evt_SetOwnerHook(nullptr);
  }

  // Binary mode keeps "\r\n" and "\n" as the test wrote them, which the line table tests depend
  // on. The stream is a temporary, so the file is closed before vfs_init runs. A failing ASSERT
  // here leaves this helper but not the calling test.
  void Write(const std::string& name, const std::string& text) {
    fs::path p = root / "scripts" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(vfs_init((root.string() + "/").c_str(), 0), 1);
  }

  // The file stays on disk after loading, so a test can load "t.esc" again by name without writing
  // it a second time.
  evt_t* Load(const std::string& text, const std::string& name = "t.esc") {
    Write(name, text);
    return evt_LoadScriptByName(name.c_str());
  }

  // Loads and starts a script; null when it does not start.
  evt_t* Start(const std::string& text) {
    // A null script must not reach evt_RunScriptNoArgs, so loading is checked first. Many tests
    // ignore the result, because a script that runs to its end is freed by the interpreter.
    evt_t* sc = Load(text);
    if (!sc || !evt_RunScriptNoArgs(sc)) return nullptr;
    return sc;
  }

  // One frame is one timer tick followed by one update, in that order. A command that waits for
  // two ticks is therefore ready in the second frame after it started.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      tb_TimerProc();
      evt_UpdateScripts();
    }
  }

  // Runs until no script runs (at most n frames); returns the frames used.
  static int RunOut(int n = 1000) {
    // The check comes before the frame, so the result is 0 when nothing runs. A result equal to n
    // can mean that a script was still running when the limit was reached.
    int i = 0;
    for (; i < n && AnyRunning(); ++i) Frames(1);
    return i;
  }

  // Walks the script slots rather than a list of loaded scripts; an unused slot counts as not
  // running because its EVT_RUNNING flag is clear.
  static bool AnyRunning() {
    for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
      if (evt_GetScript(i)->Flags & EVT_RUNNING) return true;
    return false;
  }

  // Asks for every serial number so far and skips those that have no line, so the newest line is
  // at the back. Tests clear g_out between scripts but not these lines, so RingHas also finds
  // messages of scripts run earlier in the same test.
  static std::vector<std::string> Ring() {
    std::vector<std::string> r;
    for (int i = 0; i < evt_ErrorSerial(); ++i)
      if (const evt_ErrorLine* e = evt_GetErrorLine(i)) r.emplace_back(e->Text);
    return r;
  }

  static bool RingHas(const std::string& text) {
    for (const std::string& s : Ring())
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  // The comma goes in front of an entry once the result is no longer empty: "m" and "x" give
  // "m,x", and no output gives "".
  static std::string Joined() {
    std::string s;
    for (const std::string& o : g_out) s += (s.empty() ? "" : ",") + o;
    return s;
  }

  fs::path root;
};

// ---------------------------------------------------------------------------
// preprocessing

TEST_F(Script, PreprocessingMakesOneLineWithItsLineTable) {
  // The run "\r\n" shrinks to one blank, so "int a; " takes 7 characters and the second line
  // starts at offset 7. The table holds 0 and 7 and is closed by -1.
  evt_t* sc = Load("int a;\r\nint b;\r\n");
  ASSERT_NE(sc, nullptr);
  EXPECT_STREQ(sc->Source, "int a; int b; ");
  ASSERT_EQ(sc->LineCount, 2);
  EXPECT_EQ(sc->Lines[0], 0);
  EXPECT_EQ(sc->Lines[1], 7);
  EXPECT_EQ(sc->Lines[2], -1);
  EXPECT_EQ(evt_LineOf(sc, 0), 1);
  EXPECT_EQ(evt_LineOf(sc, 7), 2);
  evt_ScriptError(sc, 7, "at int b");
  EXPECT_EQ(Ring().back(), "Line 2:at int b");
  // Without a script and a position the text goes in unchanged, with no "Line n:" in front.
  evt_ScriptError(nullptr, EVT_POS_NONE, "plain");
  EXPECT_EQ(Ring().back(), "plain");
}

TEST_F(Script, PreprocessingCases) {
  struct Case {
    std::string in, out;
    std::vector<int32_t> lines;
  } cases[] = {
      // A comment is blanked anywhere, inside quotes too; its line feeds still count.
      {"a /* x */ b", "a b", {}},
      {"Print(\"a/*b*/c\");\n", "Print(\"a c\"); ", {0}},
      {"a/*\n\n*/b\nc\n", "a b c ", {0, 2, 2, 4}},
      // Without a closing "*/" nothing changes.
      {"a /* b", "a /* b", {}},
      // Tabs, CR and 0x10 are blanks; runs shrink to one.
      {"\t\ta\x10\r\n   b\n", " a b ", {0, 3}},
      // The last line without a line feed is not in the table.
      {"x;\ny;", "x; y;", {0}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    // The buffers are filled with '?' and 99, so an entry that was never written shows up in the
    // comparison. The table has one entry more than EVT_MAX_LINES for the closing -1.
    std::string out(c.in.size() + 1, '?');
    std::vector<int32_t> lines(EVT_MAX_LINES + 1, 99);
    int count = 0;
    int n = evt_Preprocess(c.in.data(), (int)c.in.size(), out.data(), lines.data(), &count);
    EXPECT_EQ(std::string(out.data(), (size_t)n), c.out) << c.in;
    EXPECT_EQ(std::vector<int32_t>(lines.begin(), lines.begin() + count), c.lines) << c.in;
    // The closing -1 is needed for an empty table too, where it sits in entry 0.
    EXPECT_EQ(lines[(size_t)count], -1) << c.in;
  }
}

// 3000 lines exceed the table, yet its last entry must still hold the closing -1. The source
// length comes out as EVT_MAX_SOURCE + 1 because it counts one place more than the text, just as
// the token tests set it.
TEST_F(Script, LongSourcesAreCutAtTheirLimits) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "x;\n";
  evt_t* sc = Load(many);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->LineCount, EVT_MAX_LINES);
  EXPECT_EQ(sc->Lines[EVT_MAX_LINES], -1);
  evt_FreeScript(sc);
  sc = Load(std::string(70000, 'a'));
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->SourceLength, EVT_MAX_SOURCE + 1);
}

// ---------------------------------------------------------------------------
// tokens

TEST_F(Script, TokenClasses) {
  Write("a.esc", "int b;\n");
  // Variables, functions and includes are recognised as such after the compile pass has entered
  // them, so the script declares v and f and includes a.esc before any token is read. Keywords
  // match by their beginning, which is why "iffy" reads as an if.
  evt_t* sc = Load("#include \"a.esc\"\nint v;\nvoid f() { }\n");
  ASSERT_NE(sc, nullptr);
  ASSERT_EQ(evt_Compile(sc), 1);
  struct Case {
    const char* text;
    int kind, number;
    const char* token;
  } cases[] = {
      {"iffy x", EVT_TK_KEYWORD, EVT_KW_IF, "iffy"},
      {"elsewhere x", EVT_TK_KEYWORD, EVT_KW_ELSE, "elsewhere"},
      {"whiles x", EVT_TK_KEYWORD, EVT_KW_WHILE, "whiles"},
      {"1.5 x", EVT_TK_FLOAT, 0, "1.5"},
      {"15 x", EVT_TK_INT, 0, "15"},
      {"== x", EVT_TK_OPERATOR, EVT_OP_EQ, "=="},
      {"= x", EVT_TK_OPERATOR, EVT_OP_ASSIGN, "="},
      {"&& x", EVT_TK_OPERATOR, EVT_OP_ANDAND, "&&"},
      {"\"abc\" x", EVT_TK_STRING, EVT_OP_QUOTE, "abc"},
      {"\"open to the end", EVT_TK_STRING, EVT_OP_QUOTE, "open to the end"},
      {"v x", EVT_TK_VARIABLE, 0, "v"},
      {"string x", EVT_TK_TYPE, EVT_STRING, "string"},
      {"char x", EVT_TK_TYPE, EVT_CHAR, "char"},
      {"f x", EVT_TK_FUNCTION, 0, "f"},
      {"Print x", EVT_TK_COMMAND, 0, "Print"},
      {"nothing x", EVT_TK_UNKNOWN, 0, "nothing"},
      {"!x", EVT_TK_UNKNOWN, 0, "!"},
      {"}", EVT_TK_END, 0, ""},  // one character left: never read
  };
  for (const Case& c : cases) {
    // Tokenize over a text of its own, the compiled tables kept.
    char* keep = sc->Source;
    // The script is pointed at a local string for the time of one case. Both fields are put back
    // before that string goes out of scope, or the script would keep a pointer to freed memory.
    int keep_len = sc->SourceLength;
    std::string text = c.text;
    sc->Source = text.data();
    // The length includes the terminating zero, as it does for a loaded source. The tokenizer
    // stops short of the last character, which is why the cases end in " x".
    sc->SourceLength = (int)text.size() + 1;
    sc->Pos = 0;
    evt_Token t;
    EXPECT_EQ(evt_Tokenize(sc, &t), c.kind) << c.text;
    // A 0 in the table means that the number is not compared, not that it has to be 0.
    if (c.number) {
      EXPECT_EQ(t.Number, c.number) << c.text;
    }
    EXPECT_STREQ(t.Text, c.token) << c.text;
    if (c.kind == EVT_TK_INT) {
      EXPECT_EQ(t.Value, 15);
    }
    sc->Source = keep;
    sc->SourceLength = keep_len;
  }
  // "a.b" addresses b in the include a.
  std::string text = "a.b x";
  char* keep = sc->Source;
  sc->Source = text.data();
  sc->SourceLength = (int)text.size() + 1;
  sc->Pos = 0;
  evt_Token t;
  // The include's name is its file name without the extension. The first call returns the include
  // and the second looks up b in that script, which is then reported as the token's Owner instead
  // of sc.
  EXPECT_EQ(evt_Tokenize(sc, &t), EVT_TK_INCLUDE);
  EXPECT_EQ(evt_Tokenize(sc, &t), EVT_TK_VARIABLE);
  EXPECT_STREQ(t.Var->Name, "b");
  EXPECT_EQ(t.Owner, sc->Includes[0].Script);
  sc->Source = keep;
}

// The token text is cut to 95 characters, but the position moves past the whole word. If it
// stopped at the cut, the remaining 205 characters would be read as another symbol.
TEST_F(Script, TokensAreBounded) {
  std::string word(300, 'w');
  evt_t* sc = Load(word + " x");
  ASSERT_NE(sc, nullptr);
  sc->Pos = 0;
  evt_Token t;
  EXPECT_EQ(evt_Tokenize(sc, &t), EVT_TK_UNKNOWN);
  EXPECT_EQ(std::string(t.Text), std::string(95, 'w'));
  EXPECT_EQ(sc->Pos, 300);
  std::string lit = "\"" + std::string(200, 's') + "\" x";
  evt_FreeScript(sc);
  sc = Load(lit);
  sc->Pos = 0;
  EXPECT_EQ(evt_Tokenize(sc, &t), EVT_TK_STRING);
  EXPECT_EQ(std::strlen(t.Text), 95u);
  // 200 characters and the two quotes make 202, so reading goes on behind the closing quote.
  EXPECT_EQ(sc->Pos, 202);
}

// ---------------------------------------------------------------------------
// loading and the compile pass

TEST_F(Script, LoadingFailures) {
  // A missing file gives null and one message box text, which names the full engine path and not
  // the short name that was passed in.
  EXPECT_EQ(evt_LoadScriptByName("nope.esc"), nullptr);
  ASSERT_EQ(g_msgs.size(), 1u);
  EXPECT_EQ(g_msgs[0], "evt_LoadScript: Could not open t_vfs_file: x:\\engine\\gfx\\scripts\\nope.esc!");
  Write("one.esc", "void main() { }\n");
  // The same file can be loaded any number of times up to the slot limit, and every load takes a
  // slot of its own.
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    evt_t* sc = evt_LoadScriptByName("one.esc");
    ASSERT_NE(sc, nullptr) << i;
    EXPECT_GT(sc->Id, 0) << "0 stands for no script";
  }
  EXPECT_EQ(evt_LoadScriptByName("one.esc"), nullptr);  // the 129th: silently none
  // Still the one message from the missing file: running out of slots is reported through the null
  // result alone.
  EXPECT_EQ(g_msgs.size(), 1u);
  EXPECT_EQ(evt_CountScripts(), EVT_MAX_SCRIPTS);
  evt_UnloadAllScripts();
  EXPECT_EQ(evt_CountScripts(), 0);
}

// Files are found regardless of case, and the name is the part behind the script folder in the
// caller's own spelling. Looking up a name ignores case too and returns the first match, so b is
// found once a has been freed. The freed slot can still be read and shows the Id -1.
TEST_F(Script, NamesAndIds) {
  Write("Sub/Kind.esc", "void main() { }\n");
  evt_t* a = evt_LoadScript("C:/ENGINE/GFX/Scripts/sub/kind.esc");
  evt_t* b = evt_LoadScriptByName("Sub/Kind.esc");
  evt_t* c = evt_LoadScript("scripts/Sub/Kind.esc");
  ASSERT_TRUE(a && b && c);
  EXPECT_STREQ(a->Name, "sub/kind.esc");
  EXPECT_STREQ(b->Name, "Sub/Kind.esc");
  EXPECT_STREQ(c->Name, "scripts/Sub/Kind.esc");  // no script folder: the whole path
  EXPECT_EQ(b->Id, a->Id + 1);
  EXPECT_EQ(evt_FindScriptById(b->Id), b);
  EXPECT_EQ(evt_FindScriptById(-1), nullptr);
  EXPECT_EQ(evt_FindScriptByName("SUB/KIND.ESC"), a);
  evt_FreeScript(a);
  EXPECT_EQ(a->Id, -1);
  EXPECT_EQ(evt_FindScriptByName("sub/kind.esc"), b);
}

// Loading accepts these texts; the errors come from evt_Compile, which returns 0 and leaves no
// variable or function table behind. "void main() { }" fails without a line feed because its last
// '}' is the last character and is never read. With a line feed a blank follows and the braces
// balance.
TEST_F(Script, CompileErrors) {
  // This file exists but does not compile, while absent.esc can't be found at all. Both reach the
  // including script as the same error.
  Write("bad.esc", "void main() {\n");
  struct Case {
    std::string text, error;
  } cases[] = {
      {"void main() { }\n}\n", "Line 2:Syntax Error: too many '}'..."},
      {"void main() {\n", "Syntax Error: Wrong braces-count..."},
      {"void main() { }", "Syntax Error: Wrong braces-count..."},  // the final '}' is never read
      {"int a;\nvoid f(int a) { }\n", "Line 2:Dublicate symbolname!"},
      {"void f(int 5) { }\n", "Missing operand!"},
      {"void f(x) { }\n", "Missing operand!"},
      {"int a[4;\n", "Missing ']'!"},
      {"int a[4] x\n", "Expecting ';'"},
      {"#include nothing\n", "Wrong include parameter!"},
      {"#include \"absent.esc\"\n", "Error including the script!"},
      {"#include \"bad.esc\"\n", "Error including the script!"},
  };
  for (const Case& c : cases) {
    evt_t* sc = Load(c.text);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(evt_Compile(sc), 0) << c.text;
    EXPECT_TRUE(RingHas(c.error)) << c.text << " / " << (Ring().empty() ? "" : Ring().back());
    EXPECT_EQ(sc->Vars, nullptr);
    EXPECT_EQ(sc->Functions, nullptr);
    evt_FreeScript(sc);
  }
  EXPECT_EQ(evt_CountScripts(), 0);  // failed includes are freed too
}

TEST_F(Script, DeclarationsAndMemorySize) {
  // The seven variables are a, b, c, s, f, bad and v. The byte keeps the low 8 bits, so 300
  // becomes 300 - 256 = 44. The bad array size is reported and the array gets one element, without
  // failing the compile pass.
  evt_t* sc = Load(
      "int a; int b = 42; byte c = 300; string s[3]; float f = 2; int bad[x];\n"
      "int a; void v;\n"
      "void main(int n, float skipped, string t, byte k) { }\n");
  ASSERT_EQ(evt_Compile(sc), 1);
  ASSERT_EQ(sc->VarCount, 7);  // the second "a" is ignored
  EXPECT_TRUE(RingHas("Illegal array size..."));
  EXPECT_EQ(*static_cast<int32_t*>(sc->Vars[1].Data), 42);
  EXPECT_EQ(*static_cast<uint8_t*>(sc->Vars[2].Data), 44);
  EXPECT_EQ(sc->Vars[3].Count, 3);
  EXPECT_EQ(sc->Vars[3].Type, EVT_STRING);
  EXPECT_EQ(*static_cast<float*>(sc->Vars[4].Data), 2.0f);
  EXPECT_EQ(sc->Vars[5].Count, 1);
  ASSERT_EQ(sc->FunctionCount, 1);
  const evt_Function& m = sc->Functions[0];
  EXPECT_STREQ(m.Name, "main");
  ASSERT_EQ(m.ParamCount, 3);  // the float parameter is left out
  EXPECT_STREQ(m.ParamNames[1], "t");
  EXPECT_EQ(m.ParamTypes[2], EVT_BYTE);
  // Brace is an offset into the preprocessed source, not into the file as written.
  EXPECT_EQ(sc->Source[m.Brace], '{');
  // 3224 + 48 per variable + 332 per function + source + 4 per element.
  EXPECT_EQ(evt_GetScriptMemSize(sc), 3224 + 48 * 7 + 332 + sc->SourceLength + 4 * (1 + 1 + 1 + 3 + 1 + 1 + 1));
}

TEST_F(Script, EntryPointAndArguments) {
  evt_t* sc = Load("void f() { }\n");
  // Having no main is no reason to free the script: the caller still owns it and frees it below.
  EXPECT_EQ(evt_RunScriptNoArgs(sc), 0);
  EXPECT_TRUE(RingHas("evt_RunScript:No entrypoint(main) found in script..."));
  EXPECT_STREQ(sc->Name, "t.esc");  // stays loaded
  evt_FreeScript(sc);

  sc = Load("void main(int n, string s) { PrintInt(n); Print(s); }\nvoid exit() { Print(\"exit\"); }\n");
  // One value for two parameters is refused after the compile pass, so the script goes through the
  // normal stop. Its exit function runs and the slot is freed, unlike the case above.
  EXPECT_EQ(evt_RunScript(sc, 1, 5), 0);
  EXPECT_TRUE(RingHas("evt_RunScript:Wrong parameter count..."));
  EXPECT_EQ(Joined(), "exit");  // stopped: its exit ran
  EXPECT_EQ(sc->Id, -1);

  g_out.clear();
  sc = evt_LoadScriptByName("t.esc");
  ASSERT_EQ(evt_RunScript(sc, 2, 7, "seven"), 1);
  EXPECT_TRUE(RingHas("Run script: t.esc"));
  RunOut();
  EXPECT_EQ(Joined(), "7,seven,exit");

  g_out.clear();
  sc = evt_LoadScriptByName("t.esc");
  // Leading and repeated blanks give no empty words, and each word is converted to its parameter's
  // type: "12" arrives as an int and "word" as a string.
  ASSERT_EQ(evt_RunScriptArgText(sc, "  12   word "), 1);
  RunOut();
  EXPECT_EQ(Joined(), "12,word,exit");
  sc = evt_LoadScriptByName("t.esc");
  EXPECT_EQ(evt_RunScriptArgText(sc, "1 2 3 4 5 6 7 8"), 0);  // more than 7 words: nothing runs
  EXPECT_FALSE(sc->Flags & EVT_RUNNING);
}

// The two starting functions differ when compiling fails: evt_RunScriptNoArgs frees the script,
// evt_RunScript leaves it loaded for the caller. Code that switches from one to the other has to
// change who frees it.
TEST_F(Script, CompileFailureOnStart) {
  evt_t* sc = Load("void main() {\n");
  EXPECT_EQ(evt_RunScriptNoArgs(sc), 0);
  EXPECT_EQ(sc->Id, -1);  // freed
  sc = Load("void main() {\n");
  EXPECT_EQ(evt_RunScript(sc, 0), 0);
  EXPECT_STREQ(sc->Name, "t.esc");  // stays loaded
}

// ---------------------------------------------------------------------------
// expressions

TEST_F(Script, Expressions) {
  // Arithmetic goes strictly from left to right, so 2 + 3 * 4 is (2 + 3) * 4 = 20, while 4 > 3 + 2
  // compares 4 with 5. A float constant does not touch the operand: in 3 + 1.5 the right side
  // still holds 3, which gives 6. The byte 200 is read as 200 - 256 = -56.
  struct Case {
    std::string expr;
    const char* value;
  } cases[] = {
      {"2 + 3 * 4", "20"},  // no precedence
      {"1 + 2 == 3", "1"},  // a comparison takes the whole rest
      {"3 == 1 + 2", "1"},
      {"-5", "-5"},
      {"10 - 2 - 3", "5"},
      {"7 / 2", "3"},
      {"6 | 1", "7"},
      {"6 & 3", "2"},
      {"(1 + 2) * (3 + 1)", "12"},
      {"2 * (3 + 1)", "8"},
      {"5 != 5", "0"},
      {"2 <= 3", "1"},
      {"4 > 3 + 2", "0"},
      {"a == 1 && b == 2", "1"},
      {"a == 1 && b == 3", "0"},
      {"a == 2 && b == 2", "0"},
      {"(a == 1) && (b == 2)", "1"},
      {"(a == 1) && (b == 3)", "0"},
      {"a == 9 || b == 2", "1"},
      {"(a == 9) || (b == 9)", "0"},
      {"1.5", "0"},        // a float leaves the operand as it was
      {"3 + 1.5", "6"},
      {"Five()", "0"},     // a script function is not called inside an expression
      {"s", nullptr},      // a string operand is the buffer's handle
      {"c", "-56"},        // byte and char read as signed 8 bits
      {"Add3(1, 2, 3) * 2", "12"},
      {"2147483647 + 1", "-2147483648"},
  };
  std::string text = "string s; byte c = 200;\nint Five() { Print(\"called\"); return 5; }\nvoid main(int a, int b) {\n";
  // The cases share one script, a PrintInt statement each, so result i belongs to case i. If an
  // expression stopped the script, or if Five ran and printed, the number of results would no
  // longer match.
  for (const Case& c : cases) text += "PrintInt(" + c.expr + ");\n";
  text += "}\n";
  evt_t* sc = Load(text);
  // The two values become a = 1 and b = 2, which the comparison cases rely on.
  ASSERT_EQ(evt_RunScript(sc, 2, 1, 2), 1);
  sc->StepMode = EVT_STEP_MULTI;
  RunOut();
  ASSERT_EQ(g_out.size(), std::size(cases)) << Joined();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(g_out[i], cases[i].value ? cases[i].value : std::to_string(EVT_STRING_OPERAND)) << cases[i].expr;
  EXPECT_FALSE(RingHas("Unknown symbol"));
}

// The byte 511 keeps its low bits, 255, and reads as -1; one increment brings it to 0. A float
// variable gives no integer operand, so PrintInt(f) prints 0 although f holds 4. Assigning 0 to a
// string leaves its text alone. A division by zero yields 0 with a message and the script goes on.
TEST_F(Script, AssignmentsByType) {
  Start(
      "int i; byte b; float f; string s; string t; int arr[3];\n"
      "void main() {\n"
      "i = 2 + 3 * 4; PrintInt(i);\n"
      "b = 511; PrintInt(b); b++; PrintInt(b);\n"
      "i = 1; i++; i++; i--; PrintInt(i);\n"
      "f = 3; f++; PrintInt(f);\n"
      "s = \"text\"; t = s; Print(t); t = 0; Print(t);\n"
      "arr[2] = 9; arr[0] = arr[2] + 1; PrintInt(arr[0]);\n"
      "i = 7 / 0; PrintInt(i);\n"
      "}\n");
  RunOut();
  EXPECT_EQ(Joined(), "20,-1,0,2,0,text,text,10,0");
  EXPECT_TRUE(RingHas("Division by zero!"));
}

// The same mistake is reported in two spellings: with a blank before the colon when the symbol
// begins a statement, without it inside an expression. In both places the script ends and the
// statements after it are not run.
TEST_F(Script, UnknownSymbolsStopTheScript) {
  Start("void main() {\nPrint(\"a\");\nnothing = 1;\nPrint(\"b\");\n}\n");
  RunOut();
  EXPECT_EQ(Joined(), "a");
  EXPECT_TRUE(RingHas("Line 3:Unknown symbol : 'nothing'"));
  EXPECT_TRUE(RingHas("Script done..."));
  g_out.clear();
  Start("int i;\nvoid main() {\ni = 1 + nothing;\nPrint(\"b\");\n}\n");
  RunOut();
  EXPECT_EQ(Joined(), "");
  EXPECT_TRUE(RingHas("Line 3:Unknown symbol: 'nothing'"));
  g_out.clear();
  Start("void main() {\n5;\nPrint(\"b\");\n}\n");
  RunOut();
  EXPECT_TRUE(RingHas("Unknown symbol : '5'"));
  EXPECT_EQ(Joined(), "");
}

TEST_F(Script, ArrayIndexOutOfBounds) {
  Start("int arr[4];\nvoid main() {\narr[3] = 1;\nPrintInt(arr[4]);\nPrint(\"after\");\n}\nvoid exit() { Print(\"exit\"); }\n");
  RunOut();
  EXPECT_EQ(Joined(), "exit");
  EXPECT_TRUE(RingHas("Line 4:Array index out of bounce: 'arr'"));
  g_out.clear();
  Start("int arr[4];\nvoid main() {\narr[-1] = 1;\nPrint(\"after\");\n}\n");
  RunOut();
  EXPECT_EQ(Joined(), "");
  EXPECT_TRUE(RingHas("Array index out of bounce: 'arr'"));
}

// A thousand nested brackets must end in an error and a stopped script, not in exhausting the
// native stack of the process.
TEST_F(Script, DeepExpressionsAreRefused) {
  Start("void main() { PrintInt(" + std::string(1000, '(') + "1" + std::string(1000, ')') + "); Print(\"x\"); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("Expression too complex!"));
  EXPECT_EQ(Joined(), "");
}

// ---------------------------------------------------------------------------
// statements and flow

TEST_F(Script, Flow) {
  // The bodies run inside main of the script built below and share the globals i and j. Its exit
  // function prints "r" when i is 9, so a new case should not end with i at 9 unless it expects
  // that extra output.
  struct Case {
    std::string body;
    const char* out;
  } cases[] = {
      {"i = 0; while (i < 3) { PrintInt(i); i++; } Print(\"end\");", "0,1,2,end"},
      {"i = 5; while (i < 3) { PrintInt(i); } Print(\"end\");", "end"},
      {"i = 0; while (i < 3) i++; PrintInt(i);", "3"},
      {"i = 0; while (i < 2) { j = 0; while (j < 2) { PrintInt(i * 10 + j); j++; } i++; }", "0,1,10,11"},
      {"if (1) Print(\"a\"); Print(\"b\");", "a,b"},
      {"if (0) Print(\"a\"); Print(\"b\");", "b"},
      {"if (1) { Print(\"a\"); } else { Print(\"b\"); } Print(\"c\");", "a,c"},
      {"if (0) { Print(\"a\"); } else { Print(\"b\"); } Print(\"c\");", "b,c"},
      {"if (0) Print(\"a\"); else Print(\"b\"); Print(\"c\");", "b,c"},
      {"if (1) Print(\"a\"); else Print(\"b\"); Print(\"c\");", "a,c"},
      {"i = 2; if (i == 1) { Print(\"1\"); } else if (i == 2) { Print(\"2\"); } else { Print(\"3\"); } Print(\"e\");",
       "2,e"},
      {"i = 1; if (i == 1) { Print(\"1\"); } else if (i == 2) { Print(\"2\"); } else { Print(\"3\"); } Print(\"e\");",
       "1,e"},
      {"i = 3; if (i == 1) { Print(\"1\"); } else if (i == 2) { Print(\"2\"); } else { Print(\"3\"); } Print(\"e\");",
       "3,e"},
      {"iffy (1) Print(\"kw\");", "kw"},
      {"Count(3); Print(\"e\");", "1,2,3,e"},
      {"i = 9; Back(); PrintInt(i);", "9,9,r"},
  };
  // Back prints i and returns, so its last Print is not reached and main goes on behind the call.
  // The second 9 comes from main, and the "r" from exit after main has ended.
  for (const Case& c : cases) {
    g_out.clear();
    Start("int i; int j;\n"
          "void Count(int n) { int k; k = 1; while (k <= n) { PrintInt(k); k++; } }\n"
          "void Back() { PrintInt(i); return 0; Print(\"never\"); }\n"
          "void main() {\n" + c.body + "\n}\n"
          "void exit() { if (i == 9) Print(\"r\"); }\n");
    RunOut();
    EXPECT_EQ(Joined(), c.out) << c.body;
  }
  EXPECT_FALSE(RingHas("Syntax"));
}

TEST_F(Script, LoopLevelsLocalsAndStack) {
  std::string deep = "void main() { i = 1;\n";
  for (int n = 0; n < 9; ++n) deep += "while (i) {\n";
  deep += "i = 0; } } } } } } } } }\nPrint(\"out\"); }\n";
  Start("int i;\n" + deep);
  RunOut();
  EXPECT_TRUE(RingHas("Line 11:Too many looplevel..."));
  EXPECT_EQ(Joined(), "out");
  g_out.clear();

  // Nine locals: the one too many is reported, but the script runs on. A second local of the same
  // name, in the next script, does stop it.
  Start("void main() { int a; int b; int c; int d; int e; int f; int g; int h; int x; Print(\"on\"); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("Too many locals!"));
  EXPECT_EQ(Joined(), "on");

  g_out.clear();
  Start("void main() { int a; int a; Print(\"on\"); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("Syntax error: Propably duplicate symbol..."));
  EXPECT_EQ(Joined(), "");

  Start("int g;\nvoid main() { int g; Print(\"on\"); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("Syntax error: unknown"));

  // The three arrays ask for 12 strings in one frame. Arrays count by their elements, so the stack
  // can run out long before the limit on the number of locals is met.
  Start("void main() { string a[5]; string b[5]; string c[2]; Print(\"on\"); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("Stack Overflow!"));
  EXPECT_EQ(Joined(), "");
}

TEST_F(Script, CallDepth) {
  // The recursion has no end of its own. f(15) takes the last frame and prints, and its call of
  // f(16) is refused before anything is printed.
  Start("void f(int n) { PrintInt(n); f(n + 1); }\nvoid main() { f(1); }\n");
  RunOut();
  EXPECT_TRUE(RingHas("evt_EnterFunction: Callstack overflow..."));
  ASSERT_FALSE(g_out.empty());
  EXPECT_EQ(g_out.back(), "15");  // main and 15 calls fill the 16 frames
}

TEST_F(Script, ParametersAndIncludes) {
  // The shared value goes 7, then 9 by assignment, then 12 after Bump(3), and the caller reads 12
  // + 1 = 13. The last Bump adds one, a variable of the calling script that lib.esc does not know,
  // so arguments are evaluated before control passes to the include. In Show the byte 300 arrives
  // as 44.
  Write("lib.esc", "int val = 7;\nvoid Bump(int d) { val = val + d; PrintInt(val); }\n");
  Start(
      "#include \"lib.esc\"\n"
      "int one = 1;\n"
      "void Show(string s, byte b) { Print(s); PrintInt(b); }\n"
      "void main() {\n"
      "PrintInt(lib.val);\n"
      "lib.val = 9; PrintInt(lib.val);\n"
      "lib.Bump(3);\n"
      "Show(\"x\", 300);\n"
      "PrintInt(lib.val + 1);\n"
      "lib.Bump(one);\n"  // the argument is the caller's
      "}\n");
  RunOut();
  EXPECT_EQ(Joined(), "7,9,12,x,44,13,13");
  EXPECT_FALSE(RingHas("Unknown"));
  EXPECT_EQ(evt_CountScripts(), 0);  // the include is freed with its script
}

// ---------------------------------------------------------------------------
// step modes, waiting and stopping

TEST_F(Script, StepModes) {
  const std::string body = "Print(\"1\"); Print(\"2\"); Print(\"3\"); }\n";
  Start("void main() {\n" + body);
  Frames(1);
  EXPECT_EQ(Joined(), "1");  // normal step: one statement per frame
  Frames(1);
  EXPECT_EQ(Joined(), "1,2");
  RunOut();
  g_out.clear();
  Start("void main() {\n#multistep\n" + body);
  Frames(1);
  EXPECT_EQ(Joined(), "1,2,3");
  // A command that became pending in multi-step mode is resumed first.
  g_out.clear();
  // Sleep(28) needs two ticks. It starts in the first frame, is resumed too early in the second
  // and completes in the third; the statements behind it run in the fourth.
  Start("void main() {\n#multistep Print(\"a\"); Sleep(28); Print(\"b\"); Print(\"c\"); }\n");
  Frames(1);
  EXPECT_EQ(Joined(), "a");
  Frames(1);  // one tick passed: still asleep
  EXPECT_EQ(Joined(), "a");
  Frames(1);  // two ticks: the resumed call completes, nothing else runs
  EXPECT_EQ(Joined(), "a");
  Frames(1);
  EXPECT_EQ(Joined(), "a,b,c");
}

TEST_F(Script, SleepWaitsTheTicks) {
  Start("void main() { Sleep(140); Print(\"x\"); }\n");
  Frames(1);  // the first call
  // The tick is advanced before the scripts are updated, so this is the same count that Sleep
  // stored in the frame just run.
  uint32_t t0 = tb_Ticks.load();
  int frames = 0;
  while (g_out.empty() && frames < 100) {
    Frames(1);
    ++frames;
    if (g_out.empty()) {
      // As long as nothing has been printed, ten resumes may be reached only after ten ticks have
      // passed. This catches a sleep that is resumed several times in a tick.
      EXPECT_TRUE(g_sleep_resumes < 10 || tb_Ticks.load() - t0 >= 10);
    }
  }
  EXPECT_EQ(g_sleep_resumes, 10);  // ticks t0+1 .. t0+10; the last one completes it
  EXPECT_EQ(frames, 11);           // and the next statement runs in the frame after
}

TEST_F(Script, WaitingCommandsBySingleOrNormalStep) {
  // Whether to wait is decided by the command, which looks at the script's step mode. The first
  // frame runs the walk and the second one the Print.
  Start("void main() { Walk(3); Print(\"after\"); }\n");
  Frames(2);
  EXPECT_EQ(Joined(), "after");  // normal step: the walk returns at once
  g_out.clear();
  Start("void main() {\n#singlestep\nWalk(3); Print(\"after\"); }\n");
  Frames(1);  // the directive and the walk's first call
  EXPECT_EQ(g_walk_left, 3);
  Frames(2);  // two resumed steps
  EXPECT_EQ(g_walk_left, 1);
  EXPECT_EQ(Joined(), "");
  Frames(1);  // the last step completes the walk
  EXPECT_EQ(g_walk_left, 0);
  EXPECT_EQ(Joined(), "");
  Frames(1);
  EXPECT_EQ(Joined(), "after");
}

TEST_F(Script, PendingStringArgumentIsItsOwnCopy) {
  evt_t* sc = Start("string s;\nvoid main() {\n#singlestep\ns = \"one\"; Keep(s); s = \"two\"; Keep(s); }\n");
  ASSERT_NE(sc, nullptr);
  // The first frame takes the directive and the assignment, the second makes the first call of
  // Keep, which then waits.
  Frames(2);
  ASSERT_EQ(g_kept_ptr.size(), 1u);
  EXPECT_NE(g_kept_ptr[0], static_cast<const char*>(sc->Vars[0].Data));  // a copy of the variable
  // The resume gets its text from the copy stored with the pending call, so its pointer differs
  // from the first call's while the text is still "one".
  Frames(1);
  ASSERT_EQ(g_kept_ptr.size(), 2u);
  EXPECT_EQ(g_kept_text[1], "one");
  EXPECT_NE(g_kept_ptr[1], g_kept_ptr[0]);       // the stored copy of the pending call
  EXPECT_EQ(m_check_ptr(g_kept_ptr[1]), 1);     // a live block of its own
  // Set before the frame, so that the next resume returns without waiting again. The script then
  // assigns "two" and calls Keep a second time.
  g_keep_release = true;
  Frames(1);  // completes: the copy is freed
  Frames(2);
  EXPECT_EQ(g_kept_text.back(), "two");
  RunOut();
}

// Too many arguments show up as a missing ')' and too few also end the script. The output stays
// empty because the Print behind the call is not reached in either case.
TEST_F(Script, CommandArgumentCount) {
  Start("void main() {\nPrintInt(1, 2);\nPrint(\"after\");\n}\n");
  RunOut();
  EXPECT_TRUE(RingHas("Line 2:Expecting ')'...possible wrong parameter-count"));
  EXPECT_EQ(Joined(), "");
  Start("void main() {\nAdd3(1, 2);\nPrint(\"after\");\n}\n");
  RunOut();
  EXPECT_EQ(Joined(), "");
}

// A float parameter receives the integer expression's value as a float.
TEST_F(Script, FloatParametersGetTheValue) {
  // The handler is a lambda passed as a plain function pointer and so can't capture; a static is
  // the way for it to reach the list. It is cleared because it would outlive a repeated run of the
  // test.
  static std::vector<float> got;
  got.clear();
  evt_ImportCommand("Floats", [](void** args) -> int32_t {
    for (int i = 0; i < 3; ++i) got.push_back(evt_ArgFloat(args, i));
    return 0;
  }, EVT_VOID, 3, EVT_FLOAT, EVT_FLOAT, EVT_FLOAT);
  Start("int a = 5;\nvoid main() {\nFloats(100, -7 * 3, a + 1);\n}\n");
  RunOut();
  EXPECT_EQ(got, (std::vector<float>{100.0f, -21.0f, 6.0f}));
}

TEST_F(Script, ExitRunsOnceAndASecondStopFrees) {
  // Both functions sleep for ever, so neither ends on its own. The first stop abandons main's
  // wait, runs exit up to its Sleep and returns 0, since the script still lives. The second stop
  // does not start exit again, so "bye" appears once, and returns 1 because the slot is freed.
  evt_t* sc = Start("void main() { Sleep(-1); }\nvoid exit() { Print(\"bye\"); Sleep(-1); }\n");
  Frames(3);
  EXPECT_EQ(evt_StopScript(sc), 0);  // exit runs at once, then waits
  EXPECT_EQ(Joined(), "bye");
  EXPECT_EQ(sc->Flags, EVT_RUNNING | EVT_ENDING);
  Frames(3);
  EXPECT_EQ(Joined(), "bye");
  EXPECT_EQ(evt_StopScript(sc), 1);  // stopping while exit runs frees it
  EXPECT_EQ(sc->Id, -1);
  EXPECT_TRUE(RingHas("Script done..."));
  EXPECT_EQ(Joined(), "bye");
  // The end of main runs exit once as well.
  g_out.clear();
  Start("void main() { Print(\"m\"); }\nvoid exit() { Print(\"x\"); }\n");
  RunOut();
  EXPECT_EQ(Joined(), "m,x");
  EXPECT_EQ(evt_CountScripts(), 0);
}

TEST_F(Script, StopsFromInsideACommandWaitForTheSlice) {
  // The stop takes effect after StopMe has returned to the interpreter: "b" is skipped, and exit
  // still runs and prints "x".
  Start("void main() { Print(\"a\"); StopMe(); Print(\"b\"); }\nvoid exit() { Print(\"x\"); }\n");
  RunOut();
  EXPECT_EQ(Joined(), "a,x");
  EXPECT_EQ(evt_CountScripts(), 0);
  g_out.clear();
  // In multi-step mode the next statement would follow in the same frame, so this checks that the
  // frame is broken off after UnloadAll. The second script is loaded but not started, and it has
  // to disappear as well.
  Start("void main() {\n#multistep\nPrint(\"a\"); UnloadAll(); Print(\"b\"); }\n");
  Load("void main() { }\n", "other.esc");
  RunOut();
  EXPECT_EQ(Joined(), "a");
  EXPECT_EQ(evt_CountScripts(), 0);
}

TEST_F(Script, CloseFreesEverything) {
  // SetUp has already opened the interpreter. It is closed first so that the block count below is
  // taken without it.
  evt_Close();
  Write("lib.esc", "int a[3]; string s;\nvoid f(string t) { Sleep(-1); }\n");
  Write("one.esc", "#include \"lib.esc\"\nstring g[2];\nvoid main() {\n#singlestep\nstring l; l = \"x\"; Keep(l); }\n");
  Write("two.esc", "#include \"lib.esc\"\nvoid main() { lib.f(\"y\"); }\n");
  // The files are written before this point because building the file tree allocates blocks too.
  // From here to the second count, the difference comes from the interpreter alone.
  int before = m_GetTotals().cur_blocks;  // the file tree's blocks included
  ASSERT_EQ(evt_Open(), 1);
  int32_t v = 0;
  evt_ImportVariable("v", &v, EVT_INT);
  evt_ImportCommand("Sleep", Sleep, EVT_VOID, 1, EVT_INT);
  evt_ImportCommand("Keep", Keep, EVT_VOID, 1, EVT_STRING);
  ASSERT_EQ(evt_RunScriptNoArgs(evt_LoadScriptByName("one.esc")), 1);
  ASSERT_EQ(evt_RunScriptNoArgs(evt_LoadScriptByName("two.esc")), 1);
  // Enough frames for both scripts to reach a waiting command, so closing has to free locals, call
  // frames and stored argument copies, not just idle scripts. The slots are one.esc in 0, its
  // include in 1 and two.esc in 2.
  Frames(4);
  EXPECT_NE(evt_GetScript(0)->Pending, nullptr);
  EXPECT_NE(evt_GetScript(2)->Pending, nullptr);
  evt_Close();
  EXPECT_EQ(m_GetTotals().cur_blocks, before);
  // TearDown closes the interpreter again, so the test leaves it open as it found it.
  ASSERT_EQ(evt_Open(), 1);
}

TEST_F(Script, SliceLimitEndsEndlessLoops) {
  // One loop has an empty body and the other runs a statement per pass, so the limit has to count
  // the jumps back as well as the statements. That Frames returns at all is the main result.
  evt_SetSliceLimit(1000);
  evt_t* sc = Start("int i;\nvoid main() {\n#multistep\nwhile (1) { } }\n");
  Frames(3);
  EXPECT_TRUE(sc->Flags & EVT_RUNNING);
  evt_StopScript(sc);
  sc = Start("int i;\nvoid main() {\n#multistep\nwhile (1) { i++; } }\n");
  Frames(3);
  EXPECT_TRUE(sc->Flags & EVT_RUNNING);
}

// Loops that never reach the end of a statement, or never leave multi-step
// mode, give the frame back on the interpreter's own bound and go on where
// they stopped in the next frame.
TEST_F(Script, BusyLoopsGiveTheFrameBack) {
  // An imported variable lives in this test's memory, so the test can end a script's loop from
  // outside between two frames.
  int32_t go = 0;
  ASSERT_NE(evt_ImportVariable("go", &go, EVT_INT), nullptr);
  struct Case {
    const char* body;
    bool ends;  // leaves its loop once go is set
  } cases[] = {
      {"while (1 == 1) { }", false},
      {"while (go == 0) { }", true},
      {"while (go == 0) { { } }", true},
      {"#multistep\nwhile (1 == 1) { n++; }", false},
      {"#multistep\nwhile (go == 0) { n++; }", true},
      {"#multistep\nwhile (go == 0) ;", true},
      {"#multistep\nwhile (go == 0) { while (1 == 1) { } }", false},
  };
  for (const Case& c : cases) {
    go = 0;
    g_out.clear();
    evt_t* sc = Start(std::string("int n;\nvoid main() {\n") + c.body + "\nPrint(\"out\"); }\n");
    ASSERT_NE(sc, nullptr) << c.body;
    // Points straight at the script's variable n, so it may be read only while the script is
    // loaded.
    const int32_t* n = static_cast<const int32_t*>(sc->Vars[0].Data);
    // Starting at -1 lets the first frame pass with any count from 0 up; from the second frame on
    // n must really have grown.
    int32_t seen = -1;
    for (int frame = 0; frame < 3; ++frame) {
      Frames(1);  // returns: the frame loop goes on
      ASSERT_TRUE(sc->Flags & EVT_RUNNING) << c.body;
      // A loop with a body runs on in every frame, within the slice's bound.
      EXPECT_LE(*n - (seen < 0 ? 0 : seen), EVT_SLICE_STEPS) << c.body;
      // The '+' picks out the bodies that contain n++. The others keep n at 0 and are checked for
      // staying alive.
      if (std::strchr(c.body, '+')) {
        EXPECT_GT(*n, seen) << c.body;
      }
      seen = *n;
    }
    EXPECT_EQ(Joined(), "") << c.body;
    if (c.ends) {
      go = 1;
      EXPECT_LE(RunOut(5), 3) << c.body;  // resumes in its loop and ends
      EXPECT_EQ(Joined(), "out") << c.body;
      EXPECT_EQ(sc->Id, -1) << c.body;
    } else {
      // These scripts have no exit function, so the first stop frees them at once and returns 1.
      EXPECT_EQ(evt_StopScript(sc), 1) << c.body;
    }
  }
  // An endless exit: the stop returns at once, the script stays ending and
  // runs on in later frames until a second stop frees it.
  evt_t* sc = Start("void main() { Sleep(-1); }\nvoid exit() { Print(\"bye\"); while (1 == 1) { } }\n");
  ASSERT_NE(sc, nullptr);
  Frames(1);
  EXPECT_EQ(evt_StopScript(sc), 0);
  EXPECT_EQ(sc->Flags, EVT_RUNNING | EVT_ENDING);
  Frames(2);
  EXPECT_EQ(sc->Flags, EVT_RUNNING | EVT_ENDING);
  EXPECT_EQ(evt_StopScript(sc), 1);
  EXPECT_EQ(Joined(), "bye");
  EXPECT_EQ(evt_CountScripts(), 0);
}

// The bound is far above what a script does in a frame: loops keep their
// results and the statements each frame runs.
TEST_F(Script, LoopsKeepTheirStepsUnderTheBound) {
  Start("int i;\nvoid main() { i = 0; while (i < 3) { PrintInt(i); i++; } Print(\"end\"); }\n");
  std::vector<std::string> per_frame;
  // The frames give i = 0, then the loop's test with PrintInt(0), then i++, and so on. After the
  // third i++ the test fails and "end" is printed, and one last frame finds the end of main: nine
  // in total, so 12 is just a stop for a broken loop.
  for (int frame = 0; frame < 12 && AnyRunning(); ++frame) {
    g_out.clear();
    Frames(1);
    per_frame.push_back(Joined());
  }
  // One statement a frame; a jump back runs on into the loop's first statement.
  EXPECT_EQ(per_frame, (std::vector<std::string>{"", "0", "", "1", "", "2", "", "end", ""}));
  // A multi-step loop of ten thousand passes ends in its frame.
  g_out.clear();
  // The sum of 0 to 9999 is 9999 * 10000 / 2 = 49995000, so a pass lost or run twice would show.
  Start("int i; int sum;\nvoid main() {\n#multistep\nwhile (i < 10000) { sum = sum + i; i++; }\n"
        "PrintInt(sum); }\n");
  Frames(1);
  EXPECT_EQ(Joined(), "49995000");
  EXPECT_FALSE(AnyRunning());
  // A tool may set a bound of its own; a loop then takes more frames, with the
  // same result.
  evt_SetSliceLimit(500);
  g_out.clear();
  Start("int i;\nvoid main() {\n#multistep\nwhile (i < 1000) { i++; } PrintInt(i); }\n");
  int frames = RunOut();
  EXPECT_EQ(Joined(), "1000");
  // A thousand passes of two steps make 2000 steps, which fill four slices of 500. Up to two more
  // frames are allowed for what follows the loop.
  EXPECT_GE(frames, 4);  // two steps a pass
  EXPECT_LE(frames, 6);
}

// ---------------------------------------------------------------------------
// gates: location, owner binding, universe

int g_universe = 0;
std::vector<int> g_selected;
int CurrentUniverse() { return g_universe; }
// Keeps the order of the switches, so the test can see that a universe is selected and then the
// earlier one restored.
void SelectUniverse(int u) {
  g_selected.push_back(u);
  g_universe = u;
}
evt_OwnerBinding g_binding[2];
// An owner outside 0 and 1 has no binding and gives null.
evt_OwnerBinding* Binding(int owner) { return owner >= 0 && owner < 2 ? &g_binding[owner] : nullptr; }

TEST_F(Script, LocationOwnerAndUniverse) {
  // The script takes over the current location when it is loaded, so this has to be set first.
  // While the two differ the script keeps its place and goes on from there when they match again.
  evt_LocationId = 5;
  Write("t.esc", "void main() { Print(\"a\"); Print(\"b\"); }\nvoid exit() { Print(\"x\"); }\n");
  evt_t* sc = evt_LoadScriptByName("t.esc");
  EXPECT_EQ(sc->LocationId, 5);
  ASSERT_EQ(evt_RunScriptNoArgs(sc), 1);
  evt_LocationId = 6;
  Frames(2);
  EXPECT_EQ(Joined(), "");  // not its location
  evt_LocationId = 5;
  Frames(1);
  EXPECT_EQ(Joined(), "a");

  // Bound to a character: runs only where the character is.
  evt_SetOwner(sc, 1);
  Frames(1);
  EXPECT_EQ(Joined(), "a");  // no hook: a bound script does not run
  evt_SetOwnerHook(Binding);
  // Set a second time because the binding is reached through the hook, which was missing at the
  // first call. Now the binding receives the script's Id.
  evt_SetOwner(sc, 1);
  EXPECT_EQ(g_binding[1].ScriptId, sc->Id);
  g_binding[1].LocationId[0] = 3;
  g_binding[1].LocationId[1] = 4;
  Frames(1);
  EXPECT_EQ(Joined(), "a");
  // With 3 and 4 the binding did not match location 5. Changing its second entry to 5 is enough to
  // let the script run on.
  g_binding[1].LocationId[1] = 5;
  Frames(1);
  EXPECT_EQ(Joined(), "a,b");

  // Ending: its exit runs in the universe it was loaded in.
  evt_StopScript(sc);
  EXPECT_EQ(g_binding[1].ScriptId, -1);
  EXPECT_EQ(Joined(), "a,b,x");
  g_universe = 2;
  evt_SetUniverseHooks(CurrentUniverse, SelectUniverse);
  evt_t* v = evt_LoadScriptByName("t.esc");
  EXPECT_EQ(v->Universe, 2);
  ASSERT_EQ(evt_RunScriptNoArgs(v), 1);
  // The script was loaded in universe 2 and is stopped in 0. The stop selects 2 for exit and then
  // 0 again, which is the recorded sequence 2, 0.
  g_universe = 0;
  evt_StopScript(v);
  EXPECT_EQ(g_selected, (std::vector<int>{2, 0}));
  EXPECT_EQ(g_universe, 0);
  EXPECT_EQ(Joined(), "a,b,x,x");
  evt_LocationId = -1;
}

// ---------------------------------------------------------------------------
// command table

TEST_F(Script, CommandRegistration) {
  EXPECT_EQ(evt_ImportCommand("Print", Nop, EVT_VOID, 0), 0);
  EXPECT_EQ(g_msgs.back(), "evt_ImportCommand: Commandname already exists...");
  EXPECT_EQ(evt_FindCommand("Print")->Handler, Print);  // the first is kept
  // A name may have up to 31 characters; 32 are refused.
  EXPECT_EQ(evt_ImportCommand(std::string(32, 'n').c_str(), Nop, EVT_VOID, 0), 0);
  EXPECT_EQ(g_msgs.back(), "evt_ImportCommand: Commandnamelength is invalid...");
  EXPECT_EQ(evt_ImportCommand(std::string(31, 'n').c_str(), Nop, EVT_VOID, 0), 1);
  EXPECT_EQ(evt_ImportCommand("Nine", Nop, EVT_VOID, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1), 0);
  int n = 0;
  // The refused registrations above take no place in the table. It holds the eight commands of
  // SetUp and the long name, so the last nine of these calls fail.
  for (int i = 0; i < EVT_MAX_COMMANDS; ++i) n += evt_ImportCommand(("c" + std::to_string(i)).c_str(), Nop, EVT_INT, 0);
  EXPECT_EQ(n, EVT_MAX_COMMANDS - 9);  // eight test commands and the long one
  EXPECT_EQ(g_msgs.back(), "evt_ImportCommand: Too many commands!");
  EXPECT_EQ(evt_FindCommand("c0")->ResultType, EVT_INT);
  // Command names must match in case, unlike script names, which evt_FindScriptByName compares
  // without regard to it.
  EXPECT_EQ(evt_FindCommand("print"), nullptr);  // exact names
}

TEST_F(Script, ImportedVariables) {
  int32_t level = 3;
  // The buffer has the full EVT_STRING_SIZE because the script assigns a string to it and writes
  // into this memory directly.
  char name[EVT_STRING_SIZE] = "abc";
  ASSERT_NE(evt_ImportVariable("SND_W1", &level, EVT_INT), nullptr);
  ASSERT_NE(evt_ImportVariable("Name", name, EVT_STRING), nullptr);
  // Twenty more variables follow so that the first two are still found in a longer table. They all
  // share level, so v19 prints the 8 that was assigned through SND_W1.
  for (int i = 0; i < 20; ++i) evt_ImportVariable(("v" + std::to_string(i)).c_str(), &level, EVT_INT);
  Start("void main() { PrintInt(SND_W1 + 1); SND_W1 = 8; Print(Name); Name = \"xyz\"; PrintInt(v19); }\n");
  RunOut();
  EXPECT_EQ(Joined(), "4,abc,8");
  EXPECT_EQ(level, 8);
  EXPECT_STREQ(name, "xyz");
}

TEST_F(Script, EventScripts) {
  Write("ev.esc", "void main() { Print(\"event\"); }\n");
  evt_EventHandlerFunc h = evt_GetEventHandler(nullptr, 3, "ev.esc");
  ASSERT_EQ(h, evt_RunEventScript);
  // The handler starts the script and stores its Id, and the output comes with the frames that
  // follow. When the file is missing the stored Id becomes -1, so an Id from an earlier event does
  // not remain.
  h(nullptr, 3, "ev.esc");
  EXPECT_GE(evt_EventScriptId, 0);
  RunOut();
  EXPECT_EQ(Joined(), "event");
  h(nullptr, 3, "missing.esc");
  EXPECT_EQ(evt_EventScriptId, -1);
}

}  // namespace

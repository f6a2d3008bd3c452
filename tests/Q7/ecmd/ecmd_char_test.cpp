// The character commands, run by scripts over real characters on a
// hand-made walk grid: handles that are 0, stale or of another kind, blocked
// dummies, animation events, waiting in single-step mode, the camera views.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ch_walk_fixture.h"
#include "d3t.h"
#include "ecmd.h"
#include "ecmd_handle.h"
#include "ecmd_intern.h"
#include "err_capture.h"
#include "evt.h"

namespace fs = std::filesystem;

namespace {

// The print sink is a plain function without a context argument, so what it collects lives at file
// scope and SetUp clears it.
std::vector<std::string> g_out;
const ch_t* g_watched;        // the character whose queue a print notes
// Grows together with g_out, so g_busy[i] belongs to g_out[i]; a test that reads it has to clear
// both at the same time.
std::vector<bool> g_busy;     // its queue was not empty at each print

// Notes false while no character is watched. The queue is read at each print, so g_watched has to
// be null or point to a live character whenever a script can print.
void Sink(const char* text) {
  g_out.emplace_back(text);
  g_busy.push_back(g_watched && g_watched->queue);
}

std::string N(int32_t v) { return std::to_string(v); }

// Joins the character world of ChWorld to a script interpreter with the core and character
// commands. A test writes a small script, starts it with handles as arguments, runs frames, and
// then compares the prints in g_out, the texts from NewErrors and the characters' queues.
class EcmdChar : public ChWorld {
 protected:
  // The order matters: the animation streams and the scripts folder exist before vfs_init runs,
  // and the interpreter is open before the commands are imported into it. The error serial is read
  // last, so notices from the set-up do not count as errors of the test.
  void SetUp() override {
    ChWorld::SetUp();
    for (const char* a : {"sitzend/hinsetzen", "sitzend/aufstehen", "test/loop"})
      ch_fixture::WriteStream("MANN", a, ch_fixture::Frames(4, 0.0f));
    ch_fixture::WriteStream("MANN", "test/take", ch_fixture::Frames(6, 0.0f));
    fs::create_directories("gfx/scripts");
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    ASSERT_NE(ch_models::AddSquare("hut", ch_models::kTile, ch_models::kKept), nullptr);
    MakeGrid(0, 32);
    g_out.clear();
    g_busy.clear();
    g_watched = nullptr;
    err_Captured().clear();
    ecmd_ResetHandles();
    ASSERT_EQ(evt_Open(), 1);
    const ecmd_PrintSink sink{Sink};
    ASSERT_EQ(ecmd_ImportCoreCommands(&sink), 1);
    ASSERT_EQ(ecmd_ImportCharacterCommands(), 1);
    evt_ResetLocationId();
    serial_ = evt_ErrorSerial();
  }
  // The interpreter closes first, while the characters its scripts name still exist; the handle
  // table is reset after the world is gone.
  void TearDown() override {
    evt_Close();
    ChWorld::TearDown();
    ecmd_ResetHandles();
  }

  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before vfs_init runs again. The function returns void because ASSERT_EQ needs that.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(fs::path("gfx/scripts") / name, std::ios::binary) << text;
    ASSERT_EQ(vfs_init("gfx", 0), 1);
  }
  // Starts main of a script with int arguments (or one string after them).
  evt_t* Start(const std::string& text, std::vector<int32_t> ints = {}, const char* s = nullptr) {
    // Each Start overwrites the same t.esc. A null result means that the script did not load or
    // did not start, which callers check with ASSERT_NE.
    Write("t.esc", text);
    evt_t* sc = evt_LoadScriptByName("t.esc");
    if (!sc) return nullptr;
    // The ints come first and the string last, so {H(c)} with a name fits "main(int c, string s)".
    std::vector<evt_Arg> args;
    for (int32_t v : ints) args.push_back({v, nullptr});
    if (s) args.push_back({0, s});
    return evt_RunScriptArgs(sc, static_cast<int>(args.size()), args.data()) ? sc : nullptr;
  }
  // A frame: the scripts' slices, then the characters and their objects.
  void Frame() {
    // The scripts go first, so an action queued by a command is already there for Step in the same
    // frame. Tests that want to see an action as it was queued call evt_UpdateScripts alone.
    evt_UpdateScripts();
    Step();
  }
  // Looks through all script slots and skips the empty ones. A script waiting for a character's
  // queue still counts as running, which is what lets RunScripts measure a wait.
  static bool AnyRunning() {
    for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
      if (evt_t* s = evt_GetScript(i); s && (s->Flags & EVT_RUNNING)) return true;
    return false;
  }
  // Returns the number of frames run, 0 if no script was running. A result equal to the limit
  // means that the frames ran out, though the last one may just have ended the script. It watches
  // scripts and not queues: a character can still have actions left when it returns.
  int RunScripts(int limit = 3000) {
    int n = 0;
    for (; n < limit && AnyRunning(); ++n) Frame();
    return n;
  }
  // Error texts since the test began (or the last call), without the line
  // and without the interpreter's notices of scripts starting and ending.
  std::vector<std::string> NewErrors() {
    std::vector<std::string> r;
    // serial_ moves past every line it looks at, including notices and lines that can no longer be
    // fetched, so a second call returns just what came after the first.
    for (; serial_ < evt_ErrorSerial(); ++serial_)
      if (const evt_ErrorLine* e = evt_GetErrorLine(serial_)) {
        std::string t = e->Text;
        if (t.rfind("Run script: ", 0) == 0 || t == "Script done...") continue;
        if (t.rfind("Line ", 0) == 0 && t.find(':') != std::string::npos) t = t.substr(t.find(':') + 1);
        r.push_back(t);
      }
    return r;
  }

  static int32_t H(ch_t* c) { return ecmd_CharacterHandle(c); }
  static int32_t O(tp_d3object* o) { return ecmd_ObjectHandle(o); }
  // Counts from the head on, so the action being carried out is included; an empty queue gives 0.
  static int Length(const ch_t* c) {
    int n = 0;
    for (const ch_ActionEntry* a = c->queue; a; a = a->next) ++n;
    return n;
  }
  // Uses the square model that SetUp registers as "hut", unturned, so several props share one
  // stock model.
  static tp_d3object* Prop(tp_vec pos) {
    const tp_vec zero{0, 0, 0};
    return d3_CreateObject(nullptr, &pos, &zero, "hut");
  }

  // The first error serial NewErrors has not read yet.
  int serial_ = 0;
};

// Every command that names a character or dummy reports its own message for
// 0, a stale character, a stale object, a value never given and a live
// handle of the other kind, and queues nothing.
TEST_F(EcmdChar, BadHandlesReportTheCommandsMessageAndQueueNothing) {
  ch_t* c = Figure(3, 3);
  ch_t* gone = Figure(8, 8);
  tp_d3object* d = Dummy("platz", Centre(10, 10));
  tp_d3object* t = Prop(Centre(4, 4));
  tp_d3object* dead = Prop(Centre(5, 5));
  ASSERT_TRUE(c && gone && d && t && dead);
  // All handles are taken while their owners live. The two stale ones must be fetched before the
  // deletions below, since afterwards the pointers can no longer be passed to H or O.
  const int32_t hc = H(c), hd = O(d), ht = O(t);
  const int32_t stale_c = H(gone), stale_o = O(dead);
  ch_Delete(gone);
  d3_KillObject(dead);
  // %h stands for the bad character handle, %o for the bad object handle,
  // %c, %d and %t for a live character, dummy and model object.
  struct Row {
    // The message is written out in full and not built from the call, because some commands report
    // under another name: SitDownAtOnce answers as "SitDown()".
    std::string call, message;
  } const rows[] = {
      {"CreateCharacterAtDummy(\"figur_MANN\", %o, \"x\")", "CreateCharacterAtDummy(): invalid dummy"},
      {"WalkToDummy(%h, %d)", "WalkToDummy(): invalid character or dummy"},
      {"WalkToDummy(%c, %o)", "WalkToDummy(): invalid character or dummy"},
      {"WalkToDummyRotate(%h, %d)", "WalkToDummyRotate(): invalid character or dummy"},
      {"WalkToDummyRotate(%c, %o)", "WalkToDummyRotate(): invalid character or dummy"},
      {"WalkToDummyVerified(%h, %d, 10)", "WalkToDummyVerified(): invalid character or dummy"},
      {"WalkToDummyVerified(%c, %o, 10)", "WalkToDummyVerified(): invalid character or dummy"},
      {"WalkToDummyRotateVerified(%h, %d, 10)", "WalkToDummyRotateVerified(): invalid character or dummy"},
      {"WalkToDummyRotateVerified(%c, %o, 10)", "WalkToDummyRotateVerified(): invalid character or dummy"},
      {"PlayAnimation(%h, \"test/loop\", 1)", "PlayCharacterAni(): invalid character or dummy"},
      {"PlayAnimationSound(%h, \"test/loop\", 1, 0, \"s\")", "PlayCharacterAniSound(): invalid character"},
      {"PlayAnimationScript(%h, \"test/loop\", 1, 0, \"e.esc\")", "PlayCharacterAniScript(): invalid character"},
      {"PlayAnimationScriptInt(%h, \"test/loop\", 1, 0, \"e.esc\", 3)",
       "PlayCharacterAniScriptInt(): invalid character"},
      {"TakeObject(%h, \"test/take\", 2, %t)", "TakeObject(): Invalid character"},
      {"TakeObject(%c, \"test/take\", 2, %o)", "TakeObject(): Invalid dummy"},
      {"TakeObjectLeft(%h, \"test/take\", 2, %t)", "TakeObjectLeft(): Invalid character"},
      {"TakeObjectLeft(%c, \"test/take\", 2, %o)", "TakeObjectLeft(): Invalid dummy"},
      {"TakeObjectScript(%h, \"test/take\", 2, %t, 1, \"e.esc\")", "TakeObjectScript(): Invalid character"},
      {"TakeObjectScript(%c, \"test/take\", 2, %o, 1, \"e.esc\")", "TakeObjectScript(): Invalid dummy"},
      {"DropObject(%h, \"\", 0, \"\")", "DropObject(): Invalid character"},
      {"DropObjectLeft(%h, \"\", 0, \"\")", "DropObjectLeft(): Invalid character"},
      {"SitDown(%h, \"sitzend/hinsetzen\")", "SitDown(): Invalid character"},
      {"SitDownAtOnce(%h, \"sitzend/hinsetzen\")", "SitDown(): Invalid character"},
      {"GetUp(%h, \"sitzend/aufstehen\")", "GetUp(): Invalid character"},
      {"SetCharacterCamera(%h, \"EGO\")", "SetCharacterCamera(): Invalid character"},
      {"MoveCharacterCamera(%h, \"EGO\", 10)", "MoveCharacterCamera(): Invalid character"},
      {"PreloadAnimation(%h, \"test/loop\", \"\", \"\", \"\")", "PreloadAnimation(): Invalid character"},
      {"CharacterIdle(%h)", "CharacterIdle(): Invalid character"},
      {"StopCharacter(%h)", "StopCharacter(): Invalid character"},
      {"KillCharacterAnimations(%h)", "DeleteCharacterAnimations(): Invalid character"},
      {"DummyBlocked(%o, 10)", "DummyBlocked(): invalid dummy"},
      {"LookAtCharacter(%h, %c)", "LookAtCharacter(): invalid dest- or targetcharacter"},
      {"LookAtCharacter(%c, %h)", "LookAtCharacter(): invalid dest- or targetcharacter"},
      {"LookAtObject(%h, %d)", "LookAtObject(): invalid dest- or targetobject"},
      {"LookAtObject(%c, %o)", "LookAtObject(): invalid dest- or targetobject"},
      {"SetCharacterToDummy(%h, %d)", "SetCharacterToDummy(): invalid character or dummy"},
      {"SetCharacterToDummy(%c, %o)", "SetCharacterToDummy(): invalid character or dummy"},
      {"CharacterSitting(%h)", "CharacterSitting(): invalid character"},
      {"GetCharacterSubObjectHandle(%h, \"hut\")", "GetCharacterSubObjectHandle(): invalid character"},
      {"SetLowPoly(%h, 1)", "SetLowPoly(): invalid character or dummy"},
      {"SetCharacterTransperancy(%h, 100)", "PlayCharacterAni(): invalid character or dummy"},
      {"CharacterSitsDown(%h)", "CharacterSitsDown(): invalid character"},
      {"FindInCharacterName(%h, \"figur\")", "FindInCharacterName(): invalid character"},
  };
  // Both lists run in the same order: zero, stale character, stale object, never given, wrong
  // kind. The last entry differs, since a dummy is wrong for a character and a character is wrong
  // for an object.
  const int32_t bad_c[] = {0, stale_c, stale_o, 999999, hd};
  const int32_t bad_o[] = {0, stale_c, stale_o, 999999, hc};
  auto fill = [&](std::string s, int32_t bc, int32_t bo) {
    // Keys are two characters long and their replacements are plain numbers, so no replacement can
    // produce a new key and the inner loop ends. With bc = 0, "GetUp(%h, ...)" becomes "GetUp(0,
    // ...)".
    for (auto [key, v] : {std::pair<const char*, int32_t>{"%h", bc}, {"%o", bo}, {"%c", hc}, {"%d", hd}, {"%t", ht}})
      for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, 2, N(v));
    return s;
  };
  // Taken once before all rows: the total has to stay the same throughout, which also catches
  // entries that hang on something other than c's own queue.
  const int entries = ch_CountQueueEntries();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    std::string body;
    // One script holds five calls, one for each index of the two lists. As a row contains either
    // %h or %o, it must give its message exactly five times. PrintInt around the call records the
    // answer as well.
    for (size_t i = 0; i < std::size(bad_c); ++i) body += "PrintInt(" + fill(r.call, bad_c[i], bad_o[i]) + ");\n";
    g_out.clear();
    ASSERT_NE(Start("void main() {\n" + body + "}\n"), nullptr);
    RunScripts();
    const std::vector<std::string> errors = NewErrors();
    EXPECT_EQ(errors, std::vector<std::string>(std::size(bad_c), r.message));
    // The value commands answer 0 for no character.
    if (r.call.rfind("CharacterSitting", 0) == 0 || r.call.rfind("GetCharacterSub", 0) == 0 ||
        r.call.rfind("CharacterIdle", 0) == 0 || r.call.rfind("DummyBlocked", 0) == 0 ||
        r.call.rfind("Create", 0) == 0) {
      EXPECT_EQ(g_out, std::vector<std::string>(std::size(bad_c), "0"));
    }
    EXPECT_EQ(ch_CountQueueEntries(), entries);
    EXPECT_EQ(c->queue, nullptr);
    EXPECT_EQ(c->right_hand, nullptr);
  }
}

// A character's handle resolves no more once it is deleted, by the command,
// by ch_Delete or by ch_DeleteAll; a new character never answers the old value.
TEST_F(EcmdChar, HandlesGoStaleWithTheirCharacter) {
  enum How { KILL_COMMAND, DELETE, DELETE_ALL };
  for (How how : {KILL_COMMAND, DELETE, DELETE_ALL}) {
    SCOPED_TRACE(how);
    ch_t* c = Figure(3, 3);
    ASSERT_NE(c, nullptr);
    const int32_t h = H(c);
    ASSERT_NE(h, 0);
    EXPECT_EQ(H(c), h);
    EXPECT_EQ(ecmd_CharacterOf(h), c);
    // Read after H(c) has entered the character in the table, so that its removal must lower the
    // count by exactly one.
    const int live = ecmd_LiveHandles();
    if (how == KILL_COMMAND) {
      // The number is used again in the same script after the kill. The complaint from
      // CharacterIdle shows that a handle is resolved at the time of each command, not once when
      // the script starts.
      ASSERT_NE(Start("void main(int c) { KillCharacter(c); CharacterIdle(c); }\n", {h}), nullptr);
      RunScripts();
      EXPECT_EQ(NewErrors(), std::vector<std::string>{"CharacterIdle(): Invalid character"});
    } else if (how == DELETE) {
      ch_Delete(c);
    } else {
      ch_DeleteAll();
    }
    EXPECT_EQ(ch_CountCharacters(-1, 1), 0);
    // The entry itself is gone: a record at the same address later is a stranger.
    EXPECT_EQ(ecmd_LiveHandles(), live - 1);
    EXPECT_EQ(ecmd_CharacterOf(h), nullptr);
    ch_t* next = Figure(3, 3);  // often the freed record again
    ASSERT_NE(next, nullptr);
    // The new character may sit at the old address, so comparing addresses would not tell the two
    // apart; the handle value has to differ.
    EXPECT_NE(H(next), h);
    EXPECT_EQ(ecmd_CharacterOf(h), nullptr);
    // Removed so that the next round can expect a count of 0 characters after its own deletion.
    ch_Delete(next);
  }
  ch_t loose{};
  EXPECT_EQ(H(&loose), 0);  // in no slot
  EXPECT_EQ(H(nullptr), 0);
}

// "WalkToDummyVerified" refuses a dummy that another character of the
// script's location stands on or walks to within the radius.
TEST_F(EcmdChar, VerifiedWalksRefuseABlockedDummy) {
  struct Case {
    const char* what;
    bool blocked;
  } const cases[] = {{"stands there", true},      {"walks there, not started", true},
                     {"walks there, started", true}, {"stands 40 away", false},
                     {"stands there, other building", false}, {"nobody", false}};
  for (const char* command : {"WalkToDummyVerified", "WalkToDummyRotateVerified"})
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(command) + ": " + k.what);
      ch_DeleteAll();
      ch_t* a = Figure(3, 3);
      tp_d3object* d = Dummy("platz", Centre(20, 12));
      ASSERT_TRUE(a && d);
      ch_t* b = nullptr;
      // The case's text drives the set-up by its beginning: "stands there, other building" first
      // places b on the dummy like "stands there" and is then moved to building 4 below.
      const std::string w = k.what;
      if (w.rfind("stands there", 0) == 0) b = Figure(20, 12);
      // Two tiles off, which the case counts as 40 units, lies outside the radius of 30 that the
      // script passes.
      if (w == "stands 40 away") b = Figure(22, 12);
      if (w.rfind("walks", 0) == 0) {
        b = Figure(12, 20);
        ASSERT_NE(ch_WalkToObject(b, d), nullptr);
        // One step takes the walk out of its merely queued state; the check after it makes sure
        // that b is still on its way and has not arrived.
        if (w == "walks there, started") Step();
        ASSERT_NE(b->queue, nullptr);
      }
      if (w == "stands there, other building") b->building_id = 4;
      g_out.clear();
      // Asked before the walk: a walk queued to the dummy blocks it as well.
      ASSERT_NE(Start(std::string("void main(int a, int d) {\nPrintInt(DummyBlocked(d, 30));\n") + command +
                          "(a, d, 30);\n}\n",
                      {H(a), O(d)}),
                nullptr);
      // Two statements, two slices.
      Frame();
      Frame();
      const std::vector<std::string> errors = NewErrors();
      if (k.blocked) {
        EXPECT_EQ(errors, std::vector<std::string>{std::string(command) + "(): dummy blocked"});
        EXPECT_EQ(a->queue, nullptr);
        // DummyBlocked answers with the handle of the character in the way, not with a plain 1,
        // and with 0 when the dummy is free.
        EXPECT_EQ(g_out, std::vector<std::string>{N(H(b))});
      } else {
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_NE(a->queue, nullptr);
        EXPECT_EQ(a->queue->id, CH_ACT_WALK);
        EXPECT_EQ(g_out, std::vector<std::string>{"0"});
      }
      // Lets the script end before the next case deletes the characters and overwrites t.esc.
      RunScripts();
    }
}

// Script names of the animation events: up to 94 characters; a longer one,
// or one that leaves the script folder, queues nothing.
TEST_F(EcmdChar, AnimationScriptNamesAreCheckedBeforeAnythingIsQueued) {
  // The limit counts the extension: 90 letters and the four characters of ".esc" make 94, the
  // longest accepted name; 91 letters make 95, the shortest refused one.
  const std::string n94 = std::string(90, 'a') + ".esc", n95 = std::string(91, 'a') + ".esc";
  struct Case {
    std::string name;
    bool queued;
    // Null means that no error text appears in either place. That holds for accepted names and
    // also for those leaving the folder, so for the latter the empty queue is the one sign of
    // refusal.
    const char* message;  // of the plain command
  } const cases[] = {
      {n94, true, nullptr},       {"", true, nullptr},        {n95, false, "script name too long"},
      {"../e.esc", false, nullptr}, {"/e.esc", false, nullptr}, {"c:e.esc", false, nullptr},
  };
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  for (bool with_value : {false, true})
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name + (with_value ? " (Int)" : ""));
      // One figure serves all cases, so an action left from the case before must not pass for a
      // newly queued one.
      ch_ClearQueue(c);
      err_Captured().clear();
      const std::string call = with_value ? "PlayAnimationScriptInt(c, \"test/loop\", 1, 0, s, 7)"
                                          : "PlayAnimationScript(c, \"test/loop\", 1, 0, s)";
      ASSERT_NE(Start("void main(int c, string s) {\n" + call + ";\n}\n", {H(c)}, k.name.c_str()), nullptr);
      // A single slice without Step leaves the new action untouched at the head of the queue,
      // where its fields can be compared.
      evt_UpdateScripts();
      EXPECT_EQ(c->queue != nullptr, k.queued);
      if (k.queued) {
        EXPECT_EQ(c->queue->id, CH_ACT_PLAYANIM);
        EXPECT_EQ(c->queue->script_name, k.name);
      }
      const std::vector<std::string> errors = NewErrors();
      if (!k.message) {
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(err_Captured().empty());
      } else if (with_value) {
        // The Int form reports it to the error handler.
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(err_Captured(), std::vector<std::string>{"PlayCharacterAniScriptInt(): script name too long"});
      } else {
        EXPECT_EQ(errors, std::vector<std::string>{"PlayCharacterAniScript(): script name too long"});
      }
      RunScripts();
    }
}

// The event starts the script at its frame with the location id of the
// command's script and the value; a take event the same while the object
// comes into the hand.
TEST_F(EcmdChar, AnimationEventsRunScriptsWithTheCommandsLocation) {
  Write("ev.esc", "void main(int v) { PrintInt(v); }\n");
  Write("ev0.esc", "void main() { Print(\"ev0\"); }\n");
  ch_t* c = Figure(3, 3);
  tp_d3object* t = Prop(Centre(4, 4));
  ASSERT_TRUE(c && t);
  // Set before Start, so that the calling script belongs to location 5; the event's script has to
  // inherit this value.
  evt_LocationId = 5;
  ASSERT_NE(Start("void main(int c, int t) {\nPlayAnimationScriptInt(c, \"test/loop\", 1, 1, \"ev.esc\", 42);\n"
                  "TakeObjectScript(c, \"test/take\", 2, t, 3, \"ev0.esc\");\n}\n",
                  {H(c), O(t)}),
            nullptr);
  // One frame for each of the two statements; then both actions are queued.
  Frame();
  Frame();
  ASSERT_EQ(Length(c), 2);
  // Another location is shown when the event fires: the started script
  // keeps the command's location and waits for it.
  evt_LocationId = 9;
  // Stops as soon as the event has loaded ev.esc, with 100 frames as the upper bound. At that
  // point the script exists but has printed nothing, because location 9 is current and the script
  // belongs to 5.
  for (int i = 0; i < 100 && !evt_FindScriptByName("ev.esc"); ++i) Frame();
  const evt_t* ev = evt_FindScriptByName("ev.esc");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->LocationId, 5);
  EXPECT_TRUE(g_out.empty());
  // Going back to location 5 releases the waiting script. The following loop runs until both
  // animations are through, and RunScripts then finishes what the events started.
  evt_LocationId = 5;
  for (int i = 0; i < 200 && c->queue; ++i) Frame();
  RunScripts();
  EXPECT_EQ(c->queue, nullptr);
  // The first and the last print are fixed, 42 from the animation and "ev0" from the take; the
  // number of prints between them is left open.
  ASSERT_GE(g_out.size(), 2u);
  EXPECT_EQ(g_out[0], "42");
  EXPECT_EQ(g_out.back(), "ev0");
  ASSERT_NE(c->right_hand, nullptr);
  // Compares the shared stock model and not the object pointer, so the test does not demand that
  // the hand holds the very object t.
  EXPECT_EQ(ch_Mesh(c->right_hand)->stock, ch_Mesh(t)->stock);
}

// Character commands wait for the queue only in single-step mode.
TEST_F(EcmdChar, SingleStepWaitsForTheQueueNormalStepDoesNot) {
  const char* calls[] = {"WalkToDummy(c, d)", "PlayAnimation(c, \"test/loop\", 3)", "SitDown(c, \"sitzend/hinsetzen\")",
                         "TakeObject(c, \"test/take\", 2, t)", "DropObject(c, \"test/take\", 2, \"\")"};
  for (bool single : {true, false})
    for (const char* call : calls) {
      SCOPED_TRACE(std::string(call) + (single ? " single" : " normal"));
      ch_DeleteAll();
      ch_t* c = Figure(3, 3);
      tp_d3object* d = Dummy("platz", Centre(12, 3));
      tp_d3object* t = Prop(Centre(4, 4));
      ASSERT_TRUE(c && d && t);
      ch_SetAttachedObject(c, CH_SLOT_RIGHT, "hut");  // for the drop
      g_out.clear();
      g_busy.clear();
      g_watched = c;
      // #singlestep stands on a line of its own before the call, so it is in force when the
      // command runs. The normal variant differs by that one line.
      ASSERT_NE(Start(std::string("void main(int c, int d, int t) {\n") + (single ? "#singlestep\n" : "") + call +
                          ";\nPrint(\"after\");\n}\n",
                      {H(c), O(d), O(t)}),
                nullptr);
      const int frames = RunScripts();
      EXPECT_TRUE(NewErrors().empty());
      ASSERT_EQ(g_out, std::vector<std::string>{"after"});
      // The entry was noted at the moment "after" was printed. In single-step mode the command has
      // waited until the queue was empty, so it is false; in normal mode the action is still
      // queued and it is true.
      EXPECT_EQ(g_busy[0], !single);
      if (single) {
        EXPECT_GT(frames, 4);
      }
    }
  // The sink must not keep a pointer to a character that goes away with the world.
  g_watched = nullptr;
}

// A waiting command whose character is killed meanwhile ends.
TEST_F(EcmdChar, AWaitEndsWhenTheCharacterGoes) {
  ch_t* c = Figure(3, 3);
  tp_d3object* d = Dummy("platz", Centre(25, 25));
  ASSERT_TRUE(c && d);
  ASSERT_NE(Start("void main(int c, int d) {\n#singlestep\nWalkToDummy(c, d);\nPrint(\"after\");\n}\n", {H(c), O(d)}),
            nullptr);
  // Five frames are too few for the walk from tile (3, 3) to (25, 25). That nothing has been
  // printed yet shows the script held at the walk.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(g_out.empty());
  ch_Delete(c);
  // A script that kept waiting for the deleted character would use up the limit of 3000 frames, so
  // a handful of frames is enough to tell the difference.
  EXPECT_LT(RunScripts(), 5);
  EXPECT_EQ(g_out, std::vector<std::string>{"after"});
}

// Slot names are compared exactly, including case: "d3_lefthand" fills nothing. Unlike most
// character commands, this one stays silent for an unknown slot and for handle 0.
TEST_F(EcmdChar, AttachObjectTakesOnlyTheThreeLinkPoints) {
  struct Case {
    const char* slot;
    int filled;  // 0 none
  } const cases[] = {{"d3_LeftHand", CH_SLOT_LEFT}, {"d3_RightHand", CH_SLOT_RIGHT}, {"d3_Head", CH_SLOT_HEAD},
                     {"d3_Foot", 0},               {"d3_lefthand", 0},             {"", 0}};
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  // Reads the character's fields anew at each call, so it shows the slots as the last script left
  // them.
  auto slot = [&](int s) { return s == CH_SLOT_LEFT ? c->left_hand : s == CH_SLOT_RIGHT ? c->right_hand : c->head; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slot);
    ASSERT_NE(Start("void main(int c, string s) { AttachObject(c, s, \"hut\"); AttachObject(0, s, \"hut\"); }\n",
                    {H(c)}, k.slot),
              nullptr);
    RunScripts();
    EXPECT_TRUE(NewErrors().empty());
    // Checks all three slots, so a model in the wrong hand fails too. A filled value of 0 has to
    // match no slot, which relies on none of the three constants being 0.
    for (int s : {CH_SLOT_LEFT, CH_SLOT_RIGHT, CH_SLOT_HEAD}) EXPECT_EQ(slot(s) != nullptr, s == k.filled) << s;
    // An empty model empties the slot.
    ASSERT_NE(Start("void main(int c, string s) { AttachObject(c, s, \"\"); }\n", {H(c)}, k.slot), nullptr);
    RunScripts();
    // All slots are empty again here, which lets the same figure serve the next case.
    EXPECT_EQ(slot(CH_SLOT_LEFT) || slot(CH_SLOT_RIGHT) || slot(CH_SLOT_HEAD), false);
  }
}

// Made at a dummy: there, facing its way, named; found by name and text;
// values of the void commands passed on.
TEST_F(EcmdChar, CharacterAtADummyIsNamedPlacedAndFound) {
  tp_d3object* d = Dummy("platz", Centre(6, 7));
  ASSERT_NE(d, nullptr);
  const tp_vec turn{0, 1.0f, 0};
  // A turn other than 0 is needed: the check of angles.y further down would otherwise also pass if
  // the dummy's angle were ignored.
  d3_SetObjectAngle(d, &turn);
  ch_fixture::AddFigure("figur_MANN");
  // The new character takes this as its room, checked below as room_id 3.
  evt_LocationId = 3;
  ASSERT_NE(Start("int c;\nvoid main(int d) {\nc = CreateCharacterAtDummy(\"figur_MANN\", d, \"Wirt_Hans\");\n"
                  "PrintInt(c);\nPrintInt(GetCharacterHandle(\"wirt_hans\"));\nPrintInt(CharacterCount());\n"
                  "PrintInt(FindInCharacterName(c, \"Hans\"));\nPrintInt(FindInCharacterName(c, \"figur\"));\n"
                  "PrintInt(CharacterSitting(c));\nPrintInt(GiveObject(c, \"hut\"));\n"
                  "PrintInt(GetCharacterSubObjectHandle(c, \"hut\"));\n"
                  "PrintInt(GetCharacterSubObjectHandle(c, \"nichts\"));\nPrintInt(CreateCharacter(\"fehlt\", 0, 0, 0));\n}\n",
                  {O(d)}),
            nullptr);
  RunScripts();
  EXPECT_EQ(NewErrors(), std::vector<std::string>{"CreateCharacter(): Could not load character"});
  ch_t* c = ch_FindByName("Wirt_Hans");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->right_hand, nullptr);
  // In the order of the prints: the handle from creation, the same handle by a name in lower case,
  // one character, "Hans" found, "figur" not found because the given name is searched and not the
  // model's, not sitting, object given, the handle of the object in the right hand, no part
  // "nichts", and 0 for the figure that could not be loaded.
  const std::vector<std::string> want = {N(H(c)), N(H(c)), "1", "1", "0", "0", "1", N(O(c->right_hand)), "0", "0"};
  EXPECT_EQ(g_out, want);
  EXPECT_STREQ(c->name, "Wirt_Hans");
  EXPECT_EQ(c->room_id, 3);
  EXPECT_NEAR(c->object->pos.x, Centre(6, 7).x, 0.01f);
  EXPECT_NEAR(c->object->pos.z, Centre(6, 7).z, 0.01f);
  EXPECT_NEAR(c->object->angles.y, 1.0f, 1e-4f);
  // A sitting character answers 1.
  c->state |= CH_ST_SITTING;
  g_out.clear();
  ASSERT_NE(Start("void main(int c) { PrintInt(CharacterSitting(c)); PrintInt(CharacterSitsDown(c)); }\n", {H(c)}),
            nullptr);
  RunScripts();
  EXPECT_EQ(g_out, (std::vector<std::string>{"1", "1"}));
}

// Stopping: "StopCharacter" stands a sitting character up, while
// "KillCharacterAnimations" only flags the head action and drops the rest.
TEST_F(EcmdChar, StoppingKeepsTheFlaggedHeadAction) {
  struct Case {
    const char* call;
    // Three actions are queued beforehand. KillCharacterAnimations leaves the flagged head, so 1;
    // StopCharacter leaves the head and adds the standing up, so 2.
    int left;
    bool stand_up;
  } const cases[] = {{"StopCharacter(c)", 2, true}, {"KillCharacterAnimations(c)", 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.call);
    ch_DeleteAll();
    ch_t* c = Figure(3, 3);
    ASSERT_NE(c, nullptr);
    // Sitting has to be set, since the stand-up action is expected for a character that sits.
    c->state |= CH_ST_SITTING;
    ch_PlayAnimation(c, "test/loop", -1);
    ch_PlayAnimation(c, "test/loop", 1);
    ch_AddAction(c, CH_ACT_WAIT, 50);
    ASSERT_NE(Start(std::string("void main(int c) { ") + k.call + "; }\n", {H(c)}), nullptr);
    // No Step runs here, so the flagged head is still in the queue and its stop mark can be read.
    evt_UpdateScripts();
    ASSERT_EQ(Length(c), k.left);
    EXPECT_EQ(c->queue->stop, 1);
    EXPECT_EQ(c->queue->id, CH_ACT_PLAYANIM);
    if (k.stand_up) {
      EXPECT_EQ(c->queue->next->id, CH_ACT_STANDUP);
    }
    RunScripts();
  }
}

// A drop names an object of the current universe or none.
TEST_F(EcmdChar, DropWithAMissingObjectNameQueuesNothing) {
  ASSERT_NE(Dummy("tisch", Centre(6, 6)), nullptr);
  struct Case {
    const char* name;
    bool queued;
  } const cases[] = {{"tisch", true}, {"", true}, {"fehlt", false}};
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  for (const char* command : {"DropObject", "DropObjectLeft"})
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(command) + " " + k.name);
      ch_ClearQueue(c);
      g_out.clear();
      ASSERT_NE(Start(std::string("void main(int c, string s) { PrintInt(") + command + "(c, \"\", 0, s)); }\n", {H(c)},
                      k.name),
                nullptr);
      evt_UpdateScripts();
      // The answer is 1 even for the missing name "fehlt", so a script cannot tell from it whether
      // the drop was queued; the queue has to be checked itself.
      EXPECT_EQ(g_out, std::vector<std::string>{"1"});
      ASSERT_EQ(c->queue != nullptr, k.queued);
      if (k.queued) {
        EXPECT_EQ(c->queue->id, CH_ACT_DROP);
        // The two commands queue the same action and differ in the slot kept in data[0].
        EXPECT_EQ(c->queue->data[0], std::string(command) == "DropObject" ? CH_SLOT_RIGHT : CH_SLOT_LEFT);
      }
    }
}

// The views: a point of the character's space and its angles plus the
// view's; 15 lower when it sits; unknown names leave the camera.
TEST_F(EcmdChar, CharacterCameraViews) {
  ch_t* c = Figure(5, 5);
  tp_d3object* cam = d3_ActiveCamera;
  ASSERT_TRUE(c && cam);
  const tp_vec p = c->object->pos;
  // The expected points are the figure's position plus the view's offset. Sitting takes 15 off the
  // height: EGO goes from 65 to 50, a shoulder view from 63 to 48. The angle 0.0872665 is 5
  // degrees in radians, 3.1415927 a half turn.
  struct Case {
    const char* view;
    bool sitting;
    tp_vec pos, angles;
  } const cases[] = {
      {"EGO", false, {p.x, p.y + 65, p.z}, {0, 0, 0}},
      {"EGO", true, {p.x, p.y + 50, p.z}, {0, 0, 0}},
      {"CLOSEUP", false, {p.x - 3, p.y + 63, p.z + 36}, {0, 3.1415927f, 0}},
      {"LEFT_SHOULDER", false, {p.x - 10, p.y + 63, p.z - 14}, {0.0872665f, 0, 0}},
      {"RIGHT_SHOULDER", true, {p.x + 10, p.y + 48, p.z - 14}, {0.0872665f, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.view) + (k.sitting ? " sitting" : ""));
    if (k.sitting)
      c->state |= CH_ST_SITTING;
    else
      c->state &= static_cast<uint16_t>(~CH_ST_SITTING);
    const tp_vec away{1000, 1000, 1000};
    // Moves the camera far off first, so a view that did nothing cannot pass with the position of
    // the case before.
    d3_SetObjectPos(cam, &away);
    // The second call uses the unknown view "TOTAL"; the camera must still stand where the first
    // call put it.
    ASSERT_NE(Start("void main(int c, string v) { SetCharacterCamera(c, v); SetCharacterCamera(c, \"TOTAL\"); }\n",
                    {H(c)}, k.view),
              nullptr);
    RunScripts();
    EXPECT_NEAR(cam->pos.x, k.pos.x, 1e-3f);
    EXPECT_NEAR(cam->pos.y, k.pos.y, 1e-3f);
    EXPECT_NEAR(cam->pos.z, k.pos.z, 1e-3f);
    EXPECT_NEAR(cam->angles.x, k.angles.x, 1e-5f);
    EXPECT_NEAR(cam->angles.y, k.angles.y, 1e-5f);
  }
  // The last case left the character sitting, but the flight below expects the standing height of
  // 65. The complement is an int, so the cast brings it back to the 16 bits of the state.
  c->state &= static_cast<uint16_t>(~CH_ST_SITTING);
  // A move replaces a camera flight that runs and ends on the view.
  const tp_vec start{0, 300, -300};
  d3_SetObjectPos(cam, &start);
  // Starts a flight to a quite different point. If it were not replaced, the camera would head for
  // (500, 500, 500) and miss the checks at the end.
  ASSERT_EQ(d3t_FlyObjectTo(cam, 500, 500, 500, 0, 0, 0, 400, 0), 1);
  ASSERT_EQ(d3t_CameraFlightRunning(), 1);
  ASSERT_NE(Start("void main(int c) { MoveCharacterCamera(c, \"EGO\", 20); }\n", {H(c)}), nullptr);
  RunScripts();
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
  // The clock is moved by hand, 2 ticks a round and 80 in all, and the camera is animated to each
  // new time.
  for (int i = 0; i < 40; ++i) {
    tb_Ticks.fetch_add(2);
    d3_AnimateObject(cam, tb_Ticks.load());
  }
  EXPECT_NEAR(cam->pos.x, p.x, 0.5f);
  EXPECT_NEAR(cam->pos.y, p.y + 65, 0.5f);
  EXPECT_NEAR(cam->pos.z, p.z, 0.5f);
}

// Even in single-step mode these two commands do not hold the script, so both turns are queued
// before "after" is printed.
TEST_F(EcmdChar, LooksTurnTowardTheTargetWithoutWaiting) {
  ch_t* c = Figure(10, 10);
  ch_t* side = Figure(16, 10);
  tp_d3object* ahead = Dummy("vorne", Centre(10, 20));
  ASSERT_TRUE(c && side && ahead);
  ASSERT_NE(Start("void main(int c, int o, int d) {\n#singlestep\nLookAtCharacter(c, o);\nLookAtObject(c, d);\n"
                  "Print(\"after\");\n}\n",
                  {H(c), H(side), O(ahead)}),
            nullptr);
  // Three slices for three statements. Without Step the queue cannot drain, so a command that
  // waited for it would keep the print from coming.
  for (int i = 0; i < 3; ++i) evt_UpdateScripts();
  EXPECT_EQ(g_out, std::vector<std::string>{"after"});
  ASSERT_EQ(Length(c), 2);
  EXPECT_EQ(c->queue->id, CH_ACT_TURN);
  // The side figure stands in the same row, a quarter turn away; the sign is left open. The dummy
  // lies straight along z, hence 0 for the second turn.
  EXPECT_NEAR(std::abs(c->queue->data[0]), 90, 1);
  EXPECT_EQ(c->queue->data[1], 0);
  EXPECT_EQ(c->queue->next->data[0], 0);
}

TEST_F(EcmdChar, FlagsTintsAndTheFootstepSample) {
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  const std::string longname(95, 's');
  // The long name goes in as an argument and the check below wants all of its 95 characters back.
  ASSERT_NE(Start("void main(int c, string s) {\nSetLowPoly(c, 1);\nSetCharacterTransperancy(c, 356);\n"
                  "SetCharacterStepSample(s);\nPreloadSitMesh(c);\n}\n",
                  {H(c)}, longname.c_str()),
            nullptr);
  RunScripts();
  EXPECT_TRUE(NewErrors().empty());
  EXPECT_TRUE(c->state & CH_ST_FORCELOW);
  // 356 is 256 + 100, so 100 remains; the 255 set further down fits a byte and stays as it is.
  EXPECT_EQ(ch_Mesh(c->object)->transparency, 100);  // the low byte
  EXPECT_EQ(ch_StepSample, longname);
  ASSERT_NE(Start("void main(int c) { SetLowPoly(c, 0); SetCharacterTransperancy(c, 255); }\n", {H(c)}), nullptr);
  RunScripts();
  EXPECT_FALSE(c->state & CH_ST_FORCELOW);
  EXPECT_EQ(ch_Mesh(c->object)->transparency, 255);
  // Registering the set again starts with the plain sample.
  evt_Close();
  // Only the character commands are imported this time, as no further script runs. TearDown then
  // closes this second session.
  ASSERT_EQ(evt_Open(), 1);
  ASSERT_EQ(ecmd_ImportCharacterCommands(), 1);
  EXPECT_STREQ(ch_StepSample, "normal_s");
}

// The sound event is an animation action with the sample; it plays with
// the sound library closed as well (silently).
TEST_F(EcmdChar, AnimationSoundQueuesTheSampleEvent) {
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(Start("void main(int c) { PlayAnimationSound(c, \"test/loop\", 2, 1, \"tuer_s\"); }\n", {H(c)}), nullptr);
  // The script's arguments arrive in the action as follows: 2 in data[0], 1 as the trigger frame,
  // and the sample name in object_name, the field that otherwise has no use in this test.
  evt_UpdateScripts();
  ASSERT_NE(c->queue, nullptr);
  EXPECT_EQ(c->queue->id, CH_ACT_PLAYANIM);
  EXPECT_EQ(c->queue->data[0], 2);
  EXPECT_STREQ(c->queue->anim_name, "test/loop");
  EXPECT_STREQ(c->queue->object_name, "tuer_s");
  EXPECT_NE(c->queue->event, nullptr);
  EXPECT_EQ(c->queue->trigger_frame, 1);
  RunScripts();
  // In normal mode the script ends without waiting for the animation, so further steps are needed
  // to play it past its sound event. The bound of 100 turns a hanging action into a failed check.
  for (int i = 0; i < 100 && c->queue; ++i) Step();
  EXPECT_EQ(c->queue, nullptr);
}

}  // namespace

// The sound commands, run by scripts over the sample bank "ecmd_test.sbf" of
// the data set. The output is mixed by hand, so a sample plays until the test
// ends it; the engine is open for the objects of "PlaySample3D".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3snd.h"
#include "ecmd.h"
#include "ecmd_handle.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "main_state.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Everything the scripts print lands here, one element per print call. Sink appends, and nothing
// but SetUp, Run and the tests themselves empties it, so a test that calls Start directly has to
// clear it first or it sees the lines of an earlier script.
std::vector<std::string> g_out;
// The location the hook reports as the one on view. SetUp leaves it at -1, and with that value the
// scripts of the other tests are heard; only the test of the audible location sets a real one.
int32_t g_audible;

void NoExit() {}
// Answers a message box at once with OK, so an error report cannot stop the run to wait for a
// click.
int Quiet(const char*, const char*, unsigned) { return PL_IDOK; }
void Sink(const char* text) { g_out.emplace_back(text); }
int32_t AudibleLocation() { return g_audible; }

class EcmdSound : public D3Test {
 protected:
  // Builds the layers from the bottom up: the mixer, the bank library, the 3D sound, then the
  // script engine with its commands. TearDown takes the sound layers down in the reverse order.
  // Much of the state is global to the process, so whatever a test may change is set afresh here
  // instead of being trusted from the test before.
  void SetUp() override {
    D3Test::SetUp();
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Quiet);
    tb_Paused = 0;
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    OpenSound();
    ASSERT_EQ(d3snd_Init(16), 0);
    d3_ActivateCamera(d3_W.camera);
    // With the camera at the origin and unturned, the z passed to Object is the object's distance
    // from it: 100 lies within the range of 1000 that the tests use, 100000 far outside.
    const tp_vec origin{0, 0, 0};
    d3_SetObjectPos(d3_W.camera, &origin);
    d3_SetObjectAngle(d3_W.camera, &origin);
    main_SfxOn = 1;
    snd_SpeechVolume = 1.0f;
    snd_Hooks = {};
    // Both assignments belong to the loop, joined by the comma. Each person slot ends up marked
    // free, so a number used as speaker names nobody until Person fills that slot.
    for (Spieler& p : gm_Spieler) p = Spieler{}, p.slot = GM_FREE_SLOT;
    g_out.clear();
    g_audible = -1;
    ecmd_SetAudibleLocationHook(AudibleLocation);
    ecmd_ResetHandles();
    // Start writes its script files into this folder, and an ofstream does not create a missing
    // directory.
    fs::create_directories(fs::current_path() / "scripts");
    ASSERT_EQ(evt_Open(), 1);
    const ecmd_PrintSink sink{Sink};
    ASSERT_EQ(ecmd_ImportCoreCommands(&sink), 1);
    ASSERT_EQ(ecmd_ImportSoundCommands(), 1);
    evt_ResetLocationId();
  }
  // The scripts go first, while the sound they use still exists. The hooks are set back to null
  // because they point at functions of this test, which later tests in the same process should not
  // call.
  void TearDown() override {
    evt_Close();
    vfs_exit(0);
    snd_ClearQueue();
    d3snd_Exit();
    for (tp_d3object* o : objects_) d3_DisposeObject(o);
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    ecmd_SetAudibleLocationHook(nullptr);
    ecmd_ResetHandles();
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    D3Test::TearDown();
  }
  // Kept apart from SetUp so that a test can close the library with sb_Exit and open a new one,
  // sound path included, without touching the mixer below it.
  static void OpenSound() {
    ASSERT_EQ(sb_Init(0, 8, 2, 16, 44100), 0);
    sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
  }

  // Starts main of the script text (location id: evt_LocationId).
  evt_t* Start(const std::string& text) {
    // The counter gives t0.esc, t1.esc and so on, so a later script of a test does not overwrite
    // the file of an earlier one.
    const std::string name = "t" + std::to_string(serial_++) + ".esc";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before it is loaded. Binary mode keeps the line ends as they are in the
    // text.
    std::ofstream(fs::current_path() / "scripts" / name, std::ios::binary) << text;
    EXPECT_EQ(vfs_init((fs::current_path().string() + "/").c_str(), 0), 1);
    evt_t* sc = evt_LoadScriptByName(name.c_str());
    // Null stands for a script that did not load as well as for one that did not start; callers
    // have to check before they look at its fields.
    if (!sc || !evt_RunScriptNoArgs(sc)) return nullptr;
    return sc;
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      tb_TimerProc();
      evt_UpdateScripts();
    }
  }
  // Frames until the script stops running (at most n); the frames run.
  static int RunOut(const evt_t* sc, int n = 1000) {
    // The result is the number of frames used. A script still running at the limit gives n, so
    // callers ask for less than n; a null script gives 0 at once.
    int i = 0;
    for (; i < n && sc && (sc->Flags & EVT_RUNNING); ++i) Frames(1);
    return i;
  }
  // Runs the statements as main's body in normal step; what it printed.
  std::vector<std::string> Run(const std::string& body, const std::string& globals = "int b; int c;\n") {
    g_out.clear();
    // The variables b and c exist only within this one script. Banks and channels outlive it, so a
    // test that needs a handle again prints it and writes the number into the text of the next
    // script.
    const evt_t* sc = Start(globals + "void main() {\n" + body + "\n}\n");
    EXPECT_NE(sc, nullptr) << body;
    EXPECT_LT(RunOut(sc), 1000);
    return g_out;
  }
  // For bodies that print exactly one number. A script that printed nothing, or more than once,
  // gives -12345.
  int32_t RunInt(const std::string& body) {
    const std::vector<std::string> out = Run(body);
    return out.size() == 1 ? std::stoi(out[0]) : -12345;
  }

  // The result is in the order of the channel table, not in the order of starting; checks on the
  // first and second entry depend on that.
  static std::vector<sb_channel*> Playing() {
    std::vector<sb_channel*> r;
    for (int i = 0; i < sb_ChannelCount(); ++i)
      if (sfx_SampleStatus(sb_GetChannel(i)->handle) == SFX_PLAYING) r.push_back(sb_GetChannel(i));
    return r;
  }
  static std::string Name(const sb_channel* ch) { return ch && ch->entry ? ch->entry->name : "(none)"; }
  // Null unless the value is a live handle of the channel kind, which is what makes the cast
  // valid.
  static sb_channel* Channel(int32_t h) { return static_cast<sb_channel*>(ecmd_Resolve(h, ECMD_CHANNEL)); }
  static void StopAll() {
    for (int i = 0; i < sb_ChannelCount(); ++i) sfx_EndSample(sb_GetChannel(i)->handle);
  }
  // The object is recorded for disposal in TearDown. A test that disposes of one itself must take
  // it out of objects_ first, or it would be disposed of twice.
  tp_d3object* Object(float z) {
    tp_d3object* o = SpawnObject(D3_DUMMY, "glocke");
    d3_SetObjectPosXYZ(o, 0, 0, z);
    d3_LinkObjectToUniverse(o);
    objects_.push_back(o);
    return o;
  }
  // Writing the slot's own index over GM_FREE_SLOT is what makes the slot count as taken.
  static Spieler* Person(int slot, int id, int sex) {
    Spieler& p = gm_Spieler[slot];
    p.slot = static_cast<uint16_t>(slot);
    p.id = id;
    p.geschlecht = static_cast<uint8_t>(sex);
    return &p;
  }

  int serial_ = 0;
  std::vector<tp_d3object*> objects_;
};

// Needs a global b in the script. Running it while the bank is loaded adds a reference to the same
// record instead of loading a second one.
const char* const kLoad = "b = LoadSampleBank(\"ecmd_test.sbf\");\n";

// The values run down to -8, which is why -9 can serve as a number that is no speaker in the
// speech test.
TEST_F(EcmdSound, TheSpeakerConstantsAreGlobalsOfTheScripts) {
  EXPECT_EQ(Run("PrintInt(SND_W2); PrintInt(SND_W1); PrintInt(SND_M3); PrintInt(SND_M2);\n"
                "PrintInt(SND_M1); PrintInt(SND_HS); PrintInt(SND_NONE); PrintInt(SND_VAR);"),
            (std::vector<std::string>{"-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"}));
}

// Two loads share one record and one handle and bring its count to 2. The first kill leaves 1 and
// the handle valid, the second frees the bank and the handle with it. The lookup by name ignores
// case and needs no extension, but wants the whole name: "ecmd" finds nothing.
TEST_F(EcmdSound, BankHandlesFollowTheBanksReferences) {
  const std::vector<std::string> out =
      Run(std::string(kLoad) + "PrintInt(b); PrintInt(LoadSampleBank(\"ecmd_test.sbf\"));\n"
          "PrintInt(GetSampleBankHandle(\"ECMD_TEST\")); PrintInt(GetSampleBankHandle(\"ecmd\"));");
  ASSERT_EQ(out.size(), 4u);
  const int32_t bank = std::stoi(out[0]);
  Samplebank* record = static_cast<Samplebank*>(ecmd_Resolve(bank, ECMD_BANK));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->refs, 2);
  EXPECT_NE(record->entries[0].data, nullptr);  // loaded with its data
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], out[0]);
  EXPECT_EQ(out[3], "0");

  const std::string b = std::to_string(bank);
  EXPECT_EQ(RunInt("PrintInt(KillSampleBank(" + b + "));"), 0);
  EXPECT_EQ(ecmd_Resolve(bank, ECMD_BANK), record);  // one reference is left
  Run("KillSampleBank(" + b + ");");
  EXPECT_EQ(ecmd_Resolve(bank, ECMD_BANK), nullptr);
  EXPECT_EQ(sb_FirstBank(), nullptr);
  // The freed bank's value names nothing: no command reaches the record.
  EXPECT_EQ(Run("PrintInt(PlaySampleHandle(" + b + ", \"Schuss\")); PrintInt(GetSampleHandle(" + b +
                ", \"Schuss\"));\nKillSampleBank(" + b + "); PrintInt(GetSampleBankHandle(\"ecmd_test\"));"),
            (std::vector<std::string>{"0", "0", "0"}));
  EXPECT_TRUE(Playing().empty());
  // Loaded again it is another bank with another handle.
  const int32_t again = RunInt(std::string(kLoad) + "PrintInt(b);");
  // A fresh value matters because a script may still hold the old one; if it were given out again,
  // that script would reach the new bank.
  EXPECT_NE(again, 0);
  EXPECT_NE(again, bank);
}

// The first name leads back into the sound folder to a file that exists, so it is refused for its
// form and not because nothing is there. "fehlt.sbf" is the opposite case: a proper name without a
// file.
TEST_F(EcmdSound, BankNamesStayInTheSoundFolder) {
  for (const char* name : {"../sfx/ecmd_test.sbf", "/ecmd_test.sbf", "\\ecmd_test.sbf", "c:ecmd_test.sbf",
                           "sprache/../ecmd_test.sbf", "", "fehlt.sbf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunInt(std::string("PrintInt(LoadSampleBank(\"") + name + "\"));"), 0);
  }
  EXPECT_EQ(sb_FirstBank(), nullptr);
}

// Never meant to run; registering it yields a live handle of a third kind, neither bank nor
// channel.
void NoUser(int32_t, int32_t) {}

TEST_F(EcmdSound, ValuesThatAreNoHandleOfTheirKindChangeNothing) {
  const std::vector<std::string> out =
      Run(std::string(kLoad) + "c = PlaySample(\"Schuss\", 0); PrintInt(b); PrintInt(c);");
  ASSERT_EQ(out.size(), 2u);
  const std::string b = out[0], c = out[1], user = std::to_string(ecmd_RegisterUserFunction(NoUser));
  ASSERT_NE(c, "0");
  // A channel, a function's handle and a value never given as banks.
  for (const std::string& v : {c, user, std::string("123456")}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Run("PrintInt(PlaySampleHandle(" + v + ", \"Schuss\")); PrintInt(GetSampleHandle(" + v +
                  ", \"Schuss\"));\nPrintInt(SpeechQueued(SND_NONE, " + v +
                  ", \"Ruf03\", -1, 0)); PrintInt(KillSampleBank(" + v + "));"),
              (std::vector<std::string>{"0", "0", "0", "0"}));
  }
  // A bank, a function's handle and a value never given as channels.
  for (const std::string& v : {b, user, std::string("123456")}) {
    SCOPED_TRACE(v);
    // In single step WaitForSample could hold the script, so the printed "on" shows that a foreign
    // value does not make it wait.
    EXPECT_EQ(Run("PrintInt(StopSample(" + v + "));\n#singlestep\nWaitForSample(" + v + ");\nPrint(\"on\");"),
              (std::vector<std::string>{"0", "on"}));
  }
  ASSERT_EQ(Playing().size(), 1u);  // still the one it started
  EXPECT_EQ(Playing()[0], Channel(std::stoi(c)));
  EXPECT_EQ(snd_QueueLength(), 0);
  // Still 1: the kills with foreign values took no reference from the loaded bank.
  EXPECT_EQ(sb_FirstBank()->refs, 1);
}

TEST_F(EcmdSound, PlainPlayAndStop) {
  const std::vector<std::string> out =
      Run(std::string(kLoad) + "PrintInt(PlaySampleHandle(b, \"Schuss\")); PrintInt(PlaySampleHandle(b, \"Knall\"));\n"
          "c = PlaySample(\"treffer\", 3); PrintInt(c); PrintInt(PlaySample(\"Knall\", 1));\n"
          "PrintInt(GetSampleHandle(0, \"Ruf03\"));");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "0");  // the start's result: started
  // "Knall" gives 0 as well, although nothing starts. PlaySampleHandle's 0 therefore does not tell
  // success from an unknown sample; only the list of playing channels does. For PlaySample and
  // GetSampleHandle, 0 means no channel.
  EXPECT_EQ(out[1], "0");
  EXPECT_EQ(out[3], "0");
  sb_channel* played = Channel(std::stoi(out[2]));
  sb_channel* prepared = Channel(std::stoi(out[4]));
  ASSERT_TRUE(played && prepared);
  EXPECT_EQ(Name(played), "Treffer");
  EXPECT_EQ(played->loops, 3);
  EXPECT_EQ(Name(prepared), "Ruf03");  // taken, not started
  ASSERT_EQ(Playing().size(), 2u);
  EXPECT_EQ(Name(Playing()[0]) + Name(Playing()[1]), "SchussTreffer");
  EXPECT_EQ(RunInt("PrintInt(StopSample(" + out[2] + "));"), 0);
  ASSERT_EQ(Playing().size(), 1u);
  EXPECT_EQ(Name(Playing()[0]), "Schuss");
}

TEST_F(EcmdSound, OnlyTheAudibleLocationMakesASound) {
  tp_d3object* o = Object(100);
  const std::string obj = std::to_string(ecmd_ObjectHandle(o));
  Run(kLoad);
  // The flag picks the proof of a start: a voice in the queue for speech, a playing channel for
  // the rest. The printed result would not do for all of them, since PlaySampleHandle prints 0
  // either way.
  const struct {
    const char* call;
    bool queued;
  } starts[] = {
      {"PlaySample(\"Schuss\", 1)", false},
      {"PlaySampleHandle(GetSampleBankHandle(\"ecmd_test\"), \"Schuss\")", false},
      {"PlaySample3D(OBJ, 1000, \"Schuss\", 1)", false},
      {"PlaySample3D(OBJ, 1000, \"Schuss\", 0)", false},
      {"SpeechQueued(SND_NONE, 0, \"Ruf03\", -1, 0)", true},
  };
  for (const auto& s : starts) {
    std::string call = s.call;
    if (const size_t at = call.find("OBJ"); at != std::string::npos) call.replace(at, 3, obj);
    SCOPED_TRACE(call);
    // A script of building 12 while the player looks at building 7.
    g_audible = 7;
    // Set before the script is started, since a script belongs to the location that is current
    // then.
    evt_LocationId = 12;
    EXPECT_EQ(RunInt("PrintInt(" + call + ");"), 0);
    EXPECT_TRUE(Playing().empty());
    EXPECT_EQ(snd_QueueLength(), 0);
    // Taking a channel is no sound: that works anywhere.
    EXPECT_NE(RunInt("PrintInt(GetSampleHandle(0, \"Schuss\"));"), 0);
    // The script of the place on view.
    evt_LocationId = 7;
    const int32_t r = RunInt("PrintInt(" + call + ");");
    if (s.queued) {
      EXPECT_NE(r, 0);
      EXPECT_EQ(snd_QueueLength(), 1);
    } else {
      EXPECT_EQ(Playing().size(), 1u);
    }
    // Both are emptied so that the next call is counted from zero again.
    snd_ClearQueue();
    StopAll();
  }
}

TEST_F(EcmdSound, PlaySample3DPlaysOnceAtTheObjectOtherwisePlainly) {
  const std::string near = std::to_string(ecmd_ObjectHandle(Object(100)));
  const std::string far = std::to_string(ecmd_ObjectHandle(Object(100000)));
  tp_d3object* gone = Object(100);
  const std::string stale = std::to_string(ecmd_ObjectHandle(gone));
  // The object was the last one added, so this removes exactly it before it is disposed of by
  // hand.
  objects_.pop_back();
  d3_DisposeObject(gone);
  Run(kLoad);
  // Only a loop count of exactly 1 uses the object. With 0 or 4 the sample plays at the full 127,
  // even for a stale handle. The far object shows that a returned channel does not yet mean a
  // sound: the handle is valid but nothing plays.
  const struct {
    std::string object;
    int loops;
    bool channel, plays;
    int volume;  // 0: below 60; else the channel's volume
  } cases[] = {
      {near, 1, true, true, 0},      // at the object: volume 60 by distance
      {far, 1, true, false, 0},      // out of its range: silent
      {stale, 1, false, false, 0},   // no object to play at
      {"0", 1, false, false, 0},
      {stale, 0, true, true, 127},   // looping: plainly, the object is not used
      {near, 4, true, true, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object + " loops " + std::to_string(c.loops));
    const int32_t h = RunInt("PrintInt(PlaySample3D(" + c.object + ", 1000, \"Schuss\", " + std::to_string(c.loops) + "));");
    ASSERT_EQ(h != 0, c.channel);
    EXPECT_EQ(Playing().size(), c.plays ? 1u : 0u);
    if (c.plays) {
      sb_channel* ch = Channel(h);
      ASSERT_EQ(ch, Playing()[0]);
      EXPECT_EQ(ch->loops, c.loops);
      if (c.volume)
        EXPECT_EQ(ch->volume, c.volume);
      else
        EXPECT_TRUE(ch->volume > 0 && ch->volume <= 60) << ch->volume;
    }
    StopAll();
  }
}

// A speaker from 0 up is a person's slot, and the person's record decides the suffix; the negative
// constants name the suffix directly. With SND_VAR the variant is appended in two digits, so "Ruf"
// and 3 give "Ruf03", while -1 appends nothing.
TEST_F(EcmdSound, SpeechQueuedBySpeakerAndVariant) {
  Person(5, 3, 0);  // a man: "_M1"
  Person(6, 7, 1);  // a woman: "_W2"
  const struct {
    std::string speaker, sample;
    int variant;
    const char* queued;  // null: nothing
  } cases[] = {
      {"SND_NONE", "Ruf03", -1, "Ruf03"},
      {"SND_NONE", "Ruf03", 3, "Ruf03"},  // the name exactly as given
      {"SND_NONE", "Ruf", 3, nullptr},
      {"SND_VAR", "Ruf", 3, "Ruf03"},     // "Ruf" missing: the variant appended
      {"SND_VAR", "Ruf", -1, nullptr},
      {"SND_M1", "Ruf", -1, "Ruf_M1"},
      {"SND_W2", "Ruf", -1, "Ruf_W2"},
      {"SND_M2", "Ruf", -1, nullptr},
      {"5", "Ruf", -1, "Ruf_M1"},
      {"6", "Ruf", -1, "Ruf_W2"},
      {"7", "Ruf", -1, nullptr},   // a slot without a person
      {"-9", "Ruf03", -1, nullptr},  // no speaker
      {"768", "Ruf03", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speaker + " " + c.sample + " " + std::to_string(c.variant));
    const int32_t h = RunInt(std::string(kLoad) + "PrintInt(SpeechQueued(" + c.speaker + ", b, \"" + c.sample +
                             "\", " + std::to_string(c.variant) + ", 0));");
    if (!c.queued) {
      EXPECT_EQ(h, 0);
      EXPECT_EQ(snd_QueueLength(), 0);
      continue;
    }
    ASSERT_NE(h, 0);
    EXPECT_EQ(snd_QueueLength(), 1);
    EXPECT_EQ(snd_QueueHead(), Channel(h));
    EXPECT_EQ(Name(Channel(h)), c.queued);
    // Without this the next voice would queue up behind this one, and the checks of length and
    // head would fail.
    snd_ClearQueue();
  }
  // A negative delay is none: the voice starts with the next update.
  ASSERT_NE(RunInt("PrintInt(SpeechQueued(SND_M1, 0, \"Ruf\", -1, -5));"), 0);
  tb_TimerProc();
  snd_UpdateQueue();
  EXPECT_EQ(snd_QueueHeadStarted(), 1);
}

TEST_F(EcmdSound, WaitForSampleWaitsInSingleStepUntilTheSampleStopped) {
  Run(kLoad);
  // Normal step: no wait while it plays.
  EXPECT_EQ(Run("c = PlaySample(\"Schuss\", 1); WaitForSample(c); Print(\"after\");"),
            (std::vector<std::string>{"after"}));
  EXPECT_EQ(Playing().size(), 1u);
  StopAll();

  // Started by hand, not through Run, because the script has to be looked at while it is still
  // waiting.
  g_out.clear();
  evt_t* sc = Start("int c;\nvoid main() {\n#singlestep\nc = PlaySample(\"Schuss\", 1);\nWaitForSample(c);\n"
                    "Print(\"after\");\n}\n");
  ASSERT_NE(sc, nullptr);
  Frames(20);
  ASSERT_EQ(Playing().size(), 1u);
  ASSERT_NE(sc->Pending, nullptr);
  EXPECT_STREQ(sc->Pending->Name, "WaitForSample");
  StopAll();  // the sample has played out
  Frames(1);  // the first repeat after it: done
  EXPECT_EQ(sc->Pending, nullptr);
  EXPECT_LT(RunOut(sc), 5);
  EXPECT_EQ(g_out, (std::vector<std::string>{"after"}));

  // A sample that never started is waited for up to the first repeat; a
  // value that is no channel not at all.
  for (const char* channel : {"c", "4711"}) {
    SCOPED_TRACE(channel);
    sc = Start(std::string("int c;\nvoid main() {\n#singlestep\nc = GetSampleHandle(0, \"Schuss\");\nWaitForSample(") +
               channel + ");\nPrint(\"after\");\n}\n");
    ASSERT_NE(sc, nullptr);
    // Counts the frames that end with the command still pending: one for the prepared channel in
    // the script's variable c, none for the literal 4711.
    int waited = 0;
    for (int i = 0; i < 10 && (sc->Flags & EVT_RUNNING); ++i) {
      Frames(1);
      if (sc->Pending) {
        ++waited;
        EXPECT_STREQ(sc->Pending->Name, "WaitForSample");
      }
    }
    EXPECT_FALSE(sc->Flags & EVT_RUNNING);
    EXPECT_EQ(waited, std::string(channel) == "c" ? 1 : 0);
  }
}

TEST_F(EcmdSound, AClosedLibraryHasNoBanksAndNoChannels) {
  const std::vector<std::string> out = Run(std::string(kLoad) + "c = PlaySample(\"Schuss\", 0); PrintInt(b); PrintInt(c);");
  ASSERT_EQ(out.size(), 2u);
  ASSERT_NE(out[1], "0");
  // Closing the library also withdraws the handles it gave out, while the script engine goes on
  // running; the commands must then answer 0 and let the script continue.
  sb_Exit();
  EXPECT_EQ(ecmd_LiveHandles(), 0);
  EXPECT_EQ(Run("PrintInt(LoadSampleBank(\"ecmd_test.sbf\")); PrintInt(GetSampleBankHandle(\"ecmd_test\"));\n"
                "PrintInt(PlaySample(\"Schuss\", 1)); PrintInt(GetSampleHandle(0, \"Schuss\"));\n"
                "StopSample(" + out[1] + "); WaitForSample(" + out[1] + "); Print(\"on\");"),
            (std::vector<std::string>{"0", "0", "0", "0", "on"}));
  // A new table: the old channel's value names none of its channels.
  OpenSound();
  const std::vector<std::string> now = Run(std::string(kLoad) + "PrintInt(PlaySample(\"Schuss\", 0));");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], out[1]);
  EXPECT_EQ(Channel(std::stoi(out[1])), nullptr);
  // Stopping by the old value must miss the sample now playing, even though the new library has
  // channels again.
  Run("StopSample(" + out[1] + ");");
  EXPECT_EQ(Playing().size(), 1u);
}

TEST_F(EcmdSound, FixtureScriptRunsToTheEnd) {
  // Must come before the script is loaded, which uses object commands that SetUp does not import.
  ASSERT_EQ(ecmd_ImportObjectCommands(), 1);
  // The scene's object: a dummy in a group, as a scene holds it.
  tp_d3object* group = SpawnObject(D3_GROUP, "scene");
  tp_d3object* ob = SpawnObject(D3_DUMMY, "ob_A");
  ASSERT_TRUE(group && ob);
  group->flags_a |= D3FA_GROUPHEAD;
  d3_LinkObjectToUniverse(group);
  d3_AttachChild(group, ob);
  ob->universe = d3_Universe;
  objects_.push_back(group);
  std::ifstream in(zt_TestData("/scripts/ecmd_sound.esc"), std::ios::binary);
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator keep this a variable; without them the line
  // would declare a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  g_out.clear();
  evt_t* sc = Start(text);
  ASSERT_NE(sc, nullptr);
  EXPECT_LT(RunOut(sc), 1000);
  EXPECT_EQ(g_out, (std::vector<std::string>{"done"}));
  EXPECT_EQ(snd_QueueLength(), 4);  // the four voices it queued
  EXPECT_EQ(sb_FirstBank(), nullptr);
}

}  // namespace

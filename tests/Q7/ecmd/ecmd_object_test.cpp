// The object, scene and camera commands, run by scripts on the built test
// scene (scenes/ecmd_test.ed3) over the headless engine. A frame advances
// the time base by one tick, gives the scripts their slice and runs the
// engine's update and the camera flights.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3t.h"
#include "ecmd.h"
#include "ecmd_handle.h"
#include "err_capture.h"
#include "evt.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr float kDeg = 0.017453292f;

std::vector<std::string> g_out;
void Sink(const char* text) { g_out.emplace_back(text); }

tp_d3object* Find(const char* name) { return d3_FindObject(nullptr, D3M_ALL, nullptr, name); }

tp_vec World(const tp_d3object* o) {
  tp_vec w;
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

bool Near(const tp_vec& a, const tp_vec& b, float tol = 0.05f) { return d3_VecNear(&a, &b, tol) != 0; }

std::string Str(const tp_vec& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

class EcmdObjects : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    ecmd_ResetHandles();
    g_out.clear();
    gfx_ = zt_GameData("/gfx/");
    ASSERT_EQ(vfs_init(gfx_.c_str(), 0), 1);
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    tb_Ticks.store(1000);
    d3_ClearUniverse();
    ASSERT_TRUE(d3_LoadScene("scenes/ecmd_test.ed3", nullptr, nullptr));
    d3_Update(D3M_MESH, 1, 0, 0);
    ASSERT_EQ(evt_Open(), 1);
    const ecmd_PrintSink sink{Sink};
    ASSERT_EQ(ecmd_ImportCoreCommands(&sink), 1);
    ASSERT_EQ(ecmd_ImportObjectCommands(), 1);
    err_Captured().clear();
    first_error_ = evt_ErrorSerial();
  }
  void TearDown() override {
    evt_Close();
    if (d3_ActiveCamera) d3_DeleteObjAnim(d3_ActiveCamera);
    d3t_Frame();  // the camera flight's state goes
    d3_ClearUniverse();
    d3_Svc.ReleaseTexture = nullptr;
    d3_Close();
    d3_Svc = d3_Services{};
    vfs_exit(0);
    ecmd_ResetHandles();
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    DdTest::TearDown();
  }

  // Loads the text as a script file from the test's folder (the file tree
  // is rooted there while it loads) and starts it.
  evt_t* Start(const std::string& text) {
    fs::create_directories("s");
    std::ofstream("s/t.esc", std::ios::binary) << text;
    EXPECT_EQ(vfs_init((fs::current_path().string() + "/").c_str(), 0), 1);
    evt_t* sc = evt_LoadScript("s/t.esc");
    EXPECT_EQ(vfs_init(gfx_.c_str(), 0), 1);
    if (!sc || !evt_RunScriptNoArgs(sc)) {
      ADD_FAILURE() << "the script did not start";
      return nullptr;
    }
    return sc;
  }
  static void Frame() {
    tb_TimerProc();
    evt_UpdateScripts();
    d3_Update(D3M_MESH, 1, 1, 1);
    d3t_Frame();
  }
  static bool Running() {
    for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
      if (evt_t* s = evt_GetScript(i); s && (s->Flags & EVT_RUNNING)) return true;
    return false;
  }
  // Frames until no script runs (at most `limit`); the frames run.
  static int RunScripts(int limit = 3000) {
    int n = 0;
    for (; n < limit && Running(); ++n) Frame();
    return n;
  }
  // Starts and runs the script to its end.
  void Script(const std::string& text) {
    ASSERT_NE(Start(text), nullptr);
    ASSERT_LT(RunScripts(), 3000) << "the script still runs";
  }
  // The error ring's texts since the test began, without the interpreter's own notices.
  std::vector<std::string> Errors() const {
    std::vector<std::string> r;
    for (int i = first_error_; i < evt_ErrorSerial(); ++i)
      if (const evt_ErrorLine* e = evt_GetErrorLine(i)) {
        const std::string t = e->Text;
        if (t.rfind("Run script", 0) != 0 && t != "Script done...") r.push_back(t);
      }
    return r;
  }

  std::string gfx_;
  int first_error_ = 0;
};

int8_t CountStep(tp_d3object* o, void* arg) {
  auto* c = static_cast<std::pair<const char*, int>*>(arg);
  if (std::string(o->name) == c->first) ++c->second;
  return 1;
}
int Count(const char* name) {
  std::pair<const char*, int> c{name, 0};
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, CountStep, &c);
  return c.second;
}
int Objects() {
  int n = 0;
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, [](tp_d3object*, void* a) -> int8_t { return ++*static_cast<int*>(a), 1; }, &n);
  return n;
}
bool AnimPlays(const tp_d3object* o) {
  for (const d3_AnimSlot& sl : o->draw->inst[0].anim)
    if (sl.stream && (sl.control & D3AC_RUNNING) && !(sl.mode & D3AM_ENDED)) return true;
  return false;
}
const d3_AnimSlot* FirstSlot(const tp_d3object* o) {
  for (const d3_AnimSlot& sl : o->draw->inst[0].anim)
    if (sl.stream) return &sl;
  return nullptr;
}

// A missing name gives 0 and its error with the script's line; the
// KillObject of that 0 records its own.
TEST_F(EcmdObjects, AMissingNameGivesZeroAndTheNextCommandItsOwnError) {
  Script("int h;\nvoid main() {\nh = GetObjectHandle(\"nope\");\nKillObject(h);\nPrintInt(h);\n}\n");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Line 3:GetObjectHandle: Could not find object 'nope'",
                                                "Line 4:ecmd_KillObject: Could not find object to kill..."}));
  EXPECT_EQ(g_out, std::vector<std::string>{"0"});
}

// 0, a killed object, a script's handle and a number that was never given
// all count as no object: each command reports its own text (or gives 0
// where it has none) and nothing in the scene changes.
TEST_F(EcmdObjects, EveryObjectCommandRefusesWhatIsNoLiveObject) {
  const char* const calls[][2] = {
      {"KillObject(@);", "ecmd_KillObject: Could not find object to kill..."},
      {"SetPos(@, 1, 2, 3);", "ecmd_SetPos: Could not find object to set pos..."},
      {"SetAngle(@, 1, 2, 3);", "ecmd_SetAngle: Could not find object to set the angle..."},
      {"MoveObject(@, 1, 2, 3, 4);", "ecmd_MoveObject: Could not find object to move..."},
      {"RotateObject(@, 1, 2, 3, 4);", "ecmd_RotateObject: Could not find object to rotate..."},
      {"MoveObjectRelative(@, 1, 2, 3, 4);", "ecmd_MoveObjectRelative: Could not find object to move..."},
      {"RotateObjectRelative(@, 1, 2, 3, 4);", "ecmd_RotateObjectRelative: Could not find object to rotate..."},
      {"PrintInt(ReplaceObject(@, \"karren\"));", "ecmd_ReplaceObject: Could not find object to replace..."},
      {"PrintInt(SetBlocked(@, 1));", "SetBlocked: Illegal object..."},
      {"PrintInt(SetTransient(@, 1));", "SetTransient: Illegal object..."},
      {"ObjectFlight(@, 700, \"flug_1\", \"\", \"\", \"\", \"\");", "ObjectFlight(): Could not find object"},
      {"PrintInt(GetSubObjectHandle(@, \"ob_A_tuer\"));", "GetSubObjectHandle: Could not find object 'ob_A_tuer'"},
      {"PrintInt(RenameObject(@, \"x\"));", nullptr},
      {"PrintInt(GetRndSubObjectHandle(@, \"ob_A\"));", nullptr},
      {"PrintInt(CreateObjectAtDummy(\"karren\", @));", nullptr},
      {"PrintInt(CreateObjectGroupAtDummy(\"vegetation/test_group.ogr\", @));", nullptr},
      {"PrintInt(AttachAnim(@, \"test/wink\", 1));", nullptr},
      {"PrintInt(AttachAnimLooped(@, \"test/wink\", 1));", nullptr},
      {"PrintInt(PreloadAnim(@, \"test/wink\"));", nullptr},
  };
  tp_d3object* a = Find("ob_A");
  const tp_vec pos = a->pos, angles = a->angles;
  for (const char* bad : {"0", "dead", "FindScript(\"s/t.esc\")", "12345"}) {
    SCOPED_TRACE(bad);
    std::string body, want_out;
    std::vector<std::string> want;
    int line = 5;
    for (const auto& c : calls) {
      std::string call = c[0];
      call.replace(call.find('@'), 1, bad);
      body += call + "\n";
      if (c[1]) want.push_back("Line " + std::to_string(line) + ":" + c[1]);
      ++line;
    }
    first_error_ = evt_ErrorSerial();
    g_out.clear();
    const int before = Objects();
    Script("int dead;\nvoid main() {\ndead = CreateObject(0, 0, 0, \"karren\");\nKillObject(dead);\n" + body + "}\n");
    EXPECT_EQ(Errors(), want);
    for (const std::string& o : g_out) EXPECT_EQ(o, "0");
    EXPECT_EQ(g_out.size(), 11u);
    EXPECT_EQ(Objects(), before);
    EXPECT_TRUE(Near(a->pos, pos) && Near(a->angles, angles, 1e-6f));
    EXPECT_EQ(FirstSlot(Find("ob_A_figur")), nullptr);
  }
}

// A handle of a scene object stays dead when the scene goes, and the new
// scene's object of the same name gets another one.
TEST_F(EcmdObjects, HandlesOfASceneDieWithItsUnload) {
  ASSERT_NE(Start("int h;\nvoid main() {\nh = GetObjectHandle(\"ob_A\");\nSleep(140);\nSetPos(h, 5, 5, 5);\n"
                  "PrintInt(GetObjectHandle(\"ob_A\") == h);\n}\n"),
            nullptr);
  Frame();
  Frame();
  const int32_t old = ecmd_ObjectHandle(Find("ob_A"));
  ASSERT_NE(old, 0);
  d3_ClearUniverse();
  EXPECT_EQ(ecmd_ObjectOf(old), nullptr);
  ASSERT_TRUE(d3_LoadScene("scenes/ecmd_test.ed3", nullptr, nullptr));
  EXPECT_EQ(ecmd_ObjectOf(old), nullptr);
  RunScripts();
  EXPECT_EQ(Errors(), std::vector<std::string>{"Line 5:ecmd_SetPos: Could not find object to set pos..."});
  EXPECT_EQ(g_out, std::vector<std::string>{"0"});
  EXPECT_TRUE(Near(Find("ob_A")->pos, tp_vec{0, 0, 250}));
  EXPECT_NE(ecmd_ObjectHandle(Find("ob_A")), old);
}

// Moves and turns fly to their end within the time given (keyframe units of
// three ticks); relative ones count from where the object is. Turning by
// 90 degrees from 10 ends at 100.
TEST_F(EcmdObjects, MovesAndTurnsFlyToTheirEnd) {
  struct Case {
    const char* calls;
    tp_vec pos, angles;  // degrees
  } const cases[] = {
      {"MoveObject(o, 100, 0, -200, 10);", {100, 0, -200}, {0, 0, 0}},
      {"MoveObjectRelative(o, 10, 20, 30, 10);", {-240, 20, 30}, {0, 0, 0}},
      {"RotateObject(o, 0, 45, 0, 10);", {-250, 0, 0}, {0, 45, 0}},
      {"SetAngle(o, 10, 0, 0);\nRotateObjectRelative(o, 90, 0, 0, 10);", {-250, 0, 0}, {100, 0, 0}},
      {"SetPos(o, 1, 2, 3);\nSetAngle(o, 0, 0, 30);", {1, 2, 3}, {0, 0, 30}},
  };
  tp_d3object* b = Find("ob_B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    d3_DeleteObjAnim(b);
    d3_SetObjectPosXYZ(b, -250, 0, 0);
    d3_SetObjectAngleXYZ(b, 0, 0, 0);
    Script(std::string("int o;\nvoid main() {\no = GetObjectHandle(\"ob_B\");\n") + c.calls + "\n}\n");
    const tp_vec want{c.angles.x * kDeg, c.angles.y * kDeg, c.angles.z * kDeg};
    if (b->objanim) {
      EXPECT_FALSE(Near(b->pos, c.pos, 0.5f) && Near(b->angles, want, 1e-3f)) << "jumped to the end";
    }
    for (int i = 0; i < 40; ++i) Frame();
    EXPECT_TRUE(Near(b->pos, c.pos)) << Str(b->pos);
    EXPECT_TRUE(Near(b->angles, want, 1e-4f)) << Str(b->angles);
    EXPECT_EQ(b->objanim, nullptr);
  }
  EXPECT_TRUE(Errors().empty());
}

// Two of five names missing: the object flies through the other three in
// their order and stays at the last.
TEST_F(EcmdObjects, ObjectFlightFliesThroughTheDummiesThatExist) {
  tp_d3object* b = Find("ob_B");
  Script("void main() {\nObjectFlight(GetObjectHandle(\"ob_B\"), 1400, \"flug_2\", \"flug_6\", \"flug_3\", \"nix\", "
         "\"flug_5\");\n}\n");
  ASSERT_NE(b->objanim, nullptr);
  EXPECT_EQ(b->objanim->key_count, 4);  // the start and three dummies
  const char* const names[] = {"flug_2", "flug_3", "flug_5"};
  float nearest[3] = {1e9f, 1e9f, 1e9f};
  int when[3] = {};
  for (int f = 0; f < 400; ++f) {
    Frame();
    for (int k = 0; k < 3; ++k) {
      const tp_vec d = World(Find(names[k]));
      const float dist = std::sqrt((b->pos.x - d.x) * (b->pos.x - d.x) + (b->pos.y - d.y) * (b->pos.y - d.y) +
                                   (b->pos.z - d.z) * (b->pos.z - d.z));
      if (dist < nearest[k]) nearest[k] = dist, when[k] = f;
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_LT(nearest[k], 5.0f) << names[k];
  EXPECT_LT(when[0], when[1]);
  EXPECT_LT(when[1], when[2]);
  EXPECT_TRUE(Near(b->pos, World(Find("flug_5"))));
  EXPECT_TRUE(Errors().empty());
}

// The fog between two presets by percent / 100, clamped to 0..1.
TEST_F(EcmdObjects, SetFogSetClampsItsShare) {
  struct Case {
    int percent;
    float start, end;
  } const cases[] = {{150, 500, 3000}, {-5, 100, 1000}, {50, 300, 2000}, {100, 500, 3000}, {0, 100, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    d3_W.fog_preset[1] = d3_FogPreset{0x102030, 100, 1000};
    d3_W.fog_preset[2] = d3_FogPreset{0x405060, 500, 3000};
    Script("void main() {\nSetFogSet(1, 2, " + std::to_string(c.percent) + ");\n}\n");
    EXPECT_FLOAT_EQ(d3_Fog.start, c.start * d3_Fog.distance_factor);
    EXPECT_FLOAT_EQ(d3_Fog.end, c.end * d3_Fog.distance_factor);
  }
}

// The waiting commands wait for their animation or flight only in
// single-step mode; in normal mode the script goes on in its next slice.
TEST_F(EcmdObjects, WaitingCommandsWaitOnlyInSingleStepMode) {
  struct Case {
    const char* call;
    int ticks;  // at least that long in single-step mode
  } const cases[] = {
      {"AttachAnim(GetObjectHandle(\"ob_A_figur\"), \"test/wink\", 1);", 54},
      {"AttachAnimLooped(GetObjectHandle(\"ob_A_figur\"), \"test/wink\", 2);", 108},
      {"ObjectFlight(GetObjectHandle(\"ob_B\"), 700, \"flug_1\", \"\", \"\", \"\", \"\");", 150},
      {"ZoomOnObject(700, \"cam_nah\");", 123},
      {"CameraFlightEnhanced(1700, \"cam_nah\", \"cam_fern\", \"\", \"\", \"\", \"\");", 300},
      {"NewCameraFlight(700, \"cam_fern\", \"\", \"\", \"\", \"\", \"\");", 150},
  };
  for (const Case& c : cases)
    for (const char* mode : {"#singlestep", "#normalstep"}) {
      SCOPED_TRACE(std::string(c.call) + " " + mode);
      d3_DeleteObjAnim(d3_ActiveCamera);
      d3_DeleteObjAnim(Find("ob_B"));
      d3t_StopAllObjectAnims(Find("ob_A_figur"));
      d3t_Frame();
      g_out.clear();
      ASSERT_NE(Start(std::string("void main() {\n") + mode + "\n" + c.call + "\nPrint(\"after\");\n}\n"), nullptr);
      int frames = 0;
      while (g_out.empty() && frames < 2000) Frame(), ++frames;
      if (std::string(mode) == "#singlestep") {
        EXPECT_GE(frames, c.ticks);
        EXPECT_FALSE(AnimPlays(Find("ob_A_figur")));
        EXPECT_FALSE(d3t_CameraFlightRunning());
        EXPECT_TRUE(!Find("ob_B")->objanim || (Find("ob_B")->objanim->mode & D3AM_ENDED));
      } else {
        EXPECT_LE(frames, 3);
      }
      RunScripts();
    }
  EXPECT_TRUE(Errors().empty());
}

// StopCameraFlight from another script ends a camera wait at once.
TEST_F(EcmdObjects, StopCameraFlightEndsACameraWait) {
  ASSERT_NE(Start("void main() {\n#singlestep\nNewCameraFlight(14000, \"cam_fern\", \"\", \"\", \"\", \"\", \"\");\n"
                  "Print(\"after\");\n}\n"),
            nullptr);
  for (int i = 0; i < 5; ++i) Frame();
  ASSERT_TRUE(d3t_CameraFlightRunning());
  const tp_vec stopped_near = d3_ActiveCamera->pos;
  ASSERT_NE(Start("void main() {\nStopCameraFlight();\n}\n"), nullptr);
  EXPECT_LT(RunScripts(), 10);
  EXPECT_EQ(g_out, std::vector<std::string>{"after"});
  EXPECT_EQ(d3_ActiveCamera->objanim, nullptr);
  EXPECT_TRUE(Near(d3_ActiveCamera->pos, stopped_near, 50.0f));
}

// Animations: the file is the name plus ".baf" below the animation folder,
// the stream its file part, loaded once; the start flags as each command
// gives them. A model of another point count or a name out of its folder
// cannot take it.
TEST_F(EcmdObjects, AnimationsStartInTheirModes) {
  struct Case {
    const char* call;
    int32_t mode;  // the slot's mode bits: passes, keep at the end, last pass
  } const cases[] = {
      {"AttachAnim(f, \"test/wink\", 1);", 0x1000},
      {"AttachAnim(f, \"test/wink\", 0);", 0x1800},
      {"AttachAnimLooped(f, \"test/wink\", 0);", 0},
      {"AttachAnimLooped(f, \"test/wink\", 1);", 0x1001},
      {"AttachAnimLooped(f, \"test/wink\", 3);", 3},
  };
  tp_d3object* fig = Find("ob_A_figur");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    d3t_StopAllObjectAnims(fig);
    Script(std::string("int f;\nvoid main() {\nf = GetObjectHandle(\"ob_A_figur\");\n") + c.call + "\n}\n");
    const d3_AnimSlot* sl = FirstSlot(fig);
    ASSERT_NE(sl, nullptr);
    EXPECT_STREQ(sl->stream->name, "wink");
    EXPECT_EQ(sl->mode & (D3AM_PASSES | D3AM_KEEP | D3AM_LASTPASS), c.mode);
  }
  int streams = 0;
  for (tp_animstream* s = d3_AnimStreams(); s; s = s->next) streams += std::string(s->name) == "wink";
  EXPECT_EQ(streams, 1);

  d3t_StopAllObjectAnims(fig);
  first_error_ = evt_ErrorSerial();
  Script("int f;\nvoid main() {\nf = GetObjectHandle(\"ob_A_figur\");\n"
         "AttachAnimLooped(GetObjectHandle(\"ob_A\"), \"test/wink\", 0);\n"   // 4: haus1 has other points
         "AttachAnimLooped(f, \"../animations/test/wink\", 0);\n"             // 5
         "AttachAnimLooped(f, \"/test/wink\", 0);\n"                          // 6
         "AttachAnimLooped(f, \"c:test/wink\", 0);\n"                         // 7
         "AttachAnimLooped(f, \"test/nope\", 0);\n"                           // 8
         "AttachAnim(f, \"../test/wink\", 1);\n"                              // no text of its own
         "AttachAnimLooped(f, \"\", 0);\n"                                    // nothing at all
         "PreloadAnim(f, \"test/wink\");\n}\n");
  const std::string text = ":AttachAnimLooped(): Could not find animation-file...";
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Line 4" + text, "Line 5" + text, "Line 6" + text, "Line 7" + text,
                                                "Line 8" + text}));
  EXPECT_EQ(FirstSlot(fig), nullptr) << "PreloadAnim leaves no slot in use";
  EXPECT_EQ(FirstSlot(Find("ob_A")), nullptr);
}

// To all objects whose names hold the text, at random frames or at the
// first; DetachAnimFromAll takes them all away again.
TEST_F(EcmdObjects, AnimationsForAllObjectsOfAName) {
  pl_srand(5);
  Script("void main() {\nCreateObject(0, 0, 0, \"figur\");\nCreateObject(50, 0, 0, \"figur\");\n"
         "CreateObject(100, 0, 0, \"figur\");\nAttachAnimLoopedToAll(\"figur\", \"test/wink\", 0, 0);\n}\n");
  std::vector<tp_d3object*> figures;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH,
                  [](tp_d3object* o, void* a) -> int8_t {
                    if (std::string(o->name).find("figur") != std::string::npos)
                      static_cast<std::vector<tp_d3object*>*>(a)->push_back(o);
                    return 1;
                  },
                  &figures);
  ASSERT_EQ(figures.size(), 4u);  // ob_A_figur and the three
  for (tp_d3object* o : figures) {
    ASSERT_NE(FirstSlot(o), nullptr) << o->name;
    EXPECT_EQ(FirstSlot(o)->mode & D3AM_PASSES, 0);
  }
  Script("void main() {\nDetachAnimFromAll(\"figur\");\nAttachAnimLoopedToAll(\"figur\", \"test/wink\", 0, 1);\n}\n");
  bool other_frame = false;
  for (tp_d3object* o : figures) {
    const d3_AnimSlot* sl = FirstSlot(o);
    ASSERT_NE(sl, nullptr);
    EXPECT_TRUE(sl->frame >= 0 && sl->frame < sl->stream->frame_count);
    other_frame |= sl->frame > 1;
  }
  EXPECT_TRUE(other_frame) << "every figure started at the first frames";
  Script("void main() {\nDetachAnimFromAll(\"figu\");\n}\n");
  for (tp_d3object* o : figures) EXPECT_EQ(FirstSlot(o), nullptr) << o->name;
  EXPECT_TRUE(Errors().empty());
}

// New objects at a position, at a dummy (its world position and angles)
// and an object group at a dummy turned to the dummy's world angles.
TEST_F(EcmdObjects, ObjectsAndGroupsAtPositionsAndDummies) {
  tp_d3object* door = Find("ob_A_tuer");
  d3_SetObjectAngleXYZ(Find("ob_A"), 0, 0.3f, 0);
  d3_SetObjectAngleXYZ(door, 0, 0.5f, 0);
  Script("void main() {\nPrintInt(CreateObject(10, 20, 30, \"karren\") != 0);\n"
         "PrintInt(CreateObjectAtDummy(\"karren\", GetObjectHandle(\"ob_A_tuer\")) != 0);\n"
         "PrintInt(CreateObjectGroupAtDummy(\"vegetation/test_group.ogr\", GetObjectHandle(\"ob_A_tuer\")) != 0);\n"
         "PrintInt(CreateObject(0, 0, 0, \"no_such_model\"));\nPrintInt(CreateObject(0, 0, 0, \"../karren\"));\n"
         "PrintInt(CreateObjectGroupAtDummy(\"vegetation/nope.ogr\", GetObjectHandle(\"ob_A_tuer\")));\n}\n");
  EXPECT_EQ(g_out, (std::vector<std::string>{"1", "1", "1", "0", "0", "0"}));
  std::vector<tp_d3object*> carts;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH,
                  [](tp_d3object* o, void* a) -> int8_t {
                    if (std::string(o->name) == "karren") static_cast<std::vector<tp_d3object*>*>(a)->push_back(o);
                    return 1;
                  },
                  &carts);
  ASSERT_EQ(carts.size(), 2u);
  EXPECT_TRUE(Near(carts[0]->pos, tp_vec{10, 20, 30}));
  EXPECT_TRUE(Near(carts[0]->angles, tp_vec{0, 0, 0}));
  EXPECT_TRUE(Near(carts[1]->pos, World(door))) << Str(carts[1]->pos) << " " << Str(World(door));
  EXPECT_TRUE(Near(carts[1]->angles, door->angles, 1e-5f));
  tp_d3object* group = Find("test_group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->parent, nullptr);
  EXPECT_TRUE(Near(group->pos, World(door)));
  EXPECT_NEAR(group->angles.y, 0.8f, 1e-4f);
  EXPECT_NE(d3_FindObject(group, D3M_MESH, nullptr, "test_group_baum_l"), nullptr);
  EXPECT_NE(d3_FindObject(group, D3M_MESH, nullptr, "test_group_baum_r"), nullptr);
  EXPECT_TRUE(Errors().empty());
}

// Lookups by name and at random, names (cut to the object's 63
// characters), the blocked and model option bits and texture sets.
TEST_F(EcmdObjects, NamesFlagsAndTextureSets) {
  const std::string long_name(90, 'n');
  tp_d3object* b = Find("ob_B");
  b->flags_c = 0x18;
  Script("int b;\nint a;\nint i;\nvoid main() {\nb = GetObjectHandle(\"ob_B\");\na = GetObjectHandle(\"ob_A\");\n"
         "PrintInt(GetSubObjectHandle(a, \"ob_A_baum\") == GetObjectHandle(\"ob_A_baum\"));\n"
         "i = 0;\nwhile (i < 20) { PrintInt(GetRndSubObjectHandle(a, \"ob_A\") == a); i = i + 1; }\n"
         "PrintInt(GetRndObjectHandle(\"flug_\") != 0);\nPrintInt(GetRndObjectHandle(\"zzz\"));\n"
         "PrintInt(SetBlocked(b, 3));\nPrintInt(SetTransient(b, 6));\n"
         "PrintInt(RenameObject(b, \"" + long_name + "\"));\n"
         "SelectAllTextureSets(\"ob_A\", 1);\nSetNoTextures(1);\n}\n");
  ASSERT_EQ(g_out.size(), 26u);
  EXPECT_EQ(g_out[0], "1");
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(g_out[i], "0") << "GetRndSubObjectHandle gave the object itself";
  EXPECT_EQ(g_out[21], "1");
  EXPECT_EQ(g_out[22], "0");
  EXPECT_EQ(g_out[23], "1");
  EXPECT_EQ(g_out[24], "1");
  EXPECT_EQ(g_out[25], "1");
  EXPECT_EQ(b->flags_c, 0x18 | 0x04 | 0x02);
  EXPECT_EQ(std::string(b->name), long_name.substr(0, 63));
  EXPECT_EQ(Find("ob_A")->draw->inst[0].texture_set, 1);
  EXPECT_EQ(Find("ob_A_baum")->draw->inst[0].texture_set, 0) << "a model without a second set keeps its own";
  EXPECT_EQ(ecmd_NoTextures(), 1);
  first_error_ = evt_ErrorSerial();
  Script("int b;\nvoid main() {\nb = GetObjectHandle(\"" + long_name + "\");\nPrintInt(SetBlocked(b, 2));\n}\n");
  EXPECT_EQ(b->flags_c, 0x18 | 0x02);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

// Scenes load into the current universe; light, ambient and camera views.
TEST_F(EcmdObjects, ScenesLightAndCameraViews) {
  Script("void main() {\nLoadScene(\"scenes/ecmd_test.ed3\");\nSetAmbiente(10, 20, 30);\nLightCalc(0);\n}\n");
  EXPECT_EQ(Count("ob_A"), 2);
  EXPECT_EQ(d3_W.ambient[0], 10.0f);
  EXPECT_EQ(d3_W.ambient[2], 30.0f);
  Script("void main() {\nSetLightSet(0);\n}\n");
  EXPECT_EQ(d3_W.ambient[1], 110.0f);
  Script("void main() {\nSetCameraToDummy(\"cam_nah\");\n}\n");
  EXPECT_TRUE(Near(d3_ActiveCamera->pos, tp_vec{0, 250, -450}));
  EXPECT_TRUE(Near(d3_ActiveCamera->angles, tp_vec{-0.25f, 0, 0}, 1e-5f));
  Script("void main() {\nSetCameraToDummy(\"flug_3\");\n}\n");  // no view of its own: its place
  EXPECT_TRUE(Near(d3_ActiveCamera->pos, World(Find("flug_3"))));
  Script("void main() {\nCameraFlight(1700, \"cam_nah\", \"cam_fern\");\n}\n");
  EXPECT_TRUE(d3t_CameraFlightRunning());
  for (int i = 0; i < 310; ++i) Frame();
  EXPECT_FALSE(d3t_CameraFlightRunning());
  EXPECT_TRUE(Near(d3_ActiveCamera->pos, tp_vec{0, 600, -1200})) << Str(d3_ActiveCamera->pos);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace

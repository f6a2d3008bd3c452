// The rain, particle and emitter commands over the headless engine: the
// handlers called with argument slots as the interpreter passes them, and
// the fixture script run by the interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <strings.h>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3par.h"
#include "d3t_weather.h"
#include "ecmd.h"
#include "ecmd_handle.h"
#include "ecmd_intern.h"
#include "err_capture.h"
#include "evt.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

namespace fs = std::filesystem;

// Filled by Sink with the text the script prints. SetUp clears it, so a test sees its own output
// and nothing left by the test before.
std::vector<std::string> g_out;
void Sink(const char* text) { g_out.emplace_back(text); }

// Argument slots: ints, and a string at one index.
int32_t Call(evt_Handler h, std::vector<int32_t> ints, int string_at = -1, const char* text = nullptr) {
  // Padding to the full slot count lets a handler read a slot the caller left out and find 0. The
  // vector is not resized after this, so the addresses taken below stay valid for the call.
  ints.resize(EVT_MAX_PARAMS, 0);
  // A string slot holds the address of a char pointer, just as an int slot holds the address of an
  // int. The pointer is a local, so it lives no longer than the call.
  char* str = const_cast<char*>(text);
  void* args[EVT_MAX_PARAMS];
  // With string_at at -1 no index matches and each slot is an int. Otherwise the int at that index
  // is skipped, which is why callers put a placeholder 0 there.
  for (int i = 0; i < EVT_MAX_PARAMS; ++i) args[i] = i == string_at ? static_cast<void*>(&str) : &ints[i];
  return h(args);
}

// The description "CreateEmitter" fills for a kind.
tp_emitter Defaults(int kind) {
  // Fields not set below are expected to be zero: velocities, acceleration, bounce, plane,
  // amplitudes, phase speeds and flags2.
  tp_emitter e{};
  e.kind = kind;
  e.direction = {0.0f, 1.0f, 0.0f};
  e.size1 = 10.0f;
  e.size2 = 50.0f;
  e.size3 = 30.0f;
  e.trigger_fraction = 1.0f;
  e.alpha_base = 255.0f;
  e.fade_in = 20;
  e.fade_out_start = 160;
  e.life = 180;
  e.colour[0] = e.colour[1] = e.colour[2] = 255;
  e.colour_mask = 0;
  e.flags = D3E_INITFILL;
  return e;
}

// The checks are non-fatal, so one run reports each component that differs, labelled with the
// caller's text.
void ExpectVec(const tp_vec& a, const tp_vec& b, const std::string& what) {
  EXPECT_FLOAT_EQ(a.x, b.x) << what;
  EXPECT_FLOAT_EQ(a.y, b.y) << what;
  EXPECT_FLOAT_EQ(a.z, b.z) << what;
}

// Every field a command can write (the update's own reciprocals aside).
void ExpectSame(const tp_emitter& a, const tp_emitter& b, const std::string& what) {
  EXPECT_EQ(a.kind, b.kind) << what;
  ExpectVec(a.amplitude, b.amplitude, what + " amplitude");
  EXPECT_FLOAT_EQ(a.size_amplitude, b.size_amplitude) << what;
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(a.phase_speed[i], b.phase_speed[i]) << what << " phase " << i;
  EXPECT_FLOAT_EQ(a.size1, b.size1) << what;
  EXPECT_FLOAT_EQ(a.size2, b.size2) << what;
  EXPECT_FLOAT_EQ(a.size3, b.size3) << what;
  ExpectVec(a.direction, b.direction, what + " direction");
  ExpectVec(a.velocity, b.velocity, what + " velocity");
  ExpectVec(a.rnd_velocity, b.rnd_velocity, what + " random velocity");
  ExpectVec(a.acceleration, b.acceleration, what + " acceleration");
  ExpectVec(a.bounce, b.bounce, what + " bounce");
  EXPECT_FLOAT_EQ(a.plane, b.plane) << what;
  EXPECT_FLOAT_EQ(a.trigger_fraction, b.trigger_fraction) << what;
  EXPECT_FLOAT_EQ(a.alpha_amplitude, b.alpha_amplitude) << what;
  EXPECT_FLOAT_EQ(a.alpha_phase_speed, b.alpha_phase_speed) << what;
  EXPECT_FLOAT_EQ(a.alpha_base, b.alpha_base) << what;
  EXPECT_EQ(a.fade_in, b.fade_in) << what;
  EXPECT_EQ(a.fade_out_start, b.fade_out_start) << what;
  EXPECT_EQ(a.life, b.life) << what;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.colour[i], b.colour[i]) << what << " colour " << i;
  EXPECT_EQ(a.colour_mask, b.colour_mask) << what;
  EXPECT_EQ(a.flags, b.flags) << what;
  EXPECT_EQ(a.flags2, b.flags2) << what;
}

// Walks the engine's own list, so it also counts a system that no handle names, such as one left
// behind by a failed creation.
int Systems() {
  int n = 0;
  for (const tp_particlesystem* ps = d3_W.first_ps; ps; ps = ps->next) ++n;
  return n;
}

// Null when the handle is stale or names another kind; the tests read that as proof that the
// system is gone. Fetch the pointer again after anything that may delete systems.
tp_particlesystem* SystemOf(int32_t h) { return static_cast<tp_particlesystem*>(ecmd_Resolve(h, ECMD_PARTICLE)); }

// Gives each test a small data directory, an open interpreter with the core and object commands,
// and one linked object that emitters can be bound to. The clock and the random seed are fixed, so
// the numbers checked in the tests repeat.
class EcmdParticles : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    // The directory stays in place between tests, so the steps that fill it must work when the
    // files already exist.
    root_ = fs::current_path() / "paroot";
    fs::create_directories(root_ / "gfx" / "textures");
    fs::create_directories(root_ / "scripts");
    // The data set's spellings: the commands name them in other cases.
    WriteBmp(root_ / "gfx" / "textures" / "Blut.BMP", 8, 8, 0xA01010);
    WriteBmp(root_ / "gfx" / "textures" / "Rauch.BMP", 8, 8, 0x808080);
    WriteBmp(root_ / "gfx" / "textures" / "FUNKE.BMP", 8, 8, 0xFF8000);
    // Four frames, FEUER_A0 to FEUER_A3, whose low colour byte steps by 0x20: 0xFF4000, 0xFF4020,
    // 0xFF4040, 0xFF4060.
    for (int i = 0; i < 4; ++i)
      WriteBmp(root_ / "gfx" / "textures" / ("FEUER_A" + std::to_string(i) + ".BMP"), 8, 8, 0xFF4000u + 0x20u * i);
    fs::copy_file(zt_TestData("/scripts/ecmd_particles.esc"), root_ / "scripts" / "ecmd_particles.esc",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    // Relative to the root just given to vfs_init, so a command can name a bitmap without
    // directory or extension.
    ts_SetTexturePath("gfx/textures");
    ecmd_ResetHandles();
    ASSERT_EQ(evt_Open(), 1);
    const ecmd_PrintSink sink{Sink};
    ASSERT_EQ(ecmd_ImportCoreCommands(&sink), 1);
    ASSERT_EQ(ecmd_ImportObjectCommands(), 1);
    g_out.clear();
    err_Captured().clear();
    // The blood test compares birth ticks with this 1000, and the frame loops count on from 1001.
    tb_Ticks = 1000;
    // A fixed seed keeps the randomly drawn drop speeds the same from run to run.
    pl_srand(7);
    // A mesh object (without a model): a top-level dummy is not linked.
    object_ = SpawnObject(D3_MESH, "ob_A");
    ASSERT_NE(object_, nullptr);
    d3_LinkObjectToUniverse(object_);
    object_handle_ = ecmd_ObjectHandle(object_);
    // CreateEmitter takes object 0 as "unbound", so a zero here would make the tests bind to
    // nothing without noticing.
    ASSERT_NE(object_handle_, 0);
  }
  void TearDown() override {
    // Runs while the engine is still open, and frees the rains and systems that a test left alive.
    ecmd_ResetParticles();
    evt_Close();
    d3_Close();
    vfs_exit(0);
    ecmd_ResetHandles();
    // Comes after the closing calls, so a block still counted here is a leak of the test or of the
    // commands. It must stay behind anything that frees memory.
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    D3Test::TearDown();
  }
  int32_t Emitter(int kind = D3E_SPHERE, const char* texture = "funke", int mode = 0, int flag = 0) {
    return EmitterOn(object_handle_, kind, texture, mode, flag);
  }
  static int32_t EmitterOn(int32_t object, int kind = D3E_SPHERE, const char* texture = "funke", int mode = 0,
                           int flag = 0) {
    // Slot order is kind, object, particle count, life, texture name, mode, flag. The 0 at index 4
    // holds the place of the name.
    return Call(ecmd_CreateEmitter, {kind, object, 20, 8, 0, mode, flag}, 4, texture);
  }
  // The newest error line.
  static std::string LastError() {
    // Serials count from 0, so the newest line is one below the current serial.
    const evt_ErrorLine* e = evt_GetErrorLine(evt_ErrorSerial() - 1);
    return e ? e->Text : "";
  }
  static std::vector<std::string> Errors() {
    std::vector<std::string> r;
    // A serial whose line is no longer held gives null and is skipped. The result can then be
    // shorter than the serial, so index it from its end.
    for (int i = 0; i < evt_ErrorSerial(); ++i)
      if (const evt_ErrorLine* e = evt_GetErrorLine(i)) r.emplace_back(e->Text);
    return r;
  }
  // The particle pass of one frame at `now` (default: the current tick).
  static void Frame(uint32_t now = 0) {
    // 0 means "keep the clock", so tick 0 itself cannot be asked for.
    if (now) tb_Ticks = now;
    d3d_BeginScene(0, 0, 1);
    // This pass also runs the emitters' updates: particles age, move and die here, and a finished
    // system is deleted. A test that needs time to pass must call Frame, as setting the clock
    // alone moves nothing.
    d3_RenderParticles();
    d3d_EndScene();
  }
  fs::path root_;
  tp_d3object* object_ = nullptr;
  int32_t object_handle_ = 0;
};

// ---- creating emitters --------------------------------------------------------------

TEST_F(EcmdParticles, CreateEmitterStartsFromTheDefaultDescription) {
  // Count 40, life 12, mode 5. The mode goes into the texture's material, so the description must
  // still equal the plain defaults below.
  const int32_t h = Call(ecmd_CreateEmitter, {D3E_CONE, object_handle_, 40, 12, 0, 5, 0}, 4, "funke");
  ASSERT_NE(h, 0);
  EXPECT_EQ(ecmd_KindOf(h), ECMD_PARTICLE);
  tp_particlesystem* ps = SystemOf(h);
  ASSERT_NE(ps, nullptr);
  ExpectSame(ps->emitter, Defaults(D3E_CONE), "defaults");
  EXPECT_EQ(ps->update, d3_UpdateConeEmitter);
  EXPECT_EQ(ps->count, 40);
  EXPECT_FLOAT_EQ(ps->base_size, 12.0f);  // the life argument
  EXPECT_EQ(ps->anchor.parent, object_);
  ExpectVec(ps->anchor.pos, tp_vec{0, 0, 0}, "anchor");
  ASSERT_NE(ps->texture, nullptr);
  EXPECT_EQ(strcasecmp(ps->texture->name, "FUNKE"), 0);
  EXPECT_GT(ps->texture->size, 0);
  // The same handle every time the system is named.
  EXPECT_EQ(ecmd_HandleOf(ECMD_PARTICLE, ps), h);
  // Unbound with object 0.
  const int32_t free_one = Call(ecmd_CreateEmitter, {D3E_BOX, 0, 5, 3, 0, 0, 0}, 4, "funke");
  // An unbound emitter is a full system with its own handle; it differs in having no parent for
  // its anchor.
  ASSERT_NE(SystemOf(free_one), nullptr);
  EXPECT_EQ(SystemOf(free_one)->anchor.parent, nullptr);
  EXPECT_EQ(SystemOf(free_one)->update, d3_UpdateBoxEmitter);
}

TEST_F(EcmdParticles, CreateEmitterPutsModeAndGlowIntoTheTextureMaterial) {
  struct Case {
    int mode, flag;
    // Expected value: the mode's low byte, always with TS_COLOURKEY, plus TS_GLOW when bit 0 of
    // the flag is set. Flag 3 therefore glows and flag 2 does not.
    int32_t material;
  } cases[] = {
      {0, 0, TS_COLOURKEY},
      {0, 1, TS_COLOURKEY | TS_GLOW},
      {7, 2, 7 | TS_COLOURKEY},            // only bit 0 of the flag counts
      {5, 3, 5 | TS_COLOURKEY | TS_GLOW},
      {0x1FF, 0, 0xFF | TS_COLOURKEY},     // the low byte only
  };
  for (const Case& c : cases) {
    // The same bitmap is asked for in each case while the earlier emitters still live, so a
    // texture handed back with an earlier case's material would fail here.
    const int32_t h = Emitter(D3E_SPHERE, "funke", c.mode, c.flag);
    ASSERT_NE(SystemOf(h), nullptr) << c.mode << " " << c.flag;
    EXPECT_EQ(SystemOf(h)->texture->material, c.material) << c.mode << " " << c.flag;
    // The description's own flags stay the defaults.
    EXPECT_EQ(SystemOf(h)->emitter.flags, D3E_INITFILL);
  }
}

TEST_F(EcmdParticles, CreateEmitterFailsWithZero) {
  // Compared again after the failures, so a system that was linked before its creation was given
  // up would show.
  const int before = Systems();
  struct Case {
    const char* what;
    std::vector<int32_t> args;
    const char* texture;
  } cases[] = {
      {"kind 3", {3, object_handle_, 20, 8, 0, 0, 0}, "funke"},
      {"kind -1", {-1, object_handle_, 20, 8, 0, 0, 0}, "funke"},
      {"no particles", {0, object_handle_, 0, 8, 0, 0, 0}, "funke"},
      {"too many", {0, object_handle_, 70000, 8, 0, 0, 0}, "funke"},
      {"life 0", {0, object_handle_, 20, 0, 0, 0, 0}, "funke"},
      {"no bitmap", {0, object_handle_, 20, 8, 0, 0, 0}, "gibtesnicht"},
      {"a path", {0, object_handle_, 20, 8, 0, 0, 0}, "../gfx/textures/FUNKE"},
      {"no name", {0, object_handle_, 20, 8, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(ecmd_CreateEmitter, c.args, 4, c.texture), 0) << c.what;
  EXPECT_EQ(Systems(), before);
  // An object handle that names no live object is refused, not taken for none.
  d3_KillObject(object_);
  // Taken after the kill, so exactly the two refusals that follow are counted.
  const int serial = evt_ErrorSerial();
  EXPECT_EQ(Emitter(), 0);
  EXPECT_EQ(Call(ecmd_CreateParticle, {object_handle_}), 0);
  EXPECT_EQ(evt_ErrorSerial(), serial + 2);
  const std::vector<std::string> e = Errors();
  // The two refusals are the newest lines, in call order, so they are read from the end; the
  // failed creations above may have added lines of their own.
  EXPECT_EQ(e[e.size() - 2], "CreateEmitter: invalid object...");
  EXPECT_EQ(e.back(), "CreateParticle: invalid object...");
  EXPECT_EQ(Systems(), before);
}

// ---- tuning the description -----------------------------------------------------------

TEST_F(EcmdParticles, EachSetterWritesItsFieldsScaled) {
  // "want" patches a copy of the defaults and the whole description is then compared. A setter
  // that writes a field it should not touch fails as surely as one that misses its own.
  struct Case {
    const char* name;
    evt_Handler handler;
    std::vector<int32_t> args;  // after the handle
    std::function<void(tp_emitter&)> want;
  } cases[] = {
      {"SetEmitterAmplitude", ecmd_SetEmitterAmplitude, {50, -25, 100, 200, 300},
       [](tp_emitter& e) {
         // Script arguments are ints in hundredths: 50 becomes 0.5, -25 becomes -0.25, and 300
         // becomes an alpha amplitude of 3.0.
         e.amplitude = {0.5f, -0.25f, 1.0f};
         e.size_amplitude = 2.0f;
         e.alpha_amplitude = 3.0f;
       }},
      {"SetEmitterPhasespeed", ecmd_SetEmitterPhasespeed, {1, 2, 3, 4, 5},
       [](tp_emitter& e) {
         for (int i = 0; i < 4; ++i) e.phase_speed[i] = 0.01f * static_cast<float>(i + 1);
         e.alpha_phase_speed = 0.05f;
       }},
      {"SetEmitterDirection", ecmd_SetEmitterDirection, {0, 250, -100},
       [](tp_emitter& e) { e.direction = {0.0f, 2.5f, -1.0f}; }},
      {"SetEmitterSize", ecmd_SetEmitterSize, {5, 7, 9},
       [](tp_emitter& e) {
         // Sizes are stored as given, without scaling.
         e.size1 = 5.0f;
         e.size2 = 7.0f;
         e.size3 = 9.0f;
       }},
      {"SetEmitterVelocity", ecmd_SetEmitterVelocity, {10, 20, -30},
       [](tp_emitter& e) { e.velocity = {0.1f, 0.2f, -0.3f}; }},
      {"SetEmitterAcceleration", ecmd_SetEmitterAcceleration, {10, -20, 5},
       [](tp_emitter& e) { e.acceleration = {0.01f, -0.02f, 0.005f}; }},
      {"SetEmitterRndVelocity", ecmd_SetEmitterRndVelocity, {100, 200, 300},
       [](tp_emitter& e) { e.rnd_velocity = {1.0f, 2.0f, 3.0f}; }},
      {"SetEmitterPlane", ecmd_SetEmitterPlane, {50, 60, 70, -40},
       [](tp_emitter& e) {
         // The bounce factors are hundredths, but the plane is a plain coordinate: 50 becomes 0.5
         // while -40 stays -40.
         e.bounce = {0.5f, 0.6f, 0.7f};
         e.plane = -40.0f;
       }},
      {"SetEmitterTimeAndAlpha", ecmd_SetEmitterTimeAndAlpha, {5, 50, 90, 128},
       [](tp_emitter& e) {
         // Times are whole ticks and alpha is taken on the 0 to 255 scale, so nothing is divided
         // here.
         e.fade_in = 5;
         e.fade_out_start = 50;
         e.life = 90;
         e.alpha_base = 128.0f;
       }},
      {"SetEmitterColor", ecmd_SetEmitterColor, {10, 20, 300, 40},
       [](tp_emitter& e) {
         e.colour[0] = 44;  // blue, the low byte of 300
         // Colours are stored in the reverse of the argument order: the first argument, 10, lands
         // in index 2 and the third in index 0.
         e.colour[1] = 20;
         e.colour[2] = 10;
         e.colour_mask = 40;
       }},
      {"SetEmitterFlags", ecmd_SetEmitterFlags, {300, 33, 0, 1, 1, 1},
       [](tp_emitter& e) {
         // The share is in hundredths here, so 300 gives 3.0. Texture mode 33 keeps its low five
         // bits and becomes 1, and the four switches that follow are init fill, rebirth fill,
         // trigger and trigger once.
         e.trigger_fraction = 3.0f;
         e.flags = 1 | D3E_REBIRTHFILL | D3E_ISTRIGGER;  // init fill cleared
         e.flags2 = D3E_TRIGGERONCE;
       }},
      {"SetEmitterInitFill", ecmd_SetEmitterInitFill, {0}, [](tp_emitter& e) { e.flags = 0; }},
      {"SetEmitterRebirthFill", ecmd_SetEmitterRebirthFill, {1},
       [](tp_emitter& e) { e.flags |= D3E_REBIRTHFILL; }},
      {"SetEmitterTextureMode", ecmd_SetEmitterTextureMode, {33},
       [](tp_emitter& e) { e.flags = D3E_INITFILL | 1; }},
      {"SetEmitterIsTrigger", ecmd_SetEmitterIsTrigger, {1}, [](tp_emitter& e) { e.flags |= D3E_ISTRIGGER; }},
      {"SetEmitterTriggerOnce", ecmd_SetEmitterTriggerOnce, {1},
       [](tp_emitter& e) { e.flags2 = D3E_TRIGGERONCE; }},
      {"SetEmitterMaxTrigger", ecmd_SetEmitterMaxTrigger, {5}, [](tp_emitter& e) { e.trigger_fraction = 5.0f; }},
      {"TriggerEmitter", ecmd_TriggerEmitter, {}, [](tp_emitter& e) { e.flags2 = D3E_TRIGGERED; }},
  };
  const int serial = evt_ErrorSerial();
  for (const Case& c : cases) {
    // A fresh emitter for each case, so no setting carries over from the one before.
    const int32_t h = Emitter();
    ASSERT_NE(h, 0);
    std::vector<int32_t> args{h};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Call(c.handler, args), 0) << c.name;
    tp_emitter want = Defaults(D3E_SPHERE);
    c.want(want);
    ExpectSame(SystemOf(h)->emitter, want, c.name);
  }
  // None of the setters may have logged an error on a live handle.
  EXPECT_EQ(evt_ErrorSerial(), serial);
  const int32_t h = Emitter();
  EXPECT_EQ(Call(ecmd_SetParticlePos, {h, 10, -20, 30}), 0);
  ExpectVec(SystemOf(h)->anchor.pos, tp_vec{10, -20, 30}, "SetParticlePos");
}

TEST_F(EcmdParticles, SettersInSequence) {
  const int32_t h = Emitter();
  // A reference into the live system. It holds through this test because nothing here kills the
  // emitter or runs a frame.
  tp_emitter& e = SystemOf(h)->emitter;
  // The trigger share: scaled by "SetEmitterFlags", as it is by "SetEmitterMaxTrigger".
  Call(ecmd_SetEmitterFlags, {h, 300, 0, 0, 0, 1, 0});
  EXPECT_FLOAT_EQ(e.trigger_fraction, 3.0f);
  // This command stores its number whole: 5 becomes 5.0, whereas the 300 given to
  // "SetEmitterFlags" became 3.0. The two take different units for the same field.
  Call(ecmd_SetEmitterMaxTrigger, {h, 5});
  EXPECT_FLOAT_EQ(e.trigger_fraction, 5.0f);
  // The texture mode keeps its five bits and leaves the others.
  Call(ecmd_SetEmitterFlags, {h, 100, 31, 1, 1, 1, 1});
  // The mode was 31, all five bits set, so ending with 1 shows that the old bits are cleared first
  // and not merely combined with the new ones.
  Call(ecmd_SetEmitterTextureMode, {h, 33});
  EXPECT_EQ(e.flags, 1 | D3E_INITFILL | D3E_REBIRTHFILL | D3E_ISTRIGGER);
  // Clearing one bit leaves the others; a pending trigger survives "SetEmitterFlags".
  Call(ecmd_SetEmitterRebirthFill, {h, 0});
  // The once bit lives in flags2, so the check of flags below must not be affected by it.
  Call(ecmd_SetEmitterTriggerOnce, {h, 0});
  EXPECT_EQ(e.flags, 1 | D3E_INITFILL | D3E_ISTRIGGER);
  Call(ecmd_TriggerEmitter, {h});
  Call(ecmd_SetEmitterFlags, {h, 100, 2, 0, 0, 1, 1});
  EXPECT_EQ(e.flags, 2 | D3E_ISTRIGGER);
  // TriggerEmitter set the pending bit before the flags were written again; only the once bit of
  // flags2 is replaced.
  EXPECT_EQ(e.flags2, D3E_TRIGGERONCE | D3E_TRIGGERED);
}

// ---- handles ------------------------------------------------------------------------

TEST_F(EcmdParticles, BadHandlesAreRefusedWithTheCommandsTextAndChangeNothing) {
  const struct {
    // The text the command puts before ": invalid handle...". For KillParticle it is the handler's
    // C name, not a script name.
    const char* text;
    evt_Handler handler;
  } commands[] = {
      {"ecmd_KillParticle", ecmd_KillParticle},
      {"KillEmitter", ecmd_KillEmitter},
      {"SetEmitterAmplitude", ecmd_SetEmitterAmplitude},
      {"SetEmitterPhasespeed", ecmd_SetEmitterPhasespeed},
      {"SetEmitterDirection", ecmd_SetEmitterDirection},
      {"SetEmitterSize", ecmd_SetEmitterSize},
      {"SetEmitterVelocity", ecmd_SetEmitterVelocity},
      {"SetEmitterAcceleration", ecmd_SetEmitterAcceleration},
      {"SetEmitterRndVelocity", ecmd_SetEmitterRndVelocity},
      {"SetEmitterPlane", ecmd_SetEmitterPlane},
      {"SetEmitterTimeAndAlpha", ecmd_SetEmitterTimeAndAlpha},
      {"SetEmitterColor", ecmd_SetEmitterColor},
      {"SetEmitterFlags", ecmd_SetEmitterFlags},
      {"SetEmitterInitFill", ecmd_SetEmitterInitFill},
      {"SetEmitterRebirthFill", ecmd_SetEmitterRebirthFill},
      {"SetEmitterTextureMode", ecmd_SetEmitterTextureMode},
      {"SetEmitterIsTrigger", ecmd_SetEmitterIsTrigger},
      {"SetEmitterTriggerOnce", ecmd_SetEmitterTriggerOnce},
      {"SetEmitterMaxTrigger", ecmd_SetEmitterMaxTrigger},
      {"TriggerEmitter", ecmd_TriggerEmitter},
      {"SetParticlePos", ecmd_SetParticlePos},
      {"DeleteRain", ecmd_DeleteRain},
  };
  const int32_t live = Emitter();
  const int32_t killed = Emitter();
  const int32_t blood = Call(ecmd_CreateParticle, {object_handle_});
  const int32_t rain = Call(ecmd_CreateRain, {10});
  const int32_t deleted_rain = Call(ecmd_CreateRain, {10});
  ASSERT_TRUE(live && killed && blood && rain && deleted_rain);
  Call(ecmd_KillEmitter, {killed});
  Call(ecmd_DeleteRain, {deleted_rain});
  // Copies, not pointers: they hold the state before the bad calls and are compared with the live
  // emitter afterwards.
  const tp_emitter before = SystemOf(live)->emitter;
  const tp_vec pos = SystemOf(live)->anchor.pos;
  const int systems = Systems();
  const int handles = ecmd_LiveHandles();
  for (const auto& c : commands) {
    // DeleteRain expects a rain, so its killed handle and its wrong-kind handle are swapped round
    // compared with the particle commands.
    const bool is_rain = c.handler == ecmd_DeleteRain;
    // 0, a killed one, another kind, a value never given, an object's handle.
    const int32_t bad[] = {0, is_rain ? deleted_rain : killed, is_rain ? live : rain, 0x7FFF0000, object_handle_};
    for (int32_t h : bad) {
      const int serial = evt_ErrorSerial();
      // The other arguments are non-zero, so a command that wrote in spite of the bad handle would
      // change the live emitter noticeably.
      EXPECT_EQ(Call(c.handler, {h, 1, 2, 3, 4, 5, 6}), 0) << c.text << " " << h;
      EXPECT_EQ(evt_ErrorSerial(), serial + 1) << c.text << " " << h;
      EXPECT_EQ(LastError(), std::string(c.text) + ": invalid handle...") << h;
    }
  }
  ExpectSame(SystemOf(live)->emitter, before, "the live emitter");
  ExpectVec(SystemOf(live)->anchor.pos, pos, "the live emitter's place");
  EXPECT_EQ(Systems(), systems);
  // A refused call must neither release a handle nor give out a new one.
  EXPECT_EQ(ecmd_LiveHandles(), handles);
  EXPECT_NE(ecmd_Resolve(rain, ECMD_RAIN), nullptr);
  // A blood fountain is a particle system like the emitters.
  const int serial = evt_ErrorSerial();
  EXPECT_EQ(Call(ecmd_SetEmitterSize, {blood, 1, 2, 3}), 0);
  EXPECT_EQ(evt_ErrorSerial(), serial);
}

TEST_F(EcmdParticles, ASystemTheEngineDeletesLeavesAStaleHandle) {
  struct Way {
    const char* what;
    std::function<void(tp_d3object*)> kill;
  } ways[] = {
      {"its object killed", [](tp_d3object* o) { d3_KillObject(o); }},
      {"the universe cleared", [](tp_d3object*) { d3_ClearUniverse(); }},
      {"all deleted by the engine", [](tp_d3object*) { d3_DeleteAllParticles(); }},
  };
  for (const Way& w : ways) {
    // Each way needs its own object, since an earlier round may have destroyed the one it used.
    tp_d3object* o = SpawnObject(D3_MESH, "traeger");
    ASSERT_NE(o, nullptr);
    d3_LinkObjectToUniverse(o);
    const int32_t oh = ecmd_ObjectHandle(o);
    // Starts from an empty list, so the count of 0 after the kill speaks for the two systems made
    // here.
    if (d3_W.first_ps) d3_DeleteAllParticles();
    const int32_t e = EmitterOn(oh);
    const int32_t f = Call(ecmd_CreateParticle, {oh});
    ASSERT_TRUE(SystemOf(e) && SystemOf(f)) << w.what;
    w.kill(o);
    EXPECT_EQ(Systems(), 0) << w.what;
    EXPECT_EQ(SystemOf(e), nullptr) << w.what;
    EXPECT_EQ(SystemOf(f), nullptr) << w.what;
    EXPECT_EQ(Call(ecmd_TriggerEmitter, {e}), 0);
    EXPECT_EQ(LastError(), "TriggerEmitter: invalid handle...") << w.what;
    Call(ecmd_KillParticle, {f});
    EXPECT_EQ(LastError(), "ecmd_KillParticle: invalid handle...") << w.what;
    // A new system, perhaps at the freed address, is not named by the old value.
    const int32_t again = EmitterOn(0);
    EXPECT_NE(again, e);
    EXPECT_EQ(SystemOf(e), nullptr);
    Call(ecmd_KillEmitter, {again});
  }
}

TEST_F(EcmdParticles, AnEmitterWhoseUpdateEndsLeavesAStaleHandle) {
  // A triggered box of 4 that dies after 3 ticks and ends once all died.
  const int32_t h = Emitter(D3E_BOX);
  // Fade-in 0, fade-out from tick 0, life 3, alpha 255: the particles die after a few frames.
  Call(ecmd_SetEmitterTimeAndAlpha, {h, 0, 0, 3, 255});
  Call(ecmd_SetEmitterIsTrigger, {h, 1});
  Call(ecmd_SetEmitterTriggerOnce, {h, 1});
  Call(ecmd_SetEmitterMaxTrigger, {h, 1});
  Call(ecmd_TriggerEmitter, {h});
  Frame(1001);
  // The first frame uses up the trigger and must not yet end the system, though nothing has
  // triggered it a second time.
  ASSERT_NE(SystemOf(h), nullptr);
  // Stops as soon as the handle goes stale, and at tick 1009 at the latest, so an emitter that
  // never ends fails below instead of looping.
  for (uint32_t t = 1002; t < 1010 && SystemOf(h); ++t) Frame(t);
  EXPECT_EQ(SystemOf(h), nullptr);
  EXPECT_EQ(Systems(), 0);
  Call(ecmd_SetEmitterColor, {h, 1, 2, 3, 4});
  EXPECT_EQ(LastError(), "SetEmitterColor: invalid handle...");
}

// ---- the blood fountain --------------------------------------------------------------

TEST_F(EcmdParticles, BloodFountainOfAHundredDropsThatStartAgainBelowTheAnchor) {
  const int32_t h = Call(ecmd_CreateParticle, {object_handle_});
  tp_particlesystem* ps = SystemOf(h);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->count, 100);
  EXPECT_EQ(strcasecmp(ps->texture->name, "blut"), 0);
  EXPECT_GT(ps->texture->size, 0);  // "Blut.BMP" found under the name "blut"
  EXPECT_FLOAT_EQ(ps->base_size, 1.0f);
  EXPECT_EQ(ps->anchor.parent, object_);
  // The y and z speeds always add up to -0.5: y = -0.2 goes with z = -0.3. The comparison of z is
  // exact, so z has to be computed from y in this same way.
  auto speeds_ok = [](const tp_particle& p) {
    return p.velocity.x >= -0.1f && p.velocity.x <= 0.1f && p.velocity.y >= -0.3f - 1e-6f &&
           p.velocity.y <= -0.1f + 1e-6f && p.velocity.z == -0.5f - p.velocity.y;
  };
  // Both start outside the range of ±0.1, so the first drop replaces them.
  float lowest_x = 1, highest_x = -1;
  for (int i = 0; i < ps->count; ++i) {
    const tp_particle& p = ps->particles[i];
    EXPECT_TRUE(p.flags & D3P_ALIVE) << i;
    // The drops start as a column with a spacing of 0.16; the top one, number 99, is at 15.84.
    EXPECT_FLOAT_EQ(p.pos.y, 0.16f * static_cast<float>(i)) << i;
    EXPECT_EQ(p.pos.x, 0.0f);
    EXPECT_TRUE(speeds_ok(p)) << i;
    lowest_x = std::fmin(lowest_x, p.velocity.x);
    highest_x = std::fmax(highest_x, p.velocity.x);
  }
  EXPECT_LT(lowest_x, highest_x);  // drawn at random
  // Drop 0 starts at the anchor and falls below it at once; the top one
  // falls for at least 15.84 / 0.3 ticks.
  const tp_particle top_start = ps->particles[99];
  for (uint32_t t = 1001; t <= 1040; ++t) Frame(t);
  // The same pointer means the fountain neither ended nor was made anew while its drops started
  // again.
  ASSERT_EQ(SystemOf(h), ps);
  int started_again = 0;
  for (int i = 0; i < ps->count; ++i) {
    const tp_particle& p = ps->particles[i];
    EXPECT_TRUE(p.flags & D3P_ALIVE) << i;
    // A drop that falls below the anchor is put back within the same frame, so none is ever seen
    // below 0 or above its own starting height.
    EXPECT_GE(p.pos.y, 0.0f) << i;
    EXPECT_LE(p.pos.y, 0.16f * static_cast<float>(i) + 1e-4f) << i;
    EXPECT_TRUE(speeds_ok(p)) << i;
    // Drops from the creation carry birth tick 1000, so any other value marks one that has started
    // again.
    started_again += p.birth != 1000;
  }
  EXPECT_GT(started_again, 0);
  EXPECT_EQ(ps->particles[99].birth, 1000);
  // Plain linear fall without acceleration: at a speed of -0.2 the drop would stand at 15.84 - 8 =
  // 7.84. The tolerance covers rounding over 40 float additions.
  EXPECT_NEAR(ps->particles[99].pos.y, top_start.pos.y + 40 * top_start.velocity.y, 1e-3);
  // A long gap is not made up at once.
  Frame(100000);
  EXPECT_EQ(SystemOf(h), ps);
  EXPECT_EQ(Call(ecmd_KillParticle, {h}), 0);
  EXPECT_EQ(Systems(), 0);
  EXPECT_EQ(SystemOf(h), nullptr);
}

// ---- rain ---------------------------------------------------------------------------

TEST_F(EcmdParticles, RainIsMadeDrawnAndDeletedByHandle) {
  // The fixture does not open the weather part, so this test opens it and closes it again itself.
  d3t_Open();
  const int32_t a = Call(ecmd_CreateRain, {120});
  // A negative count is taken as 0. The rain still exists, has a handle and is drawn like the
  // others.
  const int32_t b = Call(ecmd_CreateRain, {-5});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  auto* ra = static_cast<RainInfo*>(ecmd_Resolve(a, ECMD_RAIN));
  auto* rb = static_cast<RainInfo*>(ecmd_Resolve(b, ECMD_RAIN));
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->count, 120);
  EXPECT_EQ(rb->count, 0);
  EXPECT_EQ(ecmd_Resolve(a, ECMD_PARTICLE), nullptr);
  // Drawn with the frame: each rain moves on to the frame's tick.
  tb_Ticks = 1100;
  ecmd_DrawRains();
  EXPECT_EQ(ra->last_draw, 1100u);
  EXPECT_EQ(rb->last_draw, 1100u);
  // The rain is freed here, so ra must not be read from now on.
  EXPECT_EQ(Call(ecmd_DeleteRain, {a}), 0);
  EXPECT_EQ(ecmd_Resolve(a, ECMD_RAIN), nullptr);
  tb_Ticks = 1200;
  // The deleted rain must have left the draw list as well, or this call would work on freed
  // memory.
  ecmd_DrawRains();
  EXPECT_EQ(rb->last_draw, 1200u);
  const int serial = evt_ErrorSerial();
  Call(ecmd_DeleteRain, {a});
  EXPECT_EQ(evt_ErrorSerial(), serial + 1);
  EXPECT_EQ(LastError(), "DeleteRain: invalid handle...");
  // The end of a run frees the rest (the allocator's totals show it at tear-down).
  ecmd_ResetParticles();
  EXPECT_EQ(ecmd_Resolve(b, ECMD_RAIN), nullptr);
  // Has no check of its own: drawing with no rain left just has to return.
  ecmd_DrawRains();
  d3t_Close();
}

// ---- through the interpreter ------------------------------------------------------------

TEST_F(EcmdParticles, FixtureScriptRunsToTheEnd) {
  evt_t* sc = evt_LoadScriptByName("ecmd_particles.esc");
  ASSERT_NE(sc, nullptr);
  ASSERT_TRUE(evt_RunScriptNoArgs(sc));
  // At most 100 rounds, so a script that never ends fails the check below instead of hanging the
  // test.
  for (int n = 0; n < 100 && (sc->Flags & EVT_RUNNING); ++n) {
    // The tick moves first, then the scripts run, then the frame is drawn at that tick, so
    // emitters a script has just made are drawn in the same round.
    tb_TimerProc();
    evt_UpdateScripts();
    Frame();
  }
  EXPECT_FALSE(sc->Flags & EVT_RUNNING);
  ASSERT_FALSE(g_out.empty());
  EXPECT_EQ(g_out.back(), "done");
  // Each killed handle used again is refused with the command's text and the script's line.
  std::vector<std::string> mine;
  for (const std::string& e : Errors())
    if (e.find("invalid handle") != std::string::npos) mine.push_back(e.substr(e.find(':') + 1));
  // Fatal, because the three entries are indexed below.
  ASSERT_GE(mine.size(), 3u);
  EXPECT_EQ(mine[0], "SetEmitterColor: invalid handle...");
  EXPECT_EQ(mine[1], "ecmd_KillParticle: invalid handle...");
  EXPECT_EQ(mine[2], "DeleteRain: invalid handle...");
  for (const std::string& e : Errors())
    if (e.find("invalid handle") != std::string::npos) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(e.rfind("Line ", 0), 0u) << e;
    }
  // Fire and blood are gone; the smoke only while its object lives.
  EXPECT_LE(Systems(), 1);
}

}  // namespace

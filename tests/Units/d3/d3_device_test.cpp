// The device layer: state sequences read from the platform's call trace,
// and pictures where a state rule shows (blending, colour key, material).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "dd_fixture.h"
#include "err.h"
#include "pl_gfx8.h"
#include "pl_gfx8_math.h"
#include "pl_sys.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// One traced call cut down to the three fields the tests compare. Equality over all three lets
// whole sequences be checked with EXPECT_EQ, so a difference in order or length fails as well.
struct Call {
  uint32_t call, a, b;
  bool operator==(const Call& o) const { return call == o.call && a == o.a && b == o.b; }
};
// GoogleTest finds this operator when a comparison fails and prints the call number and both
// arguments instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.call << ", " << c.a << ", " << c.b << "}";
}
Call Rs(int s, uint32_t v) { return {PL_TRACE_RS, static_cast<uint32_t>(s), v}; }
Call Tss(int s, uint32_t v) { return {PL_TRACE_TSS, static_cast<uint32_t>(s), v}; }
// The material record holds the bit pattern of the alpha and no colour, so Mat(1.0f) is also what
// a change of colour alone looks like. The comparison is of bits, which is why the cases write 128
// / 255.0f and not a rounded decimal.
Call Mat(float alpha) { return {PL_TRACE_MATERIAL, pl_gfx8_F2DW(alpha), 0}; }

// The state calls (render states, stage states, materials) since the trace began.
std::vector<Call> StateCalls() {
  const pl_gfx8_trace* t = nullptr;
  size_t n = pl_gfx8_GetTrace(&t);
  std::vector<Call> out;
  // Other traced calls, such as textures, transforms and streams, are left out, so an expected
  // list need not mention them.
  for (size_t i = 0; i < n; ++i)
    if (t[i].call == PL_TRACE_RS || t[i].call == PL_TRACE_TSS || t[i].call == PL_TRACE_MATERIAL)
      out.push_back({t[i].call, t[i].a, t[i].b});
  return out;
}
// Counts traced calls of every kind, unlike StateCalls, so zero means that nothing at all was
// sent.
size_t TraceSize() { return pl_gfx8_GetTrace(nullptr); }

// The two option sets differ only in byte 0, where 0x02 asks for anisotropic filtering. The other
// seven bytes are zero.
const uint8_t kOptionsPlain[8] = {0x00};
const uint8_t kOptionsAniso[8] = {0x02};

std::vector<std::string> g_messages;
// Stands in for the message box: it keeps the text and answers OK at once, so a report neither
// blocks the run nor gets lost. A null text is kept as an empty string, so the count of messages
// stays right.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
void NoExit() {}

// A 24-bit bitmap, bottom row first; colour(x, y) gives 0xRRGGBB for row y from the top.
template <class F>
void WriteBmp(const fs::path& path, int w, int h, F colour) {
  // Rows of a BMP are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes
  // 16, while 256 needs 768 and takes no padding.
  const int row = (w * 3 + 3) & ~3;
  // The zero fill supplies the row padding and the header fields that are not set below, so only
  // non-zero fields are written.
  std::vector<uint8_t> b(54 + static_cast<size_t>(row) * h, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row 0 in the file is the bottom of the picture, so the row number is turned round before
      // the colour is asked for: with h = 256, file row 0 asks for y = 255.
      uint32_t c = colour(x, h - 1 - y);
      uint8_t* p = &b[54 + static_cast<size_t>(y) * row + x * 3];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
    }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion returns from the function it stands in, which must therefore return void. It
  // ends only this helper; the caller carries on.
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// The member order has to follow kTLFVF: position with rhw, then diffuse colour, then one texture
// coordinate pair. That makes 16 + 4 + 8 = 28 bytes, and sizeof(TL) is passed as the stream's
// stride.
struct TL {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
constexpr uint32_t kTLFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;

// Gives each device test the same start: no mirror, no W-buffer, full texture quality and the
// plain options. The device layer keeps its settings in globals, so they are set before a test and
// put back after it.
class DeviceTest : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    // The capabilities are saved before a test can overwrite them; some tests change max_aniso or
    // the raster bits to force a case.
    saved_caps_ = dd_Caps;
    d3d_MirrorCull = 0;
    d3d_WBuffer = 0;
    d3d_TextureQuality = 0;
    // Comes after the globals are cleared, so the set-up does not run with values left by another
    // test.
    d3d_SetDeviceStates(kOptionsPlain);
  }
  void TearDown() override {
    pl_gfx8_SetTrace(0);
    dd_Caps = saved_caps_;
    // Some tests clear this flag to act as if there were no device. It is raised again before the
    // base class tears down, even if a test ended early.
    dd_DeviceOpen = 1;
    d3d_MirrorCull = 0;
    d3d_WBuffer = 0;
    d3d_TextureQuality = 0;
    for (float& a : d3_W.ambient) a = 0;
    DdTest::TearDown();
  }

  // Reads the back buffer as 640 x 480 pixels, row by row from the top, so pixel (x, y) is at y *
  // 640 + x. The tests use 240 * 640 + 320 for the centre.
  std::vector<uint32_t> Back() {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  // Draws a list of screen-space triangles through a temporary vertex buffer. The caller sets
  // material and texture first and must have a scene open; v holds three vertices for each
  // triangle.
  void DrawTL(const std::vector<TL>& v) {
    uint32_t vb = pl_gfx8_CreateVertexBuffer(static_cast<unsigned>(v.size() * sizeof(TL)), PL_USAGE_WRITEONLY, kTLFVF,
                                             PL_POOL_MANAGED);
    ASSERT_NE(vb, 0u);
    std::memcpy(pl_gfx8_Lock(vb, 0, 0, 0), v.data(), v.size() * sizeof(TL));
    pl_gfx8_Unlock(vb);
    pl_gfx8_SetVertexShader(kTLFVF);
    pl_gfx8_SetStreamSource(0, vb, sizeof(TL));
    EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, static_cast<unsigned>(v.size() / 3)), PL_GFX8_OK);
    // The stream is unbound before the buffer is released, so the device is not left with a stream
    // source that the test has given up.
    pl_gfx8_SetStreamSource(0, 0, 0);
    pl_gfx8_Release(vb);
  }
  // The whole screen, clockwise, texture spanning 0..1.
  static std::vector<TL> Screen(uint32_t c) {
    TL a{0, 0, 0.5f, 1, c, 0, 0}, b{640, 0, 0.5f, 1, c, 1, 0}, d{0, 480, 0.5f, 1, c, 0, 1},
        e{640, 480, 0.5f, 1, c, 1, 1};
    // The corners form the triangles a-b-d and d-b-e, both clockwise on screen. The one-sided
    // state culls counter-clockwise faces, so the reverse order would draw nothing.
    return {a, b, d, d, b, e};
  }

  pl_gfx8_caps saved_caps_{};
};

int Ch(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }
// Compares the channels one by one and names the one that is off. The tolerance leaves room for
// rounding in blending and for texture compression; the do/while makes the macro act as a single
// statement.
#define EXPECT_RGB(c, r, g, b, tol)                  \
  do {                                               \
    EXPECT_NEAR(Ch((c), 16), (r), (tol)) << "red";   \
    EXPECT_NEAR(Ch((c), 8), (g), (tol)) << "green";  \
    EXPECT_NEAR(Ch((c), 0), (b), (tol)) << "blue";   \
  } while (0)

}  // namespace

TEST_F(DeviceTest, FullSetUpStatesAndFiltering) {
  struct Case {
    const char* name;
    const uint8_t* first;   // options of a first set-up
    const uint8_t* second;  // options of the second (null: after a device reset)
    bool aniso;
  } cases[] = {
      {"anisotropic options", kOptionsPlain, kOptionsAniso, true},
      {"reset keeps anisotropic", kOptionsAniso, nullptr, true},
      {"reset keeps plain", kOptionsPlain, nullptr, false},
      {"plain options", kOptionsAniso, kOptionsPlain, false},
  };
  // A fixed limit makes the expected anisotropy 8 whatever the adapter reports.
  dd_Caps.max_aniso = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d_SetDeviceStates(c.first);
    // Tracing starts after the first set-up, so only the calls of the second are examined. With a
    // null second option set, the filter seen there must come from the options stored by the
    // first.
    pl_gfx8_SetTrace(1);
    d3d_SetDeviceStates(c.second);
    std::vector<Call> calls = StateCalls();
    auto has = [&](Call want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
    // Each state only has to be among the calls; their order and any further calls are not checked
    // here.
    for (Call want : {Rs(PL_RS_LOCALVIEWER, 0), Rs(PL_RS_DITHERENABLE, 1), Rs(PL_RS_COLORVERTEX, 0),
                      Rs(PL_RS_POINTSPRITEENABLE, 1), Rs(PL_RS_POINTSCALEENABLE, 1),
                      Rs(PL_RS_POINTSCALE_A, pl_gfx8_F2DW(0)), Rs(PL_RS_POINTSCALE_B, pl_gfx8_F2DW(0)),
                      Rs(PL_RS_POINTSCALE_C, pl_gfx8_F2DW(1.0f)), Rs(PL_RS_RANGEFOGENABLE, 1),
                      Rs(PL_RS_FOGVERTEXMODE, PL_FOG_LINEAR), Rs(PL_RS_ALPHAFUNC, PL_CMP_GREATER),
                      Tss(PL_TSS_COLOROP, PL_TOP_MODULATE), Tss(PL_TSS_COLORARG1, PL_TA_TEXTURE),
                      Tss(PL_TSS_COLORARG2, PL_TA_DIFFUSE), Tss(PL_TSS_ALPHAOP, PL_TOP_SELECTARG2),
                      Tss(PL_TSS_ALPHAARG1, PL_TA_TEXTURE), Tss(PL_TSS_ALPHAARG2, PL_TA_DIFFUSE),
                      Rs(PL_RS_ALPHABLENDENABLE, 0), Rs(PL_RS_DESTBLEND, PL_BLEND_ZERO),
                      Rs(PL_RS_SRCBLEND, PL_BLEND_ONE), Rs(PL_RS_ALPHATESTENABLE, 0), Tss(PL_TSS_TEXCOORDINDEX, 0),
                      Tss(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_DISABLE), Tss(PL_TSS_MAGFILTER, PL_TEXF_LINEAR)})
      EXPECT_TRUE(has(want)) << want;
    if (c.aniso) {
      EXPECT_TRUE(has(Tss(PL_TSS_MINFILTER, PL_TEXF_ANISOTROPIC)));
      EXPECT_TRUE(has(Tss(PL_TSS_MIPFILTER, PL_TEXF_LINEAR)));
      EXPECT_TRUE(has(Tss(PL_TSS_MAXANISOTROPY, 8)));
    } else {
      EXPECT_TRUE(has(Tss(PL_TSS_MINFILTER, PL_TEXF_LINEAR)));
      EXPECT_TRUE(has(Tss(PL_TSS_MIPFILTER, PL_TEXF_POINT)));
      // The anisotropy limit must not be sent in the plain case, even though the capabilities
      // allow 8.
      EXPECT_FALSE(has(Tss(PL_TSS_MAXANISOTROPY, 8)));
    }
    pl_gfx8_SetTrace(0);
  }
  // Options are stored; a reset keeps them.
  const uint8_t opts[8] = {0x02, 1, 2, 3, 4, 5, 6, 7};
  d3d_SetDeviceStates(opts);
  d3d_SetDeviceStates(nullptr);
  EXPECT_EQ(std::memcmp(d3d_DetailOptions, opts, 8), 0);
  // The texture transform maps the reflection vector's x, y to u = x / 2 + 0.5, v = y / 2 + 0.5.
  pl_Matrix t;
  ASSERT_EQ(pl_gfx8_GetTransform(PL_TS_TEXTURE0, t.m), PL_GFX8_OK);
  // With x = 1 and y = -1 the two ends of the range are tried: 1 / 2 + 0.5 = 1 and -1 / 2 + 0.5 =
  // 0.
  pl_Vec3 r{1, -1, 0}, uv;
  pl_Vec3TransformCoord(&uv, &r, &t);
  EXPECT_FLOAT_EQ(uv.x, 1.0f);
  EXPECT_FLOAT_EQ(uv.y, 0.0f);
}

// Trilinear sampling replaces only an anisotropic filter, and the filter the
// device held comes back after it.
TEST_F(DeviceTest, TrilinearSamplingReplacesOnlyAnisotropicAndIsUndone) {
  const struct {
    uint32_t before, within;
  } cases[] = {{PL_TEXF_ANISOTROPIC, PL_TEXF_LINEAR}, {PL_TEXF_LINEAR, PL_TEXF_LINEAR}, {PL_TEXF_POINT, PL_TEXF_POINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    pl_gfx8_SetTextureStageState(0, PL_TSS_MINFILTER, c.before);
    pl_gfx8_SetTextureStageState(0, PL_TSS_MAXANISOTROPY, 8);
    // The returned value is the filter to restore, so it has to be handed to d3d_EndTrilinear. The
    // anisotropy limit is checked afterwards too, because the pair must leave it alone.
    const uint32_t saved = d3d_BeginTrilinear();
    EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_MINFILTER), c.within);
    d3d_EndTrilinear(saved);
    EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_MINFILTER), c.before);
    EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_MAXANISOTROPY), 8u);
  }
}

TEST_F(DeviceTest, MaterialStateSequences) {
  // The fields are the arguments of d3d_SetMaterialState in order. A value of 255 is opaque and a
  // lower one transparent; flag 1 makes the material glow and flag 2 turns on the environment map.
  struct M {
    int32_t value;
    uint8_t flags;
    uint32_t colour;
    int key, two_sided;
  };
  // These lists are compared in order, so they fix the sequence of the calls as well as the
  // values. Leaving transparency undoes the depth bias, the depth write lock and the blending.
  const Call kToOpaque[] = {Rs(PL_RS_ZBIAS, 0), Rs(PL_RS_ZWRITEENABLE, 1), Rs(PL_RS_ALPHABLENDENABLE, 0),
                            Rs(PL_RS_DESTBLEND, PL_BLEND_ZERO), Rs(PL_RS_SRCBLEND, PL_BLEND_ONE)};
  const Call kNormal[] = {Rs(PL_RS_DESTBLEND, PL_BLEND_INVSRCALPHA), Rs(PL_RS_SRCBLEND, PL_BLEND_SRCALPHA)};
  const Call kGlow[] = {Rs(PL_RS_DESTBLEND, PL_BLEND_ONE), Rs(PL_RS_SRCBLEND, PL_BLEND_ONE)};
  // Joins shared pieces into one expected sequence, so a case shows only what is special to it.
  auto cat = [](std::initializer_list<std::vector<Call>> parts) {
    std::vector<Call> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<Call> to_opaque(std::begin(kToOpaque), std::end(kToOpaque));
  const std::vector<Call> normal(std::begin(kNormal), std::end(kNormal));
  const std::vector<Call> glow(std::begin(kGlow), std::end(kGlow));
  // The materials in before are set untraced and bring the switch into a known state; only the
  // calls caused by last are compared. An empty expect means that nothing may be sent, as for an
  // opaque material that follows an identical one.
  struct Case {
    const char* name;
    int fog, mirror;
    std::vector<M> before;
    M last;
    std::vector<Call> expect;
  } cases[] = {
      {"first transparent", 0, 0, {}, {128, 0, 0, 0, 0},
       cat({{Rs(PL_RS_ZBIAS, 16), Rs(PL_RS_ZWRITEENABLE, 0), Rs(PL_RS_ALPHABLENDENABLE, 1)}, normal,
            {Mat(128 / 255.0f)}})},
      {"opaque after transparent", 0, 0, {{128, 0, 0, 0, 0}}, {255, 0, 0, 0, 0}, cat({to_opaque, {Mat(1.0f)}})},
      {"opaque after opaque", 0, 0, {{255, 0, 0x123456, 0, 0}}, {255, 0, 0x123456, 0, 0}, {}},
      {"new colour sends the material only", 0, 0, {{255, 0, 0x123456, 0, 0}}, {255, 0, 0x654321, 0, 0},
       {Mat(1.0f)}},
      {"glow after transparent, fog", 1, 0, {{128, 0, 0, 0, 0}}, {128, 1, 0, 0, 0},
       cat({glow, {Rs(PL_RS_FOGENABLE, 0)}})},
      {"transparent after glow, fog", 1, 0, {{128, 1, 0, 0, 0}}, {128, 0, 0, 0, 0},
       cat({normal, {Rs(PL_RS_FOGENABLE, 1)}})},
      {"glow after glow", 1, 0, {{128, 1, 0, 0, 0}}, {128, 1, 0, 0, 0}, {}},
      {"glow after transparent, no fog", 0, 0, {{128, 0, 0, 0, 0}}, {128, 1, 0, 0, 0}, glow},
      {"transparent after glow, no fog", 0, 0, {{128, 1, 0, 0, 0}}, {128, 0, 0, 0, 0}, normal},
      {"opaque glow blends", 0, 0, {}, {255, 1, 0, 0, 0},
       cat({{Rs(PL_RS_ZBIAS, 16), Rs(PL_RS_ZWRITEENABLE, 0), Rs(PL_RS_ALPHABLENDENABLE, 1)}, glow})},
      {"colour-keyed opaque", 0, 0, {}, {255, 0, 0, 1, 0},
       {Rs(PL_RS_ALPHATESTENABLE, 1), Tss(PL_TSS_ALPHAOP, PL_TOP_MODULATE), Rs(PL_RS_ALPHAREF, 191)}},
      {"colour-keyed transparent", 0, 0, {{128, 0, 0, 0, 0}}, {128, 0, 0, 1, 0},
       cat({normal,
            {Rs(PL_RS_ALPHATESTENABLE, 1), Tss(PL_TSS_ALPHAOP, PL_TOP_MODULATE), Rs(PL_RS_ALPHAREF, 0)}})},
      {"colour key again sets the reference", 0, 0, {{255, 0, 0, 1, 0}}, {255, 0, 0, 1, 0},
       {Rs(PL_RS_ALPHAREF, 191)}},
      {"colour key off", 0, 0, {{255, 0, 0, 1, 0}}, {255, 0, 0, 0, 0},
       {Rs(PL_RS_ALPHATESTENABLE, 0), Tss(PL_TSS_ALPHAOP, PL_TOP_SELECTARG2)}},
      {"two-sided", 0, 0, {}, {255, 0, 0, 0, 1}, {Rs(PL_RS_CULLMODE, PL_CULL_NONE)}},
      {"one-sided again", 0, 0, {{255, 0, 0, 0, 1}}, {255, 0, 0, 0, 0}, {Rs(PL_RS_CULLMODE, PL_CULL_CCW)}},
      {"one-sided in the mirror", 0, 1, {{255, 0, 0, 0, 1}}, {255, 0, 0, 0, 0}, {Rs(PL_RS_CULLMODE, PL_CULL_CW)}},
      {"environment map on", 0, 0, {}, {255, 2, 0, 0, 0},
       {Tss(PL_TSS_TEXCOORDINDEX, PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR),
        Tss(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_COUNT2)}},
      {"environment map off", 0, 0, {{255, 2, 0, 0, 0}}, {255, 0, 0, 0, 0},
       {Tss(PL_TSS_TEXCOORDINDEX, 0), Tss(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_DISABLE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a full set-up and a new scene, so it does not depend on the one
    // before. The scene start already sends a material with alpha 1, which is why the "opaque glow
    // blends" case expects no material call, while "first transparent" expects one with 128 / 255.
    d3d_SetDeviceStates(kOptionsPlain);
    // Has to be set before any material of the case, since it decides which winding a one-sided
    // material culls: CW in the mirror, CCW otherwise.
    d3d_MirrorCull = c.mirror;
    d3d_BeginScene(c.fog, 0xFF808080u, 1);
    for (const M& m : c.before) d3d_SetMaterialState(m.value, m.flags, m.colour, m.key, m.two_sided);
    pl_gfx8_SetTrace(1);
    d3d_SetMaterialState(c.last.value, c.last.flags, c.last.colour, c.last.key, c.last.two_sided);
    // For the colour-keyed cases the set-up's alpha function is "greater", so a reference of 191
    // passes only alphas of 192 and up. Transparent materials use 0 instead, as an alpha of 128
    // would otherwise be rejected altogether.
    EXPECT_EQ(StateCalls(), c.expect);
    pl_gfx8_SetTrace(0);
    d3d_EndScene();
    d3d_MirrorCull = 0;
  }
}

// Back at the device's initial states (here a reset; a device made without
// the full set-up, as under the 2D layer alone, starts there too) the switch
// sends what it switches once, whatever it remembered, and then skips again.
TEST_F(DeviceTest, MaterialStateIsSentAgainAfterTheDeviceForgotIt) {
  // The first call switches blending, colour key and culling away from their defaults and the
  // second switches them back, so the switch now remembers a plain opaque material.
  d3d_SetMaterialState(128, 0, 0, 1, 1);
  d3d_SetMaterialState(255, 0, 0, 0, 0);
  // Resources in the default pool must be gone before a device can be reset, and can be made again
  // only after it; hence this order.
  dd_ReleaseResources();
  ASSERT_TRUE(dd_ResetDevice());
  dd_RestoreResources();
  // Shows that the reset really undid the SELECTARG2 which the switch had sent. Without this the
  // checks below could pass on a state left over from before.
  ASSERT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_ALPHAOP), static_cast<uint32_t>(PL_TOP_SELECTARG1));
  // The same material as the last one before the reset. A switch that trusted its memory would
  // skip it and leave the alpha operation at SELECTARG1.
  d3d_SetMaterialState(255, 0, 0, 0, 0);
  EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_ALPHAOP), PL_TOP_SELECTARG2);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ALPHATESTENABLE), 0u);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_CULLMODE), PL_CULL_CCW);
  pl_gfx8_SetTrace(1);
  d3d_SetMaterialState(255, 0, 0, 0, 0);
  EXPECT_EQ(StateCalls(), std::vector<Call>{});
  pl_gfx8_SetTrace(0);
}

TEST_F(DeviceTest, SceneBeginAndEnd) {
  struct Case {
    const char* name;
    // Leaves a transparent material as the last one before the traced scene start, to show that
    // the scene takes over the blending state instead of assuming opaque.
    bool blending_before;
    int fog, depth, wbuffer;
    std::vector<Call> expect;
  } cases[] = {
      {"fog and depth", false, 1, 1, 0,
       {Mat(1.0f), Rs(PL_RS_FOGENABLE, 1), Rs(PL_RS_FOGCOLOR, 0xFF112233u), Rs(PL_RS_ZENABLE, PL_ZB_TRUE),
        Rs(PL_RS_ZWRITEENABLE, 1), Rs(PL_RS_ZBIAS, 0)}},
      {"no depth", false, 0, 0, 0, {Mat(1.0f), Rs(PL_RS_FOGENABLE, 0), Rs(PL_RS_ZENABLE, PL_ZB_FALSE)}},
      {"W-buffer, still blending", true, 0, 1, 1,
       {Mat(1.0f), Rs(PL_RS_FOGENABLE, 0), Rs(PL_RS_ZENABLE, PL_ZB_USEW), Rs(PL_RS_ZWRITEENABLE, 0),
        Rs(PL_RS_ZBIAS, 16)}},
  };
  // The expected lists show how the scene start depends on what came before: with depth on, an
  // opaque state gives depth writes and bias 0, a transparent one gives no writes and bias 16.
  // With depth off neither is sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d_SetDeviceStates(kOptionsPlain);
    if (c.blending_before) {
      d3d_BeginScene(0, 0, 0);
      // Any value below 255 would do; ending the scene does not switch blending back.
      d3d_SetMaterialState(100, 0, 0, 0, 0);
      d3d_EndScene();
    }
    // Set only after the preparing scene, so that the W-buffer is first used by the traced scene
    // start.
    d3d_WBuffer = c.wbuffer;
    pl_gfx8_SetTrace(1);
    d3d_BeginScene(c.fog, 0xFF112233u, c.depth);
    EXPECT_EQ(StateCalls(), c.expect);
    pl_gfx8_SetTrace(0);
    d3d_EndScene();
    d3d_WBuffer = 0;
  }
  // The end turns fog off and unbinds texture, indices and stream.
  d3d_BeginScene(1, 0, 1);
  pl_gfx8_SetTrace(1);
  d3d_EndScene();
  const pl_gfx8_trace* t = nullptr;
  size_t n = pl_gfx8_GetTrace(&t);
  // The whole trace is read here, not just the state calls, because unbinding texture, indices and
  // stream is not a state call. The order is checked along with the count.
  ASSERT_EQ(n, 4u);
  EXPECT_EQ((Call{t[0].call, t[0].a, t[0].b}), Rs(PL_RS_FOGENABLE, 0));
  EXPECT_EQ((Call{t[1].call, t[1].a, t[1].b}), (Call{PL_TRACE_TEXTURE, 0, 0}));
  EXPECT_EQ(t[2].call, PL_TRACE_INDICES);
  EXPECT_EQ(t[3].call, PL_TRACE_STREAM);
  // The scene is closed: a new one begins.
  EXPECT_EQ(pl_gfx8_BeginScene(), PL_GFX8_OK);
  pl_gfx8_EndScene();
}

TEST_F(DeviceTest, ViewportAndProjectionAreSentOnChange) {
  const float fov = 1.0f, aspect = 1.25f;
  pl_gfx8_SetTrace(1);
  d3d_SetViewportProjection(fov, aspect, 10, 20, 300, 200, 4.0f, 12000.0f);
  // The first call differs from what was last sent in both parts, so it sends one viewport and one
  // projection.
  EXPECT_EQ(TraceSize(), 2u);
  pl_gfx8_viewport vp{};
  pl_gfx8_GetViewport(&vp);
  EXPECT_EQ(vp.x, 10u);
  EXPECT_EQ(vp.y, 20u);
  EXPECT_EQ(vp.w, 300u);
  EXPECT_EQ(vp.h, 200u);
  EXPECT_EQ(vp.minz, 0.0f);
  EXPECT_EQ(vp.maxz, 1.0f);
  pl_Matrix got, want;
  ASSERT_EQ(pl_gfx8_GetTransform(PL_TS_PROJECTION, got.m), PL_GFX8_OK);
  pl_MatrixPerspectiveFovLH(&want, fov, aspect, 4.0f, 12000.0f);
  // The tolerance grows with the size of the element; the small constant serves the elements that
  // are zero, for which the relative part vanishes.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-4f * std::fabs(want.m[i]) + 1e-6f) << i;

  // The rows build on each other: each one starts from the values the row before has sent and
  // changes at most one of them. That is why the far plane row keeps the field of view at 1.2, and
  // why reordering the rows would change the expected calls.
  struct Case {
    const char* name;
    float fov, x, w, far_plane;
    std::vector<uint32_t> calls;
  } cases[] = {
      {"unchanged", fov, 10, 300, 12000.0f, {}},
      {"field of view", 1.2f, 10, 300, 12000.0f, {PL_TRACE_TRANSFORM}},
      {"far plane", 1.2f, 10, 300, 9000.0f, {PL_TRACE_TRANSFORM}},
      {"viewport x", 1.2f, 11, 300, 9000.0f, {PL_TRACE_VIEWPORT}},
      {"viewport width", 1.2f, 11, 310.5f, 9000.0f, {PL_TRACE_VIEWPORT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pl_gfx8_SetTrace(1);
    d3d_SetViewportProjection(c.fov, aspect, c.x, 20, c.w, 200, 4.0f, c.far_plane);
    const pl_gfx8_trace* t = nullptr;
    size_t n = pl_gfx8_GetTrace(&t);
    std::vector<uint32_t> calls;
    for (size_t i = 0; i < n; ++i) calls.push_back(t[i].call);
    EXPECT_EQ(calls, c.calls);
  }
  pl_gfx8_GetViewport(&vp);
  // The width of 310.5 from the last row is cut to 310, not rounded up.
  EXPECT_EQ(vp.w, 310u);  // whole pixels

  // Without a device nothing is sent.
  dd_DeviceOpen = 0;
  pl_gfx8_SetTrace(1);
  // Every argument but the minimum needed would differ from the last sent values, so with the
  // device flag set this call would send both viewport and projection.
  d3d_SetViewportProjection(0.5f, 2.0f, 0, 0, 100, 100, 1.0f, 10.0f);
  EXPECT_EQ(TraceSize(), 0u);
  dd_DeviceOpen = 1;
}

TEST_F(DeviceTest, WBufferOnlyWithSupport) {
  // The rows run in order and share the W-buffer flag: "on again" expects no call only because
  // "on" came just before. A request that is refused for lack of support or device leaves the flag
  // at 0.
  struct Case {
    const char* name;
    bool caps, device;
    int on;
    int flag_after;
    std::vector<Call> expect;
  } cases[] = {
      {"no support", false, true, 1, 0, {}},
      {"no device", true, false, 1, 0, {}},
      {"on", true, true, 1, 1, {Rs(PL_RS_ZENABLE, PL_ZB_USEW)}},
      {"on again", true, true, 1, 1, {}},
      {"off", true, true, 0, 0, {Rs(PL_RS_ZENABLE, PL_ZB_TRUE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bit is forced on or off while the other raster bits are kept, so both branches are
    // tested on any adapter.
    dd_Caps.raster_caps = c.caps ? (saved_caps_.raster_caps | PL_RASTERCAPS_WBUFFER)
                                 : (saved_caps_.raster_caps & ~PL_RASTERCAPS_WBUFFER);
    dd_DeviceOpen = c.device ? 1 : 0;
    pl_gfx8_SetTrace(1);
    d3d_UseWBuffer(c.on);
    EXPECT_EQ(StateCalls(), c.expect);
    EXPECT_EQ(d3d_WBuffer, c.flag_after);
    dd_DeviceOpen = 1;
  }
}

TEST_F(DeviceTest, BlendModesOnScreen) {
  // Red with alpha 128 is drawn over blue. Opaque replaces the blue. Transparent gives red 255 *
  // 128 / 255 = 128 and blue 255 * 127 / 255 = 127. Glow adds both in full, so red and blue are
  // both 255 and the alpha has no effect.
  struct Case {
    const char* name;
    int32_t value;
    uint8_t flags;
    int r, b;
  } cases[] = {
      {"opaque", 255, 0, 255, 0},
      {"transparent", 128, 0, 128, 127},
      {"glow adds", 128, 1, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d_BeginScene(0, 0, 0);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    d3d_SetMaterialState(c.value, c.flags, 0, 0, 0);
    DrawTL(Screen(0x80FF0000));  // the vertex alpha decides: stage alpha is the diffuse alpha
    d3d_EndScene();
    EXPECT_RGB(Back()[240 * 640 + 320], c.r, 0, c.b, 9);
  }
}

TEST_F(DeviceTest, MaterialTakesUniverseAmbientAndEmissiveColour) {
  // The three channels differ, so a swap of red, green and blue would show in the result.
  d3_W.ambient[0] = 100;
  d3_W.ambient[1] = 0;
  d3_W.ambient[2] = 50;
  pl_Matrix id;
  // With world and view as identity the vertices are already in camera space, in front of the
  // viewer at z = 10 and between the planes at 1 and 100.
  pl_MatrixIdentity(&id);
  pl_gfx8_SetTransform(PL_TS_WORLD, id.m);
  pl_gfx8_SetTransform(PL_TS_VIEW, id.m);
  d3d_SetViewportProjection(1.0f, 640.0f / 480.0f, 0, 0, 640, 480, 1.0f, 100.0f);
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 1);
  // White global ambient lets the material's ambient colour through unscaled, and with all eight
  // lights off nothing else adds to it. What reaches the screen is then the material's ambient and
  // emissive parts alone.
  pl_gfx8_SetRenderState(PL_RS_AMBIENT, 0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) pl_gfx8_LightEnable(i, 0);
  // At z = 10 the view reaches only about 5.5 units up and down from the centre, so this triangle
  // of 100 units covers the sampled middle pixel with plenty to spare.
  struct V {
    float x, y, z, nx, ny, nz;
  } v[3] = {{-50, 50, 10, 0, 0, -1}, {50, 50, 10, 0, 0, -1}, {0, -50, 10, 0, 0, -1}};
  const uint32_t fvf = PL_FVF_XYZ | PL_FVF_NORMAL;
  uint32_t vb = pl_gfx8_CreateVertexBuffer(sizeof v, 0, fvf, PL_POOL_MANAGED);
  std::memcpy(pl_gfx8_Lock(vb, 0, 0, 0), v, sizeof v);
  pl_gfx8_Unlock(vb);

  d3d_BeginScene(0, 0, 0);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The colour 0x304000 splits into red 48, green 64 and blue 0. The last argument makes the
  // material two-sided, so the winding of the triangle does not matter.
  d3d_SetMaterialState(255, 0, 0x304000, 0, 1);
  pl_gfx8_SetVertexShader(fvf);
  pl_gfx8_SetStreamSource(0, vb, sizeof(V));
  EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 1), PL_GFX8_OK);
  d3d_EndScene();
  pl_gfx8_Release(vb);
  // emissive colour + universe ambient: (48 + 100, 64 + 0, 0 + 50)
  EXPECT_RGB(Back()[240 * 640 + 320], 148, 64, 50, 9);
}

// Adds a file root with one test picture and catches error reports as text, so that loading can be
// tested through the real file layer without a message box on screen.
class TextureTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_messages.clear();
    // The hook is in place before error reporting opens in message-box mode, so even an early
    // report is caught.
    pl_SetMessageBoxHook(Capture);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    root_ = fs::current_path() / "texroot";
    fs::create_directories(root_ / "tex");
    // Left half black, right half white.
    WriteBmp(root_ / "tex" / "half.bmp", 256, 256, [](int x, int) { return x < 128 ? 0x000000u : 0xFFFFFFu; });
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  }
  // Undoes the set-up in reverse: the file layer closes while errors can still be reported, and
  // the hook goes only after error reporting has closed.
  void TearDown() override {
    vfs_exit(0);
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    DeviceTest::TearDown();
  }
  fs::path root_;
};

TEST_F(TextureTest, LoadSizesByQualityAndReports) {
  // The file is always 256 x 256; w and h are the size the caller estimates for it. Each quality
  // step halves the side, 256 to 128 to 64, and an estimate of 16 x 16 must leave the slot empty
  // with one report.
  struct Case {
    const char* name;
    int quality, w, h;
    unsigned want;   // texture side, 0: none
    bool too_small;  // the estimate message
  } cases[] = {
      {"full size", 0, 256, 256, 256, false},
      {"quality 1 halves", 1, 256, 256, 128, false},
      {"quality 2 quarters", 2, 256, 256, 64, false},
      {"estimate too small", 0, 16, 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    d3d_TextureQuality = c.quality;
    // Starts at zero because the loader releases whatever the slot holds.
    uint32_t slot = 0;
    LoadTexture("tex/half.bmp", PL_FMT_DXT1, &slot, 8, c.w, c.h);
    if (c.want) {
      ASSERT_NE(slot, 0u);
      unsigned w = 0, h = 0;
      ASSERT_EQ(pl_gfx8_TextureDesc(slot, &w, &h, nullptr, nullptr), PL_GFX8_OK);
      EXPECT_EQ(w, c.want);
      EXPECT_EQ(h, c.want);
    }
    if (c.too_small) {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0], "Memory size estimate for \"tex/half.bmp\" is too small!");
    } else {
      EXPECT_TRUE(g_messages.empty());
    }
    // Loading again into the slot releases what it held.
    // Loading again into the slot releases what it held; a missing file only leaves it empty.
    uint32_t old = slot;
    size_t messages = g_messages.size();
    LoadTexture("tex/missing.bmp", PL_FMT_DXT1, &slot, 8, 256, 256);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(g_messages.size(), messages);
    if (old) {
      EXPECT_NE(pl_gfx8_TextureDesc(old, nullptr, nullptr, nullptr, nullptr), PL_GFX8_OK);
    }
  }
}

TEST_F(TextureTest, ColourKeyMakesBlackTransparent) {
  uint32_t tex = 0;
  LoadTexture("tex/half.bmp", PL_FMT_DXT1, &tex, 1, 256, 256);
  ASSERT_NE(tex, 0u);
  struct Case {
    const char* name;
    int key;
    int left_g;  // green of the left (black) half: the background shows where it is keyed out
  } cases[] = {{"colour key", 1, 255}, {"no colour key", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d_BeginScene(0, 0, 0);
    // Green appears neither in black nor alone in white, so the left half tells keyed-out texels
    // from drawn ones.
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    d3d_SetMaterialState(255, 0, 0, c.key, 0);
    pl_gfx8_SetTexture(0, tex);
    // The diffuse alpha is 255, so when the colour key multiplies it with the texture's alpha, the
    // texture alone decides what passes the alpha test.
    DrawTL(Screen(0xFFFFFFFF));
    d3d_EndScene();
    std::vector<uint32_t> px = Back();
    // Column 100 falls on texel 100 * 256 / 640 = 40, in the black half, and column 540 on texel
    // 216, in the white half. Both are well away from the edge at 128, where filtering mixes the
    // two.
    EXPECT_RGB(px[240 * 640 + 100], 0, c.left_g, 0, 9);
    EXPECT_RGB(px[240 * 640 + 540], 255, 255, 255, 9);
  }
  pl_gfx8_Release(tex);
}

TEST_F(TextureTest, CreateAndFilter) {
  // The extra levels come on top of the full-size one: 3 extra for a side of 64 gives 64, 32, 16
  // and 8, which is 4 levels.
  struct Case {
    const char* name;
    uint32_t usage;
    int extra;
    unsigned levels;
  } cases[] = {{"managed with mips", 0, 3, 4}, {"render target", PL_USAGE_RENDERTARGET, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t slot = 0;
    unsigned before = pl_gfx8_DefaultPoolCount();
    d3d_CreateTexture(64, PL_FMT_A8R8G8B8, c.usage, &slot, c.extra);
    ASSERT_NE(slot, 0u);
    unsigned w = 0, h = 0, levels = 0;
    ASSERT_EQ(pl_gfx8_TextureDesc(slot, &w, &h, &levels, nullptr), PL_GFX8_OK);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 64u);
    EXPECT_EQ(levels, c.levels);
    // Only the render target may add to the default pool, whose resources have to be released
    // before a device reset. Taking the difference keeps textures made elsewhere out of the count.
    EXPECT_EQ(pl_gfx8_DefaultPoolCount() - before, (c.usage & PL_USAGE_RENDERTARGET) ? 1u : 0u);
    d3d_FilterTexture(slot);
    // A new texture in the slot releases the old one.
    uint32_t old = slot;
    d3d_CreateTexture(32, PL_FMT_A8R8G8B8, 0, &slot, 0);
    // The new handle must differ from the old one, or the lookup below would find the new texture
    // under the old number.
    EXPECT_NE(slot, old);
    EXPECT_NE(pl_gfx8_TextureDesc(old, nullptr, nullptr, nullptr, nullptr), PL_GFX8_OK);
    pl_gfx8_Release(slot);
  }
}

// Pictures are read back and compared with the D3D8 formulas on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pl_gfx8.h"
#include "pl_gfx8_math.h"
#include "pl_window.h"


// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// The size of the window and the back buffer. Pixel positions and quads in the tests are written
// for 64 x 64.
constexpr unsigned kW = 64, kH = 64;

// Vertices already in screen coordinates. The members follow the order of the vertex format
// kTLFVF: position with rhw, both colours, one texture coordinate pair, 32 bytes together.
struct TL { float x, y, z, rhw; uint32_t diffuse, specular; float u, v; };
constexpr uint32_t kTLFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_SPECULAR | PL_FVF_TEX1;
// Matches PL_FVF_XYZ | PL_FVF_NORMAL; the order of the members must not change.
struct LitV { float x, y, z, nx, ny, nz; };
// Matches PL_FVF_XYZ | PL_FVF_DIFFUSE.
struct ColV { float x, y, z; uint32_t diffuse; };

// Gives each test a window and a device of its own, so it starts from the default states, and
// offers helpers that draw triangles and read the picture back.
class Gfx8 : public ::testing::Test {
 protected:
  // The order matters: the adapter is configured before the library starts, and the device needs
  // both the started library and the window. A failed ASSERT here makes the test framework skip
  // the test's body.
  void SetUp() override {
    ASSERT_EQ(pl_WindowCreate("gfx8", kW, kH, 0), 1);
    pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
    ASSERT_EQ(pl_gfx8_Init(), PL_GFX8_OK);
    pl_gfx8_present pp{kW, kH, PL_FMT_R5G6B5, 1, 1, 1, PL_FMT_D24X8};
    ASSERT_EQ(pl_gfx8_CreateDevice(0, pl_WindowHandle(), PL_CREATE_HARDWARE_VP, &pp), PL_GFX8_OK);
  }
  // The device goes before the window it presents to.
  void TearDown() override {
    pl_gfx8_Shutdown();
    pl_WindowDestroy();
  }
  // Reads the whole back buffer as 32-bit ARGB, top row first, so pixel x, y lies at y * kW + x.
  std::vector<uint32_t> Back() {
    std::vector<uint32_t> px(kW * kH);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  // Reads the whole picture for one pixel. Tests that look at many pixels call Back() once
  // instead.
  uint32_t At(int x, int y) { return Back()[y * kW + x]; }
  // Draws pre-transformed triangles from a fresh buffer.
  void DrawTL(const std::vector<TL>& v) {
    // The format given here, the one set as vertex shader and the stride must all describe TL. The
    // buffer is unlocked before the draw. It can be released right after it, since the next draw
    // sets a stream of its own.
    uint32_t vb = pl_gfx8_CreateVertexBuffer(v.size() * sizeof(TL), PL_USAGE_WRITEONLY, kTLFVF, PL_POOL_MANAGED);
    ASSERT_NE(vb, 0u);
    void* p = pl_gfx8_Lock(vb, 0, 0, 0);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, v.data(), v.size() * sizeof(TL));
    pl_gfx8_Unlock(vb);
    pl_gfx8_SetVertexShader(kTLFVF);
    pl_gfx8_SetStreamSource(0, vb, sizeof(TL));
    // Three vertices make a triangle; left-over ones are not drawn.
    EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, static_cast<unsigned>(v.size() / 3)), PL_GFX8_OK);
    pl_gfx8_Release(vb);
  }
  // The texture coordinates run from 0 to 1 over the rectangle. The default specular colour is
  // black with full alpha, which as a fog factor means no fog.
  static std::vector<TL> Quad(float x0, float y0, float x1, float y1, float z, uint32_t c, uint32_t spec = 0xFF000000) {
    TL a{x0, y0, z, 1, c, spec, 0, 0}, b{x1, y0, z, 1, c, spec, 1, 0}, d{x0, y1, z, 1, c, spec, 0, 1},
        e{x1, y1, z, 1, c, spec, 1, 1};
    return {a, b, d, d, b, e};  // clockwise on the screen
  }
  // Draws untransformed triangles of a vertex type V through the current matrices. The fvf must
  // describe V exactly, because the stride is sizeof(V) and nothing here compares the two.
  template <class V>
  void Draw3D(const std::vector<V>& v, uint32_t fvf) {
    uint32_t vb = pl_gfx8_CreateVertexBuffer(v.size() * sizeof(V), 0, fvf, PL_POOL_MANAGED);
    std::memcpy(pl_gfx8_Lock(vb, 0, 0, 0), v.data(), v.size() * sizeof(V));
    pl_gfx8_Unlock(vb);
    pl_gfx8_SetVertexShader(fvf);
    pl_gfx8_SetStreamSource(0, vb, sizeof(V));
    EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, static_cast<unsigned>(v.size() / 3)), PL_GFX8_OK);
    pl_gfx8_Release(vb);
  }
  // A right angle of view with aspect 1 shows x and y from -z to z at depth z. A quad of ±1 at
  // depth 10 thus covers 3.2 pixels on each side of the centre, enough for the pixel at 32, 32.
  // World and view matrices are left alone.
  void Perspective() {
    pl_Matrix p;
    pl_MatrixPerspectiveFovLH(&p, 3.14159265f / 2, 1, 1, 100);
    pl_gfx8_SetTransform(PL_TS_PROJECTION, p.m);
  }
};

int Ch(uint32_t c, int shift) { return (c >> shift) & 255; }
// The loop form makes the macro a single statement. Its first argument is evaluated three times,
// so EXPECT_RGB(At(...), ...) reads the picture three times.
#define EXPECT_RGB(c, r, g, b, tol)          \
  do {                                       \
    EXPECT_NEAR(Ch(c, 16), (r), (tol)) << "r"; \
    EXPECT_NEAR(Ch(c, 8), (g), (tol)) << "g";  \
    EXPECT_NEAR(Ch(c, 0), (b), (tol)) << "b";  \
  } while (0)

TEST_F(Gfx8, AdapterModesAndCaps) {
  EXPECT_EQ(pl_gfx8_AdapterCount(), 1u);
  pl_gfx8_adapter_id a1, a2;
  ASSERT_EQ(pl_gfx8_AdapterIdentifier(0, &a1), PL_GFX8_OK);
  ASSERT_EQ(pl_gfx8_AdapterIdentifier(0, &a2), PL_GFX8_OK);
  // Asked twice, the adapter must name the same identifier.
  EXPECT_EQ(std::memcmp(a1.guid, a2.guid, 16), 0);
  EXPECT_EQ(pl_gfx8_AdapterIdentifier(1, &a1), PL_GFX8_FAIL);
  bool has800x16 = false;
  for (unsigned i = 0; i < pl_gfx8_ModeCount(0); ++i) {
    pl_gfx8_mode m;
    ASSERT_EQ(pl_gfx8_EnumMode(0, i, &m), PL_GFX8_OK);
    // Collects over the whole list, so the mode may stand anywhere in it.
    has800x16 |= m.w == 800 && m.h == 600 && m.format == PL_FMT_R5G6B5;
  }
  EXPECT_TRUE(has800x16);
  EXPECT_EQ(pl_gfx8_CheckDeviceType(0, PL_FMT_R5G6B5, PL_FMT_R5G6B5, 1), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_CheckDeviceType(0, PL_FMT_X8R8G8B8, PL_FMT_X8R8G8B8, 1), PL_GFX8_FAIL);  // not the desktop
  EXPECT_EQ(pl_gfx8_CheckFormat(0, PL_FMT_R5G6B5, PL_USAGE_DEPTHSTENCIL, 0, PL_FMT_D32), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_CheckFormat(0, PL_FMT_R5G6B5, PL_USAGE_DEPTHSTENCIL, 0, PL_FMT_D24X8), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_CheckFormat(0, PL_FMT_R5G6B5, PL_USAGE_RENDERTARGET, 1, PL_FMT_A8), PL_GFX8_OK);
  pl_gfx8_caps c;
  ASSERT_EQ(pl_gfx8_GetCaps(&c), PL_GFX8_OK);
  EXPECT_GE(c.max_lights, 8u);
  EXPECT_EQ(c.raster_caps & PL_RASTERCAPS_WBUFFER, 0u);
  // 12 bytes of position, 12 of normal and 8 of texture coordinates. The next lines add up
  // likewise: 16 + 4 + 4 + 8 = 32 and 16 + 4 = 20.
  EXPECT_EQ(pl_gfx8_FVFSize(PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1), 32u);
  EXPECT_EQ(pl_gfx8_FVFSize(kTLFVF), 32u);
  EXPECT_EQ(pl_gfx8_FVFSize(PL_FVF_XYZRHW | PL_FVF_DIFFUSE), 20u);
}

TEST_F(Gfx8, ClearViewportAndGamma) {
  ASSERT_EQ(pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF204080, 1.0f, 0), PL_GFX8_OK);
  // Left, top, right, bottom. The pixel at 15, 25 lies inside; the one at 30, 20 lies just past
  // the right edge.
  pl_gfx8_rect r{10, 20, 30, 40};
  pl_gfx8_Clear(1, &r, PL_CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  auto px = Back();
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x204080u);
  EXPECT_EQ(px[25 * kW + 15] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[20 * kW + 30] & 0xFFFFFF, 0x204080u);  // right and bottom edges are exclusive
  // One pixel wider than the target, which must be refused.
  pl_gfx8_viewport big{0, 0, kW + 1, kH, 0, 1};
  EXPECT_EQ(pl_gfx8_SetViewport(&big), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_Present(), PL_GFX8_OK);
  uint16_t ramp[3][256], back[3][256];
  // A reversed ramp: 65535 at entry 0 down to 0 at entry 255, since 255 * 257 = 65535. It differs
  // from the identity, so reading it back shows that it was stored.
  for (int i = 0; i < 256; ++i) ramp[0][i] = ramp[1][i] = ramp[2][i] = static_cast<uint16_t>(65535 - i * 257);
  pl_gfx8_GetGammaRamp(back[0], back[1], back[2]);
  EXPECT_EQ(back[0][255], 65535);  // identity by default
  pl_gfx8_SetGammaRamp(ramp[0], ramp[1], ramp[2]);
  pl_gfx8_GetGammaRamp(back[0], back[1], back[2]);
  EXPECT_EQ(std::memcmp(ramp, back, sizeof ramp), 0);
}

// Point light with attenuation and range, everything at the quad's corners
// equidistant from the light, so the quad is flat-coloured.
TEST_F(Gfx8, PointLightAttenuationAndRange) {
  Perspective();
  pl_gfx8_material m{};
  const float md[4] = {0.8f, 0.6f, 0.4f, 1}, ma[4] = {0.2f, 0.1f, 0.0f, 1}, me[4] = {0.05f, 0, 0.1f, 0};
  std::memcpy(m.diffuse, md, 16);
  std::memcpy(m.ambient, ma, 16);
  std::memcpy(m.emissive, me, 16);
  pl_gfx8_SetMaterial(&m);
  pl_gfx8_SetRenderState(PL_RS_AMBIENT, 0xFF808080);
  // The vertices carry no colours; the material's colours are to be used.
  pl_gfx8_SetRenderState(PL_RS_COLORVERTEX, 0);
  pl_gfx8_SetRenderState(PL_RS_CULLMODE, PL_CULL_NONE);
  pl_gfx8_light l{};
  l.type = PL_LIGHT_POINT;
  l.diffuse[0] = 1.0f; l.diffuse[1] = 0.9f; l.diffuse[2] = 0.8f;
  l.ambient[0] = 0.5f; l.ambient[1] = 0.5f; l.ambient[2] = 0.5f;
  l.pos[2] = 6;
  l.att0 = 0.1f; l.att1 = 0.05f; l.att2 = 0.01f;
  // Seen from the light at 0, 0, 6, every corner is 1, 1 and 4 away along the axes, a distance of
  // sqrt(18), about 4.24.
  std::vector<LitV> q = {{-1, 1, 10, 0, 0, -1}, {1, 1, 10, 0, 0, -1}, {-1, -1, 10, 0, 0, -1},
                         {-1, -1, 10, 0, 0, -1}, {1, 1, 10, 0, 0, -1}, {1, -1, 10, 0, 0, -1}};
  // The normal faces the light along z, so the cosine is 4 / 4.24, about 0.94. The attenuation
  // comes to 1 / (0.1 + 0.212 + 0.18), about 2.03: it may exceed 1, and only the final colour is
  // clamped.
  const float d = std::sqrt(18.0f), ndl = 4.0f / d, att = 1.0f / (l.att0 + l.att1 * d + l.att2 * d * d);
  const float amb = 128.0f / 255.0f;
  // A range of 100 reaches the corners; a range of 4 ends just short of 4.24, so the light drops
  // out whole, its ambient part included.
  for (float range : {100.0f, 4.0f}) {
    l.range = range;
    ASSERT_EQ(pl_gfx8_SetLight(0, &l), PL_GFX8_OK);
    pl_gfx8_LightEnable(0, 1);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0, 1.0f, 0);
    Draw3D(q, PL_FVF_XYZ | PL_FVF_NORMAL);
    float rgb[3];
    // Emission and global ambient do not depend on the light. For red with the short range that
    // leaves 0.05 + 0.2 * 128 / 255, about 0.15 or 38 of 255; with the long range the sum passes 1
    // and is clamped to 255.
    for (int k = 0; k < 3; ++k) {
      float c = me[k] + ma[k] * amb;
      if (d <= range) c += att * (l.ambient[k] * ma[k] + ndl * l.diffuse[k] * md[k]);
      rgb[k] = std::min(1.0f, c) * 255;
    }
    uint32_t px = At(32, 32);
    EXPECT_RGB(px, rgb[0], rgb[1], rgb[2], 2);
  }
}

TEST_F(Gfx8, LinearFogRangeAndPlane) {
  Perspective();
  // Without lighting the vertex colour is used as it stands, so the vertices need no normals.
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 0);
  pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_FOGCOLOR, 0xFF0000FF);
  pl_gfx8_SetRenderState(PL_RS_FOGVERTEXMODE, PL_FOG_LINEAR);
  // Render states are 32-bit words; F2DW passes the bits of a float through them.
  pl_gfx8_SetRenderState(PL_RS_FOGSTART, pl_gfx8_F2DW(0));
  pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(20));
  std::vector<ColV> q = {{-1, 1, 10, 0xFFFF0000}, {1, 1, 10, 0xFFFF0000}, {-1, -1, 10, 0xFFFF0000},
                         {-1, -1, 10, 0xFFFF0000}, {1, 1, 10, 0xFFFF0000}, {1, -1, 10, 0xFFFF0000}};
  for (int range : {0, 1}) {
    pl_gfx8_SetRenderState(PL_RS_RANGEFOGENABLE, range);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0, 1.0f, 0);
    Draw3D(q, PL_FVF_XYZ | PL_FVF_DIFFUSE);
    // Plain fog uses the depth 10 and gives (20 - 10) / 20 = 0.5. Range fog uses the distance from
    // the eye to a corner, sqrt(1 + 1 + 100), about 10.1, which gives about 0.495. All four
    // corners agree, so the quad has one colour.
    float dist = range ? std::sqrt(102.0f) : 10.0f, f = (20 - dist) / 20;
    uint32_t px = At(32, 32);
    EXPECT_RGB(px, 255 * f, 0, 255 * (1 - f), 2);
  }
}

TEST_F(Gfx8, FogFromSpecularAlphaOfTransformedVertices) {
  pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_FOGCOLOR, 0xFF0000FF);
  // No depth test, so clearing the colour alone is enough.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0, 1.0f, 0);
  DrawTL(Quad(0, 0, 32, 64, 0.5f, 0xFFFF0000, 0x40000000));  // fog factor 64/255
  DrawTL(Quad(32, 0, 64, 64, 0.5f, 0xFFFF0000, 0xFF000000));
  // The vertex keeps 64/255 of its red and takes the rest from the blue fog, about 64 and 191. The
  // right half has factor 1 and stays pure red.
  float f = 64.0f / 255;
  EXPECT_RGB(At(10, 10), 255 * f, 0, 255 * (1 - f), 2);
  EXPECT_RGB(At(50, 10), 255, 0, 0, 1);
  // Without a specular colour a pre-transformed vertex stays unfogged.
  struct V { float x, y, z, w; uint32_t c; } v[3] = {{0, 0, 0.5f, 1, 0xFF00FF00}, {64, 0, 0.5f, 1, 0xFF00FF00},
                                                    {0, 64, 0.5f, 1, 0xFF00FF00}};
  // DrawTL always sends a specular colour, so this vertex format needs a buffer of its own. Fog is
  // still switched on from above.
  uint32_t vb = pl_gfx8_CreateVertexBuffer(sizeof v, 0, PL_FVF_XYZRHW | PL_FVF_DIFFUSE, PL_POOL_MANAGED);
  std::memcpy(pl_gfx8_Lock(vb, 0, 0, 0), v, sizeof v);
  pl_gfx8_Unlock(vb);
  pl_gfx8_SetVertexShader(PL_FVF_XYZRHW | PL_FVF_DIFFUSE);
  pl_gfx8_SetStreamSource(0, vb, sizeof(V));
  pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 1);
  EXPECT_RGB(At(5, 5), 0, 255, 0, 1);
  pl_gfx8_Release(vb);
}

TEST_F(Gfx8, AlphaTestAndBlendModes) {
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_SetRenderState(PL_RS_ALPHATESTENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_ALPHAFUNC, PL_CMP_GREATER);
  // Passes the vertex alpha on unchanged, so the value in the table is the one that is tested.
  pl_gfx8_SetTextureStageState(0, PL_TSS_ALPHAOP, PL_TOP_SELECTARG2);
  pl_gfx8_SetTextureStageState(0, PL_TSS_ALPHAARG2, PL_TA_DIFFUSE);
  // The comparison is strict: alpha 0xC0 is 192 and passes against 191, while 0xBF is 191 and does
  // not. Against 0 even alpha 1 passes.
  struct Case { uint32_t ref, alpha; bool drawn; } cases[] = {{191, 0xC0, true}, {191, 0xBF, false}, {0, 0x01, true},
                                                              {0, 0x00, false}};
  for (const Case& c : cases) {
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
    pl_gfx8_SetRenderState(PL_RS_ALPHAREF, c.ref);
    DrawTL(Quad(0, 0, 64, 64, 0.5f, (c.alpha << 24) | 0xFFFFFF));
    EXPECT_EQ((At(32, 32) & 0xFFFFFF) != 0, c.drawn) << "ref " << c.ref << " alpha " << c.alpha;
  }
  pl_gfx8_SetRenderState(PL_RS_ALPHATESTENABLE, 0);
  pl_gfx8_SetRenderState(PL_RS_ALPHABLENDENABLE, 1);
  // Red with alpha 128 is drawn over blue. By alpha, 128 of red join 127 of blue; one plus one
  // keeps both at 255; with zero and the inverse source colour the source adds nothing, and blue
  // stays because the source has no blue.
  struct Blend { uint32_t src, dst; int r, b; } blends[] = {{PL_BLEND_SRCALPHA, PL_BLEND_INVSRCALPHA, 128, 127},
                                                          {PL_BLEND_ONE, PL_BLEND_ONE, 255, 255},
                                                          {PL_BLEND_ZERO, PL_BLEND_INVSRCCOLOR, 0, 255}};
  for (const Blend& b : blends) {
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    pl_gfx8_SetRenderState(PL_RS_SRCBLEND, b.src);
    pl_gfx8_SetRenderState(PL_RS_DESTBLEND, b.dst);
    DrawTL(Quad(0, 0, 64, 64, 0.5f, 0x80FF0000));
    EXPECT_RGB(At(32, 32), b.r, 0, b.b, 1);
  }
}

// D3D culls by the winding on the screen (y down); the default CCW keeps clockwise triangles.
TEST_F(Gfx8, CullingWinding) {
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  // Each cull mode meets both windings, and the table says which of the two must appear.
  struct Case { uint32_t cull; bool cw_drawn, ccw_drawn; } cases[] = {
      {PL_CULL_CCW, true, false}, {PL_CULL_CW, false, true}, {PL_CULL_NONE, true, true}};
  for (const Case& c : cases) {
    pl_gfx8_SetRenderState(PL_RS_CULLMODE, c.cull);
    for (int cw = 0; cw < 2; ++cw) {
      pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
      TL a{0, 0, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 0}, b{64, 0, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 0},
          d{0, 64, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 0};
      // a is the top left corner, b the top right and d the bottom left. With y running down,
      // a-b-d goes clockwise on the screen and a-d-b the other way. The pixel at 10, 10 lies
      // inside either one.
      DrawTL(cw ? std::vector<TL>{a, b, d} : std::vector<TL>{a, d, b});
      EXPECT_EQ((At(10, 10) & 0xFFFFFF) != 0, cw ? c.cw_drawn : c.ccw_drawn) << "cull " << c.cull << " cw " << cw;
    }
  }
  // The same rule for transformed geometry: a clockwise quad in camera space is kept.
  Perspective();
  pl_gfx8_SetRenderState(PL_RS_CULLMODE, PL_CULL_CCW);
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 0);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Clockwise as the camera sees it, with y up. The projection must not turn that winding round.
  std::vector<ColV> q = {{-1, 1, 10, 0xFFFFFFFF}, {1, 1, 10, 0xFFFFFFFF}, {-1, -1, 10, 0xFFFFFFFF}};
  Draw3D(q, PL_FVF_XYZ | PL_FVF_DIFFUSE);
  // The slanted edge runs along x + y = 64 on the screen. The centre of this pixel adds up to 63
  // and is covered; that of 32, 32 would add up to 65 and miss.
  EXPECT_NE(At(31, 31) & 0xFFFFFF, 0u);
}

TEST_F(Gfx8, DepthBiasOrdersCoplanarLayers) {
  for (uint32_t bias : {0u, 16u}) {
    // The red layer is drawn without bias in both rounds; only the green one gets it.
    pl_gfx8_SetRenderState(PL_RS_ZBIAS, 0);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DrawTL(Quad(0, 0, 64, 64, 0.5f, 0xFFFF0000));
    pl_gfx8_SetRenderState(PL_RS_ZBIAS, bias);
    DrawTL(Quad(0, 0, 64, 64, 0.5f + 1e-6f, 0xFF00FF00));  // a hair behind
    // The gap of 1e-6 is about 17 steps of a 24-bit depth buffer. Unbiased green therefore loses
    // to red, and the bias of 16 has to bring it in front.
    EXPECT_EQ(At(32, 32) & 0xFFFFFF, bias ? 0x00FF00u : 0xFF0000u) << "bias " << bias;
  }
}

// Builds an uncompressed 24-bit bitmap file in memory: 54 bytes of headers, then the pixel rows.
std::vector<uint8_t> Bmp24(int w, int h, const std::vector<uint32_t>& rgb_top_first) {
  // Rows are padded to a multiple of four bytes: two pixels take 6 bytes and are stored in 8.
  size_t row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> f(54 + row * h, 0);
  // Writes the n low bytes of v, lowest first. A colour 0xRRGGBB thus comes out as blue, green,
  // red, the order the format wants.
  auto wr = [&](size_t o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[o + i] = (v >> (8 * i)) & 255;
  };
  f[0] = 'B'; f[1] = 'M';
  // File size, start of the pixels, size of the info header, width, height, planes and bits per
  // pixel, each at its fixed offset.
  wr(2, f.size(), 4); wr(10, 54, 4); wr(14, 40, 4); wr(18, w, 4); wr(22, h, 4); wr(26, 1, 2); wr(28, 24, 2);
  // The file stores the bottom row first, so row y of the input goes to place h - 1 - y.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wr(54 + (h - 1 - y) * row + x * 3, rgb_top_first[y * w + x], 3);
  return f;
}

TEST_F(Gfx8, TexturedQuadWithColourKey) {
  auto bmp = Bmp24(2, 2, {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00});
  // The last argument is the colour key: opaque black texels become transparent.
  uint32_t t = pl_gfx8_CreateTextureFromFileInMemory(bmp.data(), bmp.size(), PL_DEFAULT_SIZE, PL_DEFAULT_SIZE, 1, 0,
                                                     PL_FMT_A8R8G8B8, PL_POOL_MANAGED, PL_FILTER_DEFAULT,
                                                     PL_FILTER_DEFAULT, 0xFF000000);
  ASSERT_NE(t, 0u);
  pl_gfx8_SetTexture(0, t);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, PL_TOP_MODULATE);
  // Texture alpha times the quad's full alpha leaves the texture's own alpha for the test against
  // 191, so keyed texels fail it and the blue background shows.
  pl_gfx8_SetTextureStageState(0, PL_TSS_ALPHAOP, PL_TOP_MODULATE);
  pl_gfx8_SetRenderState(PL_RS_ALPHATESTENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_ALPHAFUNC, PL_CMP_GREATER);
  pl_gfx8_SetRenderState(PL_RS_ALPHAREF, 191);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  DrawTL(Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFF));
  EXPECT_EQ(At(10, 10) & 0xFFFFFF, 0x0000FFu);  // keyed black is cut away
  EXPECT_EQ(At(50, 10) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(At(10, 50) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(50, 50) & 0xFFFFFF, 0x00FF00u);
  // Damaged files are refused.
  std::vector<uint8_t> bad(bmp.begin(), bmp.begin() + 60);
  // The 60 bytes hold the headers and 6 bytes of pixels, but the two rows need 16.
  EXPECT_EQ(pl_gfx8_CreateTextureFromFileInMemory(bad.data(), bad.size(), 0, 0, 1, 0, 0, PL_POOL_MANAGED, 0, 0, 0), 0u);
  bad = bmp;
  // The height is stored low byte first from offset 22. The file still holds only two rows.
  bad[22] = 0xFF; bad[23] = 0xFF; bad[24] = 0; bad[25] = 0;  // height 65535
  EXPECT_EQ(pl_gfx8_CreateTextureFromFileInMemory(bad.data(), bad.size(), 0, 0, 1, 0, 0, PL_POOL_MANAGED, 0, 0, 0), 0u);
  pl_gfx8_Release(t);
}

// A 4 x 2 run-length 8-bit picture of the given pixel data, palette black,
// red, green.
std::vector<uint8_t> Rle8Bmp(std::vector<uint8_t> data) {
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00};
  // Headers and three palette entries of four bytes make 66 bytes, so the pixel data starts at
  // offset 66.
  std::vector<uint8_t> f(54 + 4 * pal.size(), 0);
  auto wr = [&](size_t o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[o + i] = (v >> (8 * i)) & 255;
  };
  f[0] = 'B'; f[1] = 'M';
  // The size of f is used here as the start of the pixels, so this must run before the data is
  // appended.
  wr(10, static_cast<uint32_t>(f.size()), 4); wr(14, 40, 4); wr(18, 4, 4); wr(22, 2, 4); wr(26, 1, 2); wr(28, 8, 2);
  // Compression type 1 marks 8-bit run lengths; the field at 46 is the number of palette colours.
  wr(30, 1, 4); wr(46, static_cast<uint32_t>(pal.size()), 4);
  for (size_t i = 0; i < pal.size(); ++i) wr(54 + 4 * i, pal[i], 4);
  f.insert(f.end(), data.begin(), data.end());
  // The file size is known only now, with the data appended.
  wr(2, static_cast<uint32_t>(f.size()), 4);
  return f;
}

TEST_F(Gfx8, RunLengthBitmapsAreDecoded) {
  // Bottom row: one red, then red, green, black as literals (padded); top row four green.
  const std::vector<uint8_t> good = {1, 1, 0, 3, 1, 2, 0, 0, 0, 0, 4, 2, 0, 1};
  // The bytes read as pairs: 1, 1 is a run of one red; 0, 3 announces three literals, padded to an
  // even length; 0, 0 ends the row; 4, 2 is four green; 0, 1 ends the picture.
  auto bmp = Rle8Bmp(good);
  // Point filtering keeps texel edges sharp. Each of the 4 x 2 texels covers 16 x 32 pixels, and
  // the pixels checked below lie at the centres of theirs.
  uint32_t t = pl_gfx8_CreateTextureFromFileInMemory(bmp.data(), bmp.size(), PL_DEFAULT_SIZE, PL_DEFAULT_SIZE, 1, 0,
                                                     PL_FMT_A8R8G8B8, PL_POOL_MANAGED, PL_FILTER_POINT,
                                                     PL_FILTER_POINT, 0);
  ASSERT_NE(t, 0u);
  pl_gfx8_SetTexture(0, t);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, PL_TOP_MODULATE);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  DrawTL(Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFF));
  EXPECT_EQ(At(8, 16) & 0xFFFFFF, 0x00FF00u);  // top row
  EXPECT_EQ(At(56, 16) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(8, 48) & 0xFFFFFF, 0xFF0000u);  // the run
  EXPECT_EQ(At(24, 48) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(40, 48) & 0xFFFFFF, 0x00FF00u);  // the literals
  EXPECT_EQ(At(56, 48) & 0xFFFFFF, 0x000000u);
  pl_gfx8_Release(t);
  // The header still says 4 x 2 in each case. A run of 5 or a literal of 6 cannot fit in a row of
  // 4, and the move goes 9 columns to the right.
  const std::vector<std::vector<uint8_t>> bad = {
      {5, 1, 0, 1},                    // a run past the row
      {0, 6, 1, 2, 0, 0, 0, 0, 0, 1},  // a literal past the row
      {1, 1, 0, 3, 1, 2},              // a literal cut short
      {0, 2, 9, 0, 0, 1},              // a move past the picture
      {2, 1, 0, 0, 4, 2},              // no end marker
  };
  // The decoder must give no texture at all, not one that is partly filled.
  for (const auto& b : bad) {
    auto f = Rle8Bmp(b);
    EXPECT_EQ(pl_gfx8_CreateTextureFromFileInMemory(f.data(), f.size(), 0, 0, 1, 0, 0, PL_POOL_MANAGED, 0, 0, 0), 0u)
        << b.size();
  }
}

TEST_F(Gfx8, RenderToSurfaceReadBack) {
  // Render targets live in the default pool.
  uint32_t tex = pl_gfx8_CreateTexture(32, 32, 1, PL_USAGE_RENDERTARGET, PL_FMT_A8R8G8B8, PL_POOL_DEFAULT);
  ASSERT_NE(tex, 0u);
  // The surface has a handle of its own, which is released apart from the texture below.
  uint32_t surf = pl_gfx8_GetSurfaceLevel(tex, 0);
  uint32_t rts = pl_gfx8_CreateRenderToSurface(32, 32, PL_FMT_A8R8G8B8);
  int pitch = 0;
  EXPECT_EQ(pl_gfx8_LockRect(surf, &pitch, 0), nullptr);  // render targets are not lockable
  // Gives the back buffer a colour that appears nowhere else in the test, so the check at the end
  // shows that drawing into the texture left it alone.
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF123456, 1.0f, 0);
  ASSERT_EQ(pl_gfx8_RTSBegin(rts, surf, nullptr), PL_GFX8_OK);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  // Alpha is 0 here, so the readback also shows that the target keeps its alpha channel.
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0x000000FF, 1.0f, 0);
  // Covers the right half of the 32-pixel target: x = 5 keeps the clear colour and x = 20 is
  // drawn.
  DrawTL(Quad(16, 0, 32, 32, 0.5f, 0xFF00FF00));
  ASSERT_EQ(pl_gfx8_RTSEnd(rts), PL_GFX8_OK);
  std::vector<uint32_t> px(32 * 32);
  ASSERT_EQ(pl_gfx8_ReadSurface(surf, px.data(), px.size()), PL_GFX8_OK);
  EXPECT_EQ(px[5 * 32 + 5], 0x000000FFu);
  EXPECT_EQ(px[5 * 32 + 20], 0xFF00FF00u);
  pl_gfx8_viewport vp;
  pl_gfx8_GetViewport(&vp);
  EXPECT_EQ(vp.w, kW);  // target and viewport restored
  EXPECT_EQ(At(1, 1) & 0xFFFFFF, 0x123456u);
  pl_gfx8_Release(surf);
  pl_gfx8_Release(rts);
  pl_gfx8_Release(tex);
}

TEST_F(Gfx8, SixteenBitFormatsRoundTripAndLocks) {
  // Red, green, blue and a mid grey when read as 5-6-5. The other formats get the same bits,
  // whatever colours they mean there.
  const uint16_t src[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
  for (uint32_t fmt : {PL_FMT_R5G6B5, PL_FMT_X1R5G5B5, PL_FMT_A1R5G5B5, PL_FMT_A4R4G4B4}) {
    uint32_t s = pl_gfx8_CreateImageSurface(4, 1, fmt);
    int pitch = 0;
    auto* p = static_cast<uint16_t*>(pl_gfx8_LockRect(s, &pitch, 0));
    ASSERT_NE(p, nullptr);
    // Four pixels of two bytes, without padding.
    EXPECT_EQ(pitch, 8);
    EXPECT_EQ(pl_gfx8_LockRect(s, &pitch, 0), nullptr);  // locked already
    std::memcpy(p, src, 8);
    ASSERT_EQ(pl_gfx8_UnlockRect(s), PL_GFX8_OK);
    // Through a 32-bit surface and back: the 16-bit pixels come back unchanged.
    uint32_t wide = pl_gfx8_CreateImageSurface(4, 1, PL_FMT_A8R8G8B8);
    uint32_t back = pl_gfx8_CreateImageSurface(4, 1, fmt);
    // Widens to 32 bits. The next call narrows into a second surface, so that the two 16-bit ones
    // can be compared pixel by pixel.
    ASSERT_EQ(pl_gfx8_CopyRects(s, nullptr, wide, 0, 0), PL_GFX8_OK);
    ASSERT_EQ(pl_gfx8_LoadSurfaceFromSurface(back, nullptr, wide, nullptr, PL_FILTER_NONE, 0), PL_GFX8_OK);
    auto* a = static_cast<uint16_t*>(pl_gfx8_LockRect(s, &pitch, 0));
    auto* b = static_cast<uint16_t*>(pl_gfx8_LockRect(back, &pitch, 0));
    const uint16_t keep = fmt == PL_FMT_X1R5G5B5 ? 0x7FFF : 0xFFFF;  // the X bit is undefined
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i] & keep, b[i] & keep) << "format " << fmt << " pixel " << i;
    pl_gfx8_UnlockRect(s);
    pl_gfx8_UnlockRect(back);
    if (fmt == PL_FMT_R5G6B5) {
      uint32_t px[4];
      pl_gfx8_ReadSurface(wide, px, 4);
      EXPECT_EQ(px[0], 0xFFFF0000u);
      EXPECT_EQ(px[1], 0xFF00FF00u);
      // Channels are spread over the full 0 to 255: 16 of 31 becomes 132 or 0x84, and 32 of 63
      // becomes 130 or 0x82.
      EXPECT_EQ(px[3], 0xFF848284u);
    }
    pl_gfx8_Release(s);
    pl_gfx8_Release(wide);
    pl_gfx8_Release(back);
  }
  // The back buffer reads into a 16-bit surface (thumbnail path) and is not lockable.
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  uint32_t thumb = pl_gfx8_CreateImageSurface(16, 12, PL_FMT_R5G6B5);
  // Shrinks the 64 x 64 picture to 16 x 12. It is red all over, so whatever the filter mixes, the
  // result is pure red, 0xF800.
  ASSERT_EQ(pl_gfx8_LoadSurfaceFromSurface(thumb, nullptr, pl_gfx8_GetBackBuffer(), nullptr, PL_FILTER_TRIANGLE, 0),
            PL_GFX8_OK);
  int pitch = 0;
  EXPECT_EQ(static_cast<uint16_t*>(pl_gfx8_LockRect(thumb, &pitch, 0))[0], 0xF800);
  pl_gfx8_UnlockRect(thumb);
  EXPECT_EQ(pl_gfx8_LockRect(pl_gfx8_GetBackBuffer(), &pitch, 0), nullptr);
  // One column wider than the 16 x 12 surface.
  pl_gfx8_rect out{0, 0, 17, 12};
  EXPECT_EQ(pl_gfx8_CopyRects(thumb, &out, thumb, 0, 0), PL_GFX8_FAIL);
  pl_gfx8_Release(thumb);
  // Buffer locks stay inside the buffer.
  uint32_t vb = pl_gfx8_CreateVertexBuffer(64, 0, 0, PL_POOL_MANAGED);
  // 60 + 8 runs past the 64 bytes. In the next call 32 + 32 ends exactly at the limit and is
  // allowed.
  EXPECT_EQ(pl_gfx8_Lock(vb, 60, 8, 0), nullptr);
  EXPECT_NE(pl_gfx8_Lock(vb, 32, 32, PL_LOCK_DISCARD), nullptr);
  // The buffer is still locked by the call above, and a second lock is refused. Unlocking works
  // once for the same reason.
  EXPECT_EQ(pl_gfx8_Lock(vb, 0, 0, 0), nullptr);
  EXPECT_EQ(pl_gfx8_Unlock(vb), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_Unlock(vb), PL_GFX8_FAIL);
  pl_gfx8_Release(vb);
}

// Walks the device through its losses: while LOST it can be neither presented nor reset, and in
// NOTRESET a reset works once nothing in the default pool is left.
TEST_F(Gfx8, LostNotResetReset) {
  uint32_t managed = pl_gfx8_CreateTexture(8, 8, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  uint32_t vb = pl_gfx8_CreateVertexBuffer(64, PL_USAGE_DYNAMIC, 0, PL_POOL_DEFAULT);
  uint32_t rts = pl_gfx8_CreateRenderToSurface(16, 16, PL_FMT_A8R8G8B8);
  pl_gfx8_present pp{kW, kH, PL_FMT_R5G6B5, 1, 1, 1, PL_FMT_D24X8};
  EXPECT_EQ(pl_gfx8_TestCooperativeLevel(), PL_GFX8_OK);
  pl_gfx8_SimulateLoss(PL_GFX8_LOST);
  EXPECT_EQ(pl_gfx8_TestCooperativeLevel(), PL_GFX8_LOST);
  EXPECT_EQ(pl_gfx8_Present(), PL_GFX8_LOST);
  EXPECT_EQ(pl_gfx8_Reset(&pp), PL_GFX8_LOST);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  // The dynamic buffer and the render-to-surface helper count; the managed texture does not.
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), 2u);
  EXPECT_EQ(pl_gfx8_Reset(&pp), PL_GFX8_FAIL);  // a default-pool buffer and an RTS are alive
  EXPECT_EQ(pl_gfx8_TestCooperativeLevel(), PL_GFX8_NOTRESET);
  pl_gfx8_Release(vb);
  // The helper gives up its device resources but keeps its handle, so it can be restored with
  // pl_gfx8_OnResetDevice. The buffer above had to be released for good.
  pl_gfx8_OnLostDevice(rts);
  // Moves lighting away from its default, so that the check after the reset proves something.
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 0);
  EXPECT_EQ(pl_gfx8_Reset(&pp), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_TestCooperativeLevel(), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_LIGHTING), 1u);  // default states again
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_CULLMODE), PL_CULL_CCW);
  EXPECT_EQ(pl_gfx8_TextureDesc(managed, nullptr, nullptr, nullptr, nullptr), PL_GFX8_OK);  // managed survives
  EXPECT_EQ(pl_gfx8_OnResetDevice(rts), PL_GFX8_OK);
  pl_gfx8_Release(rts);
  pl_gfx8_Release(managed);
}

TEST_F(Gfx8, MeshWeldOptimiseCloneDrawSubset) {
  // Two triangles per half of the screen, three vertices per face, attributes 1 0 1 0.
  struct V { float x, y, z, w; uint32_t c; };
  // Position with w and a colour, in the order of V. The stride comes from this format, so V must
  // not change alone.
  const uint32_t fvf = PL_FVF_XYZRHW | PL_FVF_DIFFUSE;
  uint32_t m = pl_gfx8_CreateMeshFVF(4, 12, PL_MESH_SYSTEMMEM, fvf);
  ASSERT_NE(m, 0u);
  auto P = [](float x, float y) { return V{x, y, 0.5f, 1, 0xFFFFFFFF}; };
  // Faces 0 and 2 tile the left half and faces 1 and 3 the right half. Corners shared between
  // faces are written out again each time, for the weld to merge.
  V v[12] = {P(0, 0), P(32, 0), P(0, 64), P(32, 0), P(64, 0), P(32, 64),
             P(0, 64), P(32, 0), P(32, 64), P(32, 64), P(64, 0), P(64, 64)};
  std::memcpy(pl_gfx8_MeshLockVB(m, 0), v, sizeof v);
  uint16_t* ib = pl_gfx8_MeshLockIB(m, 0);
  for (int i = 0; i < 12; ++i) ib[i] = static_cast<uint16_t>(i);
  uint32_t* at = pl_gfx8_MeshLockAttr(m, 0);
  const uint32_t attrs[4] = {0, 1, 0, 1};  // left half 0, right half 1
  std::memcpy(at, attrs, 16);
  pl_gfx8_MeshUnlock(m);
  uint32_t adj[12];
  ASSERT_EQ(pl_gfx8_MeshWeld(m, adj), PL_GFX8_OK);
  unsigned faces = 0, verts = 0;
  pl_gfx8_MeshDesc(m, &faces, &verts, nullptr);
  EXPECT_EQ(faces, 4u);
  // The corners lie at x 0, 32 and 64 and y 0 and 64, so six distinct ones remain of twelve.
  EXPECT_EQ(verts, 6u);
  // Adjacency has three entries per face, entry k for the edge from corner k to the next. The edge
  // here runs from 32, 0 to 0, 64, the slanted line that face 2 shares.
  EXPECT_EQ(adj[0 * 3 + 1], 2u);  // face 0's edge 1-2 borders face 2
  // Sorting by attribute brings the faces of one subset together, so 0 1 0 1 becomes 0 0 1 1. It
  // works on the adjacency that the weld filled in.
  ASSERT_EQ(pl_gfx8_MeshOptimizeInplace(m, PL_MESHOPT_ATTRSORT | PL_MESHOPT_VERTEXCACHE, adj, nullptr), PL_GFX8_OK);
  at = pl_gfx8_MeshLockAttr(m, 0);
  EXPECT_EQ(at[0], 0u); EXPECT_EQ(at[1], 0u); EXPECT_EQ(at[2], 1u); EXPECT_EQ(at[3], 1u);
  pl_gfx8_MeshUnlock(m);
  uint32_t c = pl_gfx8_MeshClone(m, PL_MESH_MANAGED | PL_MESH_WRITEONLY, fvf);
  ASSERT_NE(c, 0u);
  // The clone must draw without its source, so the source is released first.
  pl_gfx8_Release(m);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Subset 1 is the right half: the left pixel stays black and the right one turns white.
  ASSERT_EQ(pl_gfx8_MeshDrawSubset(c, 1), PL_GFX8_OK);
  EXPECT_EQ(At(10, 32) & 0xFFFFFF, 0u);
  EXPECT_EQ(At(50, 32) & 0xFFFFFF, 0xFFFFFFu);
  // A clone without diffuse colours gets white ones when cloned back.
  uint32_t bare = pl_gfx8_MeshClone(c, PL_MESH_SYSTEMMEM, PL_FVF_XYZRHW);
  uint32_t again = pl_gfx8_MeshClone(bare, PL_MESH_SYSTEMMEM, fvf);
  auto* vv = static_cast<V*>(pl_gfx8_MeshLockVB(again, PL_LOCK_READONLY));
  EXPECT_EQ(vv[0].c, 0xFFFFFFFFu);
  pl_gfx8_MeshUnlock(again);
  for (uint32_t h : {c, bare, again}) pl_gfx8_Release(h);
}

TEST_F(Gfx8, BadHandlesRefused) {
  uint32_t vb = pl_gfx8_CreateVertexBuffer(64, 0, 0, PL_POOL_MANAGED);
  // Zero levels ask for the full chain: 4, 2 and 1 pixels, three levels.
  uint32_t tex = pl_gfx8_CreateTexture(4, 4, 0, 0, PL_FMT_R5G6B5, PL_POOL_MANAGED);
  unsigned levels = 0;
  pl_gfx8_TextureDesc(tex, nullptr, nullptr, &levels, nullptr);
  EXPECT_EQ(levels, 3u);
  EXPECT_EQ(pl_gfx8_SetTexture(0, vb), PL_GFX8_FAIL);     // wrong kind
  EXPECT_EQ(pl_gfx8_SetStreamSource(0, tex, 32), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_Release(vb), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_Release(vb), PL_GFX8_FAIL);           // stale
  EXPECT_EQ(pl_gfx8_Lock(vb, 0, 0, 0), nullptr);
  uint32_t vb2 = pl_gfx8_CreateVertexBuffer(64, 0, 0, PL_POOL_MANAGED);  // reuses the slot
  // Even in a reused slot the new handle differs, so the old number does not reach the new buffer.
  EXPECT_NE(vb2, vb);
  EXPECT_EQ(pl_gfx8_Lock(vb, 0, 0, 0), nullptr);
  EXPECT_EQ(pl_gfx8_Lock(0x12345678, 0, 0, 0), nullptr);
  // Levels count from 0, so 3 is one past the last.
  EXPECT_EQ(pl_gfx8_GetSurfaceLevel(tex, 3), 0u);
  EXPECT_EQ(pl_gfx8_MeshDrawSubset(tex, 0), PL_GFX8_FAIL);
  // Indices that name vertices outside the buffer are refused, never read.
  uint32_t ib = pl_gfx8_CreateIndexBuffer16(6, 0, PL_POOL_MANAGED);
  auto* i = static_cast<uint16_t*>(pl_gfx8_Lock(ib, 0, 0, 0));
  i[0] = 0; i[1] = 1; i[2] = 2;  // vb2 holds two 32-byte vertices
  pl_gfx8_Unlock(ib);
  pl_gfx8_SetVertexShader(kTLFVF);
  pl_gfx8_SetStreamSource(0, vb2, 32);
  pl_gfx8_SetIndices(ib, 0);
  // The 64-byte buffer holds two vertices at a stride of 32, and index 2 names a third. The plain
  // draw below needs three as well.
  EXPECT_EQ(pl_gfx8_DrawIndexedPrimitive(PL_PT_TRIANGLELIST, 0, 3, 0, 1), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 1), PL_GFX8_FAIL);
  pl_gfx8_SetTrace(1);
  pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
  const pl_gfx8_trace* tr = nullptr;
  // Exactly one call was made while tracing was on, and it is recorded with the number of the
  // state it set.
  ASSERT_EQ(pl_gfx8_GetTrace(&tr), 1u);
  EXPECT_EQ(tr[0].call, PL_TRACE_RS);
  EXPECT_EQ(tr[0].a, static_cast<uint32_t>(PL_RS_FOGENABLE));
  pl_gfx8_SetTrace(0);
}

}  // namespace

// ---- debug font and test adapters --------------------------------------------

namespace {

TEST_F(Gfx8, FontDrawsOneClippedLineAndLeavesTheStates) {
  const uint32_t font = pl_gfx8_CreateFont(PL_GFX8_SANS_FONT, 14);
  ASSERT_NE(font, 0u);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Depth test, culling and texture are set to values that text drawing would have to change for
  // itself, so the checks afterwards can tell whether it put them back.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_CULLMODE, PL_CULL_CW);
  const uint32_t tex = pl_gfx8_CreateTexture(4, 4, 1, 0, PL_FMT_R5G6B5, PL_POOL_MANAGED);
  pl_gfx8_SetTexture(0, tex);
  pl_gfx8_SetTrace(1);
  // A wide rectangle shows the whole word; a narrow one cuts it at its right edge.
  const pl_gfx8_rect wide{2, 4, 62, 40}, narrow{2, 30, 9, 60};
  // The return value is the height of the line in pixels. The cut text must return the same height
  // as the whole one.
  const int line = pl_gfx8_DrawText(font, "HH", &wide, 0xFFFF0000);
  EXPECT_GE(line, 14);
  EXPECT_LE(line, 20);
  EXPECT_EQ(pl_gfx8_DrawText(font, "HH", &narrow, 0xFF00FF00), line);
  const pl_gfx8_trace* tr = nullptr;
  // The calls that text drawing makes inside must not show up in the trace.
  EXPECT_EQ(pl_gfx8_GetTrace(&tr), 0u);
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ZENABLE), 1u);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_CULLMODE), static_cast<uint32_t>(PL_CULL_CW));
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_COLOROP), static_cast<uint32_t>(PL_TOP_MODULATE));

  const std::vector<uint32_t> px = Back();
  int red = 0, green = 0, green_right = 0, stray = 0;
  for (int y = 0; y < static_cast<int>(kH); ++y)
    for (int x = 0; x < static_cast<int>(kW); ++x) {
      const uint32_t c = px[y * kW + x] & 0xFFFFFF;
      if (!c) continue;
      // The two rectangles share no pixels: the upper text ends at most at row 24 and the lower
      // one starts at 30.
      const bool in_wide = x >= wide.l && x < wide.r && y >= wide.t && y < wide.t + line;
      const bool in_narrow = x >= narrow.l && x < narrow.r && y >= narrow.t && y < narrow.t + line;
      // Soft glyph edges are dimmer shades of the same colour. They belong to the text and are not
      // stray, but only strong pixels above 200 are counted.
      if (in_wide && Ch(c, 8) == 0 && Ch(c, 0) == 0) red += Ch(c, 16) > 200;
      else if (in_narrow && Ch(c, 16) == 0 && Ch(c, 0) == 0) green += Ch(c, 8) > 200;
      else ++stray;
      // The last two columns before the cut, 7 and 8. Colour there shows that the glyph was cut
      // and not left out.
      if (in_narrow && x >= narrow.r - 2) ++green_right;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(green, 4);
  EXPECT_GT(green_right, 0);  // the first H runs on to the cut
  EXPECT_EQ(stray, 0);
  pl_gfx8_Release(tex);
  pl_gfx8_Release(font);
}

TEST_F(Gfx8, FontMustBeToldOfTheLostDevice) {
  const uint32_t font = pl_gfx8_CreateFont(PL_GFX8_SANS_FONT, 12);
  ASSERT_NE(font, 0u);
  const pl_gfx8_rect r{0, 0, 64, 64};
  const pl_gfx8_present pp{kW, kH, PL_FMT_R5G6B5, 1, 1, 1, PL_FMT_D24X8};
  // The font counts as one resource of the default pool, and until it lets go of it the reset is
  // refused.
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), 1u);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  EXPECT_EQ(pl_gfx8_Reset(&pp), PL_GFX8_FAIL);  // the font still holds device resources
  EXPECT_EQ(pl_gfx8_OnLostDevice(font), PL_GFX8_OK);
  // Between loss and restore the font draws nothing and returns 0, the value for failure.
  EXPECT_EQ(pl_gfx8_DrawText(font, "x", &r, 0xFFFFFFFF), 0);
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), 0u);
  EXPECT_EQ(pl_gfx8_Reset(&pp), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_OnResetDevice(font), PL_GFX8_OK);
  EXPECT_GT(pl_gfx8_DrawText(font, "x", &r, 0xFFFFFFFF), 0);
  EXPECT_EQ(pl_gfx8_Release(font), PL_GFX8_OK);
}

TEST_F(Gfx8, FontRefusesBadInput) {
  EXPECT_EQ(pl_gfx8_CreateFont("no-such-font.ttf", 12), 0u);
  EXPECT_EQ(pl_gfx8_CreateFont(nullptr, 12), 0u);
  EXPECT_EQ(pl_gfx8_CreateFont(PL_GFX8_SANS_FONT, 0), 0u);
  const uint32_t font = pl_gfx8_CreateFont(PL_GFX8_SANS_FONT, 12);
  const uint32_t tex = pl_gfx8_CreateTexture(4, 4, 1, 0, PL_FMT_R5G6B5, PL_POOL_MANAGED);
  const pl_gfx8_rect r{0, 0, 64, 64}, empty{10, 10, 10, 40};
  // A failed call returns 0 and a good one the line height. An empty rectangle draws nothing but
  // is still valid, so its result is above 0.
  EXPECT_EQ(pl_gfx8_DrawText(0, "x", &r, 0xFFFFFFFF), 0);
  EXPECT_EQ(pl_gfx8_DrawText(tex, "x", &r, 0xFFFFFFFF), 0);  // not a font
  EXPECT_EQ(pl_gfx8_DrawText(font, nullptr, &r, 0xFFFFFFFF), 0);
  EXPECT_EQ(pl_gfx8_DrawText(font, "x", nullptr, 0xFFFFFFFF), 0);
  EXPECT_GT(pl_gfx8_DrawText(font, "x", &empty, 0xFFFFFFFF), 0);  // nothing to draw is no failure
  EXPECT_EQ(pl_gfx8_OnLostDevice(tex), PL_GFX8_FAIL);
  pl_gfx8_Release(tex);
  pl_gfx8_Release(font);
}

// Does not use the fixture, since the test adapters must be in place before pl_gfx8_Init.
TEST(Gfx8Adapters, TestAdaptersAndRefusedCreations) {
  ASSERT_EQ(pl_WindowCreate("gfx8", kW, kH, 0), 1);
  pl_gfx8_caps second{};
  second.max_lights = 4;
  const pl_gfx8_mode modes[] = {{800, 600, 75, PL_FMT_X8R8G8B8}, {800, 600, 60, PL_FMT_X8R8G8B8}};
  pl_gfx8_caps first{};
  first.caps2 = PL_CAPS2_CANRENDERWINDOWED;
  // The first adapter brings no mode list and gets the built-in one, 12 modes as checked below;
  // the second offers just its two.
  const pl_gfx8_test_adapter set[] = {{first, PL_FMT_R5G6B5, nullptr, 0}, {second, PL_FMT_X8R8G8B8, modes, 2}};
  pl_gfx8_ConfigureTestAdapters(set, 2);
  ASSERT_EQ(pl_gfx8_Init(), PL_GFX8_OK);
  ASSERT_EQ(pl_gfx8_AdapterCount(), 2u);
  pl_gfx8_adapter_id a{}, b{};
  pl_gfx8_AdapterIdentifier(0, &a);
  pl_gfx8_AdapterIdentifier(1, &b);
  EXPECT_STREQ(b.desc, (std::string(a.desc) + " #1").c_str());
  EXPECT_EQ(std::memcmp(a.guid, b.guid, 15), 0);
  // The identifiers differ only in the last byte. The cast lets 255 + 1 wrap to 0, as it does in a
  // byte.
  EXPECT_EQ(b.guid[15], static_cast<uint8_t>(a.guid[15] + 1));
  EXPECT_EQ(pl_gfx8_ModeCount(0), 12u);
  ASSERT_EQ(pl_gfx8_ModeCount(1), 2u);
  pl_gfx8_mode m{};
  ASSERT_EQ(pl_gfx8_EnumMode(1, 0, &m), PL_GFX8_OK);
  EXPECT_EQ(m.refresh, 75u);
  EXPECT_EQ(pl_gfx8_EnumMode(1, 2, &m), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_AdapterDisplayMode(1, &m), PL_GFX8_OK);
  EXPECT_EQ(m.format, static_cast<uint32_t>(PL_FMT_X8R8G8B8));
  // A display format is accepted only where it is the adapter's own desktop format: the same call
  // passes on adapter 1 and fails on adapter 0. Adapter 2 does not exist.
  EXPECT_EQ(pl_gfx8_CheckDeviceType(1, PL_FMT_X8R8G8B8, PL_FMT_X8R8G8B8, 1), PL_GFX8_OK);
  EXPECT_EQ(pl_gfx8_CheckDeviceType(0, PL_FMT_X8R8G8B8, PL_FMT_X8R8G8B8, 1), PL_GFX8_FAIL);
  EXPECT_EQ(pl_gfx8_CheckDeviceType(2, PL_FMT_R5G6B5, PL_FMT_R5G6B5, 0), PL_GFX8_FAIL);
  pl_gfx8_caps c{};
  ASSERT_EQ(pl_gfx8_AdapterCaps(1, &c), PL_GFX8_OK);
  EXPECT_EQ(c.ordinal, 1u);

  // Two refused creations: the count of two back buffers comes back as one.
  pl_gfx8_FailCreates(2);
  pl_gfx8_present pp{kW, kH, PL_FMT_X8R8G8B8, 2, 1, 1, PL_FMT_D16};
  // The structure is read and written: the refused call lowers the number of back buffers from 2
  // to 1, and the next call sends that 1.
  EXPECT_EQ(pl_gfx8_CreateDevice(1, pl_WindowHandle(), 0x50, &pp), PL_GFX8_FAIL);
  EXPECT_EQ(pp.bb_count, 1u);
  EXPECT_EQ(pl_gfx8_CreateDevice(1, pl_WindowHandle(), 0x40, &pp), PL_GFX8_FAIL);
  // The count must be raised again by hand, because the refusal changed the caller's structure.
  pp.bb_count = 2;
  EXPECT_EQ(pl_gfx8_CreateDevice(1, pl_WindowHandle(), 0x20, &pp), PL_GFX8_OK);
  const pl_gfx8_create_attempt* log = nullptr;
  // Refused attempts are logged too, each with the values it was asked for and not those written
  // back.
  ASSERT_EQ(pl_gfx8_CreateAttempts(&log), 3u);
  EXPECT_EQ(log[0].behaviour, 0x50u);
  EXPECT_EQ(log[0].bb_count, 2u);
  EXPECT_EQ(log[1].bb_count, 1u);
  EXPECT_EQ(log[2].behaviour, 0x20u);
  ASSERT_EQ(pl_gfx8_GetCaps(&c), PL_GFX8_OK);
  EXPECT_EQ(c.ordinal, 1u);
  // The adapter reports 4 lights, but the created device offers 8.
  EXPECT_EQ(c.max_lights, 8u);  // raised for the device
  pl_gfx8_Shutdown();
  // Drops the test adapters again, so that later tests in the same process find a single one. The
  // second start below proves it.
  pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
  pl_gfx8_Init();
  EXPECT_EQ(pl_gfx8_AdapterCount(), 1u);
  pl_gfx8_Shutdown();
  pl_WindowDestroy();
}

}  // namespace

// A mesh lies in the pool its vertex-buffer bits name; only the default pool
// holds up a reset.
TEST_F(Gfx8, MeshPoolFollowsItsVertexBufferBits) {
  const uint32_t fvf = PL_FVF_XYZ;
  struct Case {
    uint32_t options;
    unsigned in_default;
  };
  // Options that name no pool, among them PL_MESH_DYNAMIC alone, put the mesh in the default pool,
  // where it counts as one resource. The last case sets the vertex-buffer bits alone, without the
  // combined flag.
  const Case cases[] = {{0, 1},
                        {PL_MESH_MANAGED, 0},
                        {PL_MESH_MANAGED | PL_MESH_WRITEONLY, 0},
                        {PL_MESH_SYSTEMMEM, 0},
                        {PL_MESH_DYNAMIC, 1},
                        {PL_MESH_VB_MANAGED | PL_MESH_VB_DYNAMIC, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const unsigned before = pl_gfx8_DefaultPoolCount();
    const uint32_t m = pl_gfx8_CreateMeshFVF(1, 3, c.options, fvf);
    ASSERT_NE(m, 0u);
    // Compares with the count before, so other resources that are alive do not matter.
    EXPECT_EQ(pl_gfx8_DefaultPoolCount() - before, c.in_default);
    pl_gfx8_Release(m);
  }
}

// ---- programs per state combination ----------------------------------------

#include <functional>

namespace {

// Lit, coloured and textured vertex. Its members follow kFullFVF.
struct FullV { float x, y, z, nx, ny, nz; uint32_t diffuse; float u, v; };
constexpr uint32_t kFullFVF = PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_DIFFUSE | PL_FVF_TEX1;

// A tilted plane filling the screen (depth 6 at the top, 14 at the bottom),
// with a different normal and colour at each corner.
std::vector<FullV> Plane() {
  // At depth 6 x reaches ±6 and at depth 14 it reaches ±14, so under the projection of
  // Perspective() both edges meet the border of the picture. Texture coordinates up to 2 repeat
  // the texture.
  const FullV a{-6, 6, 6, 0, 0, -1, 0xFFFF8040, 0, 0}, b{6, 6, 6, 0.6f, 0, -0.8f, 0xFF40FF80, 2, 0},
      c{-14, -14, 14, -0.6f, 0.3f, -0.74f, 0xFF8040FF, 0, 2}, d{14, -14, 14, 0, 0.8f, -0.6f, 0xC0FFFFFF, 2, 2};
  return {a, b, c, c, b, d};
}

// A 4x4 texture of distinct colours and alphas.
uint32_t Texels() {
  const uint32_t t = pl_gfx8_CreateTexture(4, 4, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  const uint32_t s = pl_gfx8_GetSurfaceLevel(t, 0);
  int pitch = 0;
  auto* p = static_cast<uint32_t*>(pl_gfx8_LockRect(s, &pitch, 0));
  // Fills the 16 texels as one run, which fits since four 32-bit texels leave no gap between rows.
  // The factors keep each channel within a byte: alpha goes from 64 to 244, red from 0 to 255. If
  // the lock failed, nothing is written.
  for (uint32_t i = 0; p && i < 16; ++i) p[i] = ((64 + i * 12) << 24) | ((i * 17) << 16) | ((255 - i * 13) << 8) | (i * 40 % 256);
  pl_gfx8_UnlockRect(s);
  pl_gfx8_Release(s);
  return t;
}

// The states the cases below touch, back to one baseline.
void Baseline() {
  // States persist from one case to the next, so each picture starts from here. A state a case
  // changes that is not listed must be put back by that case.
  const struct { int rs; uint32_t v; } rs[] = {
      {PL_RS_LIGHTING, 0}, {PL_RS_FOGENABLE, 0}, {PL_RS_FOGVERTEXMODE, PL_FOG_NONE}, {PL_RS_RANGEFOGENABLE, 0},
      {PL_RS_ALPHATESTENABLE, 0}, {PL_RS_SPECULARENABLE, 0}, {PL_RS_ZENABLE, 0}, {PL_RS_CULLMODE, PL_CULL_NONE},
      {PL_RS_NORMALIZENORMALS, 0}, {PL_RS_COLORVERTEX, 1}, {PL_RS_TEXTUREFACTOR, 0xFFFFFFFF},
      {PL_RS_AMBIENT, 0xFF202020}, {PL_RS_POINTSPRITEENABLE, 0}, {PL_RS_POINTSCALEENABLE, 0},
      {PL_RS_POINTSIZE, pl_gfx8_F2DW(1)}, {PL_RS_FOGCOLOR, 0xFF0000FF}, {PL_RS_FOGSTART, pl_gfx8_F2DW(4)},
      {PL_RS_FOGEND, pl_gfx8_F2DW(20)}, {PL_RS_FOGDENSITY, pl_gfx8_F2DW(0.08f)}};
  for (const auto& r : rs) pl_gfx8_SetRenderState(r.rs, r.v);
  const struct { int tss; uint32_t v; } ts[] = {
      {PL_TSS_COLOROP, PL_TOP_MODULATE}, {PL_TSS_COLORARG1, PL_TA_TEXTURE}, {PL_TSS_COLORARG2, PL_TA_CURRENT},
      {PL_TSS_ALPHAOP, PL_TOP_SELECTARG1}, {PL_TSS_ALPHAARG1, PL_TA_TEXTURE}, {PL_TSS_ALPHAARG2, PL_TA_CURRENT},
      {PL_TSS_TEXCOORDINDEX, 0}, {PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_DISABLE}};
  for (const auto& t : ts) pl_gfx8_SetTextureStageState(0, t.tss, t.v);
  pl_gfx8_SetTexture(0, 0);
  for (unsigned i = 0; i < 8; ++i) pl_gfx8_LightEnable(i, 0);
}

// Position, direction and attenuation are filled in for every type, and the type decides which of
// them count. The attenuation has no quadratic part.
pl_gfx8_light MakeLight(int type, float r, float g, float b) {
  pl_gfx8_light l{};
  l.type = type;
  l.diffuse[0] = r; l.diffuse[1] = g; l.diffuse[2] = b; l.diffuse[3] = 1;
  l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.1f;
  l.dir[0] = 0.3f; l.dir[1] = -0.5f; l.dir[2] = 0.8f;
  l.pos[0] = 2; l.pos[1] = 4; l.pos[2] = 5;
  l.range = 30;
  l.att0 = 0.5f; l.att1 = 0.05f;
  return l;
}

// Derives a whole material from one number: k = 0.8 gives diffuse 0.8, ambient 0.2 and emission
// 0.08.
void SetMaterial(float k) {
  pl_gfx8_material m{};
  for (int i = 0; i < 3; ++i) {
    m.diffuse[i] = k;
    m.ambient[i] = 1 - k;
    m.emissive[i] = 0.1f * k;
  }
  m.diffuse[3] = m.ambient[3] = 1;
  pl_gfx8_SetMaterial(&m);
}

// Counts unequal pixels. A difference in length is added, so 0 means that the pictures agree in
// size and content.
size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

}  // namespace

// A long run of state combinations, each drawn again through the program made
// at its first draw (two cases share one, with other values): the pictures
// come back unchanged, and no further program is made.
TEST_F(Gfx8, CachedProgramsDrawTheSamePictures) {
  Perspective();
  const uint32_t tex = Texels();
  ASSERT_NE(tex, 0u);
  const std::vector<FullV> plane = Plane();
  // Sends the plane's vertices as single points, which Draw3D cannot do because it draws
  // triangles.
  auto points = [&] {
    uint32_t vb = pl_gfx8_CreateVertexBuffer(plane.size() * sizeof(FullV), 0, kFullFVF, PL_POOL_MANAGED);
    std::memcpy(pl_gfx8_Lock(vb, 0, 0, 0), plane.data(), plane.size() * sizeof(FullV));
    pl_gfx8_Unlock(vb);
    pl_gfx8_SetVertexShader(kFullFVF);
    pl_gfx8_SetStreamSource(0, vb, sizeof(FullV));
    EXPECT_EQ(pl_gfx8_DrawPrimitive(PL_PT_POINTLIST, 0, static_cast<unsigned>(plane.size())), PL_GFX8_OK);
    pl_gfx8_Release(vb);
  };
  // The three arguments change only values: light and material colours, fog colour and fog end.
  // Which states are on stays the same, so both cases that use it can share a program.
  auto lit = [&](float k, uint32_t fog_colour, float fog_end) {
    pl_gfx8_SetRenderState(PL_RS_LIGHTING, 1);
    pl_gfx8_light l = MakeLight(PL_LIGHT_DIRECTIONAL, k, 0.9f, 1 - k);
    pl_gfx8_SetLight(0, &l);
    pl_gfx8_LightEnable(0, 1);
    SetMaterial(k);
    pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
    pl_gfx8_SetRenderState(PL_RS_FOGVERTEXMODE, PL_FOG_LINEAR);
    pl_gfx8_SetRenderState(PL_RS_RANGEFOGENABLE, 1);
    pl_gfx8_SetRenderState(PL_RS_FOGCOLOR, fog_colour);
    pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(fog_end));
    pl_gfx8_SetTexture(0, tex);
  };
  struct Case {
    const char* name;
    std::function<void()> set, draw;
  };
  // The order is fixed: made[1], cases[2] and the list of repeats below go by these indices.
  const std::vector<Case> cases = {
      {"lit, linear range fog, modulated texture", [&] { lit(0.8f, 0xFF0000FF, 20); }, [&] { Draw3D(plane, kFullFVF); }},
      {"the same with other values", [&] { lit(0.3f, 0xFF00FF00, 16); }, [&] { Draw3D(plane, kFullFVF); }},
      {"point and directional lights in slots 1 and 3, exp fog, normalised",
       [&] {
         pl_gfx8_SetRenderState(PL_RS_LIGHTING, 1);
         pl_gfx8_SetRenderState(PL_RS_NORMALIZENORMALS, 1);
         // Takes the diffuse colour from the material although the vertices carry one. Baseline()
         // does not reset this state, so the draw function puts it back after drawing.
         pl_gfx8_SetRenderState(PL_RS_DIFFUSEMATERIALSOURCE, PL_MCS_MATERIAL);
         pl_gfx8_light p = MakeLight(PL_LIGHT_POINT, 1, 0.5f, 0.2f), d = MakeLight(PL_LIGHT_DIRECTIONAL, 0.2f, 0.4f, 1);
         pl_gfx8_SetLight(1, &p);
         pl_gfx8_SetLight(3, &d);
         pl_gfx8_LightEnable(1, 1);
         pl_gfx8_LightEnable(3, 1);
         SetMaterial(0.7f);
         pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_FOGVERTEXMODE, PL_FOG_EXP);
       },
       [&] {
         Draw3D(plane, kFullFVF);
         pl_gfx8_SetRenderState(PL_RS_DIFFUSEMATERIALSOURCE, PL_MCS_COLOR1);
       }},
      {"pre-transformed, specular added, fog from specular alpha, alpha test",
       [&] {
         pl_gfx8_SetRenderState(PL_RS_SPECULARENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_ALPHATESTENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_ALPHAFUNC, PL_CMP_GREATER);
         pl_gfx8_SetRenderState(PL_RS_ALPHAREF, 0x70);
         pl_gfx8_SetTexture(0, tex);
         pl_gfx8_SetTextureStageState(0, PL_TSS_ALPHAOP, PL_TOP_MODULATE);
         pl_gfx8_SetTextureStageState(0, PL_TSS_ALPHAARG2, PL_TA_DIFFUSE);
       },
       [&] {
         // The specular alpha differs at each corner and serves as the fog factor, from 0x10,
         // nearly all fog, to 0xFF, none.
         TL a{0, 0, 0.5f, 1, 0xFFFF0000, 0x10204000, 0, 0}, b{64, 0, 0.5f, 1, 0x8000FF00, 0x80002040, 3, 0},
             c{0, 64, 0.5f, 1, 0xFF0000FF, 0xFF400000, 0, 3}, d{64, 64, 0.5f, 1, 0xC0FFFFFF, 0x40000000, 3, 3};
         DrawTL({a, b, c, c, b, d});
       }},
      {"vertex colours plus the complemented factor, texture transform, exp2 fog",
       [&] {
         pl_gfx8_SetTexture(0, tex);
         pl_gfx8_SetRenderState(PL_RS_TEXTUREFACTOR, 0x80402010);
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, PL_TOP_ADD);
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLORARG1, PL_TA_TFACTOR | 16);
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLORARG2, PL_TA_DIFFUSE);
         pl_gfx8_SetTextureStageState(0, PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_COUNT2);
         pl_Matrix m;
         pl_MatrixScaling(&m, 0.5f, 3, 1);
         pl_gfx8_SetTransform(PL_TS_TEXTURE0, m.m);
         pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_FOGVERTEXMODE, PL_FOG_EXP2);
       },
       [&] { Draw3D(plane, kFullFVF); }},
      {"reflection texgen, texture twice the diffuse, alpha replicated",
       [&] {
         pl_gfx8_SetTexture(0, tex);
         pl_gfx8_SetTextureStageState(0, PL_TSS_TEXCOORDINDEX, PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR);
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, PL_TOP_MODULATE2X);
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLORARG2, PL_TA_DIFFUSE | 32);
       },
       [&] { Draw3D(plane, kFullFVF); }},
      {"colour stage disabled, alpha test LESS",
       [&] {
         pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, PL_TOP_DISABLE);
         pl_gfx8_SetRenderState(PL_RS_ALPHATESTENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_ALPHAFUNC, PL_CMP_LESS);
         pl_gfx8_SetRenderState(PL_RS_ALPHAREF, 0xF0);
       },
       [&] { Draw3D(plane, kFullFVF); }},
      {"scaled point sprites",
       [&] {
         pl_gfx8_SetTexture(0, tex);
         pl_gfx8_SetRenderState(PL_RS_POINTSPRITEENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_POINTSCALEENABLE, 1);
         pl_gfx8_SetRenderState(PL_RS_POINTSIZE, pl_gfx8_F2DW(0.2f));
       },
       points},
  };
  // Baseline, the case's states, clear, draw: in this order a case depends on nothing drawn before
  // it, which is what makes its pictures comparable.
  auto run = [&](size_t i) {
    Baseline();
    cases[i].set();
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    cases[i].draw();
    return Back();
  };
  std::vector<std::vector<uint32_t>> first;
  std::vector<size_t> made;
  for (size_t i = 0; i < cases.size(); ++i) {
    first.push_back(run(i));
    // The number of programs after each case; the last entry is the total that the repeats must
    // not raise.
    made.push_back(pl_gfx8_ProgramCount());
    size_t drawn = 0;
    // Two empty pictures would also agree, so each case must change more than 40 pixels from the
    // clear colour.
    for (uint32_t c : first.back()) drawn += c != 0xFF102030u;
    EXPECT_GT(drawn, 40u) << cases[i].name;
  }
  EXPECT_EQ(made[1], made[0]) << "values alone make no program";
  // The same two lights in slots 0 and 5 light the plane alike.
  Baseline();
  cases[2].set();
  // set() has just switched on slots 1 and 3. They go dark, and the same two lights are put into
  // other slots.
  pl_gfx8_LightEnable(1, 0);
  pl_gfx8_LightEnable(3, 0);
  pl_gfx8_light p = MakeLight(PL_LIGHT_POINT, 1, 0.5f, 0.2f), d = MakeLight(PL_LIGHT_DIRECTIONAL, 0.2f, 0.4f, 1);
  pl_gfx8_SetLight(0, &p);
  pl_gfx8_SetLight(5, &d);
  pl_gfx8_LightEnable(0, 1);
  pl_gfx8_LightEnable(5, 1);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
  cases[2].draw();
  EXPECT_EQ(Differing(Back(), first[2]), 0u);
  // Guards against a shared program that keeps the values of its first draw.
  EXPECT_GT(Differing(first[0], first[1]), 1000u) << "the values reach the shared program";
  // Visits every case again, out of order and some twice running, so that a program follows many
  // different predecessors.
  const size_t order[] = {7, 0, 0, 6, 1, 5, 2, 4, 3, 3, 1, 0, 2, 7, 6, 5, 4, 1};
  for (size_t i : order) EXPECT_EQ(Differing(run(i), first[i]), 0u) << cases[i].name;
  EXPECT_EQ(pl_gfx8_ProgramCount(), made.back());
  pl_gfx8_Release(tex);
}

// The programs are as many as the code paths of the states drawn, however
// often the states come back and whatever their values; states a draw does
// not depend on (fog settings with fog off, arguments an operation does not
// read, the slot a light sits in) make none of their own.
TEST_F(Gfx8, ProgramCountStaysBoundedForAFixedSetOfStates) {
  Perspective();
  const std::vector<FullV> plane = Plane();
  // Programs made earlier are subtracted, so only those of the loops below count.
  const size_t base = pl_gfx8_ProgramCount();
  const uint32_t fogs[] = {PL_FOG_NONE, PL_FOG_EXP, PL_FOG_LINEAR};
  const uint32_t ops[] = {PL_TOP_SELECTARG2, PL_TOP_MODULATE, PL_TOP_ADD};
  size_t after_first = 0;
  // The 18 combinations are the same in each round, and the round number changes only values and
  // settings that should not matter.
  for (int round = 0; round < 6; ++round) {
    for (int lighting = 0; lighting < 2; ++lighting)
      for (uint32_t fog : fogs)
        for (uint32_t op : ops) {
          Baseline();
          pl_gfx8_SetRenderState(PL_RS_LIGHTING, lighting);
          if (lighting) {
            pl_gfx8_light l = MakeLight(PL_LIGHT_POINT, 0.1f * round, 1, 0.5f);
            pl_gfx8_SetLight(round % 8, &l);  // the slot changes, the program does not
            pl_gfx8_LightEnable(round % 8, 1);
            SetMaterial(0.1f * round);
          }
          pl_gfx8_SetRenderState(PL_RS_FOGENABLE, fog != PL_FOG_NONE);
          // With fog off the mode still changes from round to round, and so does the range flag
          // below. Neither may lead to a new program.
          pl_gfx8_SetRenderState(PL_RS_FOGVERTEXMODE, fog != PL_FOG_NONE ? fog : round % 4);
          pl_gfx8_SetRenderState(PL_RS_RANGEFOGENABLE, fog != PL_FOG_NONE || round % 2);
          pl_gfx8_SetRenderState(PL_RS_FOGCOLOR, 0xFF000000u | (round * 0x203040u));
          pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(12.0f + round));
          pl_gfx8_SetRenderState(PL_RS_TEXTUREFACTOR, 0xFF000000u | (round * 0x102030u));
          pl_gfx8_SetTextureStageState(0, PL_TSS_COLOROP, op);
          // PL_TOP_SELECTARG2 does not read the first argument, so there it varies freely with the
          // round. The other operations do read it and get a fixed one.
          pl_gfx8_SetTextureStageState(0, PL_TSS_COLORARG1, op == PL_TOP_SELECTARG2 ? static_cast<uint32_t>(round % 4) : static_cast<uint32_t>(PL_TA_TFACTOR));
          pl_gfx8_SetTextureStageState(0, PL_TSS_COLORARG2, PL_TA_DIFFUSE);
          pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
          Draw3D(plane, kFullFVF);
        }
    if (round == 0) after_first = pl_gfx8_ProgramCount();
  }
  // Two lighting settings, three fogs and three operations allow at most 18 programs. The lower
  // bound only asks that the states make some difference.
  EXPECT_LE(after_first - base, 2u * 3u * 3u);
  EXPECT_GE(after_first - base, 2u);
  // The five later rounds, 90 more draws, must have been served by the programs of the first.
  EXPECT_EQ(pl_gfx8_ProgramCount(), after_first);
}

// The frame: open and close, level of detail, box classification, rendering
// a cube read back by pixels, culling, deferred transparent materials, the
// update step and recovery after a lost device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3par.h"

namespace {

// Drives the engine through whole frames on the offscreen device and checks the results in the
// back buffer, the visible and culled lists, the polygon counters and the device trace. The
// fixture caches one red cube model with full ambient light, so its pixels can be predicted from
// the projection, and everything else reads back as the clear colour. Other tests fill the
// services table with hooks that log their calls, which shows the order of opening, closing,
// device reset and animation. Textures made by the tests are owned by them and must outlive the
// models using them.
constexpr uint32_t kClear = 0x102030;

class D3Frame : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    red = d3_fixture::MakeColourTexture("red", 0xFFFF0000u);
    cube = d3_fixture::AddCubeModel("cube", 32, &red);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->mesh, 0u);
    ASSERT_EQ(d3_LoadStockObject("cube", nullptr), cube);  // stays cached while objects come and go
    for (float& a : d3_W.ambient) a = 255;  // unlit: the texture's own colour
    // The colour given here is what pixels no object covers read back as, and the tests compare
    // them with kClear exactly.
    d3_SetFog(0, 0, kClear);
  }
  void TearDown() override {
    // D3Test::TearDown closes once more, which does nothing on a closed engine. The texture is
    // released in between: after its models are gone, and while the device still exists.
    d3_Close();  // the models go while the textures they point to still live
    pl_gfx8_Release(red.device);
    D3Test::TearDown();
  }
  // Pixels are stored row by row, so (x, y) is at y * 640 + x. The top byte is masked off, so that
  // alpha cannot upset comparisons with kClear.
  static std::vector<uint32_t> Back() {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
  }
  // Allows some tolerance per channel instead of demanding pure FF0000.
  static bool Reddish(uint32_t p) { return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 40 && (p & 255) < 40; }
  // The visible and the culled list are both chained through frame_next, so one walk serves
  // either.
  static bool InList(const tp_d3object* list, const tp_d3object* o) {
    for (; list; list = list->frame_next)
      if (list == o) return true;
    return false;
  }
  tp_texture red{};
  tp_stockobject* cube = nullptr;
};

TEST_F(D3Frame, CubeIsDrawnWhereTheProjectionSays) {
  tp_d3object* o = d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  d3_Frame();
  EXPECT_TRUE(InList(d3_VisibleMeshes, o));
  EXPECT_EQ(d3_GetPolysDrawn(), 12);
  EXPECT_EQ(d3_GetTotalPolys(), 12);
  EXPECT_EQ(d3_FrameCounter, 1);
  const std::vector<uint32_t> px = Back();
  auto at = [&](float x, float y) { return px[static_cast<int>(y) * 640 + static_cast<int>(x)]; };
  // The front face (z = -32, camera 256 behind the origin) spans centre +- d x 32 / 224.
  const float cx = d3_View.centre_x, cy = d3_View.centre_y;
  // The face lies at depth 256 - 32 = 224. With a dist of 512 its half width is 512 x 32 / 224,
  // about 73 pixels.
  const float e = d3_View.dist * 32 / 224;
  // Guards the samples below: they are set in by 3 pixels and would not test the edges of a face
  // that is only a few pixels wide.
  ASSERT_GT(e, 20);
  for (float dx : {0.0f, -e + 3, e - 3})
    for (float dy : {0.0f, -e + 3, e - 3}) EXPECT_TRUE(Reddish(at(cx + dx, cy + dy))) << dx << " " << dy;
  // Three pixels beyond each edge the background must show, so a cube drawn too large fails as
  // well as one drawn too small.
  for (float d : {-e - 3, e + 3}) {
    EXPECT_EQ(at(cx + d, cy), kClear) << d;
    EXPECT_EQ(at(cx, cy + d), kClear) << d;
  }
  EXPECT_EQ(at(5, 5), kClear);
  EXPECT_EQ(at(634, 474), kClear);
}

// A view narrower than the screen (a panel beside it) is drawn in its own
// viewport even when the 2D layer left the whole screen set on the device:
// the cube lands where the projection (and so the picking) puts it.
TEST_F(D3Frame, NarrowViewIsDrawnInItsViewport) {
  const d3_ViewState v0 = d3_View;
  // Only the width changes, from 640 to 540. The near and far planes and dist are carried over
  // from the copy, so the scale of the picture stays the same.
  d3_SetView(540, 480, 0, 0, v0.near_plane, v0.far_plane, v0.dist, 640, 480);
  tp_d3object* o = d3_fixture::AddModelObject("cube", tp_vec{64, 0, 0});
  const pl_gfx8_viewport whole{0, 0, 640, 480, 0.0f, 1.0f};
  // The full-screen viewport is forced before both frames, so the second one also fails if the
  // engine assumes that its viewport from the first is still set.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(pl_gfx8_SetViewport(&whole), PL_GFX8_OK);
    d3_Frame();
    ASSERT_TRUE(InList(d3_VisibleMeshes, o));
    pl_gfx8_viewport vp{};
    pl_gfx8_GetViewport(&vp);
    EXPECT_EQ(vp.w, 540u);
    EXPECT_EQ(vp.h, 480u);
    const std::vector<uint32_t> px = Back();
    auto at = [&](float x, float y) { return px[static_cast<int>(y) * 640 + static_cast<int>(x)]; };
    // The front face (z = -32, camera 256 behind the origin) and, left of
    // it, the side face at x = 32 reaching back to z = 32.
    const float cx = d3_View.dist * 64 / 224 + d3_View.centre_x, cy = d3_View.centre_y;
    // With a dist of 512 the front face is centred near x = 416 and reaches from about 343 to 489,
    // while the side face starts near 327. The samples therefore cover both faces and the
    // background on either side.
    const float e = d3_View.dist * 32 / 224;
    const float side = d3_View.dist * 32 / 288 + d3_View.centre_x;
    ASSERT_EQ(d3_View.centre_x, 270.0f);
    ASSERT_LT(cx + e + 3, 540.0f);
    for (float x : {side + 3, cx - e + 3, cx, cx + e - 3}) EXPECT_TRUE(Reddish(at(x, cy))) << frame << " " << x;
    for (float x : {side - 3, cx + e + 3}) EXPECT_EQ(at(x, cy), kClear) << frame << " " << x;
  }
}

TEST_F(D3Frame, ObjectsOutsideTheViewAreCulled) {
  struct Case {
    const char* name;
    tp_vec pos;
    bool visible;
    uint8_t nocull;
  } cases[] = {
      {"behind", {0, 0, -600}, false, 0},  // behind the camera
      {"left", {-2000, 0, 0}, false, 0},
      {"far", {0, 0, 30000}, false, 0},
      {"forced", {0, 0, -600}, true, D3FB_NOCULL},
  };
  // The camera stands at z = -256, so an object at z = -600 is 344 units behind it. D3FB_NOCULL
  // puts even that one in the visible list and its 12 polygons in the drawn count. The total
  // counts culled objects too.
  for (const Case& c : cases) {
    tp_d3object* o = d3_fixture::AddModelObject("cube", c.pos);
    o->flags_b |= c.nocull;
    d3_Frame();
    EXPECT_EQ(InList(d3_VisibleMeshes, o), c.visible) << c.name;
    EXPECT_EQ(InList(d3_CulledMeshes, o), !c.visible) << c.name;
    EXPECT_EQ(d3_GetPolysDrawn(), c.visible ? 12 : 0) << c.name;
    EXPECT_EQ(d3_GetTotalPolys(), 12) << c.name;
    if (!c.visible) {
      for (uint32_t p : Back()) ASSERT_EQ(p, kClear) << c.name;
    }
    // Removed before the next case, so that the polygon counts cover one cube only.
    d3_KillObject(o);
  }
  // Stamped by the quad tree for this frame: not looked at further.
  tp_d3object* o = d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  // A stamp equal to the running counter culls the object although it is in full view. The frame
  // then advances the counter, the stamp no longer matches, and the next frame shows the cube.
  o->draw->frame_stamp = d3_FrameCounter;
  d3_Frame();
  EXPECT_TRUE(InList(d3_CulledMeshes, o));
  d3_Frame();
  EXPECT_TRUE(InList(d3_VisibleMeshes, o));
}

int g_boxes = 0;
// Counts the calls and passes them on to d3_TransformBoxCorners, so the boxes stay correct while
// recalculations are counted.
tp_vec* CountingCorners(tp_d3object* o, tp_meshinstance* mi, const tp_matrix* m) {
  ++g_boxes;
  return d3_TransformBoxCorners(o, mi, m);
}

TEST_F(D3Frame, StaticFramesRecomputeNoBox) {
  g_boxes = 0;
  cube->corners = CountingCorners;
  tp_d3object* a = d3_fixture::AddModelObject("cube", tp_vec{-50, 0, 0});
  d3_fixture::AddModelObject("cube", tp_vec{50, 0, 0});
  d3_Frame();
  EXPECT_EQ(g_boxes, 2);
  d3_Frame();
  d3_Frame();
  EXPECT_EQ(g_boxes, 2);
  EXPECT_EQ(d3_GetPolysDrawn(), 24);  // still drawn
  // Moving one of the two objects recomputes only its own box, 2 to 3. Moving the camera below
  // recomputes both, 3 to 5.
  d3_SetObjectPosXYZ(a, -60, 0, 0);
  d3_Frame();
  EXPECT_EQ(g_boxes, 3);
  d3_SetObjectPosXYZ(d3_ActiveCamera, 0, 0, -300);  // the camera moved: every object again
  d3_Frame();
  EXPECT_EQ(g_boxes, 5);
  const tp_meshinstance* mi = a->cur_inst;
  // Depth is measured along z from the camera, now at -300, so the object's x of -60 does not
  // matter: the centre is at 300 and the cube spans 268 to 332.
  EXPECT_NEAR(mi->light_points[8].z, 300.0f, 1e-3);  // the centre of the camera-space corners
  EXPECT_NEAR(a->draw->near_depth, 268.0f, 1e-3);
  EXPECT_NEAR(a->draw->far_depth, 332.0f, 1e-3);
}

// A forced value counts from 1 and overrides the distance: 2 picks level 1, and 3 with two levels
// is held to the last, level 1. Value 0 chooses by distance: with three levels, 3999 still gives
// level 0, 4000 gives level 1 and 8001 level 2. If the chosen level is unusable the result is
// none, not a neighbouring level.
TEST_F(D3Frame, LevelOfDetailChoice) {
  struct Case {
    int count, forced;
    float dist;
    int want;  // -1: none
    bool unusable_second = false;
  } cases[] = {
      {3, 0, 0, 0},      {3, 0, 3999, 0},  {3, 0, 4000, 1},  {3, 0, 8001, 2}, {3, 0, 50000, 2},  // beyond the far plane
      {3, 1, 50000, 0},  {3, 2, 0, 1},     {2, 3, 0, 1},     {1, 0, 50000, 0}, {1, 3, 0, 0},
      {0, 0, 0, -1},     {0, 2, 0, -1},    {3, 0, 4000, -1, true},
  };
  tp_d3object* o = SpawnObject(D3_MESH, "lod");
  AddObjectDrawData(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.forced << " " << c.dist);
    tp_objectdrawdata* d = o->draw;
    for (int i = 0; i < 3; ++i) d->inst[i].point_count = d->inst[i].poly_count = (i < c.count) ? 1 : 0;
    // The points stay and only the polygons go, which is enough to make a level unusable.
    if (c.unusable_second) d->inst[1].poly_count = 0;
    d->inst_count = static_cast<uint8_t>(c.count);
    o->flags_d = static_cast<uint8_t>(c.forced << 2);
    // The camera is at z = -256, so this puts the object exactly c.dist in front of it.
    o->pos = tp_vec{0, 0, -256 + c.dist};
    // The instance and the changed flag are cleared for each case, so the flag checked below can
    // only have been set by this call.
    o->cur_inst = nullptr;
    o->flags_a &= static_cast<uint8_t>(~D3FA_MESHCHANGED);
    tp_meshinstance* mi = d3_ChooseLOD(o);
    EXPECT_EQ(mi ? static_cast<int>(mi - d->inst) : -1, c.want);
    EXPECT_EQ((o->flags_a & D3FA_MESHCHANGED) != 0, mi != nullptr);
  }
  // No active camera: the forced level, else the first.
  tp_d3object* cam = d3_ActiveCamera;
  d3_ActiveCamera = nullptr;
  o->flags_d = 0;
  // The last case left level 1 without polygons. With all three levels usable again, getting level
  // 0 is a real choice.
  o->draw->inst[1].poly_count = 1;
  EXPECT_EQ(d3_ChooseLOD(o), &o->draw->inst[0]);
  d3_ActiveCamera = cam;
  // The object was never linked to a universe, so the test disposes of it directly.
  d3_DisposeObject(o);
}

// The low six bits name the planes a box touches or lies beyond: 1 and 2 for negative and positive
// x, 4 and 8 for negative and positive y, 0x10 near and 0x20 far. 0x40 is added when the box is
// wholly outside. At depth 100 the left plane is at x = -100 x 320 / 512 = -62.5, so a box centred
// there straddles it and gives 0x01 alone.
TEST_F(D3Frame, ClipBoxPlaneBits) {
  struct Case {
    tp_vec c;
    float half;
    uint8_t want;
  } cases[] = {
      {{0, 0, 100}, 1, 0x00},      {{-1000, 0, 100}, 1, 0x41}, {{1000, 0, 100}, 1, 0x42},
      {{0, -1000, 100}, 1, 0x44},  {{0, 1000, 100}, 1, 0x48},  {{0, 0, 2}, 0.01f, 0x50},
      {{0, 0, 20000}, 1, 0x60},    {{-62.5f, 0, 100}, 1, 0x01},  // across the left plane: not wholly outside
      {{0, 0, 12000}, 1, 0x20},
  };
  for (const Case& c : cases) {
    tp_vec p[8];
    // Bit 0 of the index selects the side in x, bit 1 in y and bit 2 in z.
    for (int i = 0; i < 8; ++i)
      p[i] = tp_vec{c.c.x + ((i & 1) ? c.half : -c.half), c.c.y + ((i & 2) ? c.half : -c.half),
                    c.c.z + ((i & 4) ? c.half : -c.half)};
    // The value -1 cannot be a depth from these boxes, so finding it afterwards shows that a
    // hidden box leaves the output untouched.
    float nearest = -1, farthest = -1;
    EXPECT_EQ(d3_ClipBox(p, &nearest, &farthest), c.want) << c.c.x << " " << c.c.y << " " << c.c.z;
    if (c.want & D3VIS_HIDDEN) {
      EXPECT_EQ(nearest, -1.0f);
    } else {
      EXPECT_FLOAT_EQ(nearest, c.c.z - c.half);
      EXPECT_FLOAT_EQ(farthest, c.c.z + c.half);
    }
  }
  // Each half angle comes from half the view size over dist: 320 and 240 over 512.
  EXPECT_NEAR(d3_View.half_angle_h, std::atan2(320.0f, 512.0f), 1e-6);
  EXPECT_NEAR(d3_View.half_angle_v, std::atan2(240.0f, 512.0f), 1e-6);
  EXPECT_NEAR(d3_View.corner_dir[0].x, -d3_View.corner_dir[3].x, 1e-6);
  EXPECT_GT(d3_View.corner_dir[0].y, 0);
}

TEST_F(D3Frame, TransparentMaterialsComeAfterOpaqueOnes) {
  tp_texture glass = d3_fixture::MakeColourTexture("glass", 0xFF0000FFu);
  // A material value of 128, below the opaque 255, is what gets the glass deferred and blended.
  glass.material = 128;
  d3_fixture::AddCubeModel("glass", 16, &glass);
  d3_fixture::AddModelObject("cube", tp_vec{40, 0, 0});
  d3_fixture::AddModelObject("glass", tp_vec{-40, 0, -40});  // drawn first, deferred
  pl_gfx8_SetTrace(1);
  d3_Frame();
  const pl_gfx8_trace* t = nullptr;
  const size_t n = pl_gfx8_GetTrace(&t);
  std::vector<uint32_t> textures;
  // Both positions start at n, meaning not found, and keep the first match only. Checking blend_at
  // against n therefore proves that blending was switched on at all.
  size_t red_at = n, blend_at = n;
  for (size_t i = 0; i < n; ++i) {
    if (t[i].call == PL_TRACE_TEXTURE && t[i].b) textures.push_back(t[i].b);
    if (t[i].call == PL_TRACE_TEXTURE && t[i].b == red.device && red_at == n) red_at = i;
    if (t[i].call == PL_TRACE_RS && t[i].a == PL_RS_ALPHABLENDENABLE && t[i].b == 1 && blend_at == n) blend_at = i;
  }
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(textures, (std::vector<uint32_t>{red.device, glass.device}));
  EXPECT_LT(red_at, blend_at);  // blending starts after the opaque cube
  EXPECT_LT(blend_at, n);
  const std::vector<uint32_t> px = Back();
  // The front face of the glass is at z = -56, so at depth 200, and its centre lies dist x 40 /
  // 200 pixels left of the view's centre.
  const int gx = static_cast<int>(d3_View.centre_x - d3_View.dist * 40 / 200);
  const uint32_t p = px[static_cast<int>(d3_View.centre_y) * 640 + gx];
  // Half the glass's blue over the clear colour.
  EXPECT_GT(p & 255, 0x30u);
  // Half of 0xFF over half of 0x30 gives a blue near 0x98, and the green of 0x20 drops to about
  // 0x10. The bounds exclude both an opaque glass and one that was not drawn.
  EXPECT_LT(p & 255, 0xF0u);
  EXPECT_GT((p >> 8) & 255, 0u);
  EXPECT_LT((p >> 8) & 255, 0x20u);
  // The glass model points at a texture in this function's own frame, so the models must go before
  // that texture and its device surface do.
  d3_Close();
  pl_gfx8_Release(glass.device);
}

// The service hooks below capture nothing, so their calls are gathered at namespace scope. Tests
// clear the log before each part they check.
std::vector<std::string> g_log;
void Log(const std::string& s) { g_log.push_back(s); }

TEST_F(D3Frame, OpenAndCloseCallTheModules) {
  d3_Close();
  g_log.clear();
  d3_Svc.InitLights = [](int a, int b) { Log("lights " + std::to_string(a) + " " + std::to_string(b)); };
  d3_Svc.InitTextures = [](int a, int b) { Log("textures " + std::to_string(a) + " " + std::to_string(b)); };
  d3_Svc.FloorOptions = [](int d, int a, int b) {
    Log("floor " + std::to_string(d) + " " + std::to_string(a) + " " + std::to_string(b));
  };
  d3_Svc.InitShadows = [](int s, int a, int b, int c, int d, int e, int f) {
    Log("shadows " + std::to_string(s) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
        " " + std::to_string(d) + " " + std::to_string(e) + " " + std::to_string(f));
  };
  d3_Svc.InitSky = [] { Log("sky"); };
  d3_Svc.InitParticles = [] { Log("particles"); };
  d3_Svc.DeleteAllParticles = [] { Log("delete particles"); };
  d3_Svc.CloseParticles = [] { Log("close particles"); };
  d3_Svc.ReleaseAllAnimStreams = [] { Log("streams"); };
  d3_Svc.CloseSky = [] { Log("close sky"); };
  d3_Svc.CloseShadows = [] { Log("close shadows"); };
  d3_Svc.CloseTextures = [] { Log("close textures"); };
  d3_Svc.FreeLights = [] { Log("free lights"); };
  tp_d3openparams p = d3_fixture::Params();
  // The value 0x105 reaches FloorOptions as 5 and 1, the low byte and the bit above it.
  p.floor_detail = 0x105;
  p.view_x = 100;
  ASSERT_TRUE(d3_Open(&p));
  EXPECT_EQ(g_log, (std::vector<std::string>{"lights 512 8", "textures 4096 8", "floor 5 1 0",
                                             "shadows 32 128 256 32 0 1 32", "sky", "particles"}));
  // A view 640 wide starting at x = 100 would leave the 640-pixel screen, so its width is cut to
  // 540.
  EXPECT_EQ(d3_Params.view_w, 540.0f);  // the view kept on the screen
  // An empty list holds only its two end markers: the first entry is the end marker and the last
  // is the begin marker.
  EXPECT_EQ(d3_W.first, &d3_ListEnd);
  EXPECT_EQ(d3_W.last, &d3_ListBegin);
  EXPECT_TRUE(d3_ListBegin.flags_a & D3FA_GROUPHEAD);
  EXPECT_TRUE(d3_ListEnd.flags_a & D3FA_GROUPHEAD);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d3d_DetailOptions[i], d3_DefaultDetailOptions[i]);
  d3_CreateCameras();
  d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  // Puts an object in a second universe before going back to universe 0, so that closing has to
  // deal with a universe that is not current.
  ASSERT_TRUE(d3_SelectUniverse(1, 1));
  d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  g_log.clear();
  d3_Close();
  EXPECT_EQ(g_log, (std::vector<std::string>{"delete particles", "close particles", "streams", "close sky",
                                             "close shadows", "close textures", "free lights"}));
  EXPECT_EQ(d3_FindStockObject("cube"), nullptr);
  EXPECT_EQ(d3_ActiveCamera, nullptr);
  d3_Close();  // closed already: nothing
  EXPECT_EQ(g_log.size(), 7u);
  // The hooks are removed before the engine is opened again, so TearDown closes an open engine
  // without further logging.
  d3_Svc = d3_Services{};
  ASSERT_TRUE(d3_Open(&p));
}

TEST_F(D3Frame, DetailOptionsDeflateAndDeviceHooks) {
  g_log.clear();
  d3_Svc.SetShadowQuality = [](int q) { Log("quality " + std::to_string(q)); };
  d3_Svc.RestartShadowTargets = [] { Log("restart"); };
  d3_Svc.SetShadowSize = [](int n) { Log("size " + std::to_string(n)); };
  d3_Svc.UploadAllTextures = [](d3_Progress) { Log("upload"); };
  d3_ApplyDetailOptions(64, 0, 1, 0, nullptr);
  // The first call changes the texture quality to 1 and so uploads the textures. The second keeps
  // it at 1 and skips that costly step, while the shadow calls are made both times.
  EXPECT_EQ(g_log, (std::vector<std::string>{"quality 0", "restart", "size 64", "upload"}));
  EXPECT_EQ(d3d_DetailOptions[0] & 0x1C, 0);
  EXPECT_EQ(d3d_TextureQuality, 1);
  g_log.clear();
  d3_ApplyDetailOptions(32, 0, 1, 2, nullptr);  // the same texture quality: no upload
  EXPECT_EQ(g_log, (std::vector<std::string>{"quality 2", "restart", "size 32"}));
  // Shadow quality is kept within the 0x1C bits of option 0: quality 2 gives 0x04 there and
  // quality 0 leaves them clear.
  EXPECT_EQ(d3d_DetailOptions[0] & 0x1C, 0x04);
  d3_ApplyDetailOptions(32, 0, 0, 1, nullptr);
  EXPECT_EQ(d3d_TextureQuality, 0);

  d3_Svc.RebuildHeightMap = [] { Log("height map"); };
  g_log.clear();
  EXPECT_TRUE(d3_DeflateUniverse(3));
  EXPECT_EQ(d3_W.deflate, 3);
  // Inflating takes away from the deflate value, 3 - 1 = 2. The two calls together rebuild the
  // height map only once.
  EXPECT_TRUE(d3_InflateUniverse(1));
  EXPECT_EQ(d3_W.deflate, 2);
  EXPECT_EQ(g_log, (std::vector<std::string>{"height map"}));  // no floor: the shadow height map

  // Besides logging, this hook and its restoring counterpart handle the real particle buffer, so
  // the reset runs with that buffer given up beforehand and made again afterwards.
  d3_Svc.ReleaseParticleDevice = [] {
    Log("release particles");
    d3_ReleaseParticleBuffer();
  };
  d3_Svc.ReleaseShadowDevice = [] { Log("release shadows"); };
  d3_Svc.RestoreParticleDevice = [] {
    Log("restore particles");
    d3_RestoreParticleBuffer();
  };
  d3_Svc.UpdateLighting = [] { Log("lighting"); };
  g_log.clear();
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  ASSERT_TRUE(d3_ResetDevice());
  // The restart entry comes from the hook installed at the top of the test, which is still in
  // place.
  EXPECT_EQ(g_log, (std::vector<std::string>{"release particles", "release shadows", "restore particles", "restart",
                                             "lighting"}));
}

std::vector<std::string> g_animated;
TEST_F(D3Frame, UpdateAnimatesEveryUniverseAndCountsFrames) {
  g_animated.clear();
  d3_Svc.AnimateObject = [](tp_d3object* o, void* now) -> int8_t {
    // The time argument carries a number in a pointer. Its bit 31 is set for objects of universes
    // other than the current one, and the hook marks those names with a star.
    const bool other = (reinterpret_cast<uintptr_t>(now) & 0x80000000u) != 0;
    g_animated.push_back(std::string(o->name) + (other ? "*" : ""));
    return 1;
  };
  d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  tp_d3object* l = SpawnObject(D3_LIGHT, "lamp");
  d3_LinkObjectToUniverse(l);  // not of the mask
  ASSERT_TRUE(d3_SelectUniverse(2, 1));
  d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  d3_Frame();
  // The current universe comes first, then universe 2, each with its camera ahead of the cube. The
  // lamp is missing because its type is not in the mask.
  EXPECT_EQ(g_animated, (std::vector<std::string>{"MegaCam", "cube", "MegaCam*", "cube*"}));
  EXPECT_EQ(d3_FrameCounter, 1);
  d3_FrameBusy = 1;  // a frame is running: nothing
  d3_Frame();
  d3_Render(0);
  d3_Update(D3M_MESH, 1, 1, 1);
  EXPECT_EQ(d3_FrameCounter, 1);
  EXPECT_EQ(g_animated.size(), 4u);
  // A negative busy value does not block the call and is set back to 0. With both other arguments
  // 0 nothing is animated and no frame is counted.
  d3_FrameBusy = -2;  // repaired
  d3_RenderAndUpdate(D3M_MESH, 0, 0);
  EXPECT_EQ(d3_FrameBusy, 0);
  EXPECT_EQ(d3_FrameCounter, 1);
  EXPECT_EQ(g_animated.size(), 4u);
  d3_CountFrame(1);
  EXPECT_EQ(d3_FrameCounter, 2);
  EXPECT_EQ(d3_GetTexMem(), 0);
}

TEST_F(D3Frame, LostDeviceRecovers) {
  d3_fixture::AddModelObject("cube", tp_vec{10, 0, 0});
  d3_Frame();
  const std::vector<uint32_t> before = Back();
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  // The picture must come back pixel for pixel without reloading: the cube's mesh and texture are
  // both managed resources.
  ASSERT_TRUE(d3_ResetDevice());
  EXPECT_EQ(dd_TestCooperativeLevel(), 0);
  d3_Frame();
  EXPECT_TRUE(Back() == before);
  pl_gfx8_SimulateLoss(PL_GFX8_LOST);
  // A device that is still lost cannot be reset, so the call fails. Once the state changes to not
  // reset, the same call succeeds, which shows that the failed attempt did not spoil a later one.
  EXPECT_FALSE(d3_ResetDevice());
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  ASSERT_TRUE(d3_ResetDevice());
}

}  // namespace

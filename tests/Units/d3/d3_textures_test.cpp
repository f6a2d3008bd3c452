// The texture table: sharing and references, ownership moves, animated
// series, transparent variants, the quality shift, uploads and a texture
// drawn by the engine on a model.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bio.h"
#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "ts.h"
#include "vfs.h"

namespace tex_test {

namespace fs = std::filesystem;

// Runs the engine on a small tree of generated bitmaps mounted through the virtual file system.
// The names matter: FEUER_A0 to FEUER_A3 form an animated series, BIG_NS is spared by the quality
// shift, and WIDE is not square.
class TexTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    root_ = fs::current_path() / "texroot";
    fs::create_directories(root_ / "gfx" / "textures");
    const fs::path t = root_ / "gfx" / "textures";
    WriteBmp(t / "HOLZ.BMP", 64, 64, 0x8B5A2B);
    WriteBmp(t / "ROT.BMP", 32, 32, 0xFF0000);
    WriteBmp(t / "BIG.BMP", 256, 256, 0x808080);
    WriteBmp(t / "BIG_NS.BMP", 256, 256, 0x808080);
    WriteBmp(t / "WIDE.BMP", 64, 32, 0x808080);
    // The four frames get different reds, 0x000000, 0x100000, 0x200000 and 0x300000.
    for (int i = 0; i < 4; ++i) WriteBmp(t / ("FEUER_A" + std::to_string(i) + ".BMP"), 16, 16, 0x100000u * i);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
  }
  void TearDown() override {
    d3_Close();  // textures go before the tree
    vfs_exit(0);
    D3Test::TearDown();
  }
  // Handle 0 means no device texture and is ruled out first. For other handles the description
  // call is used as a probe, with no output wanted.
  static bool Alive(uint32_t device) {
    return device && pl_gfx8_TextureDesc(device, nullptr, nullptr, nullptr, nullptr) == PL_GFX8_OK;
  }
  // Collects the referenced entries of an animation group in table order. The series test relies
  // on this order matching the frame numbers.
  static std::vector<tp_texture*> Group(int group) {
    std::vector<tp_texture*> v;
    for (int i = 0; i < ts_TableSize(); ++i)
      if (ts_Entry(i)->refs > 0 && ts_Entry(i)->anim_group == group) v.push_back(ts_Entry(i));
    return v;
  }
  fs::path root_;
};

TEST_F(TexTest, EngineInstallsTheTable) {
  EXPECT_EQ(ts_TableSize(), 4096);
  EXPECT_EQ(d3_Svc.AddTexture, &ts_AddTexture);
  EXPECT_EQ(d3_Svc.ReleaseTexture, &ts_ReleaseTexture);
  const char* path = ts_FindTextureFile("holz");
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "GFX/TEXTURES/HOLZ.BMP");
  EXPECT_EQ(ts_FindTextureFile("nothing"), nullptr);
  EXPECT_EQ(ts_FindTextureFile("*HOLZ"), nullptr);  // '*' names have no bitmap
}

TEST_F(TexTest, SameNameSharesEntryOrDeviceTexture) {
  tp_texture* a = ts_AddTexture("HOLZ", 255, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 64);
  // An owner keeps size * size - 1 here, 4095 for 64 pixels. In a sharing entry the same field
  // holds the index of the owner.
  EXPECT_EQ(a->owner_or_mask, 64 * 64 - 1);
  EXPECT_EQ(a->format, PL_FMT_DXT1);
  EXPECT_EQ(ts_AddTexture("holz", 255, 0, 0), a);
  EXPECT_EQ(a->refs, 2);
  // Other properties: a second entry on the same device texture.
  tp_texture* b = ts_AddTexture("HOLZ", 128 | (0x40 << 8), TSA_TWOSIDED, 0x21);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, a);
  EXPECT_TRUE(b->flags & TS_SHARING);
  EXPECT_TRUE(b->flags & TS_TWOSIDED);
  EXPECT_EQ(b->owner_or_mask, ts_EntryIndex(a));
  EXPECT_EQ(b->colour, 0x404040);
  EXPECT_EQ(b->option_a, 1);
  EXPECT_EQ(b->option_b, 2);
  EXPECT_GT(ts_EntryIndex(b), ts_EntryIndex(a));  // transparent entries from the top
  EXPECT_EQ(ts_EntriesInUse(), 2);
  ts_UploadTexture(b);  // loads the owner's and hands it on
  ASSERT_TRUE(Alive(a->device));
  EXPECT_EQ(b->device, a->device);
  // Releasing the owner while b lives: b owns the device texture now.
  const uint32_t dev = a->device;
  // a was added twice, so the first release leaves one reference and the second one frees the
  // entry and passes ownership to b.
  EXPECT_EQ(ts_ReleaseTexture(a), 1);
  EXPECT_EQ(ts_ReleaseTexture(a), 0);
  EXPECT_FALSE(b->flags & TS_SHARING);
  EXPECT_EQ(b->owner_or_mask, 64 * 64 - 1);
  EXPECT_EQ(b->device, dev);
  EXPECT_TRUE(Alive(dev));
  EXPECT_EQ(ts_ReleaseTexture(b), 0);
  EXPECT_FALSE(Alive(dev));
  EXPECT_EQ(ts_EntriesInUse(), 0);
  EXPECT_EQ(ts_ReleaseTexture(b), 0);  // free entries and null: nothing
  EXPECT_EQ(ts_ReleaseTexture(nullptr), 0);
}

TEST_F(TexTest, MissingWideAndFull) {
  tp_texture* m = ts_AddTexture("NOFILE", 255, 0, 0);
  ASSERT_NE(m, nullptr);  // drawn without texture
  EXPECT_EQ(m->size, 0);
  ts_UploadTexture(m);
  EXPECT_EQ(m->device, 0u);
  // A 64 x 32 bitmap is refused outright, while a missing file still yields an entry with size 0.
  EXPECT_EQ(ts_AddTexture("WIDE", 255, 0, 0), nullptr);
  ts_CloseTextures();
  // The new table has room for two entries. HOLZ and ROT fill it, and then adding, creating a
  // dynamic texture and making a transparent variant each return null.
  InitTextures(2, 8);
  ts_SetTexturePath("gfx/textures");
  EXPECT_NE(ts_AddTexture("HOLZ", 255, 0, 0), nullptr);
  EXPECT_NE(ts_AddTexture("ROT", 255, 0, 0), nullptr);
  EXPECT_EQ(ts_AddTexture("BIG", 255, 0, 0), nullptr);
  EXPECT_EQ(ts_CreateDynamicTexture("*dyn", 64, PL_FMT_A8R8G8B8, 0, 255, 0, 0, 0), nullptr);
  tp_texture* t = ts_FindTexture("ROT");
  EXPECT_EQ(ts_MakeTransparent(t, 100, 1), nullptr);
}

// With quality 1 a 256 pixel bitmap is loaded at 128. A name ending in _NS or a colour key keeps
// the full size. source_size stays 256 in each case, and the global setting is left as it was.
TEST_F(TexTest, QualityShiftSparesNsAndColourKey) {
  struct Case {
    const char* name;
    int32_t value;
    int quality, want;
  } cases[] = {
      {"BIG", 255, 0, 256},
      {"BIG", 255, 1, 128},
      {"BIG_NS", 255, 1, 256},
      {"BIG", 127 | TS_COLOURKEY, 1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.quality));
    d3d_TextureQuality = c.quality;
    tp_texture* t = ts_AddTexture(c.name, c.value, 0, 0);
    ASSERT_NE(t, nullptr);
    ts_UploadTexture(t);
    unsigned w = 0, h = 0;
    ASSERT_EQ(pl_gfx8_TextureDesc(t->device, &w, &h, nullptr, nullptr), PL_GFX8_OK);
    EXPECT_EQ(static_cast<int>(w), c.want);
    EXPECT_EQ(t->size, c.want);
    EXPECT_EQ(t->source_size, 256);
    EXPECT_EQ(d3d_TextureQuality, c.quality);
    // Released before the next row, which uses the same bitmap and would otherwise share this
    // device texture at its old size.
    ts_ReleaseTexture(t);
  }
  d3d_TextureQuality = 0;
}

TEST_F(TexTest, AnimatedSeriesFormsOneGroup) {
  // The name ending in 0 starts the series, and the following numbers are added as further frames.
  // The speed class travels in the flags above TSA_SPEEDSHIFT.
  tp_texture* f0 = ts_AddTexture("FEUER_A0", 255, 10 << TSA_SPEEDSHIFT, 0);
  ASSERT_NE(f0, nullptr);
  std::vector<tp_texture*> g = Group(f0->anim_group);
  ASSERT_EQ(g.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g[i]->frame_count, 4);
    EXPECT_EQ(g[i]->frame_index, i);
    EXPECT_EQ(g[i]->speed, 10);
  }
  EXPECT_EQ(g[1]->material, 255 | TS_LATERFRAME);
  // References go to every frame; uploading the first loads them all.
  EXPECT_EQ(ts_AddTexture("FEUER_A0", 255, 10 << TSA_SPEEDSHIFT, 0), f0);
  for (tp_texture* e : g) EXPECT_EQ(e->refs, 2);
  ts_UploadTexture(f0);
  for (tp_texture* e : g) EXPECT_TRUE(Alive(e->device));
  EXPECT_EQ(ts_ReleaseTexture(f0), 1);
  for (tp_texture* e : g) EXPECT_EQ(e->refs, 1);
  // A later frame alone is a plain texture.
  tp_texture* f2 = ts_AddTexture("FEUER_A2", 255, 0, 0);
  ASSERT_NE(f2, nullptr);
  EXPECT_NE(f2, g[2]);
  EXPECT_EQ(f2->anim_group, -1);
  EXPECT_TRUE(f2->flags & TS_SHARING);
  ts_ReleaseTexture(f2);
  ts_ReleaseTexture(f0);
  EXPECT_EQ(ts_EntriesInUse(), 0);
}

TEST_F(TexTest, AnimateMaterialsStepsOneFramePerTickAtClassTen) {
  tp_texture* f0 = ts_AddTexture("FEUER_A0", 255, 10 << TSA_SPEEDSHIFT, 0);
  ASSERT_NE(f0, nullptr);
  ASSERT_NE(d3_fixture::AddCubeModel("fire", 10, f0, false), nullptr);  // the model holds that reference
  tp_d3object* o = d3_fixture::AddModelObject("fire", tp_vec{0, 0, 0});
  ASSERT_NE(o, nullptr);
  tp_meshinstance* mi = &o->draw->inst[0];
  o->cur_inst = mi;
  ASSERT_GT(mi->poly_count, 0);
  // The series starts at a frame of the object's own, from its name.
  const uint32_t h = bio_crc32(o->name, std::strlen(o->name));
  // Six ticks cover more than one round of the four frames, so the wrap back to frame 0 is tested
  // too.
  for (uint32_t now = 100; now < 106; ++now) {
    ts_AnimateMaterials(o, now);
    ASSERT_NE(mi->textures[1], nullptr);
    EXPECT_EQ(mi->textures[1]->frame_index, (now + h) % 4) << now;
    EXPECT_EQ(mi->textures[1]->anim_group, f0->anim_group);
    EXPECT_EQ(mi->textures[0], f0);  // the plain half keeps the first frame
  }
  // The engine's update step does the same for every mesh object.
  mi->textures[1] = f0;
  d3_Svc.AnimateTextures(200);
  EXPECT_EQ(mi->textures[1]->frame_index, (200 + h) % 4);
}

TEST_F(TexTest, TransparentVariantsAndBack) {
  tp_texture* t = ts_AddTexture("HOLZ", 255 | (0x20 << 8), 0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ts_MakeTransparent(t, 255, 1), t);             // opaque value: itself
  EXPECT_EQ(ts_MakeTransparent(t, 255 | 0x20000, 1), t);   // colour key alone is opaque too
  // The variant is a separate entry that remembers its opaque source and shares its device
  // texture. Being transparent, it takes the highest free slot, the last one in the table.
  tp_texture* v = ts_MakeTransparent(t, 100 | (0x30 << 8), 1);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v, t);
  EXPECT_EQ(v->source, t);
  EXPECT_EQ(v->material, 100 | (0x30 << 8));
  EXPECT_EQ(v->colour, 0x303030);
  EXPECT_EQ(v->owner_or_mask, ts_EntryIndex(t));
  EXPECT_EQ(ts_EntryIndex(v), ts_TableSize() - 1);
  EXPECT_EQ(ts_MakeTransparent(v, 50, 1), v);  // already transparent
  // Restoring returns the source and gives up the variant, whose count drops to 0.
  EXPECT_EQ(ts_RestoreOpaque(v, 1), t);
  EXPECT_EQ(v->refs, 0);
  EXPECT_EQ(ts_RestoreOpaque(t, 1), t);
  // An animated texture: its frames get variants in a group of their own.
  tp_texture* f0 = ts_AddTexture("FEUER_A0", 255, 4 << TSA_SPEEDSHIFT, 0);
  ASSERT_NE(f0, nullptr);
  const int before = ts_EntriesInUse();
  // The last argument 1 asks for variants of the whole series. Four entries are added, which
  // restoring the first of them removes again.
  tp_texture* fv = ts_MakeTransparent(f0, 128, 1);
  ASSERT_NE(fv, nullptr);
  EXPECT_NE(fv->anim_group, f0->anim_group);
  std::vector<tp_texture*> g = Group(fv->anim_group);
  ASSERT_EQ(g.size(), 4u);
  for (tp_texture* e : g) {
    EXPECT_EQ(e->material, 128);
    EXPECT_EQ(e->source->anim_group, f0->anim_group);
  }
  EXPECT_EQ(ts_EntriesInUse(), before + 4);
  EXPECT_EQ(ts_RestoreOpaque(fv, 1), f0);
  EXPECT_EQ(ts_EntriesInUse(), before);
  EXPECT_EQ(Group(f0->anim_group).size(), 4u);
  // Without frames the copy is a still picture outside the group.
  tp_texture* still = ts_MakeTransparent(f0, 128, 0);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->anim_group, -1);
  ts_ReleaseTexture(still);
  for (tp_texture* e : Group(f0->anim_group)) EXPECT_EQ(e->refs, 1);
}

TEST_F(TexTest, FadingObjectUsesVariantsAndGetsItsTexturesBack) {
  tp_texture* t = ts_AddTexture("ROT", 255, 0, 0);
  ASSERT_NE(d3_fixture::AddCubeModel("box", 10, t, false), nullptr);
  tp_d3object* o = d3_fixture::AddModelObject("box", tp_vec{0, 0, 0});
  tp_meshinstance* mi = &o->draw->inst[0];
  // One reference belongs to the model, which took over the one from ts_AddTexture, and one to the
  // object's instance.
  EXPECT_EQ(t->refs, 2);
  // Both halves of the instance table switch to the same variant. A value of 255 later brings the
  // original back and frees the variant.
  ChangeObjectTransparency(o, mi, 90);
  tp_texture* v = mi->textures[0];
  ASSERT_NE(v, t);
  EXPECT_EQ(v->source, t);
  EXPECT_EQ(mi->textures[1], v);
  ChangeObjectTransparency(o, mi, 255);
  EXPECT_EQ(mi->textures[0], t);
  EXPECT_EQ(v->refs, 0);
  d3_KillObject(o);  // the model goes with its last object, and its reference with it
  EXPECT_EQ(t->refs, 0);
  EXPECT_EQ(ts_EntriesInUse(), 0);
}

TEST_F(TexTest, UploadsReloadsFormatsAndDynamicTextures) {
  tp_texture* a = ts_AddTexture("HOLZ", 255, 0, 0);
  tp_texture* b = ts_AddTexture("HOLZ", 200, 0, 0);
  tp_texture* c = ts_AddTexture("ROT", 255, 0, 0);
  // A lambda without captures can still use a static local. It survives repeated runs, hence the
  // clear.
  static std::vector<int> calls;
  calls.clear();
  ts_UploadAllTextures([](int phase, int done, int total) { calls.insert(calls.end(), {phase, done, total}); });
  // Each report is phase, done, total. HOLZ and ROT own a device texture, so the total is 2. b
  // borrows from a and is not reported.
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 2, 1, 2, 2}));  // owners only
  EXPECT_TRUE(Alive(a->device));
  EXPECT_EQ(b->device, a->device);
  EXPECT_TRUE(Alive(c->device));
  // A new format on a sharing entry reloads its owner.
  ts_SetTextureFormat(b, PL_FMT_A8R8G8B8);
  EXPECT_EQ(a->format, PL_FMT_A8R8G8B8);
  EXPECT_TRUE(Alive(a->device));
  EXPECT_EQ(b->device, a->device);
  EXPECT_FALSE(ts_ReloadTexture(c));
  EXPECT_TRUE(Alive(c->device));
  tp_texture* d = ts_CreateDynamicTexture("*target", 64, PL_FMT_A8R8G8B8, 0, 255, 1, 3, 0);
  ASSERT_NE(d, nullptr);
  unsigned w = 0, levels = 0;
  ASSERT_EQ(pl_gfx8_TextureDesc(d->device, &w, nullptr, &levels, nullptr), PL_GFX8_OK);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(d->option_a, 3);
  EXPECT_TRUE(d->flags & TS_ENVMAP);
  EXPECT_EQ(d->refs, 1);
  ts_UploadTexture(d);  // no bitmap: the device texture stays
  EXPECT_TRUE(Alive(d->device));
  // Closing drops the table that d points into, so the handle is saved first and d is not touched
  // afterwards.
  const uint32_t dd = d->device;
  ts_CloseTextures();
  EXPECT_FALSE(Alive(dd));
  EXPECT_EQ(ts_TableSize(), 0);
}

TEST_F(TexTest, EngineDrawsALoadedTextureOnAModel) {
  tp_texture* t = ts_AddTexture("ROT", 255, 0, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(d3_fixture::AddCubeModel("redcube", 32, t), nullptr);
  tp_d3object* o = d3_CreateObject(nullptr, nullptr, nullptr, "redcube");  // uploads its textures
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(Alive(t->device));
  for (float& a : d3_W.ambient) a = 255;
  // An empty range switches fog off, but its colour still fills the background, which the corner
  // pixel shows at the end.
  d3_SetFog(0, 0, 0x102030);
  d3_Frame();
  std::vector<uint32_t> px(640 * 480);
  ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
  // The buffer holds 640 pixels per row, so a pixel is at y * 640 + x. The centre falls on the
  // cube, and its colour is checked by bounds, not by an exact value.
  const uint32_t centre = px[static_cast<int>(d3_View.centre_y) * 640 + static_cast<int>(d3_View.centre_x)];
  EXPECT_GT((centre >> 16) & 255, 200u);
  EXPECT_LT((centre >> 8) & 255, 40u);
  EXPECT_LT(centre & 255, 40u);
  EXPECT_EQ(px[5 * 640 + 5] & 0xFFFFFF, 0x102030u);
}

}  // namespace tex_test

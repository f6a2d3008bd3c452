// The viewer's 2D scene. Banks come straight from the catalogue (directory,
// raw entry, bank builder); each row of the picture shows one way of drawing:
// normal, lit and dark icons, a line of text, a clipped row, a picture cut
// into tiles from a surface, and frames of an animated bank with its shadow.
#include "viewer_shapes.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "gfx.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "tb.h"

namespace {

struct Banks {
  std::vector<shp_t*> list;
  ~Banks() {
    for (shp_t* b : list) shp_FreeShapeBank(b);
  }
};

shp_t* Load(const d2_gfxdir_t* dir, const char* name, Banks* banks, std::string* err) {
  const int i = d2_FindObjIDIn(dir, name);
  std::vector<uint8_t> raw;
  if (i < 0 || !d2_ReadObjRaw(dir, i, nullptr, &raw) || raw.empty()) {
    *err = std::string("no entry ") + name;
    return nullptr;
  }
  shp_t* b = shp_CreateBank(raw.data(), raw.size(), name);
  if (!b) *err = std::string("cannot build the bank ") + name;
  if (b) banks->list.push_back(b);
  return b;
}

// A line of text in a font bank: glyph advance widths from the attributes.
void Text(int x, int y, const shp_t* font, const char* text, int lit) {
  for (const char* c = text; *c; c++) {
    const shp_shape* g = shp_GetShape(font, static_cast<uint8_t>(*c));
    if (!g) continue;
    if (lit)
      shp_ShowShapeLit(x, y, nullptr, font, static_cast<uint8_t>(*c));
    else
      shp_ShowShapeFromBank(x, y, nullptr, font, static_cast<uint8_t>(*c));
    const int advance = g->attr[12] | g->attr[13] << 8;
    x += (advance ? advance : g->w) + 1;
  }
}

// A 400 x 96 picture of bands and a ring, as a surface for a tiled bank.
gfx_surf_t* Picture() {
  gfx_surf_t t{};
  t.w = 400;
  t.h = 96;
  t.depth = 32;
  gfx_surf_t* s = gfx_CreateSurface(&t, GFX_IMAGE);
  if (!s || !gfx_Lock(s)) return s;
  for (int y = 0; y < t.h; y++)
    for (int x = 0; x < t.w; x++) {
      const int dx = x - 200, dy = y - 48, d2 = dx * dx + dy * dy;
      uint32_t c = 0xFF000000u | static_cast<uint32_t>(x * 255 / 399) << 16 | static_cast<uint32_t>(40 + y) << 8 | 90u;
      if (d2 > 30 * 30 && d2 < 40 * 40) c = 0xFFF0E060u;
      if (d2 <= 12 * 12) c = 0;  // a transparent hole
      std::memcpy(s->pixels + static_cast<size_t>(y) * s->pitch + 4 * x, &c, 4);
    }
  gfx_Unlock(s);
  return s;
}

}  // namespace

bool viewer_DrawShapes(const std::string& data, std::string* err) {
  auto dir = std::make_unique<d2_gfxdir_t>();
  const std::string path = data + "/game/gfx/zarne.gfx";
  if (!d2_ReadGfxDir(path.c_str(), dir.get())) return *err = "cannot read " + path, false;
  gfx_SetTextureRules(1, 1, 256);
  shp_SetMaxTextureSide(256);
  shp_SetCompression(1);
  if (!shp_CreateQuadBuffer() || !gfx_CreateRenderToSurface()) return *err = "no quad buffer", false;
  Banks banks;
  shp_t* icons = Load(dir.get(), "_WIN_ICONS", &banks, err);
  shp_t* misc = Load(dir.get(), "_MISC", &banks, err);
  shp_t* font = Load(dir.get(), "_FONT", &banks, err);
  shp_t* arrow = Load(dir.get(), "_PFEIL", &banks, err);
  shp_t* crests = Load(dir.get(), "_WAPPEN", &banks, err);
  bool ok = icons && misc && font && arrow && crests;
  gfx_surf_t* pic = ok ? Picture() : nullptr;
  shp_t* tiled = pic ? shp_CreateBankFromSurface(pic, 0, 0, pic->w, pic->h) : nullptr;
  gfx_DeleteSurface(pic);
  if (ok && !tiled) *err = "cannot cut the picture into tiles", ok = false;
  if (tiled) banks.list.push_back(tiled);
  if (ok) {
    shp_ResetQuadState();
    shp_QuadCount = 0;
    pl_gfx8_BeginScene();
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF304050u, 1.0f, 0);
    pl_gfx8_EndScene();
    shp_SetClip(0, 0, 640, 480);
    // Rows of icons: normal, lit, dark, coloured and doubled.
    for (int i = 0; i < icons->count; i++) {
      shp_ShowShapeFromBank(20 + 24 * i, 20, nullptr, icons, i);
      shp_ShowShapeLit(20 + 24 * i, 44, nullptr, icons, i);
      shp_ShowShapeDark(20 + 24 * i, 68, nullptr, icons, i);
    }
    gfx_SetDrawColor(255, 160, 60);
    for (int i = 0; i < misc->count; i++) {
      shp_ShowShapeColored(240 + 24 * i, 20, nullptr, misc, i);
      shp_ShowShapeScaled(240 + 40 * i, 44, nullptr, misc, i, 2.0f);
    }
    Text(20, 100, font, "Zarne: 1400 Augsburg", 0);
    Text(20, 122, font, "Handel & Wandel", 1);
    // Clipped: a row of crests cut by a rectangle on all four sides.
    shp_SetClip(28, 158, 300, 170);
    for (int i = 0; i < 16 && i < crests->count; i++) shp_ShowShapeFromBank(20 + 18 * i, 150, nullptr, crests, i);
    shp_SetClip(0, 0, 640, 480);
    // Tiled: two textures side by side, seamless.
    shp_ShowShapeFromBank(20, 190, nullptr, tiled, 0);
    shp_FlushQuads(0, 0, nullptr);
    // Animated: frames of the arrow, advanced by the animation clock.
    const int slot = shp_OpenAnim(0, 0, arrow, 1);
    shp_UpdateAnims();
    for (int f = 0; f < 5 && slot >= 0; f++) {
      shp_Anims[slot].x = static_cast<int16_t>(40 + 40 * f);
      shp_Anims[slot].y = 320;
      shp_DrawAnim(slot, nullptr);
      for (int t = 0; t < 2; t++) {
        tb_Ticks3.fetch_add(1);
        shp_UpdateAnims();
      }
    }
    if (slot >= 0) shp_CloseAnim(slot);
    // Immediate quads over everything: a translucent band.
    shp_FlushQuads(0, 0, nullptr);
    shp_DrawAlphaQuad(300, 300, 300, 40, tiled->shapes[0]->tex[0]->texture, 0.5f);
  }
  shp_QuadCount = 0;
  shp_ReleaseQuadBuffer();
  gfx_FreeRenderToSurface();
  return ok;
}

// The sample town at a day phase, with floor, water, shadows and sky.
#include "viewer_town.h"

#include <cstdio>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "d3s.h"
#include "d3sky.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

constexpr uint32_t kTownTicks = 5000;  // engine time of every town frame
constexpr unsigned kTownSeed = 4711;

// Shadows on at size 64 (the largest cache texture is 128), the texture
// quality left as it is so that nothing uploads again.
void ShadowsOn(bool on) { d3_ApplyDetailOptions(64, 0, d3d_TextureQuality, on ? 1 : 0, nullptr); }

}  // namespace

bool viewer_BuildTown(int phase) {
  d3_ClearUniverse();
  pl_srand(kTownSeed);
  tb_Ticks = kTownTicks;
  if (!d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr))
    return std::fprintf(stderr, "viewer: cannot load scenes/stadt_Augsburg.ed3\n"), false;
  if (!d3_W.floor) return std::fprintf(stderr, "viewer: the town has no floor\n"), false;
  // The viewer's own overview from the south, high enough to see the sky,
  // whatever start view the scene keeps for the game.
  if (tp_d3object* cam = d3_ActiveCamera) {
    const tp_vec pos{0.0f, 2000.0f, -4200.0f}, angles{-0.5f, 0.0f, 0.0f};
    d3_SetObjectPos(cam, &pos);
    d3_SetObjectAngle(cam, &angles);
  }
  // A clear sky of one opaque layer, as the weather makes it.
  tp_sky* sky = d3sky_Create(-0.95f, -0.2f, 600.0f);
  if (!sky) return false;
  d3sky_SetCurrentSky(sky);
  tp_skylayer* layer = CreateLayer(sky, 0, "Sky_Schoen_01", 255, 3.0f, 0.0f, 0.8f, -0.25f);
  if (!layer || !layer->texture) return std::fprintf(stderr, "viewer: no sky texture Sky_Schoen_01\n"), false;
  ShadowsOn(true);
  // The lights take the phase's keys, the universe its preset, the sky its
  // colour; the fog follows the phase's first fog preset.
  d3_SetDayPhaseLighting(phase, 0.0f, 1.0f);
  const d3_FogPreset& fog = d3_W.fog_preset[0];
  if (fog.start < fog.end) d3_BlendFog(0, 0, 0.0f);
  // The first frame rebuilds the floor's tiles and renders the shadows into
  // the cache; the shown frame is the third, at the same time.
  for (int i = 0; i < 2; ++i) d3_Frame();
  // The shown frame is the same: it must draw every part of the town.
  const viewer_TownDrawn n = viewer_CountTown();
  if (n.floor_tiles && n.water_tiles && n.shadows && n.sky_triangles) return true;
  std::fprintf(stderr, "viewer: the town frame drew %d floor tiles, %d with water, %d shadows, %d sky triangles\n",
               n.floor_tiles, n.water_tiles, n.shadows, n.sky_triangles);
  return false;
}

viewer_TownDrawn viewer_CountTown(void) {
  viewer_TownDrawn n{};
  if (const tp_floor* f = d3_W.floor)
    for (const tp_floortile& t : f->tiles) {
      if (t.visible == 0 || t.visible == 255) continue;
      ++n.floor_tiles;
      if (t.has_water && t.water_tri_count > 0) ++n.water_tiles;
    }
  for (int list = 0; list < 2; ++list)
    for (tp_d3object* o = list ? d3_CulledMeshes : d3_VisibleMeshes; o; o = o->frame_next) {
      if (!(o->flags_c & D3S_FC_DRAWN) || !o->draw) continue;
      for (const d3_ShadowEntry& s : o->draw->shadow) {
        const auto* e = static_cast<const tp_shadowentry*>(s.data);
        if (e && e->texture && e->tri_count > 0) {
          ++n.shadows;
          break;
        }
      }
    }
  const tp_sky* sky = d3_W.sky;
  const tp_skylayer* first = d3sky_FirstDrawnLayer(sky);
  if (sky && first && first->texture && first->texture->device) n.sky_triangles = sky->index_count / 3;
  return n;
}

void viewer_StripTown(void) {
  if (d3_W.floor) d3fl_DestroyFloor(d3_W.floor);
  d3_W.floor = nullptr;
  d3sky_SetCurrentSky(nullptr);
  ShadowsOn(false);
}

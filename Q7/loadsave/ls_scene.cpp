// The savegame's town scene through the engine: universe 0 written with the
// buildings' ids in their 3D objects, read back with the walk map made anew
// and the objects attached to their buildings again.
#include <cstring>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "d3sm.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"

namespace {

constexpr int kTown = 0;
constexpr int kOther = 1;
constexpr int kScratch = D3_MAX_UNIVERSES - 1;  // the check pass reads here
constexpr size_t kMaxScene = 256u << 20;

tp_d3object* Object(gm_handle h) { return d3_HandleObject(h); }

// The buildings' scene values during a write: their ids, then what they held.
struct SceneValues {
  std::vector<std::pair<tp_d3object*, int32_t>> kept;
  void ToIds() {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      tp_d3object* o = g.prot ? Object(g.d3obj) : nullptr;
      if (!o) continue;
      kept.emplace_back(o, o->scene_value);
      o->scene_value = g.id;
    }
  }
  void Restore() {
    for (auto& k : kept) k.first->scene_value = k.second;
    kept.clear();
  }
};

int Save(t_vfs_file* f) {
  const int before = d3_CurrentUniverse;
  d3_SelectUniverse(kTown, 1);
  SceneValues values;
  values.ToIds();
  // The engine's writer says nothing of a failure: the scene goes into a
  // block first, whose length tells whether it fitted.
  std::vector<uint8_t> block;
  int n = 0;
  for (size_t size = 1u << 20; size <= kMaxScene; size *= 2) {
    block.assign(size, 0);
    t_vfs_file* m = vfs_OpenMemFile(block.data(), static_cast<unsigned>(size), "WN");
    if (!m) break;
    d3_SaveScene(nullptr, m);
    n = vfs_fclose(m);
    if (n > 0 && static_cast<size_t>(n) < size) break;
    n = 0;
  }
  values.Restore();
  d3_SelectUniverse(before, 1);
  return n > 0 && ls_Write(block.data(), 1, static_cast<size_t>(n), f);
}

struct Attach {
  static void Visit(tp_d3object* o) {
    if (o->type == D3_MESH || o->type == D3_HIDDEN) o->flags_d &= static_cast<uint8_t>(~1u);
    GebaeudeINST* g = o->scene_value > 0 ? gm_GetGebaeudeByID(o->scene_value) : nullptr;
    if (!g) return;
    const gm_handle h = d3_ObjectHandle(o);
    g->d3obj = h;
    o->scene_value = static_cast<int32_t>(gm_GebHandle(g));
    if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(h, g, 2);
  }
};

int Load(t_vfs_file* f, int checking) {
  const int before = d3_CurrentUniverse;
  const int into = checking ? kScratch : kTown;
  if (!checking) {
    d3_SelectUniverse(kOther, 1);
    d3_DeleteUniverse(kTown);
  }
  // The check pass's scene must not change the running game's fog.
  const d3_FogState fog = d3_Fog;
  d3_SelectUniverse(into, 1);
  if (checking) d3_ClearUniverse();
  // A cut body reads as far as it goes: ls_LoadScene tells it by the file's
  // position.
  const bool ok = d3_LoadScene(nullptr, f, nullptr);
  if (checking) {
    d3_ClearUniverse();
    d3_Fog = fog;
  } else if (ok) {
    d3_StoreWorkingState();
    tp_universe* u = d3_Universe;
    if (u->floor) {
      if (u->walkgrid) d3sm_Destroy(u->walkgrid);
      u->walkgrid = d3sm_Create(u->floor, u->floor->n == 64 ? 128 : 256, 2);
      // The floor's shading follows this machine's floor detail, not the file's.
      u->floor->flags = static_cast<uint8_t>((u->floor->flags & ~D3FL_SHADING_BITS) |
                                             ((d3fl_FloorDetail() << 2) & D3FL_SHADING_BITS));
    }
    d3_ForAllObjects(u, nullptr, D3M_MESH | D3M_HIDDEN | D3M_GROUP, Attach::Visit);
  }
  d3_SelectUniverse(before == kScratch ? kTown : before, 1);
  if (checking) d3_DeleteUniverse(kScratch);
  return ok ? 1 : 0;
}

}  // namespace

void ls_InstallScene(void) {
  ls_Scene.Save = Save;
  ls_Scene.Load = Load;
}

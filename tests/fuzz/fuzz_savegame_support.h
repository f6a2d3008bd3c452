// Shared by the savegame fuzz targets: a snapshot of the model that a refused
// file must leave alone, the scene section's stand-in (a length and that
// many bytes), and the whole-file helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gm.h"
#include "ls_intern.h"
#include "vfs.h"
#include "vfs_files.h"

namespace fz_save {

struct Model {
  std::vector<uint8_t> persons, objects, buildings;
  int32_t ids = 0;
  void Take() {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(gm_Spieler);
    persons.assign(p, p + sizeof gm_Spieler);
    p = reinterpret_cast<const uint8_t*>(lpObjekteINST);
    objects.assign(p, p + sizeof(ObjekteINST) * GM_MAX_OBJEKTE);
    p = reinterpret_cast<const uint8_t*>(lpGebaeudeINST);
    buildings.assign(p, p + sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE);
    ids = gm_IdCounter;
  }
  bool Same() const {
    return ids == gm_IdCounter && std::memcmp(persons.data(), gm_Spieler, persons.size()) == 0 &&
           std::memcmp(objects.data(), lpObjekteINST, objects.size()) == 0 &&
           std::memcmp(buildings.data(), lpGebaeudeINST, buildings.size()) == 0;
  }
};

inline int SceneSave(t_vfs_file* f) {
  const int32_t n = 4;
  const uint8_t bytes[4] = {'S', 'C', 'N', 0};
  return ls_Write(&n, 4, 1, f) && ls_Write(bytes, 1, 4, f);
}
inline int SceneLoad(t_vfs_file* f, int) {
  int32_t n;
  if (!ls_Read(&n, 4, 1, f) || n < 0 || n > 4096) return 0;
  uint8_t skip[4096];
  return n == 0 || ls_Read(skip, 1, static_cast<size_t>(n), f);
}
inline void UseSceneStandIn() {
  ls_Scene.Save = SceneSave;
  ls_Scene.Load = SceneLoad;
}

using vfs_files::Inflated;
using vfs_files::ReadFile;
using vfs_files::WriteFile;

}  // namespace fz_save

// Scene object tagging: names into tags, scene objects linked with the game
// model's records, the interior universe maps and the lighting presets.
#include "init_tag.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "d3.h"
#include "d3_lights.h"
#include "gm.h"
#include "gm_services.h"
#include "menu_options.h"
#include "sv_pick.h"

int8_t init_GebaeudeUniverse[INIT_GEB_KINDS];
int8_t init_ObjektUniverse[INIT_OBJ_KINDS];
ObjekteINST* init_CurrentRoomObject = nullptr;
d3_QuadNode* init_ObjectTree = nullptr;
void (*init_KillGfxInfo)(tp_d3object* object) = nullptr;

namespace {

constexpr size_t kName = 64;
constexpr size_t kProtName = 32;

// A prototype name (at most 32 characters, not always terminated) equals
// the text, letters compared without case. An empty prototype name is a
// free slot and matches nothing, so a bare "ob_" shows no prototype.
bool SameName(const char* proto, const char* text) {
  const size_t n = strnlen(proto, kProtName);
  return n > 0 && std::strlen(text) == n && strncasecmp(proto, text, n) == 0;
}

int FindObjektProt(const char* text) {
  if (!lpObjektePROT) return -1;
  for (int i = 0; i < GM_MAX_OBJ_PROT; ++i)
    if (SameName(lpObjektePROT[i].name, text)) return i;
  return -1;
}

int FindGebaeudeProt(const char* text) {
  if (!lpGebaeudePROT) return -1;
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i)
    if (SameName(lpGebaeudePROT[i].name, text)) return i;
  return -1;
}

// "ob", or one character before "ob" (a hidden object's "!ob").
bool ObjektPrefix(const char* prefix, size_t n) {
  if (n == 2) return strncasecmp(prefix, "ob", 2) == 0;
  return n == 3 && strncasecmp(prefix + 1, "ob", 2) == 0;
}

void CutVariant(char* rest) {
  char* last = std::strrchr(rest, '_');
  if (!last) return;
  for (const char* suffix : init_VariantSuffix)
    if (std::strcmp(last, suffix) == 0) {
      *last = 0;
      return;
    }
}

void Apply(const init_LightPreset& p) {
  for (int i = 0; i < 3; ++i) {
    d3d_MaterialColour[i] = p.diffuse[i];
    d3_AttenBase[i] = p.factor[i];
    d3_AttenPerFactor[i] = p.factor[3 + i];
  }
  d3_ParallelScale = p.factor[6];
  d3_PointScale = p.factor[7];
}

void AttachHook(gm_handle obj3d, void* record, int kind) {
  init_AttachSceneObject(d3_HandleObject(obj3d), record, kind);
}

// A cart's figure is attached under its cart's name and then renamed after
// its person: the rename must reach the engine.
void RenameHook(gm_handle obj3d, const char* name) {
  if (tp_d3object* o = d3_HandleObject(obj3d); o && name)
    std::snprintf(o->name, sizeof o->name, "%s", name);
}

}  // namespace

int init_TagSceneObject(tp_d3object* object) {
  if (!object) return 0;
  char name[kName];
  const size_t len = strnlen(object->name, kName - 1);
  std::memcpy(name, object->name, len);
  name[len] = 0;
  char* underscore = std::strchr(name, '_');
  if (!underscore) return 0;
  const size_t prefix_len = static_cast<size_t>(underscore - name);
  char* rest = underscore + 1;
  CutVariant(rest);

  if (ObjektPrefix(name, prefix_len)) {
    const int prot = FindObjektProt(rest);
    if (prot < 0) return 0;
    object->game_tag = INIT_TAG_OBJEKT << 24 | prot;
    return 1;
  }
  if (prefix_len == 2 && strncasecmp(name, "gb", 2) == 0) {
    int prot = FindGebaeudeProt(rest);
    if (prot < 0 && std::strstr(rest, "KONTOR")) prot = INIT_KONTOR_PROT;
    if (prot < 0) return 0;
    object->game_tag = INIT_TAG_GEBAEUDE << 24 | prot;
    return 1;
  }
  return 0;
}

int init_AttachSceneObject(tp_d3object* object, void* record, int kind) {
  if (!object || !record) return 0;
  if (kind == INIT_TAG_OBJEKT) {
    const ObjekteINST* o = static_cast<const ObjekteINST*>(record);
    const char* proto = lpObjektePROT && o->prot < GM_MAX_OBJ_PROT ? lpObjektePROT[o->prot].name : "";
    std::snprintf(object->name, sizeof object->name, "ob_%.32s", proto);
    object->klass = 4;
  } else if (kind == INIT_TAG_GEBAEUDE) {
    GebaeudeINST* g = static_cast<GebaeudeINST*>(record);
    const GebaeudePROT* proto = lpGebaeudePROT && g->prot < GM_MAX_GEB_PROT ? &lpGebaeudePROT[g->prot] : nullptr;
    std::snprintf(object->name, sizeof object->name, "gb_%.32s", proto ? proto->name : "");
    g->d3obj = d3_ObjectHandle(object);
    if (proto && proto->kind == 10) {
      object->klass = 0;
      object->group_mask = 0;
    } else {
      object->klass = 3;
      if (object->type == D3_HIDDEN && !(g->flags & 1)) d3_ShowObjectTree(object, 1);
    }
  } else {
    return 0;
  }
  const int result = init_TagSceneObject(object);
  sv_TagObject(object, kind, record);
  if (object->draw) object->draw->dispose_hook = init_OnSceneObjectDelete;
  return result;
}

void init_OnSceneObjectDelete(tp_d3object* object) {
  if (!object) return;
  if (init_KillGfxInfo) init_KillGfxInfo(object);
  if (init_ObjectTree) d3_QuadTreeRemove(object, init_ObjectTree);
  // The view's mark goes with the object, so no freed object stays marked.
  sv_TagObject(object, SV_TAG_NONE, nullptr);
}

void init_ResetSceneMaps(void) {
  std::memset(init_GebaeudeUniverse, -1, sizeof init_GebaeudeUniverse);
  std::memset(init_ObjektUniverse, -1, sizeof init_ObjektUniverse);
  init_CurrentRoomObject = nullptr;
}

// The DirectDraw build's renderer has none of these settings.
void init_SetRoomLighting(void) {
  if (!menu_DDrawBuild) Apply(init_RoomLighting);
}
void init_SetDefaultLighting(void) {
  if (!menu_DDrawBuild) Apply(init_DefaultLighting);
}
void init_SetEngineLighting(void) {
  if (!menu_DDrawBuild) Apply(init_EngineLighting);
}

void init_InstallTag(void) {
  gm_Svc.init_AttachSceneObject = AttachHook;
  if (!gm_Svc.d3_SetObjectName) gm_Svc.d3_SetObjectName = RenameHook;
}

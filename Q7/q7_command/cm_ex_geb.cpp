// Building commands: creating, owning, upgrading and removing buildings,
// farm plants, chimney smoke and carts. The town's models go through the
// model's services, empty in the host: those steps are skipped there.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cm_intern.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "plt.h"
#include "rd.h"

namespace {

constexpr int kFarm = 30;          // the building prototype with a plant map
constexpr int kKindKarren = 29;    // object kind of a cart
constexpr int kMaxMarker = 32;     // marker objects of a building site
constexpr uint16_t kFuerVerkauf = 2;
constexpr const char* kUpgradeEffekt = "Effekte/geb_upgrade.esc";

bool ValidGebProt(int prot) { return prot >= 1 && prot < GM_MAX_GEB_PROT; }

int ObjKind(int prot) { return prot >= 1 && prot < GM_MAX_OBJ_PROT ? lpObjektePROT[prot].kind : 0; }

void Done(cm_StatusEntry* s, int status, int kind, gm_handle result) {
  if (!s) return;
  s->Status = static_cast<uint8_t>(status);
  s->ResultKind = static_cast<uint8_t>(kind);
  s->Result = result;
}

// The person of an id, -1 none; false for an id that names no person.
bool PersonOrNone(int32_t id, Spieler** out) {
  *out = id == -1 ? nullptr : gm_GetSpielerByID(id);
  return id == -1 || *out;
}

uint16_t SlotOf(const Spieler* p) { return p ? p->slot : GM_FREE_SLOT; }

// Selects a universe for the scope of the town's models.
struct Universe {
  int vorher = -1;
  explicit Universe(int u) {
    if (u < 0 || !gm_Svc.d3_SelectUniverse) return;
    vorher = gm_Svc.d3_CurrentUniverse ? gm_Svc.d3_CurrentUniverse() : 0;
    gm_Svc.d3_SelectUniverse(u);
  }
  ~Universe() {
    if (vorher >= 0) gm_Svc.d3_SelectUniverse(vorher);
  }
  Universe(const Universe&) = delete;
  Universe& operator=(const Universe&) = delete;
};

void RemoveModel(gm_handle obj) {
  if (obj && gm_Svc.d3_RemoveObject) gm_Svc.d3_RemoveObject(obj);
}

// The building's script (its id in the int after the kind block, -1 at
// creation, so that a zeroed kind block names no script) is stopped.
void StopGebScript(GebaeudeINST* g) {
  if (g->v149 == -1) return;
  if (gm_Svc.evt_StopScript) gm_Svc.evt_StopScript(g->v149);
  g->v149 = -1;
}

// The building's new model: placed, attached, with its banners, the season's
// textures and the scene settings.
void AttachModel(GebaeudeINST* g, gm_handle model, const gm_Vec3& pos, const gm_Vec3& angles) {
  if (gm_Svc.lc_SetGebaeudePos) gm_Svc.lc_SetGebaeudePos(model, &pos, &angles);
  g->d3obj = model;
  if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(model, g, 2);
  if (gm_Svc.sv_AttachBanners) gm_Svc.sv_AttachBanners(g);
}

void DressModel(gm_handle model) {
  if (gm_Svc.init_SelectSeasonTextures) gm_Svc.init_SelectSeasonTextures(model, gm_GetSeason(&gm_CurrentTime));
  if (gm_Svc.init_ApplySceneSettings) gm_Svc.init_ApplySceneSettings(model);
}

// A plant cell's Result: the farm's building handle and the entry's index.
gm_handle PlantCell(const GebaeudeINST* farm, const PlantMap* map, const PlantMap* e) {
  return (gm_GebHandle(farm) - 1) * GM_PLANTMAP_ENTRIES + static_cast<gm_handle>(e - map) + 1;
}

}  // namespace

gm_handle cm_LoadGebaeudeModel(int prot, char* file, int size) {
  if (file && size > 0) file[0] = 0;
  if (!ValidGebProt(prot) || !gm_Svc.d3_LoadObjectGroup) return 0;
  char name[40];
  std::snprintf(name, sizeof name, "gb_%.32s", lpGebaeudePROT[prot].name);
  for (char* c = name + 3; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  // The file tree is rooted at the graphics folder; '*' searches the
  // building folder and its subfolders.
  static const char* const kForms[] = {"", "_A", "_B", "_C"};
  for (const char* form : kForms) {
    char path[96];
    std::snprintf(path, sizeof path, "gebaeude/*%s%s.ogr", name, form);
    if (file && size > 0 && !file[0]) std::snprintf(file, static_cast<size_t>(size), "%s", path);
    if (const gm_handle h = gm_Svc.d3_LoadObjectGroup(path)) return h;
  }
  return 0;
}

PlantMap* cm_PlantCell(gm_handle h) {
  if (!h) return nullptr;
  const gm_handle geb = (h - 1) / GM_PLANTMAP_ENTRIES + 1;
  PlantMap* map = gm_GetPlantMap(gm_Geb(geb));
  return map ? &map[(h - 1) % GM_PLANTMAP_ENTRIES] : nullptr;
}

// ---- requests ----------------------------------------------------------------

int cm_RequestAllocObjekt(int prot, int32_t eigentuemer_id, int flags, const uint8_t* kind_block) {
  if (prot <= 0 || prot > 0xFFFF || flags < 0 || flags > 0xFFFF) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_OBJEKT);
  cm_Set16(&c, 20, static_cast<uint16_t>(prot));
  cm_Set32(&c, 22, eigentuemer_id);
  cm_Set16(&c, 26, static_cast<uint16_t>(flags));
  if (kind_block) {
    cm_Set32(&c, 28, 1);
    std::memcpy(reinterpret_cast<uint8_t*>(&c) + 32, kind_block, CM_KIND_BLOCK);
  }
  return cm_Request(&c);
}

int cm_RequestSetPlantMap(int32_t farm_id, int column, int row, int kind, int keep_id, int32_t plant_id) {
  if (column < 0 || column > 255 || row < 0 || row > 255 || kind < 0 || kind > 0xFFFF) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_PLANT_MAP);
  cm_Set32(&c, 20, farm_id);
  cm_Set8(&c, 24, static_cast<uint8_t>(column));
  cm_Set8(&c, 25, static_cast<uint8_t>(row));
  cm_Set16(&c, 26, static_cast<uint16_t>(kind));
  cm_Set8(&c, 28, keep_id ? 1 : 0);
  cm_Set32(&c, 29, plant_id);
  return cm_Request(&c);
}

namespace {
int RequestId(uint8_t type, int32_t id) {
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, id);
  return cm_Request(&c);
}
}  // namespace

int cm_RequestSetGebUpgrade(int32_t geb_id) { return RequestId(cmdt_SET_GEB_UPGRADE, geb_id); }
int cm_RequestKillGeb(int32_t geb_id) { return RequestId(cmdt_KILL_GEB, geb_id); }
int cm_RequestStartChimneySmoke(int32_t geb_id) { return RequestId(cmdt_START_CHIMNEY_SMOKE, geb_id); }
int cm_RequestKillTransporter(int32_t cart_id) { return RequestId(cmdt_KILL_TRANSPORTER, cart_id); }

int cm_RequestCreateGeb(int32_t owner_id, int prot, const float pos[4], const float angles[3]) {
  if (prot <= 0 || prot > 255 || !pos || !angles) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CREATE_GEB);
  cm_Set32(&c, 16, owner_id);
  cm_Set8(&c, 24, static_cast<uint8_t>(prot));
  for (int i = 0; i < 4; ++i) cm_SetF(&c, 25 + 4 * i, pos[i]);
  for (int i = 0; i < 3; ++i) cm_SetF(&c, 41 + 4 * i, angles[i]);
  return cm_Request(&c);
}

// ---- executors ------------------------------------------------------------------

int cm_ExAllocObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  cm_StampIdCounter(cmd, 16);
  const int prot = cm_Get16(cmd, 20);
  if (!ValidGebProt(prot)) return cm_Refuse(cmd, "building prototype", prot);
  Spieler* owner;
  if (!PersonOrNone(cm_IdField(cmd, 22), &owner))
    return cm_Fail("Invalid 'eigentuemer_id' for cmdt_ALLOC_OBJEKT in cm_ExecCommand()");
  GebaeudeINST* g = gm_AllocGebaeude(prot, SlotOf(owner));
  if (!g) return cm_Fail("gm_AllocGebaeude() failed");
  cm_LastBuilding = g->id;
  g->flags = cm_Get16(cmd, 26);
  if (cm_Get32(cmd, 28)) {
    // Mended: a farm keeps its plant map's handle (the kind block's fourth
    // int); the payload's bytes there would lose the map the building holds.
    const int32_t karte = gm_KBInt(g->kind_block, 4);
    std::memcpy(g->kind_block, reinterpret_cast<const uint8_t*>(cmd) + 32, CM_KIND_BLOCK);
    if (prot == kFarm) gm_SetKBInt(g->kind_block, 4, karte);
  }
  Done(status, 1, 2, gm_GebHandle(g));
  return 0;
}

int cm_ExSetPlantMap(cm_Command* cmd, cm_StatusEntry* status) {
  // Plant ids come from the model's id counter.
  cm_StampIdCounter(cmd, 16);
  Done(status, 2, 5, 0);
  GebaeudeINST* farm = gm_GetGebaeudeByID(cm_IdField(cmd, 20));
  PlantMap* map = gm_GetPlantMap(farm);
  if (!map) return cm_Refuse(cmd, "farm", cm_Get32(cmd, 20));
  const int x = cm_Get8(cmd, 24);
  const int y = cm_Get8(cmd, 25);
  const int kind = cm_Get16(cmd, 26);
  const bool keep = cm_Get8(cmd, 28) != 0;
  const int32_t plant_id = cm_Get32(cmd, 29);
  if (kind >= GM_MAX_OBJ_PROT) return cm_Refuse(cmd, "plant kind", kind);
  const int universe = gm_Svc.init_GetGebaeudeUniverse ? gm_Svc.init_GetGebaeudeUniverse(farm) : -1;
  PlantMap* at = plt_FindPlantAt(map, x, y);

  if (!keep && plant_id != -1) {
    if (!at || at->id != plant_id) {
      Done(status, 1, 5, 0);
      return 0;
    }
    // The map has no cells without a plant: the removed plant frees its
    // entry with its model instead of standing on with no id.
    const gm_handle cell = PlantCell(farm, map, at);
    {
      Universe u(universe);
      plt_SetPlantMap(map, x, y, 0, PLT_MODEL);
    }
    at->id = -1;
    Done(status, 1, 5, cell);
    return 0;
  }

  if (keep) {
    if (at) return cm_Refuse(cmd, "planted cell", x | y << 8);
  } else {
    const PlantInfo* info = plt_GetPlantInfo(kind);
    if (info && !plt_CanPlant(map, x, y, info->size)) return 1;
  }
  PlantMap* e;
  {
    Universe u(universe);
    // Decided: a new plant shows its autumn model only in autumn.
    const bool herbst = gm_GetSeason(&gm_CurrentTime) == 2;
    e = plt_SetPlantMap(map, x, y, kind, herbst ? PLT_MODEL_AUTUMN : PLT_MODEL);
  }
  if (!e) return 1;
  if (keep) e->id = plant_id;
  e->v4 = farm->id;
  Done(status, 1, 5, PlantCell(farm, map, e));
  return 0;
}

int cm_ExSetGebBesitzer(cm_Command* cmd, cm_StatusEntry* status) {
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (!g) return cm_Fail("cm_ExSetGebBesitzer(): Could not find geb");
  Spieler* eigentuemer;
  Spieler* besitzer;
  if (!PersonOrNone(cm_IdField(cmd, 20), &eigentuemer)) {
    cm_Fail("cm_ExSetGebBesitzer(): Could not find eigentuemer_id");
    return 1;
  }
  if (!PersonOrNone(cm_IdField(cmd, 24), &besitzer)) {
    cm_Fail("cm_ExSetGebBesitzer(): Could not find besitzer_id");
    return 2;
  }
  gm_SetGebaeudeBesitzer(g, SlotOf(eigentuemer), SlotOf(besitzer));
  // The requesters read 2 when it is done.
  Done(status, 2, 0, 0);
  return 0;
}

int cm_ChkSetGebBesitzer(cm_Command* cmd) {
  const GebaeudeINST* g = gm_GetGebaeudeByID(cm_ResolveId(cmd, cm_Get32(cmd, 16)));
  if (g && (g->flags & kFuerVerkauf)) return 0;
  return cm_Fail("cm_ChkSetGebBesitzer() Invalid Id or inavlid status");
}

int cm_ExSetGebUpgrade(cm_Command* cmd, cm_StatusEntry* status) {
  cm_StampIdCounter(cmd, 20);
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (!g) return cm_Fail("cm_ExSetGebUpgrade(): Could not find geb");
  const GebaeudePROT& p = lpGebaeudePROT[g->prot];
  if (p.stufe >= p.max_stufe) {
#ifdef ZARNE_HOST
    return cm_Fail("cm_ExSetGebUpgrade(): already highest level");
#else
    err_Message("cm_ExSetGebUpgrade(): already highest level");
    return 1;
#endif
  }
  // The next prototype is the upgraded building: one past the table has none.
  if (!ValidGebProt(g->prot + 1)) return cm_Refuse(cmd, "upgrade of prototype", g->prot);
  ++g->prot;
  g->zustand = static_cast<uint8_t>(g->zustand + (100 - g->zustand) / 2);
  gm_SetLagerStufen(g);
  gm_InitPotenzial(g);

  if (gm_Svc.d3_LoadObjectGroup) {
    Universe u(0);
    char file[96];
    const gm_handle neu = cm_LoadGebaeudeModel(g->prot, file, sizeof file);
    if (!neu) {
      err_MessageF("cm_ExGebUpgrade(): Could not load 3D-Object-Group '%s'...", file);
    } else {
      const gm_handle alt = g->d3obj;
      gm_Vec3 pos{}, angles{};
      if (alt && gm_Svc.d3_GetObjectPlacement) gm_Svc.d3_GetObjectPlacement(alt, &pos, &angles);
      if (gm_Svc.lc_SetGebaeudePos) gm_Svc.lc_SetGebaeudePos(neu, &pos, &angles);
      RemoveModel(alt);
      gm_Vec3 mitte{};
      float radius = 0.0f;
      if (gm_Svc.d3_GetBoundingSphere && gm_Svc.d3_GetBoundingSphere(neu, &mitte, &radius) && gm_Svc.evt_RunEffect)
        gm_Svc.evt_RunEffect(kUpgradeEffekt, &mitte, 1.8f * radius);
      g->d3obj = neu;
      if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(neu, g, 2);
      if (gm_Svc.sv_AttachBanners) gm_Svc.sv_AttachBanners(g);
      DressModel(neu);
      StopGebScript(g);
      if (gm_Svc.sv_StartChimneySmoke && !gm_IsOhneRaeume(g)) gm_Svc.sv_StartChimneySmoke(g);
    }
  }
  gm_ObjectsAvailble(gm_AktStadt);
  Done(status, 2, 0, 0);
  return 0;
}

int cm_ExKillGeb(cm_Command* cmd, cm_StatusEntry* status) {
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (!g) return cm_Fail("cm_ExKillGeb(): Could not find geb");
  if (gm_Svc.sv_ResetObjectPick) gm_Svc.sv_ResetObjectPick(g);
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (o.prot && ObjKind(o.prot) == kKindKarren && gm_KBInt(o.kind_block, 1) == g->id) gm_KillTransporter(&o);
  }
  const gm_handle h = gm_GebHandle(g);
  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    if (p.arbeitsplatz == h) p.arbeitsplatz = 0;
    // The slot is reused by the next building: a residence left naming it
    // would move its residents into that one.
    if (p.wohnsitz == h) p.wohnsitz = 0;
  }
  {
    Universe u(0);
    RemoveModel(g->d3obj);
    g->d3obj = 0;
  }
  // A farm's plants leave the town with it.
  if (PlantMap* map = gm_GetPlantMap(g))
    for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i)
      if (map[i].d3obj && gm_Svc.plt_KillObject) {
        gm_Svc.plt_KillObject(map[i].d3obj);
        map[i].d3obj = 0;
      }
  StopGebScript(g);
  gm_FreeGebaeude(g);
  Done(status, 2, 0, 0);
  return 0;
}

int cm_ExStartChimneySmoke(cm_Command* cmd, cm_StatusEntry* status) {
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (g && g->d3obj && !gm_IsOhneRaeume(g) && gm_Svc.sv_StartChimneySmoke) gm_Svc.sv_StartChimneySmoke(g);
  Done(status, 1, 0, 0);
  return 0;
}

int cm_ExKillTransporter(cm_Command* cmd, cm_StatusEntry* status) {
  ObjekteINST* karren = gm_GetObjektByID(cm_IdField(cmd, 16));
  if (!karren || ObjKind(karren->prot) != kKindKarren) return cm_Fail("cm_ExKillTransporter(): invalid trans->id");
  gm_KillTransporter(karren);
  Done(status, 1, 0, 0);
  return 0;
}

int cm_ExCreateGeb(cm_Command* cmd, cm_StatusEntry* status) {
  Spieler* owner = gm_GetSpielerByID(cm_IdField(cmd, 16));
  if (!owner) return cm_Fail("cm_ExCreateGeb(): Could not find player");
  cm_StampIdCounter(cmd, 20);
  const int prot = cm_Get8(cmd, 24);
  if (!ValidGebProt(prot)) return cm_Refuse(cmd, "building prototype", prot);
  float f[7];
  for (int i = 0; i < 7; ++i) {
    f[i] = cm_GetF(cmd, 25 + 4 * i);
    if (!std::isfinite(f[i])) return cm_Refuse(cmd, "position or angle", i);
  }
  GebaeudeINST* g = gm_AllocGebaeude(prot, owner->slot);
  if (!g) return cm_Fail("cm_ExCreateGeb(): failed");
  cm_LastBuilding = g->id;

  if (gm_Svc.d3_LoadObjectGroup) {
    Universe u(0);
    char file[96];
    const gm_handle model = cm_LoadGebaeudeModel(prot, file, sizeof file);
    if (!model) {
      err_MessageF("cm_ExGebUpgrade(): Could not load 3D-Object-Group '%s'...", file);
    } else {
      const gm_Vec3 pos{f[0], f[1], f[2]};
      const gm_Vec3 angles{f[4], f[5], f[6]};
      AttachModel(g, model, pos, angles);
      // Dressed as an upgraded model is, so that a building built in winter
      // does not stand in its summer textures.
      DressModel(model);
      char bk[64];
      const gm_handle site = gm_Svc.lc_GetBKName && gm_Svc.lc_GetBKName(prot, bk, sizeof bk) &&
                                     gm_Svc.lc_GetGebaeudeBauplatz
                                 ? gm_Svc.lc_GetGebaeudeBauplatz(bk, &pos)
                                 : 0;
      if (!site) {
        err_Message("cm_ExCreateGeb(): could not lc_GetGebaeudeBauplatz()...");
      } else if (gm_Svc.lc_GetBauplatzMarker) {
        gm_handle marker[kMaxMarker];
        int n = gm_Svc.lc_GetBauplatzMarker(site, marker, kMaxMarker);
        if (n > kMaxMarker) n = kMaxMarker;
        for (int i = 0; i < n; ++i) RemoveModel(marker[i]);
      }
      rd_ConnectGebaeude(model, g);
    }
  }
  Done(status, 1, 2, gm_GebHandle(g));
  return 0;
}

// The town loop, building clicks and the rooms shown.
#include "lc_location.h"

#include <cstdio>
#include <cstring>

#include "d3.h"
#include "d3_scene.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "main_state.h"
#include "menu_options.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_camera.h"
#include "sv_pick.h"
#include "sv_room.h"
#include "vfs.h"

lc_LocationT lc_Loc;
lc_InteriorHooks lc_InteriorHook;

namespace {

constexpr char kDoor[] = "tp_TUER";
constexpr uint32_t kRightEnter = 0x1;
constexpr int kRoomKind = 2;
constexpr int kProtWayBack = 253;  // a building's main view, and the contact leading back to it
constexpr int kSceneName = 64;

// Interiors loaded so far: a scene name and its universe.
struct Interior {
  char name[kSceneName];
  int universe;
};
constexpr int kInteriors = 16;
Interior g_interiors[kInteriors];
int g_interior_count;

// The town loop ended to start again (the way back or a room change), not for good.
bool g_restart;

bool BadName(const char* s) {
  return !s[0] || std::strchr(s, '/') || std::strchr(s, '\\') || std::strstr(s, "..") || std::strchr(s, ':');
}

const ObjektePROT* ObjProt(const ObjekteINST* o) {
  return (o && lpObjektePROT && o->prot < GM_MAX_OBJ_PROT) ? &lpObjektePROT[o->prot] : nullptr;
}

// The universe holding the scene, loaded on first use; -1 when it cannot be had.
int InteriorUniverse(const char* scene) {
  for (int i = 0; i < g_interior_count; ++i)
    if (std::strcmp(g_interiors[i].name, scene) == 0 && d3_Universes[g_interiors[i].universe].loaded)
      return g_interiors[i].universe;
  // Never the town's universe or the one shown, even when they are not
  // marked loaded: a failed load clears the universe it went into.
  int u = -1;
  for (int i = 1; i < D3_MAX_UNIVERSES && u < 0; ++i)
    if (i != d3_CurrentUniverse && !d3_Universes[i].loaded && !d3_Universes[i].taken) u = i;
  if (u < 0) return -1;
  const int back = d3_CurrentUniverse;
  char path[kSceneName + 16];
  std::snprintf(path, sizeof path, "scenes/%s.ed3", scene);
  // A scene that is not there leaves every universe as it was.
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return -1;
  d3_SelectUniverse(u, 0);
  const bool ok = d3_LoadScene(path, f, nullptr);
  vfs_fclose(f);
  if (!ok) d3_ClearUniverse();
  d3_SelectUniverse(back, 0);
  if (!ok) return -1;
  Interior& slot = g_interiors[g_interior_count < kInteriors ? g_interior_count++ : kInteriors - 1];
  std::snprintf(slot.name, sizeof slot.name, "%s", scene);
  slot.universe = u;
  return u;
}

// The universe's camera comes back where it was; the view to return to is there.
void ShowUniverse(int u) {
  if (u < 0 || u == d3_CurrentUniverse) return;
  d3_SelectUniverse(u, 0);
  lc_Loc.universe = u;
  if (const tp_d3object* cam = d3_ActiveCamera) {
    sv_Cam.saved_pos = cam->pos;
    sv_Cam.saved_angles = cam->angles;
  }
}

bool IsDoor(const tp_d3object* o) { return o && std::strcmp(o->name, kDoor) == 0; }

void QuickJumpEntry() {
  if (!QuickJump.pending || sv_LoopStack.depth != sv_LoopStack.town_depth) return;
  auto* g = const_cast<GebaeudeINST*>(static_cast<const GebaeudeINST*>(QuickJump.building));
  if (!g) return;
  if (lc_CurrentLocation() != g) lc_EnterGebaeude(g);
  const auto* room = static_cast<const ObjekteINST*>(QuickJump.room);
  if (room && room != lc_Loc.room) lc_RaumWechseln(-1, room->prot);
}

GebaeudeINST* Viewed() { return lc_Loc.viewed; }
GebaeudeINST* Entered() { return lc_Loc.entered; }
ObjekteINST* Room() { return lc_Loc.room; }
int PlayerInside() { return lc_Loc.entered != nullptr; }
void SetBuildingRoom(GebaeudeINST* g, int prot) {
  if (g) g->hauptraum = static_cast<uint16_t>(prot);
}
int RoomUniverse(GebaeudeINST* g, ObjekteINST* room) {
  if (lc_InteriorHook.universe) return lc_InteriorHook.universe(g, room);
  char scene[kSceneName];
  return lc_SceneName(g, room, scene, sizeof scene) ? InteriorUniverse(scene) : -1;
}
void LoadRoomScene(GebaeudeINST* g, ObjekteINST* room) { RoomUniverse(g, room); }
int InsideBuilding() { return lc_Loc.entered != nullptr; }
int ViewingBuilding() { return lc_Loc.viewed != nullptr; }
int BuildingShown() { return lc_CurrentLocation() != nullptr; }
int AtLocation() { return lc_CurrentLocation() != nullptr; }
void PickBuilding(GebaeudeINST* g) {
  sv_Pick.last_building = g;
  if (g) sv_Pick.highlight = d3_HandleObject(g->d3obj);
}
void ZoomAgain() {
  sv_CameraTakeOptions();
  sv_SetCameraZoom(sv_Cam.zoom);
}
int32_t FlightTime() { return sv_Cam.flight_time; }
void TownEngineHooks() {
  sv_Hooks.d3_tools_frame = d3t_Frame;
  sv_Hooks.sounds_3d = d3snd_Update;
  sv_Hooks.water_ambience = d3sndw_Update;
}
void RoomChange(uint32_t w) {
  sv_HandleRoomChange(w);
  // A way back or a room change that ends the town loop lets it start again.
  const sv_LoopStackT& st = sv_LoopStack;
  if (st.exit_count > 0 && st.depth - st.exit_count == st.town_depth - 1)
    g_restart = true;
}

}  // namespace

GebaeudeINST* lc_CurrentLocation(void) { return lc_Loc.entered ? lc_Loc.entered : lc_Loc.viewed; }

int lc_SceneName(const GebaeudeINST* g, const ObjekteINST* room, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!g || !lpGebaeudePROT || !g->prot || g->prot >= GM_MAX_GEB_PROT) return 0;
  char name[33];
  const ObjektePROT* rp = ObjProt(room);
  const bool main_room = !room || room == gm_GetGebaeudeHauptraum(const_cast<GebaeudeINST*>(g));
  std::snprintf(name, sizeof name, "%.32s", main_room ? lpGebaeudePROT[g->prot].name : rp ? rp->name : "");
  if (BadName(name)) return 0;
  const int n = std::snprintf(out, static_cast<size_t>(size), "%s_%s", main_room ? "gb" : "ob", name);
  if (n < 0 || n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int lc_RaumWechseln(int index, int room_prot) {
  GebaeudeINST* g = lc_CurrentLocation();
  if (!g) return 0;
  ObjekteINST* room = nullptr;
  if (index >= 0) {
    int n = 0;
    for (ObjekteINST* o = gm_Obj(g->inhalt); o && !room; o = gm_Obj(o->next))
      if (const ObjektePROT* p = ObjProt(o); p && p->kind == kRoomKind && n++ == index) room = o;
  } else {
    room = gm_FindObjektTief(g->inhalt, room_prot);
  }
  if (!room) return 0;
  lc_Loc.room = room;
  g->hauptraum = room->prot;
  const int u = RoomUniverse(g, room);
  if (u >= 0 && lc_InteriorHook.leave && d3_CurrentUniverse != 0 && u != d3_CurrentUniverse) lc_InteriorHook.leave();
  ShowUniverse(u);
  if (u >= 0 && u == d3_CurrentUniverse && lc_InteriorHook.enter) lc_InteriorHook.enter(g, room);
  sv_Cam.room_col = sv_Cam.room_row = 0;
  sv_Room.refresh = 1;
  return 1;
}

void lc_EnterGebaeude(GebaeudeINST* g) {
  if (!g) return;
  lc_Loc.entered = g;
  lc_Loc.viewed = nullptr;
  lc_Loc.room = nullptr;
  ObjekteINST* main_room = gm_GetGebaeudeHauptraum(g);
  if (main_room) lc_RaumWechseln(-1, main_room->prot);
  sv_ResetObjectPick();
}

void lc_ViewGebaeude(GebaeudeINST* g) {
  if (!g) return;
  lc_Loc.viewed = g;
  lc_Loc.entered = nullptr;
  lc_Loc.room = nullptr;
  if (!lc_RaumWechseln(-1, g->hauptraum))
    if (ObjekteINST* main_room = gm_GetGebaeudeHauptraum(g)) lc_RaumWechseln(-1, main_room->prot);
}

void lc_LeaveGebaeude(void) {
  lc_Loc.viewed = lc_Loc.entered = nullptr;
  lc_Loc.room = nullptr;
  lc_Loc.pending = nullptr;
  const bool inside = d3_CurrentUniverse != 0;
  if (lc_InteriorHook.leave && inside) lc_InteriorHook.leave();
  ShowUniverse(0);
  if (lc_InteriorHook.town && inside) lc_InteriorHook.town();
  sv_Room.refresh = 1;
}

void lc_HandleGebaeudeClick(void) {
  GebaeudeINST* g = sv_Pick.clicked_building;
  if (!g || sv_LoopStack.depth != sv_LoopStack.town_depth || lc_CurrentLocation()) return;
  const uint32_t rights = static_cast<uint32_t>(gm_GetGebaeudeRechte(gm_LocalPlayerSlot, g, nullptr, nullptr));
  if (IsDoor(sv_Pick.clicked_object) && (rights & kRightEnter)) {
    lc_EnterGebaeude(g);
    return;
  }
  sv_FlyCameraToObject(g);
}

tp_d3object* lc_RoomCamera(void) {
  if (!lc_Loc.room || d3_CurrentUniverse == 0 || !d3_Universe) return nullptr;
  return d3_Universe->camera ? d3_Universe->camera : d3_ActiveCamera;
}

void lc_Reset(void) {
  if (d3_CurrentUniverse != 0) d3_SelectUniverse(0, 0);
  for (int i = 0; i < g_interior_count; ++i) {
    const int u = g_interiors[i].universe;
    if (u <= 0 || u >= D3_MAX_UNIVERSES || !d3_Universes[u].loaded) continue;
    // The engine builds a height map for the shadows of an interior without
    // floor and does not free it with the universe.
    if (tp_supermap* m = d3_Universes[u].walkgrid; m && m->exclusion_mask == D3SM_MASK_HEIGHTONLY) {
      d3sm_Destroy(m);
      d3_Universes[u].walkgrid = nullptr;
    }
    d3_DeleteUniverse(u);
  }
  g_interior_count = 0;
  if (lc_InteriorHook.reset) lc_InteriorHook.reset();
  lc_Loc = lc_LocationT{};
  g_restart = false;
}

namespace {
void FirstBuildingView() {
  if (gm_LocalPlayerSlot < 0 || gm_LocalPlayerSlot >= GM_MAX_SPIELER) return;
  const Spieler& me = gm_Spieler[gm_LocalPlayerSlot];
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot && g->possessor == me.slot && gm_GebHandle(g) != me.wohnsitz && g->d3obj) {
      sv_SetCameraToObject(g);
      return;
    }
  }
}
}  // namespace

void lc_HandleStadt(void) {
  const sv_Loop self = sv_LoopOf(&lc_HandleStadt);
  sv_Hooks.town_loop = self;
  TownEngineHooks();
  // The town shown again; a new game's first morning looks at the player's
  // first building that is not his residence; the market sounds and the
  // game clock run while the town is shown.
  if (lc_InteriorHook.town) lc_InteriorHook.town();
  if ((main_GameMode & GMODE_NEW) && main_RoundCounter == 1) FirstBuildingView();
  sv_GameActive = 1;
  snd_AmbienceOn = 1;
  snd_StartMarketAmbience();
  main_PauseGameClock(0);
  for (;;) {
    g_restart = false;
    sv_LoopStack.town_depth = sv_LoopStack.depth + 1;
    while (MASTER(self, MF_WORD_TOWN)) {
      sv_UpdateCamera();
      QuickJumpEntry();
    }
    if (!g_restart || main_Quit || main_RoundEnd || main_GameOver || sv_LoopStack.exit_count > 0) break;
    if (ObjekteINST* contact = lc_Loc.pending) {
      lc_Loc.pending = nullptr;
      // The way back to the main view, taken in the main view, leads out of the building.
      if (contact->prot == kProtWayBack && lc_Loc.entered && (!lc_Loc.room || lc_Loc.room->prot == kProtWayBack))
        lc_LeaveGebaeude();
      else
        lc_RaumWechseln(-1, contact->prot);
    }
    QuickJumpEntry();
  }
  sv_GameActive = 0;
  snd_AmbienceOn = 0;
}

void lc_Install(void) {
  sv_Hooks.room_change = RoomChange;
  sv_Hooks.camera_busy = sv_CameraBusy;
  sv_Hooks.room_arrows = sv_DrawRoomArrows;
  TownEngineHooks();
  sv_BoxHook.viewed_building = Viewed;
  sv_BoxHook.entered_building = Entered;
  sv_BoxHook.current_room = Room;
  sv_BoxHook.player_inside = PlayerInside;
  sv_BoxHook.set_building_room = SetBuildingRoom;
  sv_BoxHook.load_room_scene = LoadRoomScene;
  sv_CamHook.pick_building = PickBuilding;
  sv_CamHook.inside_building = InsideBuilding;
  sv_CamHook.viewing_building = ViewingBuilding;
  sv_CamHook.building_shown = BuildingShown;
  sv_CamHook.room_camera = lc_RoomCamera;
  sv_PickHook.flight_time = FlightTime;
  menu_OptHook.set_camera_zoom_again = ZoomAgain;
  menu_OptHook.at_location = AtLocation;
  gm_Svc.sv_CurrentRoom = Room;
}

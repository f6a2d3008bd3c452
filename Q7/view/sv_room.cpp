// The room change and the way back.
#include "sv_room.h"

#include "d3.h"
#include "gm.h"
#include "gm_beruf.h"
#include "inp.h"
#include "lc_location.h"
#include "sb.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_panel.h"
#include "sv_pick.h"

// Turns the frame's right clicks, Return key and picked contacts into leaving, switching or
// keeping a room. A shown event message ends the frame's work first; after that a clicked contact
// becomes lc_Loc.pending, and a right click nothing else has claimed reaches WayBack. The steps
// share lc_Loc, sv_Pick, sv_Cam and sv_LoopStack, whose exit_count asks for loop levels to end.
// Their order matters, since earlier steps may drop the click that later ones test.
sv_RoomStateT sv_Room;
sv_RoomHooks sv_RoomHook;

namespace {

enum : int { KEY_RETURN = 28 };
enum : int {
  HE_TYPE_MESSAGEBOX = 17, HE_TYPE_MASTER_PASSED = 38, HE_TYPE_TITLE = 105, HE_TYPE_TUTORIAL = 135,
};
constexpr int kCartKind = 29;
constexpr uint32_t kRightMayEnter = 0x1000;
constexpr char kInterfaceBank[] = "system.sbf";
constexpr char kRoomBank[] = "TuerenUndRaeume.sbf";

// An empty hook yields R's zero value, so a caller for whom 0 is a real answer must test the
// pointer as well.
template <class R, class... A>
R Call(R (*fn)(A...), A... args) {
  if (fn) return fn(args...);
  return R();
}

void Play(const char* bank, const char* sample) {
  if (sv_RoomHook.play) {
    sv_RoomHook.play(bank, sample);
    return;
  }
  if (Samplebank* b = sb_FindSampleBank(bank)) sb_PlaySample(b, sample, 1, 63, 127, 0, 0);
}

// Without a hook everything is allowed.
bool Allows(int action, int prot) { return !sv_RoomHook.tutorial_allows || sv_RoomHook.tutorial_allows(action, prot); }

bool RightClick() { return inp_state.mouse.rreleased != 0; }
int Depth() { return sv_LoopStack.depth; }
int TownDepth() { return sv_LoopStack.town_depth; }
bool TownOnTop() { return Depth() == TownDepth(); }

// Unlike sv_ObjKind, this looks prototype 0 up instead of answering -1.
int ObjKind(const ObjekteINST* o) {
  return (o && lpObjektePROT && o->prot < GM_MAX_OBJ_PROT) ? lpObjektePROT[o->prot].kind : -1;
}

uint32_t Rights(GebaeudeINST* g, ObjekteINST* room) {
  return static_cast<uint32_t>(gm_GetGebaeudeRechte(gm_LocalPlayerSlot, g, room, nullptr));
}

void CameraTargetLeft() {
  // The handler runs while camera_target is still set. The object pick is reset even when there
  // was no target.
  if (tp_d3object* o = sv_Pick.camera_target) {
    if (o->events && o->events->slot[D3E_ZOOM_OUT_OBJECT].handler)
      o->events->slot[D3E_ZOOM_OUT_OBJECT].handler(o, D3E_ZOOM_OUT_OBJECT, o->events->slot[D3E_ZOOM_OUT_OBJECT].text, 0);
    sv_Pick.camera_target = nullptr;
  }
  sv_ResetObjectPick();
}

void ViewReset() {
  sv_CameraToSavedView();
  sv_Cam.room_col = sv_Cam.room_row = 0;
}

// Steps 2 and 3: the event message and the event bar. True when the frame's
// room change ends here.
bool EventBar() {
  const int type = Call(sv_RoomHook.event_message_type);
  // Type 0 counts as a message, and Call also gives 0 for an empty hook, hence the extra pointer
  // test.
  if (sv_RoomHook.event_message_type && type >= 0) {
    const bool ret = inp_state.lastkey == KEY_RETURN;
    if (RightClick() || ret) {
      if (type == HE_TYPE_MESSAGEBOX || type == HE_TYPE_MASTER_PASSED || type == HE_TYPE_TITLE)
        Call(sv_RoomHook.close_event_message);
      else if (type == HE_TYPE_TUTORIAL)
        Call(sv_RoomHook.tutorial_step);
      else
        Call(sv_RoomHook.clear_event_button);
      inp_ClearButtons(0x10);
      if (ret) inp_state.lastkey = 0;
    }
    // A message holds the frame even without input: no room step, scrolling or rights refresh
    // follows.
    return true;
  }
  if (RightClick() && sv_RoomHook.event_button_clicked) {
    const int button = sv_RoomHook.event_button_clicked();
    // Only buttons 0 to 15 are removed; for other results the click stays for the room steps.
    if (button >= 0 && button < 16) {
      Call(sv_RoomHook.remove_event, button);
      inp_ResetMouseButtons();
    }
  }
  return false;
}

// Step 4.6: the way back on a right click.
void WayBack() {
  GebaeudeINST* location = lc_CurrentLocation();
  tp_d3object* cam = d3_ActiveCamera;
  bool restored = false;
  tp_vec end;
  // A flight already heading within 0.1 of the saved position is cut short and counts as arrived;
  // any other flight just stops. With no location the click does nothing more.
  if (sv_CameraFlightEnd(&end)) {
    if (!location) {
      sv_StopCameraFlight();
      return;
    }
    restored = d3_VecNear(&end, &sv_Cam.saved_pos, 0.1f) != 0;
    sv_StopCameraFlight();
    if (restored) sv_CameraToSavedView();
  }
  if (Depth() <= TownDepth() || restored) {
    // Matching angles or a matching position is enough.
    const bool at_saved = restored || (cam && (d3_VecNear(&cam->angles, &sv_Cam.saved_angles, 0.1f) ||
                                               d3_VecNear(&cam->pos, &sv_Cam.saved_pos, 0.1f)));
    if (at_saved) {
      if (!location && !lc_Loc.room) {
        if (Depth() == TownDepth() && sv_Pick.last_item) sv_ResetObjectPick();
        return;
      }
      if (!lc_Loc.room) {
        lc_LeaveGebaeude();
      } else {
        // From a side room of a viewed building the way leads to the main room first; otherwise
        // the room is cleared, and a viewed building goes with it.
        ObjekteINST* target = nullptr;
        if (Allows(lc_Loc.viewed ? SV_ACTION_LEAVE_VIEWED : SV_ACTION_LEAVE_ENTERED, lc_Loc.room->prot) &&
            !Call(sv_RoomHook.player_blocked) && lc_Loc.room->prot == SV_ROOM_SIDE)
          target = gm_GetGebaeudeHauptraum(location);
        if (target && lc_Loc.viewed && target != lc_Loc.room)
          lc_RaumWechseln(-1, target->prot);
        else
          lc_Loc.room = nullptr;
      }
      sv_LoopStack.exit_count = 1;
      if (lc_Loc.viewed && !lc_Loc.room) lc_Loc.viewed = nullptr;
      ViewReset();
      return;
    }
    if (location) sv_FlyCameraBack();
  } else {
    sv_LoopStack.exit_count = 1;
    // Levels opened above the object view close one by one before the camera moves. With
    // object_view_depth 3, a click at depth 5 only ends a level (3 < 4); at depth 4 the camera
    // flies back.
    if (sv_Pick.object_view_depth < Depth() - 1) return;
    if (location) sv_FlyCameraBack();
    sv_Pick.object_view_depth = Depth() - sv_LoopStack.exit_count;
  }
  CameraTargetLeft();
}

// Step 4: with the room flag.
void Rooms() {
  Call(sv_RoomHook.animals);
  lc_HandleGebaeudeClick();
  if (RightClick() && sv_Pick.last_building && TownOnTop()) {
    sv_ResetObjectPick();
    return;
  }
  if (ObjekteINST* contact = sv_Pick.clicked_contact; contact && sv_Pick.person_count == 0 && !sv_Pick.object_view) {
    if (lc_Loc.entered && lc_Loc.room) {
      // Includes the town's own loop: depth 3 with town depth 1 gives 3.
      sv_LoopStack.exit_count = Depth() - TownDepth() + 1;
      lc_Loc.pending = contact;
      sv_CameraToSavedView();
    } else if (lc_Loc.viewed) {
      Play(kRoomBank, "RaumWechseln_s");
      // A viewed building also takes the contact's prototype as its hauptraum; an entered one
      // keeps its own.
      lc_Loc.viewed->hauptraum = contact->prot;
      sv_LoopStack.exit_count = Depth() - TownDepth() + 1;
      lc_Loc.pending = contact;
      sv_CameraToSavedView();
    }
    sv_Cam.room_col = sv_Cam.room_row = 0;
  }
  if (RightClick() && (sv_Pick.object_view || ObjKind(sv_Pick.last_item) == kCartKind)) {
    sv_ResetObjectPick();
    inp_ClearButtons(0x10);
  }
  // Must come before WayBack, which would otherwise leave a room the tutorial holds the player in.
  if (RightClick()) {
    const bool forbidden =
        (lc_Loc.viewed && !Allows(SV_ACTION_LEAVE_VIEWED, lc_Loc.viewed->hauptraum)) ||
        (lc_Loc.entered && !Allows(SV_ACTION_LEAVE_ENTERED, lc_Loc.room ? lc_Loc.room->prot : 0));
    if (forbidden) inp_ResetRightButton();
  }
  if (sv_Pick.person_count > 0 || sv_Pick.object_view || !RightClick()) return;
  WayBack();
}

}  // namespace

void sv_HandleRoomChange(uint32_t w) {
  // 1. the right click's sound
  if (RightClick() && (!TownOnTop() || sv_Pick.person_count > 0 || sv_Pick.last_item || sv_Pick.selected_person ||
                       sv_Pick.last_building))
    Play(kInterfaceBank, "MausclickRechts_s_01");
  if (EventBar()) return;
  if (w & MF_ROOMS) Rooms();
  if (w & MF_EVENTBAR) Call(sv_RoomHook.info_panel);
  // Read after Rooms, which may have left the building.
  GebaeudeINST* location = lc_CurrentLocation();
  if ((w & MF_SELECTION) && location) {
    const uint32_t rights = Rights(location, lc_Loc.room);
    if (location->possessor == gm_LocalPlayerSlot || (rights & kRightMayEnter)) sv_ScrollAtScreenEdge();
  }
  // Rights and status texts are renewed only when building or room differ from the last frame
  // handled, or when refresh is set.
  if (location != sv_Room.building || lc_Loc.room != sv_Room.room || sv_Room.refresh) {
    sv_Room.rights = Rights(location, lc_Loc.room);
    UnregisterStatusTexts();
    sv_Room.building = location;
    sv_Room.room = lc_Loc.room;
    sv_Room.refresh = 0;
  }
}

void sv_ResetRoomChange(void) { sv_Room = sv_RoomStateT{}; }

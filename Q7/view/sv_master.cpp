// The frame function and its helpers.
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "inp.h"
#include "io_text.h"
#include "main_settings.h"
#include "main_state.h"
#include "msx.h"
#include "nt.h"
#include "pl_time.h"
#include "pl_window.h"
#include "sb.h"
#include "shp.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "tb.h"

// Runs one frame of the game and tells the calling loop whether to go on. A modal loop calls
// MASTER repeatedly with its own function and MF_ flags that switch parts of the frame, and ends
// when the answer is 0. The loop stack holds the nested loops; sv_ReturnToLoop merely files how
// many must end, and each takes its 0 in turn. Other layers are reached through sv_Hooks, where an
// empty entry does nothing. Network waits call MASTER from inside a frame, so pending saves and
// syncs are cleared before they are carried out.
sv_LoopStackT sv_LoopStack;
uint32_t sv_CurrentFlags;
// A count, not a switch: above 0 the 3D and 2D passes are left out, and each full frame lowers it
// by one at its end.
int sv_SkipDraw;
int sv_GameActive;
int sv_WindowInactive;
// One-shot: the top loop ends at its next step and clears the flag, so the loops below it go on.
int sv_LeaveFlag;
std::atomic<int> sv_FrameCounter{0};
std::atomic<float> sv_FrameRate{0.0f};
int sv_HoverMarker;
int sv_ViewCenterX, sv_ViewCenterY;
// Holds a single save; a request that arrives before it is carried out replaces it.
sv_PendingSaveT sv_PendingSave;
int sv_PendingSyncs;

int update_d3 = 1, update_character = 1, update_panel = 1;
int sv_DevOverlay, sv_DevCombatKeys;
int32_t sv_CurrentLocationId = -1;

sv_FrameHooks sv_Hooks;

namespace {

// Scan codes of the keys the frame reacts to.
enum : int {
  KEY_ESCAPE = 1,
  KEY_RETURN = 28,
  KEY_LCTRL = 29,
  KEY_LALT = 56,
  KEY_SPACE = 57,
  KEY_END = 207,
};

constexpr uint32_t kFamilyTreeFlags = 0x657C7;
constexpr uint32_t kMissionDoneFlags = 0x65FFF;
constexpr int kTextDeadPlayer = 135;
constexpr int kTextRoundEnd = 129;
constexpr int kRoundEndBoxFlags = MB_TIMEOUT | MB_REDRAW | MB_TIMERBAR;
constexpr unsigned kSamplerDivider = 71;
constexpr uint32_t kCommandPace = 7;  // ticks between two command rounds
constexpr int kHudFamilyTree = 5;
constexpr char kSyncName[] = "sv_NetworkSync";

sv_FrameHookFn g_input_hook;
void* g_input_user;
sv_FrameHookFn g_present_hook;
void* g_present_user;

uint32_t g_next_command;  // tick before which no command round runs
bool g_next_command_set;
// No game hour equals -1, so the first frame with weather runs the hourly update.
int g_weather_hour = -1;  // game hour of the last hourly weather update
bool g_options_open;
// Set while the mission_done hook runs, so that frames run from inside it do not report the same
// mission again.
bool g_mission_running;

// Calls a hook, or gives 0, false or null when it is empty. A is deduced from the hook and from
// the arguments, so an argument's type must match the hook's parameter exactly or the call does
// not compile.
template <class R, class... A>
R Call(R (*fn)(A...), A... args) {
  if (fn) return fn(args...);
  return R();
}

uint32_t NowMs() { return sv_Hooks.now_ms ? sv_Hooks.now_ms() : pl_TimeMs(); }

// Playing alone: no game connection.
bool Alone() { return !cm_IsNetworked(); }

// The first call sets the due tick to now and so answers true. The signed difference survives a
// wrap of the counter: due 0xFFFFFFFE and now 3 give 5, which is reached.
bool TickReached(uint32_t now) {
  if (!g_next_command_set) {
    g_next_command = now;
    g_next_command_set = true;
  }
  return static_cast<int32_t>(now - g_next_command) >= 0;
}

bool KeyPressed(int scancode) { return inp_state.lastkey == scancode; }

// The depth stays behind when the town view ends: a later loop at that
// depth is not the town view.
bool TownLoopOnTop() { return sv_GameActive && sv_LoopStack.depth == sv_LoopStack.town_depth; }

void ShowStatusText(int text) {
  char line[IO_TEXT_BUFFER] = "";
  io_TextToString(line, text);
  sv_SetStatusLine(line);
}

void StandardCursor() {
  d2_SetMouseCursor(0, 0);
  d2_CursorKind = 0;
}

// The loop stack's answer for the loop f: 1 go on, 0 end.
int LoopStackStep(sv_Loop f) {
  sv_LoopStackT& st = sv_LoopStack;
  // Slots are filled from 1 upward, so depth 0 means no loop. A loop found on top is asking for
  // its next frame; any other f is a loop that wants to start.
  if (st.depth > 0 && st.slot[st.depth] == f) {
    if (st.exit_count > 0) {
      // Each loop that ends uses up one count. With depth 3 and exit_count 2, the loops at 3 and 2
      // get 0 and the one at 1 goes on.
      --st.exit_count;
    } else if (sv_LeaveFlag) {
      sv_LeaveFlag = 0;
    } else if (main_Quit) {
      // A closed window ends every modal loop, top first, like its cancel;
      // waits without a loop go on.
    } else {
      return 1;
    }
    st.slot[st.depth] = nullptr;
    --st.depth;
    return 0;
  }
  // While loops are being ended no new one may start, or it would be put on the stack and take the
  // 0 meant for a loop below.
  if (st.exit_count > 0) return 0;
  // A loop already lower in the stack may not be entered a second time, since sv_ReturnToLoop
  // finds its target by the function alone.
  for (int i = 0; i < SV_LOOP_SLOTS; ++i)
    if (st.slot[i] == f) {
      err_Message("MASTER(): Function already registrated!");
      return 0;
    }
  // The stack has no slot for a 128th loop: refused like a double one
  // instead of writing past the table.
  if (st.depth >= SV_LOOP_SLOTS - 1) {
    err_Message("MASTER(): Function already registrated!");
    return 0;
  }
  st.slot[++st.depth] = f;
  return 1;
}

// The hover marker's conditions but the tooltip one (also those of the cursor text).
bool CursorFree(uint32_t w) {
  return (w & MF_CURSOR) && d2_HoverWindow < 0 && !Call(sv_Hooks.camera_busy) && !Call(sv_Hooks.status_text_shown) &&
         !Call(sv_Hooks.menu_mode) && !Call(sv_Hooks.event_bar_under_mouse);
}

void Draw2D(uint32_t w) {
  sv_HoverMarker = CursorFree(w) && !Call(sv_Hooks.tooltip_shown);
  if (Call(sv_Hooks.hud_open) && (w & MF_EVENTBAR) && update_panel) Call(sv_Hooks.update_hud);
  if (d2_GfxOpened) d2_DrawAll((w & MF_3D) ? 0 : 1);
  Call(sv_Hooks.draw_cutscene_timer);
  if ((w & MF_CURSOR) && TownLoopOnTop() && !Call(sv_Hooks.event_bar_under_mouse)) {
    Call(sv_Hooks.speech_bubbles);
    // Ctrl wins over Alt for the labels, but the form names depend on Alt alone: with both held,
    // status labels and form names are drawn.
    if (inp_state.key[KEY_LCTRL])
      Call(sv_Hooks.status_labels);
    else if (inp_state.key[KEY_LALT])
      Call(sv_Hooks.object_labels);
    if (inp_state.key[KEY_LALT]) Call(sv_Hooks.form_names);
  }
  if (w & MF_COMBAT)
    Call(sv_Hooks.combat_overlay);
  else if (w & MF_SELECTION)
    Call(sv_Hooks.selection_overlay);
  if (w & MF_SELECTION) Call(sv_Hooks.room_arrows);
  if (CursorFree(w) && menu_Opt.show_cursor_txt && d2_GfxOpened) d2_DrawCursorText(-1);
  Call(sv_Hooks.draw_status_line);
  sv_SetCursorOffset();
  shp_FlushQuads(0, 0, nullptr);
}

void OptionsMenu() {
  const int master = menu_Opt.master_vol;
  // While the menu is open, sound plays at a third of its volume: 127 * 127 / 127 / 3 gives 42.
  // The multiplication has to come first, as integer division would otherwise drop most of the
  // value.
  msx_SetMasterVolume(menu_Opt.msx_vol * master / 127 / 3);
  sb_SetMasterVolume(menu_Opt.sfx_vol * master / 127 / 3);
  g_options_open = true;
  Call(sv_Hooks.options_menu);
  g_options_open = false;
  // The menu may have changed the volumes.
  msx_SetMasterVolume(menu_Opt.msx_vol * menu_Opt.master_vol / 127);
  sb_SetMasterVolume(menu_Opt.sfx_vol * menu_Opt.master_vol / 127);
}

void GameKeys(uint32_t w) {
  // Chat needs a game connection and no input field in focus; the advance panel and the pause
  // below are offered only when playing alone.
  if (!Alone() && !d2_FocusInput && KeyPressed(KEY_RETURN) && (w & MF_KEYS)) Call(sv_Hooks.chat_console);
  if ((KeyPressed(KEY_END) || Call(sv_Hooks.hud_advance_clicked)) && !(w & MF_NOWORLD) &&
      !Call(sv_Hooks.advance_panel_open) && Alone())
    Call(sv_Hooks.open_advance_panel);
  if (!g_options_open && Alone() && !(w & MF_STATUSALT) && KeyPressed(KEY_SPACE)) Call(sv_Hooks.pause);
  if (!(w & (MF_NOHOVER | MF_NOSAVE))) Call(sv_Hooks.shortcuts);
}

void HudButtons() {
  if (sv_GameActive) Call(sv_Hooks.bookmark_bar);
  const int button = Call(sv_Hooks.hud_panel_clicked);
  // The hook itself is tested because Call answers 0 for an empty one, and 0 is a valid button.
  if (!sv_Hooks.hud_panel_clicked || button < 0 || button > kHudFamilyTree) return;
  if (!Call(sv_Hooks.local_player_alive)) {
    ShowStatusText(kTextDeadPlayer);
    return;
  }
  if (sv_Hooks.open_hud_panel) sv_Hooks.open_hud_panel(button, button == kHudFamilyTree ? kFamilyTreeFlags : 0);
}

// The end of the round, and the town view's end while it is marked.
void RoundEnd(uint32_t w) {
  if (!(w & MF_NOWORLD)) {
    const bool announced = main_RoundEndReceived || cm_GetDayEnd();
    // An announced round end waits until no loops are being ended and no jump is pending. Playing
    // alone, hour 23 is enough by itself.
    const bool ends = (sv_LoopStack.exit_count == 0 && !QuickJump.pending && announced) ||
                      (Alone() && gm_CurrentTime.hour >= 23);
    if (ends && !main_RoundEnd && !(main_GameMode & GMODE_TUTORIAL)) {
      main_PauseGameClock(1);
      // Set before the question is asked, so that a frame run while the box is open does not find
      // the round ending again.
      main_RoundEnd = 1;
      sv_CurrentFlags |= MF_NOHOVER;
      sv_AskMessageBox(kTextRoundEnd, kRoundEndBoxFlags);
      if (sv_Hooks.game_loop) sv_ReturnToLoop(sv_Hooks.game_loop);
    }
  }
  // As long as the round end is marked, a town view on top is told to end. The test for exit_count
  // 0 keeps this from overwriting a longer way back filed by sv_ReturnToLoop.
  if (main_RoundEnd && sv_LoopStack.exit_count == 0 && sv_LoopStack.depth > 0 && TownLoopOnTop())
    sv_LoopStack.exit_count = 1;
}

// Deferred saves and network syncs, with what the system-message command filed meanwhile.
void SavesAndSyncs(uint32_t w) {
  int32_t kind = 0;
  char name[CM_NETSAVE_NAME];
  // The request is moved into sv_PendingSave and cleared at its source, so it is taken once and
  // can wait here until a frame allows saving.
  if (cm_GetNetSaveRequest(&kind, name)) {
    sv_PendingSave.pending = 1;
    sv_PendingSave.kind = kind;
    std::snprintf(sv_PendingSave.description, sizeof sv_PendingSave.description, "%s", name);
    cm_ClearNetSaveRequest();
  }
  if (const int answers = cm_GetCutsceneAnswers(); answers > 0) {
    sv_PendingSyncs += answers;
    cm_SetCutsceneAnswers(0);
  }
  // Tests sv_CurrentFlags rather than w, because a frame run from inside this one may have left
  // other flags there.
  if (sv_PendingSave.pending && !(sv_CurrentFlags & MF_NOSAVE)) {
    char save[32];
    // Kinds 1 and 0 have fixed names; any other number becomes part of the name, so 7 gives
    // "ZARNE_SAVEGAME_7".
    if (sv_PendingSave.kind == 1)
      std::snprintf(save, sizeof save, "QUICKSAVE");
    else if (sv_PendingSave.kind == 0)
      std::snprintf(save, sizeof save, "AUTOSAVE");
    else
      std::snprintf(save, sizeof save, "ZARNE_SAVEGAME_%i", sv_PendingSave.kind);
    // Description and pending mark are copied and cleared before the hook is called. Frames run
    // during the save then find nothing pending, and a request filed meanwhile is not wiped
    // afterwards.
    char description[sizeof sv_PendingSave.description];
    std::memcpy(description, sv_PendingSave.description, sizeof description);
    description[sizeof description - 1] = 0;
    sv_PendingSave.pending = 0;
    sv_PendingSave.description[0] = 0;
    if (sv_Hooks.save_game) sv_Hooks.save_game(save, description);
  }
  if (sv_PendingSyncs > 0 && !(sv_CurrentFlags & MF_NOSAVE)) {
    // At most one sync is started per frame. It runs frames of its own with MF_NOSAVE set, and
    // those skip this block, so syncs do not nest.
    --sv_PendingSyncs;
    sv_NetworkSyncText(w, kSyncName);
  }
}

// Reading and zeroing is one atomic step, so a frame counted at the same moment goes into the next
// sample instead of being lost.
void FrameRateSampler() { sv_FrameRate.store(static_cast<float>(sv_FrameCounter.exchange(0))); }

int GameActive() { return sv_GameActive; }
void ReturnToGameLoop() {
  if (sv_Hooks.game_loop) sv_ReturnToLoop(sv_Hooks.game_loop);
}
void ReturnToTownLoop() {
  if (sv_Hooks.town_loop) sv_ReturnToLoop(sv_Hooks.town_loop);
}

// Requests the sync message with the name (cut to fit, zero-terminated).
int RequestSync(const char* name) {
  uint8_t payload[CM_SYSMSG_DATA] = {};
  if (name) std::snprintf(reinterpret_cast<char*>(payload), sizeof payload, "%s", name);
  return cm_RequestSysMessage(14, payload, sizeof payload);
}

void SyncWait(int request, uint32_t flags, const char* status) {
  while (!sv_RequestWaitOver(request)) {
    // Set anew before each frame, since a frame may put its own text in the status line.
    if (status) sv_SetStatusLine(status);
    MASTER(nullptr, flags);
  }
}

}  // namespace

// With f null this runs a single frame, leaves the stack's slots alone and returns 1. With f the
// result is 1 to go on and 0 to leave the loop; a loop must obey the 0, as its slot has already
// been removed.
int MASTER(sv_Loop f, uint32_t w) {
  // Messages and input.
  if (g_input_hook) g_input_hook(g_input_user);
  sv_CurrentFlags = w;
  sv_PumpMessages();
  inp_Update();

  // Another loop's click stays there; a dead player's funeral ends the
  // loops above the town view
  if (f) {
    // f is not on top, so this is a loop's first frame: the buttons are reset to keep the click
    // that opened it from acting inside it.
    if (sv_LoopStack.depth <= 0 || sv_LoopStack.slot[sv_LoopStack.depth] != f) inp_ResetMouseButtons();
    if (sv_LoopStack.depth > sv_LoopStack.town_depth && !(w & MF_NOWORLD) && Call(sv_Hooks.local_funeral)) {
      // Counts the loops above the town view: depth 4 with the town at 2 gives 2, so the town view
      // itself stays.
      sv_LoopStack.exit_count = sv_LoopStack.depth - sv_LoopStack.town_depth;
      ShowStatusText(kTextDeadPlayer);
    }
  }

  // Comes before the loop step, so an inactive window neither starts nor ends a loop; an exit
  // count stays as it is until the window is active again.
  if (sv_WindowInactive) return 1;

  // The 2D layer's mouse handling.
  if ((w & MF_MOUSE) && d2_GfxOpened) {
    d2_HandleMouse();
    if (sv_WindowInactive) sv_SkipDraw = 1;
  }

  // The room change.
  if (sv_LoopStack.exit_count == 0 && (w & MF_EVENTBAR) && !(w & MF_NOHOVER)) Call(sv_Hooks.room_change, w);

  // Decided here but returned at the very end: a loop that gets 0 still has the rest of its frame
  // run, without drawing. An exit count set further down takes effect at the next call.
  const int result = f ? LoopStackStep(f) : 1;

  // Activities, the game tick alone, the cutscene queue.
  const uint32_t now = tb_Ticks.load();
  if ((w & MF_HE) && !main_GameOver) {
    if (w & MF_EVENTBAR) Call(sv_Hooks.update_event_bar);
    Call(sv_Hooks.run_activities);
    // Shares its due tick with the command round below. It has to stand before that round, which
    // moves the due tick on; placed after it, TickReached would be false for the same now.
    if (Alone() && TickReached(now) && sv_GameActive) {
      GameTime t;
      main_GetGameClock(&t);
      cm_RequestGameTick(&t);
    }
    if (!(w & MF_NOWORLD) && sv_GameActive && !QuickJump.pending)
      if (Call(sv_Hooks.cutscene_queue) && Call(sv_Hooks.advance_panel_open)) sv_LoopStack.exit_count = 1;
  }

  // The command round, paced.
  if ((w & MF_COMMANDS) && TickReached(now)) {
    sv_ProcessCommands();
    // Counted from this frame's tick, not from the last due one, so a slow frame causes no burst
    // of rounds: due at 107 but run at 130, the next comes at 137.
    g_next_command = now + kCommandPace;
  }

  // A loop that ends or a jump under way is not drawn.
  if (result == 0 || QuickJump.pending) ++sv_SkipDraw;

  // Not tied to sv_SkipDraw, so scripts also advance in frames that are not drawn.
  if (w & MF_SCRIPTS) evt_UpdateScripts();

  // The 3D frame.
  if (sv_SkipDraw == 0 && (w & MF_3D) && update_d3) {
    if (!(w & MF_NOWORLD) && (w & MF_DAYLIGHT)) Call(sv_Hooks.set_daylight);
    Call(sv_Hooks.mark_visible);
    Call(sv_Hooks.d3_tools_frame);
    d3_Frame();
  }

  // The location shown.
  GebaeudeINST* location = Call(sv_Hooks.current_location);
  // Must come before the location scripts, which walk the list of persons this hook rebuilds. A
  // null location is passed on and stands for the town.
  if (!(w & MF_STATUSALT) && sv_GameActive) Call(sv_Hooks.show_location_characters, location);
  if (location && !(w & MF_NOWORLD)) {
    Call(sv_Hooks.run_location_scripts, location);
    Call(sv_Hooks.update_worker_list, location);
    sv_CurrentLocationId = location->id;
  } else {
    sv_CurrentLocationId = -1;
  }

  if (update_character) Call(sv_Hooks.update_characters);

  if ((w & MF_WEATHER) && gm_CurrentTime.hour != g_weather_hour) {
    // Compared for inequality, so a jump of the clock in either direction also counts as a new
    // hour.
    g_weather_hour = gm_CurrentTime.hour;
    Call(sv_Hooks.hourly_weather);
  }

  // Weather sounds, ambience, the sound queue, music.
  if (main_WeatherOn) Call(sv_Hooks.weather_sounds);
  if (main_SfxOn) {
    Call(sv_Hooks.ambience);
    Call(sv_Hooks.sound_queue);
  }
  if (main_MsxOn && (w & MF_DAYLIGHT)) Call(sv_Hooks.music);

  // Weather effects, cutscene rain, status texts: each may raise sv_SkipDraw
  // for the rest of the frame.
  if (sv_SkipDraw == 0 && (w & MF_WEATHER) && (w & MF_3D) && Call(sv_Hooks.scene_has_weather))
    Call(sv_Hooks.weather_effects);
  if (sv_SkipDraw == 0 && (w & MF_NOWORLD)) Call(sv_Hooks.draw_cutscene_rain);
  if (sv_SkipDraw == 0 && Call(sv_Hooks.status_text_shown))
    Call(sv_Hooks.draw_status_texts, (w & MF_STATUSALT) ? 1 : 0);

  if (main_SfxOn) Call(sv_Hooks.sounds_3d);
  if (main_WeatherOn) Call(sv_Hooks.water_ambience);
  sb_Update();

  // Hover, picking and contacts.
  if (sv_LoopStack.exit_count == 0 && !(w & MF_NOHOVER)) {
    if (!(w & MF_STATUSALT)) Call(sv_Hooks.door_hover_texts);
    if (!(w & MF_PICK) && d2_HoverWindow < 0) {
      const d2_obj_t* hover = d2_GetObj(d2_HoverObj);
      // The cursor text is cleared unless the object under the mouse is in use and carries
      // D2O_TIP_CURSOR, which keeps its text.
      if (!hover || !hover->inuse || !(hover->flags & D2O_TIP_CURSOR)) d2_CursorText[0] = 0;
      Call(sv_Hooks.clear_hover);
      if (!(w & MF_STATUSALT)) StandardCursor();
    }
    if (d2_HoverWindow < 0) {
      if (w & MF_PICK) Call(sv_Hooks.pick);
      if (w & MF_CONTACTS) Call(sv_Hooks.contacts);
    }
  }

  if (w & MF_TOOLTIPS) Call(sv_Hooks.tooltips);

  // The 2D pass.
  if (sv_SkipDraw == 0 && (w & MF_2D))
    Draw2D(w);
  else if (QuickJump.pending)
    d2_FinishFades();

  // Developer mode, the mouse, the view centre.
  if (sv_DevOverlay) {
    Call(sv_Hooks.dev_overlay);
    Call(sv_Hooks.dev_keys);
  }
  if (sv_DevCombatKeys) Call(sv_Hooks.dev_combat_keys);
  inp_PollMouse();
  // With follow off the pointer position stays where it was, though the mouse is still polled.
  if (inp_state.follow) {
    d2_MouseX = inp_state.mouse.x;
    d2_MouseY = inp_state.mouse.y;
  }
  sv_SetViewCenter(w);

  // The frame rate and present.
  if (sv_SkipDraw == 0 && (w & MF_2D)) {
    char fps[16];
    std::snprintf(fps, sizeof fps, "fps:%03d", d3_FrameRate);
    dd_PrintText(0, 0, fps, 255, 255, 255);
    // Runs after the whole picture is drawn, frame rate text included, and before it is presented.
    if (g_present_hook) g_present_hook(g_present_user);
    dd_Present();
  }

  // Keys, menus, the HUD buttons.
  if (KeyPressed(KEY_ESCAPE) && (w & MF_KEYS)) OptionsMenu();

  Call(sv_Hooks.quick_chat);

  if (sv_GameActive) GameKeys(w);

  if (Call(sv_Hooks.hud_open) && (w & MF_KEYS) && !(w & MF_NOHOVER) && TownLoopOnTop()) HudButtons();

  // Counts undrawn frames as well, so sv_FrameRate can differ from the d3_FrameRate printed above.
  sv_FrameCounter.fetch_add(1);

  RoundEnd(w);

  // A fulfilled mission.
  if (!(w & MF_NOWORLD) && !g_mission_running && sv_GameActive && Call(sv_Hooks.mission_fulfilled)) {
    g_mission_running = true;
    main_PauseGameClock(1);
    Call(sv_Hooks.mission_done, kMissionDoneFlags);
    main_PauseGameClock(0);
    g_mission_running = false;
  }

  SavesAndSyncs(w);

  // Balances the raise made for an ending loop or a jump, so drawing returns with the next frame.
  if (sv_SkipDraw > 0) --sv_SkipDraw;
  return result;
}

int sv_PumpMessages(void) {
  pl_WindowPump();
  if (pl_WindowQuitRequested()) {
    // Nothing ends here yet: LoopStackStep sees main_Quit and gives each loop its 0, one after the
    // other.
    main_Quit = 1;
    // Noted once: a wait that goes on pumps again without a second quit.
    pl_WindowClearQuit();
  }
  return 1;
}

void sv_ProcessCommands(void) {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

void sv_ReturnToLoop(sv_Loop loop) {
  if (!loop) return;
  sv_LoopStackT& st = sv_LoopStack;
  for (int i = st.depth; i >= 0; --i)
    if (i < SV_LOOP_SLOTS && st.slot[i] == loop) {
      // Files the distance and returns; the loops end as they next call MASTER. From depth 4 to a
      // loop at 1 this is 3. A loop already on top gives 0, and one not on the stack changes
      // nothing.
      st.exit_count = st.depth - i;
      return;
    }
}

// For a loop that ends by its own decision instead of on a 0 from MASTER. It must be on top,
// otherwise nothing happens.
void sv_LeaveLoop(sv_Loop loop) {
  sv_LoopStackT& st = sv_LoopStack;
  if (!loop || st.depth <= 0 || st.depth >= SV_LOOP_SLOTS || st.slot[st.depth] != loop) return;
  st.slot[st.depth] = nullptr;
  --st.depth;
  // This loop was one of those due to end, so its share is taken off; otherwise one loop too many
  // would end below it.
  if (st.exit_count > 0) --st.exit_count;
}

// The result 1 means that waiting has no more use, not that the request was answered: an abort or
// a silent host ends the wait too.
int sv_RequestWaitOver(int request) {
  if (cm_GetRequestStatus(request) != 0) return 1;
  // A vanished host would leave the wait spinning for ever.
  if (cm_IsAbort()) return 1;
  if (cm_HostSilent(NowMs())) return 1;
  return 0;
}

// The flags should hold MF_COMMANDS, as only then does a frame call sv_ProcessCommands to send and
// receive.
void sv_WaitForRequest(int request, uint32_t flags) {
  while (!sv_RequestWaitOver(request)) MASTER(nullptr, flags);
}

void sv_NetworkSync(uint32_t flags) {
  const int request = RequestSync(kSyncName);
  sv_CurrentFlags = flags;
  const int box = sv_Hooks.open_wait_box ? sv_Hooks.open_wait_box() : -1;
  const uint32_t start = NowMs();
  bool shown = false;
  while (!sv_RequestWaitOver(request)) {
    MASTER(nullptr, flags | MF_NOHOVER | MF_NOSAVE);
    // The box is opened at the start but shown only after SV_SYNC_BOX_MS, and just once, so a
    // quick answer does not make it flash up.
    if (!shown && NowMs() - start > SV_SYNC_BOX_MS) {
      shown = true;
      Call(sv_Hooks.show_wait_box, box);
    }
  }
  Call(sv_Hooks.close_wait_box, box);
}

void sv_NetworkSyncText(uint32_t flags, const char* name) {
  const int request = RequestSync(name);
  SyncWait(request, flags | MF_NOHOVER | MF_NOSAVE, name ? name : "");
  // The wait left its name in the status line, so it is emptied here.
  sv_SetStatusLine("");
}

void sv_CutsceneSync(const char* name) {
  const int request = RequestSync(name);
  SyncWait(request, sv_Hooks.cutscene_flags | MF_NOWORLD | MF_NOSAVE, name ? name : "");
}

void sv_Init(void) {
  // The sampler is registered by its function, and sv_Exit closes it by the same function; the two
  // calls belong together.
  tb_OpenFunction(FrameRateSampler, kSamplerDivider);
  Call(sv_Hooks.clear_person_tables);
  cm_AttrHk.sv_IsGameActive = GameActive;
  cm_AttrHk.sv_ReturnToStadtLoop = ReturnToTownLoop;
  cm_Hk.sv_ReturnToGameLoop = ReturnToGameLoop;
}

void sv_Exit(void) { tb_CloseFunction(FrameRateSampler); }

void sv_ResetView(void) {
  StandardCursor();
  d2_ClearCursorItems();
  inp_ResetMouseButtons();
  sv_SetStatusLine("");
  d2_SetCursorText("");
  inp_state.follow = 1;
  inp_state.mouse.dx = inp_state.mouse.dy = 0;
  // Falls back to the main window's size while the 2D layer has none yet.
  const int width = d2_ScreenWidth > 0 ? d2_ScreenWidth : main_ScreenWidth;
  const int height = d2_ScreenHeight > 0 ? d2_ScreenHeight : main_ScreenHeight;
  inp_state.minx = inp_state.miny = 0;
  inp_state.maxx = width - 8;
  inp_state.maxy = height;
}

void sv_SetViewCenter(uint32_t flags) {
  int x, y;
  if (flags & MF_3D) {
    // The offsets below are meant for a screen 800 wide. Without a 2D scale, a width of 1600 gives
    // 2, so the event bar moves the centre 12 left and 20 down.
    const float s = d2_Scale > 0.0f ? d2_Scale : static_cast<float>(main_ScreenWidth) / 800.0f;
    float fx = d3_View.left + d3_View.w * 0.5f;
    float fy = d3_View.top + d3_View.h * 0.5f;
    if (flags & MF_EVENTBAR) {
      fx -= 6.0f * s;
      fy += 10.0f * s;
    }
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
  } else {
    const int width = d2_ScreenWidth > 0 ? d2_ScreenWidth : main_ScreenWidth;
    const int height = d2_ScreenHeight > 0 ? d2_ScreenHeight : main_ScreenHeight;
    x = width / 2;
    y = height / 2;
  }
  sv_ViewCenterX = d2_CenterX = x;
  sv_ViewCenterY = d2_CenterY = y;
}

void sv_SetCursorOffset(void) {
  int dx = 0, dy = 0;
  // Cursor kinds not listed here keep the offset 0, so the pointer's own position is used.
  switch (d2_CursorKind) {
    case 1:
    case 7:
      dy = -48;
      break;
    case 3:
    case 6:
      dx = -40;
      break;
    case 8:
      dx = -40;
      dy = -48;
      break;
    default:
      break;
  }
  d2_CursorOffsetX = dx;
  d2_CursorOffsetY = dy;
}

// There is one hook only: a second call replaces the first, and null removes it. user is handed
// back unchanged, so it must stay valid as long as the hook is set.
void sv_SetFrameInputHook(sv_FrameHookFn fn, void* user) {
  g_input_hook = fn;
  g_input_user = user;
}

void sv_SetFramePresentHook(sv_FrameHookFn fn, void* user) {
  g_present_hook = fn;
  g_present_user = user;
}

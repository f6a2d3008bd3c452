// The options menus, the in-game menu, the apply routines, the fades around
// the in-game menu, the credits and the pause.
#include "menu_options.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cm.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "d3.h"
#include "d3fl.h"
#include "d8_vesa.h"
#include "inp.h"
#include "io_text.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_save.h"
#include "msx.h"
#include "sb.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_panel.h"
#include "tb.h"
#include "txt.h"

// The camera_limits option is the row index, and menu_GfxValuesOf falls back to row 0 for an index
// past the table. Row 0 holds the same pair twice, while the other rows give two different pairs.
const menu_CameraLimitRow menu_CameraLimitTable[MENU_CAMERA_LIMIT_ROWS] = {
    {1200.0f, -0.9f, 1200.0f, -0.9f},
    {650.0f, -0.4712389f, 1800.0f, -1.0821041f},
    {190.0f, -0.10471976f, 2400.0f, -1.0471976f},
};

// Stays 1 from the building of the in-game menu's rows until the fade back to the game has
// finished.
uint8_t menu_OptionsOpen;
int menu_DDrawBuild;
// The start value matches what menu_ControlValuesOf gives for speed 0 outside a network game: 0 *
// 0.00625 + 0.25.
float menu_MoveSpeedFactor = 0.25f;
float menu_SpeechVolume;
float menu_MusicFrequency;
int menu_CameraFlightTime = 100;
menu_CameraLimitRow menu_CameraLimits = menu_CameraLimitTable[0];
// The size applied last. menu_ApplyGfxSettings compares the new size with it to decide whether the
// shadows must be rebuilt.
int menu_ShadowSize;
int menu_ShadowFlag = 1;
// Each entry may be null and is tested before use; an unset one is either skipped or replaced by
// the built-in routine.
menu_OptionsHooks menu_OptHook;

namespace {

constexpr int kKeyEscape = 1;
constexpr int kKeySpace = 0x39;
constexpr int kRowBank = 174;
constexpr int kTextOk = 6328, kTextCancel = 6329;
constexpr int kLabelsLowHigh[] = {6278, 6279, 6280};
constexpr int kLabelsOnOff[] = {6289, 6290};
constexpr int kSliderFlags = D2S_HORIZONTAL | D2S_TITLELEFT;                 // 0x82
constexpr int kSliderPercent = D2S_HORIZONTAL | D2S_TITLELEFT | D2S_PERCENTMAX;  // 0x882

// Turns a missing text into "", so the captions, slider titles and the %s of the gamma title never
// receive null.
const char* Text(int id) {
  const char* t = txt_GetText(id);
  return t ? t : "";
}

bool Network() { return (main_GameMode & GMODE_NETWORK) != 0; }

// Covers the whole screen. A caller that passes D2F_AUTOFREE drops the pointer; without that flag
// it must close the fade itself with d2_CloseFade.
fadeinfo* FullFade(int steps, uint32_t flags) {
  return d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", steps, flags);
}

// Frames until the fade is done. The fade counts time-base ticks: a paused
// time base would never end it, so it then ends at once.
template <class F>
void WaitFade(fadeinfo* fade, uint32_t flags, F each) {
  // A fade that could not be opened counts as finished, so the caller goes on without the
  // transition.
  if (!fade) return;
  while (!(fade->flags & D2F_FINISHED) && !tb_Paused.load()) {
    MASTER(nullptr, flags);
    // Runs after each frame of the wait; the credits use it to keep their text moving while the
    // screen darkens.
    each();
  }
}
void WaitFade(fadeinfo* fade, uint32_t flags) {
  WaitFade(fade, flags, [] {});
}

bool LeaveKeyOrRightClick() { return inp_state.mouse.rreleased || inp_state.lastkey == kKeyEscape; }

// ---- the common frame of the option menus -------------------------------------------
struct OptForm {
  // Handles stay -1 until they are filled. The buttons count keeps RunOptForm from looking at
  // button[2] in a row of two.
  int form = -1;
  int button[3] = {-1, -1, -1};
  int buttons = 0;
};

// Window 0 of the form is fitted to its picture, 1 holds the controls, 2 the title and 3 the
// button row. False means that the form did not load and nothing is left to close; after true the
// caller owes a d2_CloseForm.
bool OpenOptForm(OptForm* f, const char* name, uint32_t flags, intptr_t title, bool third) {
  f->form = d2_LoadForm(0, 0, name);
  if (f->form < 0) return false;
  d2_AlignForm(f->form, 1);
  d2_ScaleFormPos(f->form, 2);
  sv_SetViewCenter(flags);
  sv_FitWindowToGfx(d2_GetFormWin(f->form, 0));
  d2_SetMouseCursor(0, 0);
  // io_Text appends to the current window, so the title is written only when window 2 could be
  // made current; otherwise it would land in some other window.
  if (d2_SetForm(f->form, 2)) io_Text(title);
  const int row = d2_GetFormWin(f->form, 3);
  f->buttons = third ? 3 : 2;
  if (third)
    sv_AddButtonRow(row, 10, f->button, 3, Text(kTextOk), Text(kTextCancel), "Gamma");
  else
    sv_AddButtonRow(row, 10, f->button, 2, Text(kTextOk), Text(kTextCancel));
  d2_SetForm(f->form, 1);
  return true;
}

// Controls are addressed by their object number in window 1, so these numbers must agree with the
// form file. SetSlider and Value both accept a negative handle as "no such control".
int Ctl(const OptForm& f, int n) { return d2_GetWinObj(f.form, 1, n); }

// Sets range, value, title and labels of one slider. A negative title leaves the title unset, and
// an empty label list leaves the labels unset.
void SetSlider(const OptForm& f, int n, int min, int max, int value, int flags, int title,
               std::initializer_list<int> labels = {}) {
  const int h = Ctl(f, n);
  if (h < 0) return;
  d2_SetSliderFlags(h, flags);
  // A stored option may lie outside its menu's range and is shown at the nearest end: a
  // mouse_speed of 600 on the 0..500 slider appears as 500.
  if (value < min) value = min;
  if (value > max) value = max;
  d2_SetObjValue(h, min, max, value);
  if (title >= 0) d2_SetSliderTitle(h, Text(title));
  if (labels.size()) {
    // Room for eight labels; further ones are dropped rather than written past the array.
    const char* texts[8];
    int n_labels = 0;
    for (int id : labels)
      if (n_labels < 8) texts[n_labels++] = Text(id);
    d2_SetSliderLabels(h, n_labels, texts);
  }
}

// A missing control reads as 0, and that is what an OK then stores for its option. The form must
// still be open, since the value lives in the control.
int Value(const OptForm& f, int n) {
  const int h = Ctl(f, n);
  return h < 0 ? 0 : static_cast<int>(d2_GetObjValue(h));
}

// The loop of an option menu; true when it ended with OK. each runs after every
// frame; third is the row's third button.
template <class Each, class Third>
bool RunOptForm(const OptForm& f, sv_Loop loop, uint32_t flags, Each each, Third third) {
  // Stays false for the cancel button, escape, a right click and a loop that MASTER ends, so the
  // caller stores nothing in these cases.
  bool ok = false;
  while (MASTER(loop, flags)) {
    each();
    if (LeaveKeyOrRightClick()) break;
    // Without a press, or with the pointer over no object, there is nothing to compare with the
    // buttons.
    if (d2_PressedID == -1 || d2_HoverObj < 0) continue;
    if (d2_HoverObj == f.button[0]) {
      ok = true;
      break;
    }
    if (d2_HoverObj == f.button[1]) break;
    // May run a whole nested menu; afterwards this loop simply goes on with its next frame.
    if (f.buttons > 2 && d2_HoverObj == f.button[2]) third();
  }
  // Reached on every way out, including the breaks, so that the loop below is on top of the loop
  // stack again.
  sv_LeaveLoop(loop);
  return ok;
}

// Does nothing in the DirectDraw build or before the device is open, so callers need not test for
// the device.
void SetDisplayGamma(const float b[3], const float c[3], const float g[3]) {
  if (!menu_DDrawBuild && dd_DeviceOpen) dd_SetGamma(b, c, g);
}

// The highest resolution index the second deliverable's display offers.
int HighestOfferedRes() {
  // Asks for the largest mode first and takes the first one offered. A display with 1024x768 but
  // not 1152x864 yields 1, which makes the resolution slider run 0..1. Without the hook all three
  // steps are offered.
  if (!menu_DDrawBuild || !menu_OptHook.mode_offered) return 2;
  if (menu_OptHook.mode_offered(1152, 864)) return 2;
  if (menu_OptHook.mode_offered(1024, 768)) return 1;
  return 0;
}

// Runs f with universe 0, the town, selected and then selects the previous universe again, so f
// may be called while an interior is shown. With the engine closed there is no universe to switch
// and f runs directly.
template <class F>
void WithTownUniverse(F f) {
  if (!d3_IsOpen) {
    f();
    return;
  }
  const int current = d3_CurrentUniverse;
  if (current != 0) d3_SelectUniverse(0, 1);
  f();
  if (current != 0) d3_SelectUniverse(current, 1);
}

}  // namespace

// ---- values -------------------------------------------------------------------------------
void menu_GfxValuesOf(const menu_Options* o, menu_GfxValues* v) {
  // Uses the raw option, not the clamped copy. A value above 2 gives size 0 and flag -1, and the
  // -1 tells menu_ApplyGfxSettings to keep the current menu_ShadowFlag.
  switch (o->shadow_detail) {
    case 0: v->shadow_size = 0, v->shadow_flag = 1; break;
    case 1: v->shadow_size = 32, v->shadow_flag = 1; break;
    case 2: v->shadow_size = 64, v->shadow_flag = 0; break;
    default: v->shadow_size = 0, v->shadow_flag = -1; break;
  }
  v->model_detail = o->lod_handling == 0 ? 2 : o->lod_handling == 1 ? 4 : 0;
  // The rest is taken from the options in their menus' ranges: a record set
  // outside them gives the display and the engine nothing a menu could not.
  menu_Options in = *o;
  // Only the copy is changed; the caller's options stay as they are. The camera row below is
  // checked against the table by itself.
  menu_ClampOptions(&in);
  // Turns the direction round: option 0 becomes quality value 2, and option 2 becomes 0.
  v->texture_quality = 2 - in.texture_scale;
  // A fog_plane of 30 gives a distance factor of 0.7, the same 70 that the graphics menu shows on
  // its percent slider.
  v->fog = 1.0f - static_cast<float>(in.fog_plane) * 0.01f;
  v->limits = menu_CameraLimitTable[o->camera_limits < MENU_CAMERA_LIMIT_ROWS ? o->camera_limits : 0];
  for (int c = 0; c < 3; ++c) {
    // Index 3 is the master value for all three channels. A master brightness of 0.5 leaves the
    // channel as it is: (0.5 + 0.5) * 0.5 + b - 0.5 = b. Contrast and gamma are plain products, so
    // there a master of 1 is neutral.
    v->brightness[c] = (in.brightness[3] + 0.5f) * 0.5f + in.brightness[c] - 0.5f;
    v->contrast[c] = in.contrast[3] * in.contrast[c];
    v->gamma[c] = in.gamma[3] * in.gamma[c];
  }
}

void menu_ControlValuesOf(const menu_Options* o, int network, int speed_index, menu_ControlValues* v) {
  // Options outside their menus' ranges count as the nearest end: mouse_speed - 64
  // cannot overflow, and no speed is faster or slower than the menu offers.
  menu_Options in = *o;
  menu_ClampOptions(&in);
  // In a network game the speed comes from the game speed and the player's own option is ignored:
  // index 2 gives (0.5 + 0.5) * 0.8 = 0.8. Otherwise the slider's 0..160 maps to 0.25..1.25.
  if (network)
    v->move_speed = (static_cast<float>(speed_index) * 0.25f + 0.5f) * 0.8f;
  else
    v->move_speed = static_cast<float>(in.speed) * 0.00625f + 0.25f;
  // The slider's 0..500 becomes -64..436, with 64 as the zero point.
  v->mouse_speed = in.mouse_speed - 64;
  // A higher camera speed means a shorter flight: 0 gives 100, and 100 gives 0.
  v->flight_time = 100 - in.camera_speed;
}

void menu_SoundValuesOf(const menu_Options* o, menu_SoundValues* v) {
  // Volumes outside 0..127 count as the nearest end, so no output exceeds 127.
  menu_Options in = *o;
  menu_ClampOptions(&in);
  // The master volume scales effects, music and ambience, and the results are truncated: sfx_vol
  // 100 with master_vol 64 gives 50. Speech is not scaled by it and only becomes a fraction of
  // 127.
  const float m = static_cast<float>(in.master_vol) / 127.0f;
  v->sfx_master = static_cast<int>(static_cast<float>(in.sfx_vol) * m);
  v->msx_master = static_cast<int>(static_cast<float>(in.msx_vol) * m);
  v->ambience = static_cast<int>(static_cast<float>(in.sfx_vol) * m);
  v->speech = static_cast<float>(in.speech_vol) / 127.0f;
  v->music_frequency = static_cast<float>(in.msx_freq) * 0.25f;
}

// Works on slider positions in hundredths: s[0..2] brightness, s[3..5] contrast and s[6..8] gamma
// of the channels, s[9..11] their masters. menu_OptionsAdvancedGfx numbers its sliders in the same
// order. Contrast 100 with master 80 gives 100 * 80 * 0.0001 = 0.8.
void menu_GammaPreview(const int s[12], float b[3], float c[3], float g[3]) {
  for (int k = 0; k < 3; ++k) {
    b[k] = static_cast<float>((s[k] + 50) * (s[9] + 50)) * 0.0001f - 0.5f;
    c[k] = static_cast<float>(s[3 + k] * s[10]) * 0.0001f;
    g[k] = static_cast<float>(s[6 + k] * s[11]) * 0.0001f;
  }
}

// Number of passes per scroll step of the credits, which evens out the reading speed: at 60 frames
// a second the step is 2 and the text moves 30 lines a second, at 100 it is 4 and the text moves
// 25.
int menu_CreditsStep(float frame_rate) {
  if (frame_rate >= 80.0f) return 4;
  if (frame_rate >= 30.0f) return 2;
  return 1;
}

// ---- apply routines -------------------------------------------------------------------
void menu_ApplyGfxSettings(void) {
  const menu_Options& o = menu_Opt;
  menu_GfxValues v;
  // Derives all values first, then hands them to the engine; the settings file is not touched. It
  // can also run before the engine is open, as the engine calls are guarded by d3_IsOpen.
  menu_GfxValuesOf(&o, &v);
  int size = v.shadow_size;
  if (menu_DDrawBuild && menu_OptHook.max_shadow_size) {
    const int most = menu_OptHook.max_shadow_size();
    if (size > most) size = most;
  }
  // Must be worked out before menu_ShadowSize is overwritten in the next step; the rebuild at the
  // end depends on it.
  const bool size_changed = size != menu_ShadowSize;
  menu_ShadowSize = size;
  if (v.shadow_flag >= 0) menu_ShadowFlag = v.shadow_flag;

  if (menu_OptHook.set_floor_detail) menu_OptHook.set_floor_detail(o.floor_lod, 0);
  // The model change is made with the town's universe selected and is skipped when the detail is
  // already set. The universe that was current is selected again afterwards.
  if (d3_IsOpen && v.model_detail != d3_ModelDetail) {
    d3_ModelDetail = v.model_detail;
    const int current = d3_CurrentUniverse;
    d3_SelectUniverse(0, 1);
    d3_ChangeModelDetail(64, 3, nullptr);
    d3_SelectUniverse(current, 1);
  }
  if (d3_IsOpen) d3_ApplyDetailOptions(o.floor_mipmapping, 0, v.texture_quality, size, nullptr);
  // While a building is viewed or entered the fog is left alone, so the new distance does not take
  // effect there at once.
  if (!(menu_OptHook.at_location && menu_OptHook.at_location())) d3_Fog.distance_factor = v.fog;
  if (menu_OptHook.set_character_shadows) menu_OptHook.set_character_shadows(menu_ShadowFlag);
  if (menu_OptHook.set_character_detail) menu_OptHook.set_character_detail(o.character_detail);
  // Stored before the zoom is applied again, because the hook set by lc_Install takes over the
  // camera options and then sets the current zoom anew.
  menu_CameraLimits = v.limits;
  if (sv_GameActive && menu_OptHook.set_camera_zoom_again) menu_OptHook.set_camera_zoom_again();
  // Compares with the engine's own state, so an unchanged option causes no work.
  if (d3_IsOpen && o.floor_mipmapping != d3fl_FloorDetail()) d3fl_SetFloorDetail(o.floor_mipmapping);
  // Both steps are meant for the town, which need not be the universe selected now, as the menu
  // can be opened inside a building.
  WithTownUniverse([&] {
    if (menu_OptHook.update_site_vegetation) menu_OptHook.update_site_vegetation();
    if (d3_IsOpen) d3_EnableRLights(o.details != 0);
  });
  if (!menu_DDrawBuild) SetDisplayGamma(v.brightness, v.contrast, v.gamma);
  // Comes last and only for a changed size, after the new size and flag are in place.
  if (menu_DDrawBuild && size_changed && menu_OptHook.rebuild_shadows) menu_OptHook.rebuild_shadows();
}

void menu_ApplyControlSettings(void) {
  inp_state.swap = 0;
  menu_ControlValues v;
  // Outside a network game the speed passed here has no influence; in one it replaces the player's
  // speed option.
  menu_ControlValuesOf(&menu_Opt, Network(), cm_GetGameSpeed(), &v);
  menu_MoveSpeedFactor = v.move_speed;
  inp_SetMouseSpeed(v.mouse_speed);
  menu_CameraFlightTime = v.flight_time;
}

void menu_ApplySoundSettings(void) {
  menu_SoundValues v;
  menu_SoundValuesOf(&menu_Opt, &v);
  sb_SetMasterVolume(v.sfx_master);
  msx_SetMasterVolume(v.msx_master);
  msx_SetAthmoVolume(v.ambience);
  // Two variables hold the speech volume, and both must be set together or they drift apart.
  menu_SpeechVolume = v.speech;
  snd_SpeechVolume = v.speech;
  menu_MusicFrequency = v.music_frequency;
}

// ---- the option menus ---------------------------------------------------------------------
void menu_OptionsGfx(void) {
  const uint32_t flags = sv_CurrentFlags & ~MF_KEYS;
  OptForm f;
  const bool gamma = !menu_DDrawBuild;
  // No form is open when this fails, so there is nothing to clean up.
  if (!OpenOptForm(&f, "menu\\options_gfx", flags, 6256, gamma)) return;
  const menu_Options& o = menu_Opt;
  // The resolution is kept in menu_CurRes, not in menu_Opt, and is handled separately after the
  // form is closed.
  SetSlider(f, 0, 0, HighestOfferedRes(), menu_CurRes, kSliderFlags, 6269, {6281, 6282, 6283});
  SetSlider(f, 1, 0, 2, o.details, kSliderFlags, 6270, {6278, 6279, 6280});
  SetSlider(f, 2, 0, 2, o.texture_scale, kSliderFlags, 6271, {6278, 6279, 6280});
  SetSlider(f, 3, 0, 2, o.floor_lod, kSliderFlags, 6272, {6278, 6279, 6280});
  SetSlider(f, 4, 0, 1, o.floor_mipmapping, kSliderFlags, 6273, {kLabelsOnOff[0], kLabelsOnOff[1]});
  // A slider with two positions: it takes the first and last of the three labels and leaves out
  // the middle one.
  SetSlider(f, 5, 0, 1, o.lod_handling, kSliderFlags, 6274, {kLabelsLowHigh[0], kLabelsLowHigh[2]});
  SetSlider(f, 6, 0, 2, o.shadow_detail, kSliderFlags, 6275, {6278, 6279, 6280});
  // Shown the other way round than stored: a fog_plane of 30 stands at 70, and the OK branch turns
  // it back with 100 - 70.
  SetSlider(f, 7, 50, 100, 100 - o.fog_plane, kSliderPercent, 6276);
  SetSlider(f, 8, 0, 2, o.camera_limits, kSliderFlags, 6277, {6278, 6279, 6280});
  // Has to run after each d2_ShowForm(..., 1) as well, since that call shows the form as a whole.
  // A hidden slider keeps its value, so reading it on OK stores the option unchanged.
  auto hide = [&] {
    d2_ShowObj(Ctl(f, 3), 0);
    if (sv_GameActive) d2_ShowObj(Ctl(f, 0), 0);
  };
  hide();
  const bool ok = RunOptForm(
      f, sv_LoopOf(&menu_OptionsGfx), flags, [] {},
      [&] {
        // The graphics form is hidden, not closed, so slider moves that are not yet confirmed
        // survive the visit to the gamma menu.
        d2_ShowForm(f.form, 0);
        menu_OptionsAdvancedGfx();
        d2_ShowForm(f.form, 1);
        hide();
      });
  // Read while the form is open; the comparison with menu_CurRes follows only after it has been
  // closed.
  const int res = Value(f, 0);
  if (ok) {
    menu_Options& w = menu_Opt;
    w.details = static_cast<uint8_t>(Value(f, 1));
    w.texture_scale = static_cast<uint8_t>(Value(f, 2));
    w.floor_lod = static_cast<uint8_t>(Value(f, 3));
    w.floor_mipmapping = static_cast<uint8_t>(Value(f, 4));
    w.lod_handling = static_cast<uint8_t>(Value(f, 5));
    w.shadow_detail = static_cast<uint8_t>(Value(f, 6));
    w.fog_plane = static_cast<uint8_t>(100 - Value(f, 7));
    w.camera_limits = static_cast<uint8_t>(Value(f, 8));
    menu_WriteSettings();
    menu_ApplyGfxSettings();
  }
  d2_CloseForm(f.form);
  // A new resolution needs more than an apply: it is saved, then the flags end the running game
  // with no next game and request a display restart.
  if (ok && res != menu_CurRes) {
    menu_CurRes = static_cast<uint8_t>(res);
    menu_WriteSettings();
    main_NextGame = 0;
    main_GameOver = 1;
    main_RestartDisplay = 1;
    menu_ReadSettings();
  }
}

void menu_OptionsAdvancedGfx(void) {
  // In this build SetDisplayGamma does nothing, so the menu would have no effect.
  if (menu_DDrawBuild) return;
  const uint32_t flags = sv_CurrentFlags & ~MF_KEYS;
  OptForm f;
  char title[IO_TEXT_BUFFER];
  std::snprintf(title, sizeof title, "$Z$[%s$]", Text(9841));
  if (!OpenOptForm(&f, "menu\\options_advance_gfx", flags, d2_MakeTextRef(title), false)) return;
  // Slider n edits *stored[n]. The order is three brightness, three contrast and three gamma
  // channels, then the three masters, and it must match what menu_GammaPreview expects.
  float* stored[12];
  for (int c = 0; c < 3; ++c) {
    stored[c] = &menu_Opt.brightness[c];
    stored[3 + c] = &menu_Opt.contrast[c];
    stored[6 + c] = &menu_Opt.gamma[c];
  }
  stored[9] = &menu_Opt.brightness[3];
  stored[10] = &menu_Opt.contrast[3];
  stored[11] = &menu_Opt.gamma[3];
  static const int kTitle[3] = {9846, 9847, 9848};
  for (int n = 0; n < 12; ++n) {
    int lo, hi;
    // The first argument is the group, the second the channel, with 3 for the master. Slider 7
    // asks for group 2, channel 1; slider 10 asks for group 1, channel 3.
    menu_ColourRange(n < 9 ? n / 3 : n - 9, n < 9 ? n % 3 : 3, &lo, &hi);
    // The stored value is brought into range before it becomes an int.
    float value = *stored[n] * 100.0f;
    // Written as "keep if in range" so that a NaN, for which each comparison is false, ends up at
    // the lower limit instead of reaching the int conversion.
    value = value >= static_cast<float>(lo) ? value : static_cast<float>(lo);
    value = value <= static_cast<float>(hi) ? value : static_cast<float>(hi);
    SetSlider(f, n, lo, hi, static_cast<int>(value), kSliderFlags, n < 9 ? kTitle[n % 3] : -1);
  }
  const bool ok = RunOptForm(
      f, sv_LoopOf(&menu_OptionsAdvancedGfx), flags,
      [&] {
        // The preview follows the sliders while the left button is held. It goes straight to the
        // display and leaves menu_Opt untouched, which is why cancelling can restore the old look.
        if (!inp_state.mouse.ldown) return;
        int s[12];
        for (int n = 0; n < 12; ++n) s[n] = Value(f, n);
        float b[3], c[3], g[3];
        menu_GammaPreview(s, b, c, g);
        SetDisplayGamma(b, c, g);
      },
      [] {});
  if (ok) {
    // Back from hundredths to the stored fraction: position 85 becomes 0.85.
    for (int n = 0; n < 12; ++n) *stored[n] = static_cast<float>(Value(f, n)) * 0.01f;
    menu_WriteSettings();
  }
  d2_CloseForm(f.form);
  // Cancel takes the preview back.
  menu_ApplyGfxSettings();
}

void menu_OptionsSfx(void) {
  const uint32_t flags = sv_CurrentFlags & ~MF_KEYS;
  OptForm f;
  if (!OpenOptForm(&f, "menu\\options_sfx", flags, 6257, false)) return;
  const menu_Options& o = menu_Opt;
  SetSlider(f, 0, 0, 127, o.master_vol, kSliderPercent, 6311);
  SetSlider(f, 1, 0, 127, o.sfx_vol, kSliderPercent, 6312);
  SetSlider(f, 2, 0, 127, o.msx_vol, kSliderPercent, 6313);
  SetSlider(f, 3, 0, 127, o.speech_vol, kSliderPercent, 6314);
  SetSlider(f, 4, 0, 4, o.msx_freq, kSliderFlags, 6315, {6301, 6302, 6303, 6304, 6305});
  // Limits the test sound to one playing per opening of the menu, although the preview below runs
  // on every frame of a drag.
  bool played = false;
  const bool ok = RunOptForm(
      f, sv_LoopOf(&menu_OptionsSfx), flags,
      [&] {
        if (!inp_state.mouse.ldown || !d2_ClickedObj) return;
        int held = -1;
        // Only the four volume sliders have a preview; dragging the frequency slider leaves held
        // at -1.
        for (int n = 0; n < 4; ++n)
          if (d2_ClickedObj->handle == Ctl(f, n)) held = n;
        if (held < 0) return;
        // The same scaling as in menu_SoundValuesOf, but from the slider positions, so the volume
        // is heard before it is stored.
        const float m = static_cast<float>(Value(f, 0)) / 127.0f;
        sb_SetMasterVolume(static_cast<int>(static_cast<float>(Value(f, 1)) * m));
        msx_SetMasterVolume(static_cast<int>(static_cast<float>(Value(f, 2)) * m));
        if (held == 1 && !played) {
          played = true;
          // The hook is preferred; without it the sample is taken from the system bank, and if
          // that bank is not found nothing is played.
          if (menu_OptHook.play_system_sample)
            menu_OptHook.play_system_sample("NeuesUpgrade_s");
          else if (Samplebank* bank = sb_FindSampleBank("system.sbf"))
            sb_PlaySample(bank, "NeuesUpgrade_s", 1, 63, 127, 0, 0);
        }
      },
      [] {});
  if (ok) {
    menu_Options& w = menu_Opt;
    w.master_vol = static_cast<uint8_t>(Value(f, 0));
    w.sfx_vol = static_cast<uint8_t>(Value(f, 1));
    w.msx_vol = static_cast<uint8_t>(Value(f, 2));
    w.speech_vol = static_cast<uint8_t>(Value(f, 3));
    w.msx_freq = static_cast<uint8_t>(Value(f, 4));
    menu_WriteSettings();
    menu_ApplySoundSettings();
  }
  d2_CloseForm(f.form);
}

void menu_OptionsGame(void) {
  const uint32_t flags = sv_CurrentFlags & ~MF_KEYS;
  OptForm f;
  if (!OpenOptForm(&f, "menu\\options_game", flags, 6255, false)) return;
  const menu_Options& o = menu_Opt;
  SetSlider(f, 0, 0, 160, o.speed, kSliderPercent, 6316);
  SetSlider(f, 1, 0, 500, o.mouse_speed, kSliderPercent, 6317);
  SetSlider(f, 2, 0, 100, o.scroll_speed, kSliderPercent, 6318);
  SetSlider(f, 3, 0, 100, o.camera_speed, kSliderPercent, 6319);
  SetSlider(f, 4, 0, 1, o.invert_mouse, kSliderFlags, 6320, {6289, 6290});
  SetSlider(f, 5, 0, 1, o.show_cursor_txt, kSliderFlags, 6321, {6289, 6290});
  SetSlider(f, 6, 0, 1, o.show_geb_info, kSliderFlags, 6322, {6289, 6290});
  // The object numbers jump from 6 to 9, because 7 and 8 are unused controls of the form and are
  // hidden below.
  SetSlider(f, 9, 0, 4, o.panel_mode, kSliderFlags, 6323, {6284, 6285, 6286, 6287, 6288});
  SetSlider(f, 10, 0, 1, o.help_events, kSliderFlags, 6324, {6289, 6290});
  SetSlider(f, 11, 0, 1, o.hints, kSliderFlags, 6326, {6289, 6290});
  SetSlider(f, 12, 0, 1, o.panel_help, kSliderFlags, 6327, {6289, 6290});
  // Objects 7 and 8 hold no option.
  d2_ShowObj(Ctl(f, 4), 0);
  d2_ShowObj(Ctl(f, 7), 0);
  d2_ShowObj(Ctl(f, 8), 0);
  // Only the slider disappears; its value is still read on OK, so help_events keeps its setting.
  if (menu_OptHook.tutorial_voice_exists && menu_OptHook.tutorial_voice_exists()) d2_ShowObj(Ctl(f, 10), 0);
  const bool ok = RunOptForm(f, sv_LoopOf(&menu_OptionsGame), flags, [] {}, [] {});
  if (ok) {
    menu_Options& w = menu_Opt;
    // The first three are stored without narrowing: mouse_speed reaches 500, which would not fit
    // into a byte.
    w.speed = Value(f, 0);
    w.mouse_speed = Value(f, 1);
    w.scroll_speed = Value(f, 2);
    w.camera_speed = static_cast<uint8_t>(Value(f, 3));
    w.show_cursor_txt = static_cast<uint8_t>(Value(f, 5));
    w.show_geb_info = static_cast<uint8_t>(Value(f, 6));
    w.help_events = static_cast<uint8_t>(Value(f, 10));
    w.hints = static_cast<uint8_t>(Value(f, 11));
    w.panel_help = static_cast<uint8_t>(Value(f, 12));
    // The slider for this option is hidden, so 0 is stored whatever its control holds.
    w.invert_mouse = 0;
    const int panel_mode = Value(f, 9);
    // A new panel mode takes effect at once in a running game. Reopening the HUD is followed by
    // menu_FadeOutToMenu, which hides it again and puts the menu picture back, as the player is
    // still in the menu.
    if (panel_mode != w.panel_mode) {
      w.panel_mode = static_cast<uint8_t>(panel_mode);
      d2_ShowForm(f.form, 0);
      if (sv_GameActive) {
        if (menu_OptHook.reopen_hud) menu_OptHook.reopen_hud(panel_mode);
        menu_FadeOutToMenu();
        if (menu_OptHook.rebuild_ground_plan) menu_OptHook.rebuild_ground_plan();
      }
    }
    menu_WriteSettings();
    menu_ApplyControlSettings();
  }
  d2_CloseForm(f.form);
}

// ---- the in-game menu -------------------------------------------------------------------
int menu_AddMenuRow(int row, intptr_t caption, int window) {
  // Starts empty because io_TextToString leaves its buffer as it was on failure; a missing caption
  // then gives an empty button instead of stray bytes.
  char text[IO_TEXT_BUFFER] = "";
  io_TextToString(text, caption);
  // Rows are 46 apart: row 5 lies at 240 and row 7 at 332, so the unused row 6 leaves a gap before
  // the last entry.
  const int h = d2_OpenTextButtonInWin(32, 10 + 46 * row, kRowBank, text, window);
  if (d2_obj_t* o = d2_GetObj(h)) {
    o->centered = 1;
    d2_SetObjWidth(h, 300);
  }
  return h;
}

void menu_OptionsMain(void) {
  // The save lists overwrite the thumbnail buffer: the save menus get a copy.
  static uint16_t thumbnail[MENU_THUMBNAIL_PIXELS];
  // The memcpy below copies the size of the local buffer, so both must be equally large.
  static_assert(sizeof thumbnail == sizeof menu_Thumbnail);
  // The picture is taken before the fade, which clears the screen and shows the menu background.
  if (menu_OptHook.capture_thumbnail) {
    menu_OptHook.capture_thumbnail(thumbnail);
  } else {
    menu_CaptureThumbnail();
    std::memcpy(thumbnail, menu_Thumbnail, sizeof thumbnail);
  }
  menu_FadeOutToMenu();
  const int form = d2_LoadForm(0, 0, "menu\\options");
  // Nothing is paused or muted yet, so undoing the fade is all that is needed here.
  if (form < 0) {
    menu_FadeBackToGame();
    return;
  }
  d2_AlignForm(form, 1);
  d2_ScaleFormPos(form, 2);
  sv_SetViewCenter(MF_WORD_MENU & ~MF_KEYS);
  const int win = d2_GetFormWin(form, 0);
  sv_FitWindowToGfx(win);
  sv_ResetView();
  d2_SetForm(form, 0);

  const bool network = Network(), host = (main_GameMode & GMODE_HOST) != 0;
  const bool tutorial = (main_GameMode & GMODE_TUTORIAL) != 0;
  int row[8];
  row[0] = menu_AddMenuRow(0, 6258, win);
  row[1] = menu_AddMenuRow(1, 6259, win);
  // Loading is barred in a network game and saving is left to the host; a tutorial bars both.
  if (network) {
    d2_EnableObj(row[0], 0);
    if (!host) d2_EnableObj(row[1], 0);
  }
  if (tutorial) {
    if (menu_OptHook.suspend_tutorial_steps) menu_OptHook.suspend_tutorial_steps(1);
    d2_EnableObj(row[0], 0);
    d2_EnableObj(row[1], 0);
  }
  menu_OptionsOpen = 1;
  row[2] = menu_AddMenuRow(2, 6260, win);
  row[3] = menu_AddMenuRow(3, 6261, win);
  row[4] = menu_AddMenuRow(4, 6262, win);
  row[5] = menu_AddMenuRow(5, 6263, win);
  // Stands still while playing alone. Only the game clock stops: the fades
  // and the menu's own timing go on counting time-base ticks.
  if (!network) main_PauseGameClock(1);
  row[7] = menu_AddMenuRow(7, 6264, win);
  // There is no row 6. The -1 keeps the search for the pressed row from matching it, and the radio
  // group lists seven members for the same reason.
  row[6] = -1;
  const int members[7] = {row[0], row[1], row[2], row[3], row[4], row[5], row[7]};
  const int group = d2_CreateRadioGroup(7, members);

  msx_SetAthmoVolume(0);
  int ambient = 0;
  // The flag is remembered and cleared here and put back at the end, so ambience that was off
  // before the menu stays marked as off.
  if (menu_OptHook.ambient_active) {
    ambient = *menu_OptHook.ambient_active;
    *menu_OptHook.ambient_active = 0;
  }
  if (menu_OptHook.stop_market_ambience)
    menu_OptHook.stop_market_ambience();
  else
    snd_StopMarketAmbience();

  const sv_Loop self = sv_LoopOf(&menu_OptionsMain);
  bool done = false;
  // done is tested first, so no further frame of this menu runs after a choice that ends it.
  while (!done && MASTER(self, MF_WORD_MENU)) {
    d2_UpdateRadioGroup(group);
    if (LeaveKeyOrRightClick()) break;
    // The 2D layer takes the release: a row reports its press then.
    if (d2_PressedID == -1 || d2_HoverObj < 0) continue;
    int picked = -1;
    for (int n = 0; n < 8; ++n)
      if (row[n] >= 0 && d2_HoverObj == row[n]) picked = n;
    if (picked < 0) continue;
    const d2_obj_t* o = d2_GetObj(row[picked]);
    // A disabled row can still be under the pointer when the button is pressed; the press is
    // ignored.
    if (o && o->disabled) continue;
    // Stays true for entries that return to this menu, whose form they have hidden. Entries that
    // leave the menu clear it so that the form does not flash up again.
    bool show_again = true;
    switch (picked) {
      case 0:
        d2_ShowForm(form, 0);
        // A cancelled load returns 0 and the menu comes back. After a successful one the current
        // game is ended with a next game requested, and control returns to the game loop.
        if (menu_OptHook.load_game ? menu_OptHook.load_game() : menu_LoadGame()) {
          main_NextGame = 1;
          main_GameOver = 1;
          sv_ReturnToLoop(sv_Hooks.game_loop);
          show_again = false;
          done = true;
        }
        break;
      case 1:
        d2_ShowForm(form, 0);
        if (network)
          menu_OptHook.save_network_game ? menu_OptHook.save_network_game(thumbnail) : menu_SaveNetworkGame(thumbnail);
        else
          menu_OptHook.save_game ? menu_OptHook.save_game(thumbnail) : menu_SaveGame(thumbnail);
        break;
      case 2:
        d2_ShowForm(form, 0);
        menu_OptionsGame();
        break;
      case 3:
        d2_ShowForm(form, 0);
        menu_OptionsGfx();
        break;
      case 4:
        d2_ShowForm(form, 0);
        menu_OptionsSfx();
        break;
      case 5: {
        d2_ShowForm(form, 0);
        char question[IO_TEXT_BUFFER] = "";
        io_TextToString(question, 6330);
        // The reference is made from the local buffer, which stays in scope until the question has
        // been answered.
        const intptr_t ref = d2_MakeTextRef(question);
        const int yes = menu_OptHook.ask ? menu_OptHook.ask(ref, 1) : menu_MessageBox(ref, 1);
        if (yes) {
          const int request = cm_RequestEndGame();
          // With -1 there is no request to wait for. Otherwise the menu frames go on until it is
          // dealt with, before the game is marked as over.
          if (request != -1) sv_WaitForRequest(request, MF_WORD_MENU);
          main_GameOver = 1;
          sv_ReturnToLoop(sv_Hooks.game_loop);
          show_again = false;
          done = true;
        }
        break;
      }
      case 7:
        done = true;
        show_again = false;
        break;
      default:
        break;
    }
    if (show_again) d2_ShowForm(form, 1);
  }
  // Back to the game at the moment it was left: the town view below must
  // find itself on top of the loop stack again.
  sv_LeaveLoop(self);

  // Depends on main_GameOver, which the choices above may have set: the HUD returns only when the
  // game goes on. The game clock starts again after this fade, so no game time passes behind it.
  menu_FadeBackToGame();
  if (!network) main_PauseGameClock(0);
  menu_OptionsOpen = 0;
  d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  menu_SoundValues v;
  // Computed afresh from the options instead of being saved on entry, because the sound menu may
  // have changed the volumes meanwhile.
  menu_SoundValuesOf(&menu_Opt, &v);
  msx_SetAthmoVolume(v.ambience);
  if (menu_OptHook.ambient_active) *menu_OptHook.ambient_active = static_cast<uint8_t>(ambient);
  if (menu_OptHook.start_market_ambience)
    menu_OptHook.start_market_ambience();
  else
    snd_StartMarketAmbience();
  // The tutorial's steps resume only if its game continues.
  if (tutorial && !main_GameOver && menu_OptHook.suspend_tutorial_steps) menu_OptHook.suspend_tutorial_steps(0);
}

// ---- fades ------------------------------------------------------------------------------------
void menu_FadeOutToMenu(void) {
  const uint32_t flags = (sv_CurrentFlags & ~MF_KEYS) | MF_NOHOVER;
  fadeinfo* fade = FullFade(30, D2F_IN);
  // The view is exchanged only after this wait, when the fade is done, so the change from town to
  // menu picture is not seen.
  WaitFade(fade, flags);
  if (menu_OptHook.set_view_rect) menu_OptHook.set_view_rect(1);
  // The option menus derive their frame flags from sv_CurrentFlags, so this makes those opened
  // next run with the menu's flag word.
  sv_CurrentFlags = MF_WORD_MENU;
  sv_HideFormObjects(1);
  d2_ClearScreen();
  d2_SetScreenBackground(d2_FindObjID("_OPTIONEN_PIC"));
  d2_CloseFade(fade);
  if (menu_OptHook.show_hud) menu_OptHook.show_hud(0);
  // Not waited for: the menu is already in use while the picture brightens, and the fade frees
  // itself.
  FullFade(50, D2F_OUT | D2F_AUTOFREE);
}

void menu_FadeBackToGame(void) {
  fadeinfo* fade = FullFade(30, D2F_IN);
  WaitFade(fade, MF_WORD_MENU);
  // With the game over there is no view to return to, so the HUD and the hidden form objects are
  // not brought back and no brightening fade is started.
  if (main_GameOver) {
    d2_ClearScreen();
    d2_CloseFade(fade);
    sv_SkipDraw = 3;
    return;
  }
  // Undoes what menu_FadeOutToMenu did to the view rectangle, the HUD and the form objects before
  // the darkening fade is closed.
  if (menu_OptHook.set_view_rect) menu_OptHook.set_view_rect(0);
  d2_ClearScreen();
  if (menu_OptHook.show_hud) menu_OptHook.show_hud(1);
  if (menu_OptHook.refresh_hud) menu_OptHook.refresh_hud();
  sv_HideFormObjects(0);
  d2_CloseFade(fade);
  FullFade(50, D2F_OUT | D2F_AUTOFREE);
}

// ---- credits ------------------------------------------------------------------------------------
void menu_ShowCredits(void) {
  fadeinfo* fade = FullFade(60, D2F_IN);
  WaitFade(fade, MF_WORD_MENU);
  d2_CloseFade(fade);
  FullFade(60, D2F_OUT | D2F_AUTOFREE);

  // No frame runs between opening the brightening fade and this exchange, so the old picture does
  // not show through.
  d2_ClearScreen();
  d2_SetScreenBackground(d2_FindObjID("_CREDITS_BACKGROUND"));
  const int win = d2_OpenWindow(100, 0, 600, d2_ScreenHeight, D2W_TEXT);
  d2_ScaleWindowPos(win, 1);
  d2_t* w = d2_GetWin(win);
  if (w) {
    // Made current by hand, because io_Text appends to the current window.
    d2_CurrentWin = win;
    d2_CurWin = w;
    io_Text(7144);
    // A negative offset of one screen height places the first line at the bottom edge; counting it
    // up moves the text upwards.
    w->scrolly = -d2_ScreenHeight;
  }
  d2_CursorHidden = 1;

  int pass = 0, step = 4;
  // Moves the text one line every step passes and then takes a new step from the current frame
  // rate. It is shared by the loop and the closing fade.
  auto scroll = [&] {
    if (w && pass % step == 0) ++w->scrolly;
    ++pass;
    step = menu_CreditsStep(sv_FrameRate.load());
  };
  while (MASTER(sv_LoopOf(&menu_ShowCredits), MF_WORD_MENU)) {
    if (inp_state.mouse.rreleased || inp_state.lastkey != 0) break;
    // Ends by itself once the text is almost through: with a window height of 768 and a content
    // height of 3000 the limit is 1152 + scrolly, so it stops at scrolly 1849. A window that
    // failed to open ends the loop after one frame.
    if (!w || w->contenth < static_cast<int>(1.5f * static_cast<float>(w->h)) + w->scrolly) break;
    scroll();
  }
  sv_LeaveLoop(sv_LoopOf(&menu_ShowCredits));
  fade = FullFade(60, D2F_IN);
  WaitFade(fade, MF_WORD_MENU, scroll);

  // Closed after the fade has finished, since the text goes on scrolling until then.
  if (w) d2_CloseWindow(win);
  d2_SetScreenBackground(d2_FindObjID("_MENUE_BACKGROUND"));
  d2_CloseFade(fade);
  FullFade(60, D2F_OUT | D2F_AUTOFREE);
  d2_CursorHidden = 0;
}

// ---- pause ----------------------------------------------------------------------------------------
void menu_Pause(void) {
  // Stops the time base itself, unlike the in-game menu, which stops only the game clock. Fades
  // cannot advance meanwhile, which is why WaitFade gives up on a paused time base.
  tb_Paused.store(1);
  sv_SetStatusLine("Pause");
  sv_GameActive = 0;
  const uint32_t flags = (sv_CurrentFlags & ~MF_KEYS) | MF_NOHOVER;
  // The frames do all the work, so the body is empty. Space ends the pause, as does MASTER
  // returning false.
  while (MASTER(nullptr, flags) && inp_state.lastkey != kKeySpace) {
  }
  sv_SetStatusLine("");
  tb_Paused.store(0);
  sv_GameActive = 1;
}

void menu_InstallOptions(void) {
  sv_Hooks.options_menu = menu_OptionsMain;
  sv_Hooks.pause = menu_Pause;
  // Lets the session code have the controls applied again; in a network game the move speed
  // depends on the game speed and must follow it.
  cm_SessionHk.menu_ApplyControlSettings = menu_ApplyControlSettings;
}

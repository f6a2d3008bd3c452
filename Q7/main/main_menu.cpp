// The main menu: the map scene behind a form of text buttons, the menu music
// and its entries; the loading screen of the game start; the stand-ins of
// the menus still to come.
#include "main_menu.h"

#include <cstdio>
#include <cstring>

#include "anm.h"
#include "ch.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_scene.h"
#include "err.h"
#include "inp.h"
#include "io_text.h"
#include "main.h"
#include "main_network.h"
#include "main_newgame.h"
#include "msx.h"
#include "nt.h"
#include "pl_profile.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "pl_window.h"
#include "sv.h"
#include "sv_box.h"
#include "main_settings.h"
#include "menu_options.h"
#include "menu_save.h"

// Passed on to the game that starts: the new game and tutorial entries both set it to 1.
uint8_t main_PlayerCount = 1;
char main_CityName[32];
int main_DevMenuEntries = 0;
// The menu's own track, kept so that the credits can hand back to it and leaving can stop it. Null
// while music is off and outside main_Menue.
msx_track* main_MenuTrack = nullptr;
// -1 while no loading form is open; main_SetLoadingProgress then returns at once.
int main_LoadingForm = -1;
int main_LoadingScreen = 0;
int main_LoadingRedraws = 0;
int main_MenuLeaveFrames = 0;

namespace {

constexpr uint32_t kMenuFlags = MF_WORD_MENU;
constexpr int kKeyEscape = 1;
constexpr int kSliderRange = 582;
// Must hold the highest row main_Menue can fill: 7 + tut, which is row 8 when the tutorial is
// offered.
constexpr int kRows = 9;

const char* const kMenuTracks[3] = {"cd1\\Rittersleut.mp3", "cd1\\MauerUndTor.mp3", "cd2\\KraeuterUndPhiolen.mp3"};
const char kCreditsTrack[] = "cd2\\ZumGutenEnd.mp3";
const char kNotYet[] = "Not available yet.";

// These values index button[] in main_Menue, so kEntries has to stay last as the count.
enum Entry { kNew, kLoad, kTutorial, kNetwork, kOptGame, kOptGfx, kOptSfx, kCredits, kQuit,
             kDevIni, kDevNet, kDevText, kEntries };

// Text id of each row for main_MenuRows: 0 for an unused row, -1 for a caption without a text id.
int g_row_text[kRows];
int g_row_count;
int g_loading_slider = -1;
// Last percentage shown in phase 1, so that main_SceneLoadProgress can skip repeats; -1 matches no
// value.
int g_last_phase1 = -1;
// Set after the graphics options and used up at the start of the next loop pass. If
// main_RestartDisplay ends the menu first, it stays set until the first pass of the next
// main_Menue.
int g_restore_background;

void StandIn(void) { sv_MessageBox(d2_MakeTextRef(kNotYet), 0); }

// The picture of the screen's resolution class ("NAME", "NAME_1024", "NAME_1152").
int CatalogueId(const char* name) {
  char full[64];
  std::snprintf(full, sizeof full, "%s%s", name, d2_ResClass == 1 ? "_1024" : d2_ResClass == 2 ? "_1152" : "");
  const int id = d2_FindObjID(full);
  // Falls back to the plain name where the catalogue has no picture for this resolution class.
  return id >= 0 ? id : d2_FindObjID(name);
}

void SetMenuBackground(void) { main_SetMenuBackground(); }

// Runs frames until the fade has finished (or the program is asked to end).
void WaitForFade(fadeinfo* fade, uint32_t flags) {
  while (fade && !(fade->flags & D2F_FINISHED) && !main_Quit) MASTER(nullptr, flags);
}

// Fills universe 1 as well, but leaves universe 0 selected for the view that main_Menue sets next.
// Only a failed load of the second scene is reported; the menu opens either way.
void LoadScenes(void) {
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  d3_LoadScene("scenes/*ChooseCity.ed3", nullptr, nullptr);
  d3_SelectUniverse(1, 1);
  d3_ClearUniverse();
  if (!d3_LoadScene("scenes/*spielerauswahl.ed3", nullptr, nullptr))
    err_Message("main_Menue:Could not load 3D-scene...");
  d3_SelectUniverse(0, 1);
}

void ClearScenes(void) {
  d3_SelectUniverse(1, 1);
  d3_ClearUniverse();
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
}

int LoadGame(void) {
  return menu_LoadGame();
}

void OptionsGame(void) { menu_OptionsGame(); }
void OptionsGfx(void) { menu_OptionsGfx(); }
void OptionsSfx(void) { menu_OptionsSfx(); }
void Credits(void) { menu_ShowCredits(); }

void PlayMenuTrack(void) {
  // The 3 has to match the length of kMenuTracks.
  main_MenuTrack = msx_PlayTrack(kMenuTracks[pl_rand() % 3], 1);
}

// The developer entries: a city file chosen, its town name read, the prepared save built.
void CitySaveFromIni(int net) {
  char chosen[MENU_FILE_PATH] = "";
  if (!menu_FileSelector(kMenuFlags, 1, d2_MakeTextRef("$Z$[Load INI$]"), "gamedata/cities", ".INI", chosen))
    return;
  char path[MAIN_PATH_MAX + MENU_FILE_PATH];
  std::snprintf(path, sizeof path, "%s%s", main_GamePath, chosen);
  // The chosen path may hold backslashes; the profile reader gets forward slashes only.
  for (char* c = path; *c; ++c)
    if (*c == '\\') *c = '/';
  char town[96];
  pl_GetProfileString("A - ALLGEMEIN", "Stadtname", "Unknown", town, sizeof town, path);
  main_CreateCitySave(town, net);
}

// A loop that ends without its frame's answer gives up its slot on the loop
// stack, as the frame does for a loop that is told to end.
void LeaveLoop(sv_Loop self) {
  // Slot 0 is never used: depth 0 means an empty stack and the top loop sits in slot[depth]. Only
  // a loop that is on top is removed, so the call changes nothing if another loop is there.
  sv_LoopStackT& st = sv_LoopStack;
  if (st.depth > 0 && st.slot[st.depth] == self) {
    st.slot[st.depth] = nullptr;
    --st.depth;
  }
}

// Both flags are needed: main_GameOver marks the end of the game, while main_Quit also breaks off
// WaitForFade and the text check's loop.
void LeaveGame(void) {
  main_GameOver = 1;
  main_Quit = 1;
}

}  // namespace

// main_Menue tests each entry for null before the call, so a tool may clear one; a null
// tutorial_voice drops the tutorial row. The defaults must agree with main_ResetMenuHooks.
main_MenuHooksT main_MenuHooks = {main_TutorialVoiceExists, LoadScenes, ClearScenes, LoadGame,
                                  OptionsGame, OptionsGfx, OptionsSfx, Credits};

void main_ResetMenuHooks(void) {
  main_MenuHooks = {main_TutorialVoiceExists, LoadScenes, ClearScenes, LoadGame, OptionsGame, OptionsGfx, OptionsSfx,
                    Credits};
}

void main_SetMenuBackground(void) { d2_SetScreenBackground(CatalogueId("_MENUE_BACKGROUND")); }

void main_SetFullScreenView(void) {
  // Before the 2D side has a size, the configured screen size stands in. The seventh argument of
  // the view grows with the width: 512 at 640 pixels, 819.2 at 1024.
  const float w = static_cast<float>(d2_ScreenWidth > 0 ? d2_ScreenWidth : main_ScreenWidth);
  const float h = static_cast<float>(d2_ScreenHeight > 0 ? d2_ScreenHeight : main_ScreenHeight);
  if (d3_Universe) d3_SetView(w, h, 0.0f, 0.0f, 4.0f, 12000.0f, 512.0f * w / 640.0f, w, h);
}

int main_MenuRows(int* text_ids, int max) {
  // At most max ids are written, but the full row count is returned, so a caller can tell that its
  // array was too short.
  for (int i = 0; i < g_row_count && i < max; ++i) text_ids[i] = g_row_text[i];
  return g_row_count;
}

int main_MenuButton(int row, const char* text, int window) {
  // Rows are 43 pixels apart from y 10: row 2 lies at 96. A negative handle goes back to
  // main_Menue, which leaves that button out of the group and the click test.
  const int b = d2_OpenTextButtonInWin(32, row * 43 + 10, 174, text, window);
  if (b < 0) return b;
  d2_SetObjWidth(b, 300);
  if (d2_obj_t* o = d2_GetObj(b)) o->flags |= D2O_LIT_HOVER;
  return b;
}

// ---- stand-ins -----------------------------------------------------------------------

int FTChooseChapters(void) {
  StandIn();
  main_GameMode = 0;
  return 0;
}

// ---- the menu ------------------------------------------------------------------------

int main_NewGame(void) {
  main_GameMode = 0;
  d2_SetMouseCursor(0, 0);
  main_PlayerCount = 1;
  const int r = main_ChooseCity(0, 0);
  // main_Menue freed the background before this call, so a cancelled city choice has to put it
  // back.
  if (!r) {
    d2_ClearScreen();
    SetMenuBackground();
  }
  return r;
}

void main_ShowTextCheck(void) {
  const int w = d2_OpenWindow(32, 96, 620, 400, 21);
  if (w < 0) return;
  // The text output goes to the current window, so the new one is made current first.
  d2_CurrentWin = w;
  d2_CurWin = d2_GetWin(w);
  io_TextNoArgs(5585);
  // A key pressed before the window opened must not close it.
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(main_ShowTextCheck), kMenuFlags)) {
    if (inp_state.lastkey == kKeyEscape || main_Quit) {
      LeaveLoop(sv_LoopOf(main_ShowTextCheck));
      break;
    }
  }
  // main_Menue tests lastkey after its switch; an Escape left here would end the whole program
  // instead of just this window.
  inp_state.lastkey = 0;
  d2_CloseWindow(w);
}

// Builds the menu behind a black fade, then runs one frame per pass until an entry, Escape or a
// closed window ends it. The result is left in globals: main_GameMode for a game to start,
// main_GameOver for the program's end, main_RestartDisplay for a new display.
void main_Menue(void) {
  // 1. Input state of a fresh start.
  sv_PumpMessages();
  inp_Update();
  inp_state.lastkey = 0;
  sv_CurrentLocationId = -1;
  const int sw = d2_ScreenWidth, sh = d2_ScreenHeight;

  // 2. Black at once.
  fadeinfo* black = d2_OpenFade(0, 0, sw, sh, "BLACK", 0, 0);
  // The screen is black before the slow scene loading starts; this fade stays open until
  // everything is built.
  WaitForFade(black, kMenuFlags);

  // 3, 4. The scenes, the view and the background.
  if (main_MenuHooks.load_scenes) main_MenuHooks.load_scenes();
  main_SetFullScreenView();
  main_GameMode = 0;
  d2_ClearScreen();
  SetMenuBackground();

  // 5. The form.
  const int form = d2_LoadForm(0, 0, "MENU\\MAIN_MENU");
  if (form >= 0) {
    d2_ScaleFormPos(form, 3);
    d2_SetForm(form, 0);
  }
  const int win = form >= 0 ? d2_GetFormWin(form, 0) : -1;

  // 6. The rows: those below a missing tutorial move up by one.
  const int tut = main_MenuHooks.tutorial_voice && main_MenuHooks.tutorial_voice() ? 1 : 0;
  int button[kEntries];
  // -1 marks an entry that has no button this time, so the click test passes over it.
  for (int& b : button) b = -1;
  struct RowDef {
    Entry entry;
    int text;
    int row;
    const char* caption;
  };
  RowDef defs[kEntries];
  int n = 0;
  defs[n++] = {kNew, 6265, 0, nullptr};
  defs[n++] = {kLoad, 6258, 1, nullptr};
  if (tut) defs[n++] = {kTutorial, 7355, 2, nullptr};
  defs[n++] = {kNetwork, 6266, 2 + tut, nullptr};
  defs[n++] = {kOptGame, 6260, 3 + tut, nullptr};
  // The developer entries take the place of the graphics and sound options; credits and quit keep
  // their rows.
  if (main_DevMenuEntries) {
    defs[n++] = {kDevIni, 0, 3 + tut, "Create Save with INI"};
    defs[n++] = {kDevNet, 0, 4 + tut, "Create Save for Network"};
    defs[n++] = {kDevText, 0, 5 + tut, "Check Textfile"};
  } else {
    defs[n++] = {kOptGfx, 6261, 4 + tut, nullptr};
    defs[n++] = {kOptSfx, 6262, 5 + tut, nullptr};
  }
  defs[n++] = {kCredits, 6267, 6 + tut, nullptr};
  defs[n++] = {kQuit, 6268, 7 + tut, nullptr};

  for (int& t : g_row_text) t = 0;
  // The last row is 7 + tut, so there are 8 rows, or 9 with the tutorial.
  g_row_count = 7 + tut + 1;
  int members[kEntries], count = 0;
  for (int i = 0; i < n; ++i) {
    char caption[256];
    if (defs[i].caption)
      std::snprintf(caption, sizeof caption, "%s", defs[i].caption);
    else
      io_TextToString(caption, defs[i].text);
    button[defs[i].entry] = main_MenuButton(defs[i].row, caption, win);
    if (!g_row_text[defs[i].row]) g_row_text[defs[i].row] = defs[i].text ? defs[i].text : -1;
    // The text check is reached by its button only.
    if (button[defs[i].entry] >= 0 && defs[i].entry != kDevText) members[count++] = button[defs[i].entry];
  }
  const int group = count > 0 ? d2_CreateRadioGroup(count, members) : -1;

  // 7. The menu music.
  main_MenuTrack = nullptr;
  if (main_MsxOn) PlayMenuTrack();

  // 8. In from black.
  d2_CloseFade(black);
  // Frees itself when done, so no handle is kept.
  d2_OpenFade(0, 0, sw, sh, "BLACK", 90, D2F_OUT | D2F_AUTOFREE);
  // Drops keys pressed while the menu was being built; an old Escape would quit at once.
  inp_state.lastkey = 0;
  msx_SetFadeTime(2000);

  for (;;) {
    if (group >= 0) d2_UpdateRadioGroup(group);
    if (g_restore_background) {
      g_restore_background = 0;
      SetMenuBackground();
    }
    int clicked = -1;
    if (d2_PressedID != -1 && d2_ClickedObj)
      for (int e = 0; e < kEntries; ++e)
        if (button[e] >= 0 && d2_ClickedObj->handle == button[e]) clicked = e;
    bool leave = false;
    // Entries that open a screen of their own hide the form first. Each of their cases must
    // therefore show it again unless it leaves the menu.
    if (clicked >= 0 && clicked != kQuit && clicked != kDevText && form >= 0) d2_ShowForm(form, 0);
    switch (clicked) {
      case kNew:
        d2_FreeScreenBackground();
        if (main_NewGame()) {
          // Added with OR, so mode bits set during the city choice survive.
          main_GameMode |= GMODE_NEW;
          leave = true;
        } else if (form >= 0) {
          d2_ShowForm(form, 1);
        }
        break;
      case kTutorial:
        if (FTChooseChapters()) {
          main_PlayerCount = 1;
          std::snprintf(main_CityName, sizeof main_CityName, "Tutorial");
          main_GameMode = GMODE_NEW | GMODE_ALONE | GMODE_TUTORIAL;
          leave = true;
        } else if (form >= 0) {
          d2_ShowForm(form, 1);
        }
        break;
      case kLoad:
        if (main_MenuHooks.load_game && main_MenuHooks.load_game())
          leave = true;
        else if (form >= 0)
          d2_ShowForm(form, 1);
        break;
      case kNetwork:
        // Only 1 starts a game; after any other answer the mode is cleared, as the network menu
        // may have changed it.
        if (main_NetworkMenu() == 1) {
          leave = true;
        } else {
          if (form >= 0) d2_ShowForm(form, 1);
          main_GameMode = 0;
        }
        break;
      case kOptGame:
      case kOptGfx:
      case kOptSfx: {
        void (*menu)(void) = clicked == kOptGame  ? main_MenuHooks.options_game
                             : clicked == kOptGfx ? main_MenuHooks.options_gfx
                                                  : main_MenuHooks.options_sfx;
        if (menu) menu();
        if (form >= 0) d2_ShowForm(form, 1);
        if (clicked == kOptGfx) g_restore_background = 1;
        // Leaves without main_GameOver, so this exit differs from quitting.
        if (main_RestartDisplay) leave = true;
        break;
      }
      case kCredits:
        if (main_MsxOn) {
          msx_SetFadeTime(1000);
          msx_PlayTrack(kCreditsTrack, 1);
        }
        if (main_MenuHooks.credits) main_MenuHooks.credits();
        if (form >= 0) d2_ShowForm(form, 1);
        if (main_MsxOn) {
          msx_SetFadeTime(1000);
          // Resumes the track chosen at the start instead of drawing a new one.
          if (main_MenuTrack) msx_StartTrack(main_MenuTrack, 1);
        }
        break;
      case kQuit:
        LeaveGame();
        leave = true;
        break;
      case kDevIni:
      case kDevNet:
        CitySaveFromIni(clicked == kDevNet);
        if (form >= 0) d2_ShowForm(form, 1);
        break;
      case kDevText:
        main_ShowTextCheck();
        break;
      default:
        break;
    }
    if (!leave && inp_state.lastkey == kKeyEscape) {
      LeaveGame();
      leave = true;
    }
    // A window close ends the menu like its quit entry.
    if (!leave && main_Quit) {
      main_GameOver = 1;
      leave = true;
    }
    if (leave) {
      // The break skips the MASTER call that would take this loop off the stack.
      LeaveLoop(sv_LoopOf(main_Menue));
      break;
    }
    if (!MASTER(sv_LoopOf(main_Menue), kMenuFlags)) break;
  }

  // Leaving.
  if (group >= 0) d2_DeleteRadioGroup(group);
  if (form >= 0) d2_CloseForm(form);
  d2_ClearScreen();
  if (main_MenuHooks.clear_scenes) main_MenuHooks.clear_scenes();
  msx_SetFadeTime(1000);
  main_MenuLeaveFrames = 0;
  if (main_MenuTrack && main_MenuTrack->active) {
    msx_StopTrack(main_MenuTrack, 1);
    // Frames keep running so that the music can fade out. Unlike WaitForFade, this wait does not
    // end early on main_Quit; it ends only when the track is no longer active.
    while (main_MenuTrack->active) {
      MASTER(nullptr, sv_CurrentFlags);
      ++main_MenuLeaveFrames;
    }
    pl_SleepMs(1000);
  }
  main_MenuTrack = nullptr;
  msx_SetFadeTime(5000);
}

// ---- the loading screen --------------------------------------------------------------

namespace {
void LoadingRedraw(void) {
  d2_RedrawScreen();
  ++main_LoadingRedraws;
}
}  // namespace

void main_OpenLoadingScreen(void) {
  main_LoadingScreen = 1;
  d2_ClearScreen();
  sv_SetViewCenter(sv_CurrentFlags);
  d2_SetScreenBackground(CatalogueId("_LOADING_PIC"));
  main_SetFullScreenView();
  main_LoadingForm = d2_LoadForm(0, 0, (main_GameMode & GMODE_NETWORK) ? "Misc\\Loading_net" : "Misc\\Loading_game");
  // Forgets the values of an earlier loading screen; without this, a first phase 1 value equal to
  // the old one would not be drawn.
  g_loading_slider = -1;
  g_last_phase1 = -1;
  if (main_LoadingForm >= 0) {
    const int w0 = d2_GetFormWin(main_LoadingForm, 0);
    if (const d2_t* w = d2_GetWin(w0)) {
      // Puts the window's lower edge 48 pixels above the screen's: a height of 100 on a 768 screen
      // gives y 620.
      d2_SetObjPos(0, d2_ScreenHeight - w->h - 48, w->ownobj);
      d2_CenterWindow(w0, 1);
    }
    const int w1 = d2_GetFormWin(main_LoadingForm, 1);
    if (w1 >= 0)
      g_loading_slider = d2_OpenSliderInWin(0, 0, kSliderRange, 0, kSliderRange, SV_BOX_TIMERBAR_BANK,
                                            D2S_HORIZONTAL | D2S_BAR, w1);
  }
  LoadingRedraw();
}

void main_SetLoadingProgress(int, int percent) {
  if (main_LoadingForm < 0) return;
  d2_SetForm(main_LoadingForm, 1);
  // Percent becomes slider units in whole numbers: 50 gives 291, 45 gives 261. The value is not
  // limited here, so callers keep to 0 to 100.
  if (g_loading_slider >= 0) d2_SetObjValue(g_loading_slider, 0, kSliderRange, percent * kSliderRange / 100);
  LoadingRedraw();
}

void main_SceneLoadProgress(int phase, int done, int total) {
  if (total <= 0) return;  // nothing to count: no share to show
  // Each phase covers 35 points: phase 0 runs from 10 to 45, phase 1 from 45 to 80. With 50 of 200
  // done the share is 3500 / 400 = 8, shown as 18 or 53.
  const int share = done * 70 / (2 * total);
  if (phase == 0) {
    main_SetLoadingProgress(0, share + 10);
  } else if (phase == 1) {
    const int value = share + 45;
    // Many steps round to the same percentage; redrawing the screen for each would only slow the
    // loading.
    if (value == g_last_phase1) return;
    g_last_phase1 = value;
    main_SetLoadingProgress(0, value);
  }
}

void main_CloseLoadingScreen(void) {
  fadeinfo* f = d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", 30, D2F_IN);
  // An open network socket adds bit 0x01 to the frame flags during the fade.
  const uint32_t flags = 0x24086u | (nt_Socket >= 0 ? 0x01u : 0u);
  WaitForFade(f, flags);
  // Taken down only after the fade, so that the form and picture vanish behind black; the fade
  // itself is closed last.
  if (main_LoadingForm >= 0) d2_CloseForm(main_LoadingForm);
  // With both handles at -1, a late progress call does nothing.
  main_LoadingForm = -1;
  g_loading_slider = -1;
  d2_FreeScreenBackground();
  d2_ClearScreen();
  main_LoadingScreen = 0;
  d2_CloseFade(f);
}

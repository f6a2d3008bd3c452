// Status texts of scene objects, the status line, and the building blocks
// that panels lay out their windows with.
#pragma once
#include <cstdint>

struct Spieler;

// ---- status texts ----------------------------------------------------------
enum : int {
  SV_STATUS_SLOTS = 32,
  SV_STATUS_NAME = 64,   // 63 characters and the zero
  SV_STATUS_TEXT = 128,  // 127 characters and the zero
  SV_STATUS_LINE = 256,
  SV_STATUS_LINE_TICKS = 350,
};
struct sv_StatusTextT {
  void* object;  // the scene object, null: free slot
  char name[SV_STATUS_NAME];
  int32_t value;
  char text[SV_STATUS_TEXT];
};
extern sv_StatusTextT StatusText[SV_STATUS_SLOTS];

// The named scene object with a status text and a value; the object, or null
// (unknown name, table full). A name registered before keeps its first text
// and value.
void* RegisterStatusText(const char* name, const char* text, int value);
void ResetStatusTexts(void);
// Clears the objects' status marks and frees every slot.
void UnregisterStatusTexts(void);
// The slot of a registered object, null when it has none.
const sv_StatusTextT* sv_GetStatusText(const void* object);

// The status line: one text, shown for 350 ticks from when it was set.
void sv_SetStatusLine(const char* text);
const char* sv_GetStatusLine(void);  // "" once its time is over

// What the status texts and the drag selection need of the 3D engine, the
// characters at the location and the rights. Empty entries: the scene's
// search in the current universe, no status mark, no characters.
struct sv_PanelHooks {
  void* (*find_object)(const char* name);  // hidden objects included, case ignored
  void (*set_status_mark)(void* object, int mark);
  // Characters at the location (up to 32): in use; selected flag; the local
  // player's rights mask (alt: the character test); the screen point and
  // depth of the middle of its bounding box (0 without a mesh in the
  // current universe).
  int (*char_inuse)(int index);
  void (*char_select)(int index, int selected);
  uint32_t (*char_rights)(int index, int alt);
  int (*char_screen_point)(int index, float* x, float* y, float* depth);
  // The 3D view's rectangle: left, top, right, bottom (right and bottom
  // exclusive). Empty: the screen.
  void (*view_rect)(int* rect4);
};
// The 3D view's rectangle (left, top, right, bottom): the hook's, else the screen.
void sv_GetViewRect(int r[4]);
extern sv_PanelHooks sv_PanelHook;

// ---- panel building blocks ---------------------------------------------------
// A centred row of text buttons of one width in window; out receives the
// handles. The count.
int sv_AddButtonRow(int window, int y, int* out, int count, const char* const* texts);
template <class... T>
int sv_AddButtonRow(int window, int y, int* out, int count, const char* first, T... rest) {
  const char* texts[] = {first, rest...};
  return sv_AddButtonRow(window, y, out, count < static_cast<int>(sizeof...(T)) + 1 ? count : sizeof...(T) + 1,
                         texts);
}
// The header pictures of a location panel: the tab row of graphic tab (and
// its next three), the building graphic (0: the current building's).
void sv_AddPanelHeader(int window, int tab, int building_gfx);
extern int sv_MainTabGfx;                    // the location panels' main tab graphic
extern int (*sv_CurrentBuildingProt)(void);  // the building viewed, else entered: its prototype, -1 none
int sv_AddSpinControl(int x, int y, int window, int target, int step, int* up, int* down, int* page);
void sv_FitWindowToGfx(int window);
void sv_HideFormObjects(int hide);
int sv_DrawRatingIcons(int x, int y, int value, int graphic);
void sv_DrawSkillIcons(int x, int y, const Spieler* person, int skill, int graphic);
// A caption button of a panel at (3, y): a text button of 96 pixels in font 'C'.
int sv_AddPanelCaption(int window, int y, const char* text);

// The person's base and current value of a skill; the game's character
// rules fill it. Null: both the stored talent.
extern void (*sv_SkillValues)(const Spieler* person, int skill, int* current, int* base);

// ---- drag selection ------------------------------------------------------------
struct sv_DragSelectT {
  int active;
  int x0, y0, x1, y1;  // start and current corner
};
extern sv_DragSelectT sv_DragSelect;
void sv_BeginDragSelect(void);
void sv_EndDragSelect(void);
void sv_UpdateDragSelect(void);
void sv_UpdateDragSelectAlt(void);
void sv_DrawDragSelect(void);

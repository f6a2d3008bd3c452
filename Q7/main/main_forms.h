// What the new game's menus share within the main module: leaving a frame
// loop, the clicked one of some objects, texts into a form's window, forms
// and image buttons, and a scene object's world position.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d3.h"
#include "io_text.h"
#include "sv.h"

namespace main_forms {

// The flag words of the menus' frames: the forms, and the scenes with their
// scripts and picking.
constexpr uint32_t kFormFlags = 0xC6;
constexpr uint32_t kSceneFlags = 0x12D6;
constexpr int kKeyEscape = 1;
constexpr int kKeyReturn = 28;

// A loop's leave: the frame ends the loop at its next call.
struct Leave {
  bool leaving = false;
  int result = 0;
  void Now(int r) {
    result = r;
    leaving = true;
    sv_LeaveFlag = 1;
  }
};

// Which of the handles was clicked this frame, -1 none.
inline int Clicked(const int* handles, int n) {
  if (d2_PressedID == -1 || !d2_ClickedObj) return -1;
  for (int i = 0; i < n; ++i)
    if (handles[i] >= 0 && d2_ClickedObj->handle == handles[i]) return i;
  return -1;
}

// The text in window `win` of the form; the index of the first object it made.
inline int TextIn(int form, int win, intptr_t text, std::initializer_list<io_Arg> args = {}) {
  if (!d2_SetForm(form, win)) return -1;
  return io_Text(text, args);
}

inline int LoadCentred(const char* name) {
  const int form = d2_LoadForm(0, 0, name);
  if (form >= 0) d2_CenterForm(form);
  return form;
}

// A picture of the catalogue that reports its entry when clicked; in the
// window, or free-standing for window -1.
inline int ImageButton(int x, int y, int entry, int window) {
  const int h = window >= 0 ? d2_OpenObjInWin(x, y, entry, window) : d2_OpenObj(x, y, entry);
  if (d2_obj_t* o = d2_GetObj(h); o && o->inuse) {
    o->button = 1;
    o->flags |= D2O_HOVER | D2O_LIT_HOVER;
  }
  return h;
}

inline tp_vec WorldPos(const tp_d3object* o) {
  const tp_vec zero{0, 0, 0};
  tp_vec at{};
  d3_LocalPointToWorld(o, &zero, &at);
  return at;
}

}  // namespace main_forms

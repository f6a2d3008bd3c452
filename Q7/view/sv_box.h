// Message boxes: modal forms that show one formatted text and wait for one
// of its answers, a cancel, a right click or the time-out.
#pragma once
#include <cstdint>

enum : int {
  MB_AUTOSIZE = 0x2,
  MB_TIMEOUT = 0x4,
  MB_STANDALONE = 0x8,
  MB_BIG = 0x10,
  MB_VERY_BIG = 0x20,
  MB_REDRAW = 0x40,
  MB_TIMERBAR = 0x80,
  MB_NONE_PERGA = 0x100,
};

// text: a text reference as io_Text takes it. 0 when cancelled, closed or
// not opened; n >= 1 when the n-th answer of the text was confirmed.
int sv_MessageBox(intptr_t text, int flags);
// title: a text reference, or -1 for none.
int sv_MessageBoxGreen(intptr_t title, intptr_t text, int flags);
// 1 when confirmed, 0 otherwise.
int sv_AskMessageBox(intptr_t text, int flags);
// A notice shown for one frame; the form's handle, which the caller closes.
int sv_ShowMessage(intptr_t text, int flags);

// Person cards: the name in a framed window. The object panels draw the
// full card once they are in the program; until then the plain one here
// stands in for it.
#include "cut_card.h"

#include "d2.h"
#include "d2_form.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"

namespace {

constexpr int kCardFlags = D2W_TEXT | D2W_PAINTBOX | D2W_TRANSLUCENT;
constexpr int kPlain[3] = {150, 130, 100};
constexpr int kLit[3] = {255, 220, 60};

// Makes a window the current one: form -1 names a window index, else a
// window number of the form. False when it is not open.
bool Select(int form, int window) {
  if (form != -1) return d2_SetForm(form, window) != 0;
  d2_t* w = d2_GetWin(window);
  if (!w) return false;
  d2_CurrentWin = window;
  d2_CurWin = w;
  return true;
}

void Frame(const int* rgb) {
  const d2_t* w = d2_CurWin;
  if (!w || !w->paintbox) return;
  const int r = w->w - 1, b = w->h - 1;
  for (int i = 0; i < 2; ++i) {
    d2_DrawLine(i, i, r - i, i, rgb[0], rgb[1], rgb[2]);
    d2_DrawLine(i, b - i, r - i + 1, b - i, rgb[0], rgb[1], rgb[2]);
    d2_DrawLine(i, i, i, b - i, rgb[0], rgb[1], rgb[2]);
    d2_DrawLine(r - i, i, r - i, b - i + 1, rgb[0], rgb[1], rgb[2]);
  }
}

void PlainCard(int form, int window, Spieler* p) {
  if (!p || !Select(form, window)) return;
  io_Text(d2_MakeTextRef("$C%1N3"), {io_I(p->slot)});
  Frame(kPlain);
}

}  // namespace

int cut_OpenCard(int parent, int x, int y, Spieler* p) {
  if (!d2_Obj || !d2_GetWin(parent)) return -1;
  const int win = d2_OpenWindowInWin(x, y, CUT_CARD_W, CUT_CARD_H, kCardFlags, parent);
  if (win < 0) return -1;
  if (gm_Svc.ob_DrawPersonCard) gm_Svc.ob_DrawPersonCard(-1, win, p);
  return win;
}

void cut_HighlightCard(int window, int on) {
  if (!d2_Obj || !Select(-1, window)) return;
  Frame(on ? kLit : kPlain);
}

void cut_InstallCardStandin(void) {
  if (!gm_Svc.ob_DrawPersonCard) gm_Svc.ob_DrawPersonCard = PlainCard;
}

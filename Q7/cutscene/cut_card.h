// Person cards of the cutscenes: a small window in a form that shows a
// person's name in a frame, and its highlight. Main thread only.
#pragma once

struct Spieler;

enum : int { CUT_CARD_W = 120, CUT_CARD_H = 80 };

// A card window at (x, y) of a parent window with the person drawn in it
// by gm_Svc.ob_DrawPersonCard(-1, window, p) (form -1: the window is a
// window index); its window index, -1 none.
int cut_OpenCard(int parent, int x, int y, Spieler* p);
// The card's frame drawn lit (on) or plain.
void cut_HighlightCard(int window, int on);
// Fills gm_Svc.ob_DrawPersonCard with the plain card while the panels'
// own is not in the program.
void cut_InstallCardStandin(void);

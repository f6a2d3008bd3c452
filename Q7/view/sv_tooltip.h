// Tooltips: a right hold over an interface picture (a goods, object or
// building icon, a portrait) or over a contact in the 3D view shows a form
// that explains the thing. Main thread only.
#pragma once
#include <cstdint>

struct Spieler;
struct tp_d3object;

enum : int {
  SV_TIP_NONE = 0,
  SV_TIP_BUILDING = 1,
  SV_TIP_GOODS = 2,
  SV_TIP_UPGRADE = 3,
  SV_TIP_CONTACT = 4,
  SV_TIP_PERSON = 5,
  SV_TIP_EDGE = 16,  // goods and upgrade tooltips keep this far from the right edge
};

struct sv_TooltipT {
  int form = -1;        // the tooltip form, -1 none
  int window = -1;      // its first window
  int entry = -1;       // the interface picture it was opened for, -1 none
  const tp_d3object* contact = nullptr;  // the 3D object of a contact tooltip
  int shown = 0;        // a tooltip form is shown
  int input_block = 0;  // set while shown: the view takes no input of its own
  int kind = SV_TIP_NONE;  // what the shown one explains (read by tools and tests)
  char form_name[64] = "";
};
extern sv_TooltipT sv_Tooltip;

// Per frame under MF_TOOLTIPS.
void sv_UpdateTooltips(void);
void sv_CloseTooltip(void);
int sv_TooltipShown(void);

// Each loads its form, centres it and fills it; the form handle or -1.
int sv_BuildingTooltip(int prot);
int sv_GoodsTooltip(int prot);
int sv_UpgradeTooltip(int prot);
int sv_ContactTooltip(const tp_d3object* object);
int sv_PersonTooltip(const Spieler* person);
// The modal person tooltip, until a right click (persons of player mode up to 9).
void ShowPersonToolTip(const Spieler* person);

// The Roman numeral of a building level 0..6 ("" for 0 and others).
const char* sv_RomanLevel(int level);

// Combat's constant tables: the weapons and the computer side's action
// percentages, and the action table's cumulative form built from them.
#include "cmb_waffen.h"

const cmb_Waffe cmb_Waffen[CMB_WAFFEN] = {
    // key, accuracy, min %, max %, speed, range, animation, text, ammunition
    {CMB_DOLCH, 120, 5, 20, 4, 80.0f, "kampf/stich", 3526, CMB_MUN_KEINE},
    {CMB_SCHWERT, 95, 10, 15, 4, 80.0f, "kampf/streich", 3527, CMB_MUN_KEINE},
    {CMB_AXT, 80, 20, 40, 4, 80.0f, "kampf/hieb", 3528, CMB_MUN_KEINE},
    {CMB_TARNDOLCH, 110, 5, 10, 5, 80.0f, "kampf/stich", 3529, CMB_MUN_KEINE},
    {CMB_GIFTDOLCH, 100, 5, 10, 5, 80.0f, "kampf/stich", 3530, CMB_MUN_KEINE},
    {CMB_BOMBE, 100, 0, 30, 6, 200.0f, "kampf/werfen", 3531, CMB_MUN_WURF},
    {CMB_TOPF, 90, 0, 30, 6, 200.0f, "kampf/werfen", 3532, CMB_MUN_WURF},
    {CMB_PISTOLE, 60, 5, 20, 3, 400.0f, "kampf/schiessen_pistole", 3533, CMB_MUN_SCHUSS},
    {CMB_ARMBRUST, 70, 10, 30, 3, 600.0f, "kampf/schiessen_armbrust", 3534, CMB_MUN_SCHUSS},
    {CMB_FAUST, 150, 2, 8, 5, 80.0f, "kampf/schlagen1", 3526, CMB_MUN_KEINE},
};

float cmb_Aktionstabelle[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN];

// Percent per action (attack, goods, conquer, hold, retreat, flee) by
// situation (ambush, raid, patrol; offense then defense) and strength class.
const uint8_t cmb_AktionProzent[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN] = {
    {{10, 10, 0, 0, 30, 50}, {40, 20, 0, 0, 20, 20}, {80, 20, 0, 0, 0, 0}, {70, 30, 0, 0, 0, 0}, {50, 50, 0, 0, 0, 0}},
    {{10, 10, 0, 0, 30, 50}, {80, 20, 0, 0, 0, 0}, {80, 20, 0, 0, 0, 0}, {60, 40, 0, 0, 0, 0}, {50, 50, 0, 0, 0, 0}},
    {{5, 0, 5, 0, 20, 70}, {50, 0, 10, 0, 20, 20}, {80, 0, 20, 0, 0, 0}, {70, 0, 30, 0, 0, 0}, {50, 0, 50, 0, 0, 0}},
    {{20, 0, 80, 0, 0, 0}, {30, 0, 70, 0, 0, 0}, {40, 0, 60, 0, 0, 0}, {60, 0, 40, 0, 0, 0}, {70, 0, 30, 0, 0, 0}},
    {{20, 0, 0, 0, 10, 70}, {30, 0, 0, 0, 20, 50}, {100, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}},
    {{20, 0, 0, 0, 10, 70}, {30, 0, 0, 0, 20, 50}, {100, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}},
};

void cmb_FillAktionstabelle(void) {
  for (int s = 0; s < CMB_SITUATIONEN; ++s)
    for (int k = 0; k < CMB_KLASSEN; ++k) {
      float* row = cmb_Aktionstabelle[s][k];
      const uint8_t* pct = cmb_AktionProzent[s][k];
      // Running sums, each step kept as a float.
      float sum = static_cast<float>(pct[0] * 0.01);
      row[0] = sum;
      for (int a = 1; a < CMB_AKTIONEN; ++a) {
        sum = static_cast<float>(sum + pct[a] * 0.01);
        row[a] = sum;
      }
      // An action of 0 percent repeats the sum before it: it becomes 0, so
      // that no draw can pick it.
      for (int a = 0; a < CMB_AKTIONEN - 1; ++a)
        for (int b = a + 1; b < CMB_AKTIONEN; ++b)
          if (row[b] == row[a]) row[b] = 0.0f;
    }
}

// Fixed tables of the offices: kinds, application values, candidate
// profiles and the qualifications of the special offices.
#include "amt.h"

// kind, group, level, salary units, two offices, weight
const Amtsart amt_Amtsarten[AMT_ARTEN] = {
    {0, 0, 0, 0, 0, 5.0f},     {1, 1, 1, 5, 1, 5.0f},     {2, 1, 2, 7, 0, 5.0f},
    {3, 1, 3, 10, 0, 5.0f},    {4, 2, 1, 5, 1, 5.0f},     {5, 2, 2, 7, 0, 5.0f},
    {6, 2, 3, 10, 0, 5.0f},    {7, 3, 1, 5, 1, 5.0f},     {8, 3, 2, 7, 0, 5.0f},
    {9, 3, 3, 10, 0, 5.0f},    {10, 4, 4, 20, 0, 5.0f},   {11, 4, 4, 20, 0, 5.0f},
    {12, 4, 4, 20, 0, 5.0f},   {13, 4, 5, 25, 0, 5.0f},   {14, 4, 5, 25, 0, 5.0f},
    {15, 4, 6, 30, 0, 5.0f},   {16, 5, 4, 20, 0, 6.0f},   {17, 5, 4, 20, 0, 6.0f},
    {18, 5, 4, 20, 0, 6.0f},   {19, 5, 5, 25, 0, 6.0f},   {20, 5, 5, 25, 0, 8.0f},
    {21, 5, 6, 30, 0, 8.0f},   {22, 6, 7, 50, 0, 7.0f},   {23, 6, 7, 50, 0, 7.0f},
    {24, 6, 7, 50, 0, 10.0f},  {25, 6, 8, 70, 0, 7.0f},   {26, 6, 8, 70, 0, 12.0f},
    {27, 6, 9, 100, 0, 7.0f},  {28, 7, 4, 30, 0, 5.0f},   {29, 7, 4, 30, 0, 5.0f},
    {30, 7, 4, 30, 0, 5.0f},   {31, 7, 4, 30, 0, 5.0f},   {32, 7, 4, 30, 0, 5.0f},
    {33, 7, 4, 30, 0, 5.0f},   {34, 7, 4, 30, 0, 8.0f},
};

// Rows: group of the current kind (0 none); columns: group applied for.
const float amt_BewerbungsWerte[7][7] = {
    {1.0f, -2.5f, -2.5f, -2.5f, -5.0f, -5.0f, -10.0f},
    {1.0f, 0.0f, -2.5f, -5.0f, -2.5f, -7.0f, -10.0f},
    {1.0f, -2.5f, 0.0f, -2.5f, -5.0f, -5.0f, -10.0f},
    {1.0f, -5.0f, -2.5f, 0.0f, -7.5f, -2.5f, -10.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, -5.0f, -10.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, -5.0f, 0.0f, -10.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
};

namespace {

// age, money, rank byte, profession level (each min..max)
const amt_KandidatProfil kProfilRat13 = {16, 28, 32000, 192000, 2, 3, 1, 2};
const amt_KandidatProfil kProfilRat45 = {21, 30, 160000, 640000, 2, 4, 2, 4};
const amt_KandidatProfil kProfilRat6 = {24, 30, 640000, 1600000, 3, 5, 3, 5};

}  // namespace

int amt_GetKandidatProfil(int kind, amt_KandidatProfil* out) {
  const amt_KandidatProfil* p = nullptr;
  switch (amt_GetAmtsGruppe(kind)) {
    case 1:
    case 2:
    case 3:
      p = &kProfilRat13;
      break;
    case 4:
    case 5:
      p = &kProfilRat45;
      break;
    case 6:
      p = &kProfilRat6;
      break;
    default:
      return 0;
  }
  if (out) *out = *p;
  return 1;
}

// kind, professions from..to, qualifying building kind, Zunft house kind and prototype
const amt_SonderQualifikation amt_SonderQualifikationen[7] = {
    {28, 1, 6, 4, 0, 0},     {29, 40, 45, 16, 0, 0},  {30, 34, 39, 14, 23, 56}, {31, 46, 51, 18, 24, 59},
    {32, 58, 63, 20, 25, 62}, {33, 64, 69, 21, 26, 65}, {34, 13, 18, 7, 0, 0},
};

// Stand-in tables until the unit is written.
#include "cmb_waffen.h"

const cmb_Waffe cmb_Waffen[CMB_WAFFEN] = {};
float cmb_Aktionstabelle[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN];
const uint8_t cmb_AktionProzent[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN] = {};
void cmb_FillAktionstabelle(void) {}

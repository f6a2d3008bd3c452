// The keyboard layout behind inp_ScanCodeToChar.
#pragma once
#include <cstdint>

// Fills the character table: for each character its scan code in the low
// byte and the shift state it needs in the high byte (1 shift, 2 control,
// 4 alt; AltGr counts as alt), -1 when the layout cannot type it.
void inp_BuildCharTable(int16_t table[256]);

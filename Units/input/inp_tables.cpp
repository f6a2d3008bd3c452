// German keyboard layout (characters in Windows-1252) by set-1 scan code.
#include "inp_tables.h"

namespace {

enum : int { kShift = 1, kControl = 2, kAlt = 4 };

// Per key: the character alone, with shift and with AltGr (0 none).
struct LayoutKey {
  uint8_t scan;
  uint8_t plain, shift, altgr;
};

constexpr LayoutKey kGerman[] = {
    {0x02, '1', '!', 0},
    {0x03, '2', '"', 0xB2},      // superscript two
    {0x04, '3', 0xA7, 0xB3},     // section sign, superscript three
    {0x05, '4', '$', 0},
    {0x06, '5', '%', 0},
    {0x07, '6', '&', 0},
    {0x08, '7', '/', '{'},
    {0x09, '8', '(', '['},
    {0x0A, '9', ')', ']'},
    {0x0B, '0', '=', '}'},
    {0x0C, 0xDF, '?', '\\'},     // sharp s
    {0x0D, 0xB4, '`', 0},        // acute accent, grave accent
    {0x10, 'q', 'Q', '@'},
    {0x11, 'w', 'W', 0},
    {0x12, 'e', 'E', 0x80},      // euro sign
    {0x13, 'r', 'R', 0},
    {0x14, 't', 'T', 0},
    {0x15, 'z', 'Z', 0},
    {0x16, 'u', 'U', 0},
    {0x17, 'i', 'I', 0},
    {0x18, 'o', 'O', 0},
    {0x19, 'p', 'P', 0},
    {0x1A, 0xFC, 0xDC, 0},       // u umlaut
    {0x1B, '+', '*', '~'},
    {0x1E, 'a', 'A', 0},
    {0x1F, 's', 'S', 0},
    {0x20, 'd', 'D', 0},
    {0x21, 'f', 'F', 0},
    {0x22, 'g', 'G', 0},
    {0x23, 'h', 'H', 0},
    {0x24, 'j', 'J', 0},
    {0x25, 'k', 'K', 0},
    {0x26, 'l', 'L', 0},
    {0x27, 0xF6, 0xD6, 0},       // o umlaut
    {0x28, 0xE4, 0xC4, 0},       // a umlaut
    {0x29, '^', 0xB0, 0},        // degree sign
    {0x2B, '#', '\'', 0},
    {0x2C, 'y', 'Y', 0},
    {0x2D, 'x', 'X', 0},
    {0x2E, 'c', 'C', 0},
    {0x2F, 'v', 'V', 0},
    {0x30, 'b', 'B', 0},
    {0x31, 'n', 'N', 0},
    {0x32, 'm', 'M', 0xB5},      // micro sign
    {0x33, ',', ';', 0},
    {0x34, '.', ':', 0},
    {0x35, '-', '_', 0},
    {0x39, ' ', 0, 0},
    {0x56, '<', '>', '|'},
};

// Control characters: the keys that type them, and control with a letter.
struct ControlChar {
  uint8_t ch;
  uint8_t scan;
  uint8_t shift;
};

constexpr ControlChar kControlChars[] = {
    {0x08, 0x0E, 0},         // backspace
    {0x09, 0x0F, 0},         // tab
    {0x0A, 0x1C, kControl},  // line feed: control + return
    {0x0D, 0x1C, 0},         // return
    {0x1B, 0x01, 0},         // escape
    {0x7F, 0x0E, kControl},  // delete: control + backspace
};

}  // namespace

void inp_BuildCharTable(int16_t table[256]) {
  for (int c = 0; c < 256; ++c) table[c] = -1;
  auto put = [&](int ch, int scan, int shift) {
    if (ch > 0 && table[ch] == -1) table[ch] = static_cast<int16_t>(scan | shift << 8);
  };
  for (const ControlChar& c : kControlChars) put(c.ch, c.scan, c.shift);
  // A character reachable in several ways keeps the simplest one.
  for (const LayoutKey& k : kGerman) put(k.plain, k.scan, 0);
  for (const LayoutKey& k : kGerman) put(k.shift, k.scan, kShift);
  for (const LayoutKey& k : kGerman) put(k.altgr, k.scan, kAlt);
  // Control with a letter types 1 to 26 (the letter keys of this layout).
  for (const LayoutKey& k : kGerman)
    if (k.plain >= 'a' && k.plain <= 'z') put(k.plain - 'a' + 1, k.scan, kControl);
}

// Preprocessing of script text into one line, and the line table.
#include "evt.h"

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// preprocessing

int evt_Preprocess(const char* in, int len, char* out, int32_t* lines, int* line_count) {
  std::string text(in, in + (len > 0 ? len : 0));
  text.push_back(0);
  text.push_back(0);
  std::vector<int32_t> starts;
  starts.push_back(0);
  int close = -2;  // next "*/" at or behind the search point; -1 none left
  for (int i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '/' && text[i + 1] == '*') {
      if (close != -1 && close < i + 2) {
        size_t at = text.find("*/", (size_t)i + 2);
        close = (at == std::string::npos || (int)at >= len - 1) ? -1 : (int)at;
      }
      if (close >= 0) {
        for (int j = i; j <= close + 1; ++j) {
          if (text[j] == '\n') starts.push_back(j + 1);
          text[j] = ' ';
        }
        i = close + 1;
        continue;
      }
    }
    if (c == '\n') {
      starts.push_back(i + 1);
      text[i] = ' ';
    } else if (c == '\r' || c == 0x10 || c == '\t') {
      text[i] = ' ';
    }
  }
  // The last recorded start is that of the line without a line feed: the
  // table ends there.
  int held = (int)starts.size() - 1;
  if (held > EVT_MAX_LINES) held = EVT_MAX_LINES;
  int j = 0, k = 0;
  bool blank = false;
  for (int i = 0; i <= len; ++i) {
    while (k < held && starts[k] <= i) lines[k++] = j;
    if (i == len) break;
    char c = text[i];
    if (c == ' ') {
      if (blank) continue;
      blank = true;
    } else {
      blank = false;
    }
    out[j++] = c;
  }
  while (k < held) lines[k++] = j;
  lines[held] = -1;
  out[j] = 0;
  if (line_count) *line_count = held;
  return j;
}

int evt_LineOf(const evt_t* sc, int pos) {
  if (!sc || !sc->Lines || pos < 0) return 0;
  int n = 0;
  for (int i = 0; i < sc->LineCount && sc->Lines[i] >= 0; ++i)
    if (sc->Lines[i] <= pos) ++n;
  return n;
}

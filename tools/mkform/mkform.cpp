// mkform: writes a form file (.form) from a text source.
//
//   mkform OUT.form SOURCE [--v1|--v2] [--gfx CATALOGUE]
//
// Version 2 is the default. Version 1 files name their window fonts and
// patterns by catalogue entry number: a name is then looked up in the
// catalogue given with --gfx (a number is taken as it is). Version 2 files
// name them; a number there is turned into the entry's name through --gfx.
//
// The source holds one statement a line; '#' starts a comment, words are
// separated by blanks, a word in double quotes may hold blanks. A window
// begins with "window" and ends at the next "window" or at the end:
//   window X Y W H [FLAGS]       screen rectangle (a child's too) and flag word
//   parent N                     open in window N (1-based, an earlier window)
//   title LABEL                  label of the catalogue text shown as the title
//   font ENTRY                   window font (default: the standard font)
//   pattern ENTRY                picture tiled over the background
//   insets L R T B               text insets
//   texture NAME                 background texture (version 2 only)
//   alpha A                      background alpha (version 2 only)
//   border ENTRY                 border bank for flag 0x04 (version 2 only)
// and then its controls, in order:
//   picture X Y ENTRY [button|toggle|CODE]   a picture of the catalogue
//   input X Y W H FLAGS          an input field
//   text X Y LABEL               a catalogue text
//   slider X Y BANK FLAGS [TRACK]   a slider; TRACK defaults to 100 (version 2
//                                only; version-1 readers use 100 as well)
//   control KIND X Y NAME CODE [TRACK]   any control, raw (NAME "" for none)
// Numbers may be decimal or 0x hex, negative where the field is signed.
// Statements that version 1 cannot hold are dropped with a warning.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "d2_form.h"
#include "d2_gfxfile.h"
#include "write_replace.h"

namespace {

struct Ctl {
  int kind = 0, x = 0, y = 0, code = 0, track = 100;
  std::string name;
};

struct Win {
  int line = 0;
  int x = 0, y = 0, w = 0, h = 0, flags = 0, parent = 0;
  int inset[4] = {4, 4, 4, 4};
  std::string title, font, pattern, texture, border;
  float alpha = 0.0f;
  bool v2_only = false;  // texture, alpha or border given
  std::vector<Ctl> ctl;
};

std::string g_source;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "mkform: %s\n", what.c_str());
  std::exit(1);
}
[[noreturn]] void DieAt(int line, const std::string& what) {
  Die(g_source + ":" + std::to_string(line) + ": " + what);
}

std::vector<std::string> Split(const std::string& s, int line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r') {
      i++;
      continue;
    }
    if (s[i] == '#') break;
    std::string w;
    if (s[i] == '"') {
      const size_t e = s.find('"', i + 1);
      if (e == std::string::npos) DieAt(line, "unterminated quote");
      w = s.substr(i + 1, e - i - 1);
      i = e + 1;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') w += s[i++];
    }
    out.push_back(w);
  }
  return out;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtol(s.c_str(), &end, 0);
  return *end == 0;
}

long Num(const std::string& s, int line, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) DieAt(line, "not a number: " + s);
  if (v < lo || v > hi) DieAt(line, "out of range: " + s);
  return v;
}

void Name(const std::string& s, int line) {
  if (s.size() >= D2_FORM_NAME_LEN) DieAt(line, "name longer than 63 characters: " + s);
}

class Out {
 public:
  explicit Out(size_t n) : b_(n, '\0') {}
  void Put16(size_t at, int v) {
    b_[at] = static_cast<char>(v);
    b_[at + 1] = static_cast<char>(v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b_[at + i] = static_cast<char>(v >> (8 * i));
  }
  void PutName(size_t at, const std::string& s) { std::memcpy(&b_[at], s.data(), s.size()); }
  std::string& Bytes() { return b_; }

 private:
  std::string b_;
};

std::unique_ptr<d2_gfxdir_t> g_gfx;

// A catalogue entry given by name or number, as the version stores it.
int EntryNumber(const std::string& s, int line) {
  if (IsNumber(s)) return static_cast<int>(Num(s, line, 0, 32767));
  if (!g_gfx) DieAt(line, "version 1 needs --gfx to number the entry " + s);
  const int n = d2_FindObjIDIn(g_gfx.get(), s.c_str());
  if (n < 0) DieAt(line, "entry not in the catalogue: " + s);
  return n;
}
std::string EntryName(const std::string& s, int line) {
  if (!IsNumber(s)) return s;
  if (!g_gfx) DieAt(line, "version 2 needs --gfx to name the entry " + s);
  const long n = Num(s, line, 0, D2_MAX_OBJECTS - 1);
  if (n >= g_gfx->count || !g_gfx->obj[n].name[0]) DieAt(line, "no entry " + s + " in the catalogue");
  return g_gfx->obj[n].name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, gfx_path;
  int version = 2;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--v1") {
      version = 1;
    } else if (a == "--v2") {
      version = 2;
    } else if (a == "--gfx" && i + 1 < argc) {
      gfx_path = argv[++i];
    } else if (out_path.empty()) {
      out_path = a;
    } else if (g_source.empty()) {
      g_source = a;
    } else {
      Die("usage: mkform OUT.form SOURCE [--v1|--v2] [--gfx CATALOGUE]");
    }
  }
  if (out_path.empty() || g_source.empty()) Die("usage: mkform OUT.form SOURCE [--v1|--v2] [--gfx CATALOGUE]");
  if (!gfx_path.empty()) {
    g_gfx = std::make_unique<d2_gfxdir_t>();
    if (!d2_ReadGfxDir(gfx_path.c_str(), g_gfx.get())) Die("cannot read the catalogue " + gfx_path);
  }

  std::ifstream in(g_source);
  if (!in) Die("cannot read " + g_source);
  std::vector<Win> wins;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    line++;
    const std::vector<std::string> w = Split(text, line);
    if (w.empty()) continue;
    const std::string& k = w[0];
    auto need = [&](size_t lo, size_t hi) {
      if (w.size() < lo + 1 || w.size() > hi + 1) DieAt(line, "wrong number of words for " + k);
    };
    if (k == "window") {
      need(4, 5);
      Win nw;
      nw.line = line;
      nw.x = static_cast<int>(Num(w[1], line, -32768, 32767));
      nw.y = static_cast<int>(Num(w[2], line, -32768, 32767));
      nw.w = static_cast<int>(Num(w[3], line, -32768, 32767));
      nw.h = static_cast<int>(Num(w[4], line, -32768, 32767));
      if (w.size() > 5) nw.flags = static_cast<int>(Num(w[5], line, INT32_MIN, UINT32_MAX));
      wins.push_back(nw);
      if (wins.size() > D2_FORM_WINDOWS) DieAt(line, "more than 96 windows");
      continue;
    }
    if (wins.empty()) DieAt(line, k + " before the first window");
    Win& cur = wins.back();
    if (k == "parent") {
      need(1, 1);
      cur.parent = static_cast<int>(Num(w[1], line, 0, static_cast<long>(wins.size()) - 1));
    } else if (k == "title") {
      need(1, 1);
      Name(w[1], line);
      cur.title = w[1];
    } else if (k == "font" || k == "pattern" || k == "border") {
      need(1, 1);
      Name(w[1], line);
      (k == "font" ? cur.font : k == "pattern" ? cur.pattern : cur.border) = w[1];
      if (k == "border") cur.v2_only = true;
    } else if (k == "texture") {
      need(1, 1);
      Name(w[1], line);
      cur.texture = w[1];
      cur.v2_only = true;
    } else if (k == "alpha") {
      need(1, 1);
      cur.alpha = std::strtof(w[1].c_str(), nullptr);
      cur.v2_only = true;
    } else if (k == "insets") {
      need(4, 4);
      for (int i = 0; i < 4; i++) cur.inset[i] = static_cast<int>(Num(w[1 + i], line, -32768, 32767));
    } else if (k == "picture" || k == "input" || k == "text" || k == "slider" || k == "control") {
      Ctl c;
      if (k == "picture") {
        need(3, 4);
        c.kind = 0;
        c.name = w[3];
        if (w.size() > 4)
          c.code = w[4] == "button"   ? D2_CODE_BUTTON
                   : w[4] == "toggle" ? D2_CODE_TOGGLE
                                      : static_cast<int>(Num(w[4], line, INT32_MIN, UINT32_MAX));
      } else if (k == "input") {
        need(5, 5);
        c.kind = D2_CTL_INPUT;
        const long fw = Num(w[3], line, 0, 255), fh = Num(w[4], line, 0, 255), fl = Num(w[5], line, 0, 255);
        c.code = static_cast<int>(fl | fw << 8 | fh << 16);
      } else if (k == "text") {
        need(3, 3);
        c.kind = D2_CTL_TEXT;
        c.name = w[3];
      } else if (k == "slider") {
        need(4, 5);
        c.kind = D2_CTL_SLIDER;
        c.name = w[3];
        c.code = static_cast<int>(Num(w[4], line, 0, 255));
        if (w.size() > 5) c.track = static_cast<int>(Num(w[5], line, 0, 255));
      } else {
        need(5, 6);
        c.kind = static_cast<int>(Num(w[1], line, INT32_MIN, INT32_MAX));
        c.name = w[4];
        c.code = static_cast<int>(Num(w[5], line, INT32_MIN, UINT32_MAX));
        if (w.size() > 6) c.track = static_cast<int>(Num(w[6], line, 0, 255));
      }
      if (k != "control") {
        c.x = static_cast<int>(Num(w[1], line, -32768, 32767));
        c.y = static_cast<int>(Num(w[2], line, -32768, 32767));
      } else {
        c.x = static_cast<int>(Num(w[2], line, -32768, 32767));
        c.y = static_cast<int>(Num(w[3], line, -32768, 32767));
      }
      Name(c.name, line);
      cur.ctl.push_back(c);
      if (cur.ctl.size() > D2_FORM_CONTROLS) DieAt(line, "more than 48 controls in one window");
    } else {
      DieAt(line, "unknown statement " + k);
    }
  }

  const size_t rec = version == 2 ? D2_FORM_V2_RECORD : D2_FORM_V1_RECORD;
  const size_t head = version == 2 ? 4 : 0;
  Out o(head + 4 + rec * wins.size());
  if (version == 2) o.PutName(0, "FRM2");
  o.Put32(head, static_cast<uint32_t>(wins.size()));
  for (size_t i = 0; i < wins.size(); i++) {
    const Win& w = wins[i];
    const size_t r = head + 4 + rec * i;
    o.Put16(r + 0, w.x);
    o.Put16(r + 2, w.y);
    o.Put16(r + 4, w.w);
    o.Put16(r + 6, w.h);
    o.Put32(r + 8, static_cast<uint32_t>(w.flags));
    o.Put16(r + 204, static_cast<int>(w.ctl.size()));
    bool dropped_track = false;
    for (size_t c = 0; c < w.ctl.size(); c++) {
      const Ctl& k = w.ctl[c];
      o.Put16(r + 12 + 2 * c, k.x);
      o.Put16(r + 108 + 2 * c, k.y);
      o.Put32(r + 208 + 4 * c, static_cast<uint32_t>(k.kind));
      o.PutName(r + 400 + D2_FORM_NAME_LEN * c, k.name);
      o.Put32(r + 3472 + 4 * c, static_cast<uint32_t>(k.code));
      if (version == 2)
        o.Bytes()[r + 3868 + c] = static_cast<char>(k.track);
      else if (k.kind == D2_CTL_SLIDER && k.track != 100)
        dropped_track = true;
    }
    o.PutName(r + 3664, w.title);
    if (version == 2) {
      o.PutName(r + 3728, w.font.empty() ? "" : EntryName(w.font, w.line));
      o.Put32(r + 3792, static_cast<uint32_t>(w.parent));
      o.PutName(r + 3796, w.pattern.empty() ? "" : EntryName(w.pattern, w.line));
      for (int k = 0; k < 4; k++) o.Put16(r + 3860 + 2 * k, w.inset[k]);
      o.PutName(r + 3916, w.texture);
      uint32_t bits;
      std::memcpy(&bits, &w.alpha, 4);
      o.Put32(r + 3980, bits);
      o.PutName(r + 3984, w.border.empty() ? "" : EntryName(w.border, w.line));
    } else {
      o.Put16(r + 3728, w.font.empty() ? 0 : EntryNumber(w.font, w.line));
      o.Put32(r + 3732, static_cast<uint32_t>(w.parent));
      o.Put32(r + 3736, w.pattern.empty() ? 0 : static_cast<uint32_t>(EntryNumber(w.pattern, w.line)));
      for (int k = 0; k < 4; k++) o.Put16(r + 3740 + 2 * k, w.inset[k]);
      if (w.v2_only)
        std::fprintf(stderr, "mkform: %s:%d: warning: texture, alpha and border dropped for version 1\n",
                     g_source.c_str(), w.line);
      if (dropped_track)
        std::fprintf(stderr, "mkform: %s:%d: warning: slider track lengths dropped for version 1\n",
                     g_source.c_str(), w.line);
    }
  }
  std::string err;
  if (!WriteReplace(out_path, o.Bytes(), &err)) Die(err);
  return 0;
}

// txtc: compiles a text source into a compiled text file (.res) of the text
// catalogue, and dumps compiled files.
//
//   txtc <source.txt> <out.res>
//   txtc --dump <file.res>
//
// Source: UTF-8 text, one entry per line; blank lines are skipped.
//   # ...                  comment (the first non-blank character is '#')
//   @block NAME [ID]       label block: texts from ID on (default: the next
//                          text's id) get the labels NAME+0, NAME+1, ... by
//                          their distance from ID
//   @end                   ends the label block; later texts have no label
//   ID = TEXT              plain text (kind 255)
//   @forms m|f|n ID = F1|F2|...|F8
//                          noun or article of masculine, feminine or neuter
//                          gender (kind 0, 1, 2): the four singular cases,
//                          then the four plural cases; missing forms are empty
//   @random ID = V1|V2|...  random text of 1 to 10 variants (kind 8 + count)
//   @kind K ID = P1|P2|...  any kind byte 0 .. 255 with zero-separated parts
// Ids ascend strictly within a file and lie in 0 .. 18431; ids skipped between
// two texts become empty plain texts without a label. TEXT runs from the first
// non-blank character after '=' to the end of the line without trailing blanks.
// '|' separates parts only in @forms, @random and @kind lines.
// Escapes: \\ backslash, \| bar, \s space (a blank at either end), \xHH a byte
// 01 .. FF. Texts are stored as Latin-1; other characters are refused.
//
// The output is written to "<out.res>.tmp" and renamed.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "write_replace.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxIds = 18432;
constexpr int kLabelSize = 80;
constexpr int kPlain = 255;

struct Text {
  int id;
  int kind;
  std::string label;              // Latin-1, at most 79 bytes
  std::vector<std::string> parts; // Latin-1, no zero bytes
};

struct Source {
  const char* file;
  int line = 0;
  std::string error;

  bool Fail(const std::string& msg) {
    if (error.empty()) error = std::string(file) + ":" + std::to_string(line) + ": " + msg;
    return false;
  }
};

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// UTF-8 to Latin-1.
bool ToLatin1(const std::string& in, std::string* out, Source* src) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    int len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    } else {
      return src->Fail("invalid UTF-8");
    }
    if (i + len > in.size()) return src->Fail("invalid UTF-8");
    for (int k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return src->Fail("invalid UTF-8");
      cp = cp << 6 | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
      return src->Fail("invalid UTF-8");
    if (cp > 0xFF) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "character U+%04X is not in Latin-1", static_cast<unsigned>(cp));
      return src->Fail(msg);
    }
    if (cp == 0) return src->Fail("zero byte in text");
    out->push_back(static_cast<char>(cp));
    i += static_cast<size_t>(len);
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a Latin-1 text at unescaped '|' (when split is set) and resolves escapes.
bool Unescape(const std::string& in, bool split, std::vector<std::string>* parts, Source* src) {
  parts->assign(1, std::string());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '|' && split) {
      parts->emplace_back();
      continue;
    }
    if (c != '\\') {
      parts->back().push_back(c);
      continue;
    }
    if (++i == in.size()) return src->Fail("'\\' at the end of the line");
    switch (in[i]) {
      case '\\': parts->back().push_back('\\'); break;
      case '|': parts->back().push_back('|'); break;
      case 's': parts->back().push_back(' '); break;
      case 'x': {
        const int hi = i + 2 < in.size() ? HexDigit(in[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(in[i + 2]) : -1;
        if (lo < 0) return src->Fail("\\x needs two hex digits");
        if (hi == 0 && lo == 0) return src->Fail("\\x00 is not allowed");
        parts->back().push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: return src->Fail(std::string("unknown escape \\") + in[i]);
    }
  }
  return true;
}

std::optional<long> Number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || !(s[0] >= '0' && s[0] <= '9')) return std::nullopt;
  return v;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

bool Parse(const std::string& text, Source* src, std::vector<Text>* out) {
  std::vector<std::string> lines;
  {
    size_t a = 0;
    while (a <= text.size()) {
      size_t b = text.find('\n', a);
      if (b == std::string::npos) b = text.size();
      std::string l = text.substr(a, b - a);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
      a = b + 1;
    }
  }
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);

  bool in_block = false;
  bool block_start_open = false;  // start id taken from the next text
  std::string block;              // Latin-1
  long block_start = 0;
  long last_id = -1;

  for (size_t n = 0; n < lines.size(); ++n) {
    src->line = static_cast<int>(n + 1);
    const std::string line = Trim(lines[n]);
    if (line.empty() || line[0] == '#') continue;

    std::string head = line, value;
    bool has_value = false;
    if (line.compare(0, 6, "@block") != 0) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        head = Trim(line.substr(0, eq));
        value = Trim(line.substr(eq + 1));
        has_value = true;
      }
    }
    std::vector<std::string> w = Words(head);
    if (w.empty()) return src->Fail("expected: ID = TEXT");

    if (w[0] == "@block") {
      if (w.size() < 2 || w.size() > 3) return src->Fail("@block needs a name and an optional id");
      std::string name;
      if (!ToLatin1(w[1], &name, src)) return false;
      block = name;
      in_block = true;
      block_start_open = w.size() == 2;
      if (!block_start_open) {
        const auto id = Number(w[2]);
        if (!id || *id >= kMaxIds) return src->Fail("bad block id " + w[2]);
        block_start = *id;
      }
      continue;
    }
    if (w[0] == "@end") {
      if (w.size() != 1 || has_value) return src->Fail("@end takes nothing");
      in_block = false;
      continue;
    }

    if (!has_value) return src->Fail("missing '='");
    Text t{};
    bool split = true;
    size_t id_word;
    if (w[0] == "@forms") {
      if (w.size() != 3) return src->Fail("@forms needs a gender (m, f or n) and an id");
      if (w[1] == "m") t.kind = 0;
      else if (w[1] == "f") t.kind = 1;
      else if (w[1] == "n") t.kind = 2;
      else return src->Fail("gender must be m, f or n");
      id_word = 2;
    } else if (w[0] == "@random") {
      if (w.size() != 2) return src->Fail("@random needs an id");
      id_word = 1;
    } else if (w[0] == "@kind") {
      if (w.size() != 3) return src->Fail("@kind needs a kind and an id");
      const auto k = Number(w[1]);
      if (!k || *k > 255) return src->Fail("kind must be 0..255");
      t.kind = static_cast<int>(*k);
      id_word = 2;
    } else if (w[0][0] == '@') {
      return src->Fail("unknown directive " + w[0]);
    } else {
      if (w.size() != 1) return src->Fail("expected: ID = TEXT");
      t.kind = kPlain;
      split = false;
      id_word = 0;
    }
    const auto id = Number(w[id_word]);
    if (!id || *id >= kMaxIds) return src->Fail("bad text id " + w[id_word] + " (0..18431)");
    if (*id <= last_id) return src->Fail("text id " + w[id_word] + " does not ascend");
    t.id = static_cast<int>(*id);
    last_id = *id;

    std::string latin;
    if (!ToLatin1(value, &latin, src)) return false;
    if (!Unescape(latin, split, &t.parts, src)) return false;
    if (w[0] == "@forms") {
      if (t.parts.size() > 8) return src->Fail("more than 8 forms");
      t.parts.resize(8);
    } else if (w[0] == "@random") {
      if (t.parts.size() > 10) return src->Fail("more than 10 variants");
      t.kind = 8 + static_cast<int>(t.parts.size());
    }

    if (in_block) {
      if (block_start_open) {
        block_start = t.id;
        block_start_open = false;
      }
      if (t.id < block_start) return src->Fail("text id below the start of its label block");
      t.label = block + "+" + std::to_string(t.id - block_start);
      if (t.label.size() >= static_cast<size_t>(kLabelSize))
        return src->Fail("label " + t.label + " longer than 79 characters");
    }
    out->push_back(std::move(t));
  }
  if (out->empty()) {
    src->line = static_cast<int>(lines.size());
    return src->Fail("no texts");
  }
  return true;
}

void PutInt(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

std::string Build(const std::vector<Text>& texts) {
  const int first = texts.front().id;
  const int last = texts.back().id;
  const int n = last - first + 1;
  std::vector<const Text*> by_id(static_cast<size_t>(n), nullptr);
  for (const Text& t : texts) by_id[static_cast<size_t>(t.id - first)] = &t;

  std::string data, offsets, labels, kinds;
  for (const Text* t : by_id) {
    PutInt(&offsets, static_cast<uint32_t>(data.size()));
    std::string label = t ? t->label : std::string();
    label.resize(kLabelSize, '\0');
    labels += label;
    kinds.push_back(static_cast<char>(t ? t->kind : kPlain));
    if (t) {
      for (const std::string& p : t->parts) {
        data += p;
        data.push_back('\0');
      }
    } else {
      data.push_back('\0');
    }
  }
  std::string out;
  PutInt(&out, static_cast<uint32_t>(n));
  PutInt(&out, static_cast<uint32_t>(first));
  PutInt(&out, static_cast<uint32_t>(last));
  out += offsets;
  out += labels;
  out += kinds;
  PutInt(&out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Compile(const char* src_path, const char* out_path) {
  std::string text;
  if (!ReadFile(src_path, &text)) {
    std::fprintf(stderr, "txtc: cannot read %s\n", src_path);
    return 1;
  }
  Source src;
  src.file = src_path;
  std::vector<Text> texts;
  if (!Parse(text, &src, &texts)) {
    std::fprintf(stderr, "txtc: %s\n", src.error.c_str());
    return 1;
  }
  const std::string res = Build(texts);
  std::string err;
  if (!WriteReplace(out_path, res, &err)) {
    std::fprintf(stderr, "txtc: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

uint32_t GetInt(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Prints "id kind label = part|part|..." per text; bytes outside ASCII as \xHH.
int Dump(const char* path) {
  std::string s;
  if (!ReadFile(path, &s)) {
    std::fprintf(stderr, "txtc: cannot read %s\n", path);
    return 1;
  }
  auto bad = [&](const char* why) {
    std::fprintf(stderr, "txtc: %s: %s\n", path, why);
    return 1;
  };
  if (s.size() < 12) return bad("truncated head");
  const uint32_t n = GetInt(s, 0), first = GetInt(s, 4), last = GetInt(s, 8);
  if (n < 1 || n > kMaxIds || first >= kMaxIds || last != first + n - 1 || last >= kMaxIds)
    return bad("bad ids");
  const size_t size_at = 12 + 85 * static_cast<size_t>(n);
  if (s.size() < size_at + 4) return bad("truncated");
  const uint32_t size = GetInt(s, size_at);
  const size_t data_at = size_at + 4;
  if (size < 1 || s.size() != data_at + size || s.back() != '\0') return bad("bad text data");
  std::printf("# %u texts, ids %u..%u\n", n, first, last);
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t off = GetInt(s, 12 + 4 * static_cast<size_t>(j));
    if (off >= size) return bad("offset past the text data");
    // A text runs to the next text's offset, or to its first zero byte.
    uint32_t end = size;
    if (j + 1 < n) {
      const uint32_t next = GetInt(s, 12 + 4 * static_cast<size_t>(j + 1));
      end = next > off && next <= size ? next : off + static_cast<uint32_t>(std::strlen(&s[data_at + off])) + 1;
    }
    std::string label(s, 12 + 4 * static_cast<size_t>(n) + kLabelSize * static_cast<size_t>(j), kLabelSize - 1);
    label.resize(std::strlen(label.c_str()));
    const int kind = static_cast<unsigned char>(s[12 + 84 * static_cast<size_t>(n) + j]);
    std::string shown;
    for (uint32_t k = off; k + 1 < end; ++k) {
      const auto c = static_cast<unsigned char>(s[data_at + k]);
      if (c == 0) {
        shown += '|';
      } else if (c < 0x20 || c >= 0x7F || c == '|' || c == '\\') {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += hex;
      } else {
        shown.push_back(static_cast<char>(c));
      }
    }
    std::printf("%u %d %s = %s\n", first + j, kind, label.empty() ? "-" : label.c_str(), shown.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return Dump(argv[2]);
  if (argc != 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: txtc <source.txt> <out.res>\n       txtc --dump <file.res>\n");
    return 2;
  }
  return Compile(argv[1], argv[2]);
}

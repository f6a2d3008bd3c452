// mkoam: writes an object animation file (.oam) from a readable source.
//   mkoam out.oam in.oat
// Source lines ('#' starts a comment; words are not case sensitive):
//   mode WORD...   any of: smooth, pingpong, backwards, keep, lastpass,
//                  passes N (0..255; 0 plays on without end, the default;
//                  1 plays once and also sets lastpass)
//   align          smooth animations: each key's angles are moved by whole
//                  turns so that every segment turns the short way
//   tangents auto|zero
//                  smooth animations: tangents computed as the engine
//                  prepares an animation made in memory (the default), or
//                  left zero (an ease in and out at every key)
//   key DURATION X Y Z AX AY AZ
//                  one key: the duration of the segment to the next key in
//                  units of 3 engine ticks (42 ms; the last key's is not
//                  used), the position offset from the object's start
//                  position and the angle offsets from its start angles in
//                  degrees
// At least two keys. The file: magic, key count, mode word, then the keys as
// a counted array of 88-byte records, all little-endian.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d3_anim.h"
#include "m_alloc.h"
#include "write_replace.h"

namespace {

constexpr float kDegree = 3.14159265358979f / 180.0f;

struct Source {
  int32_t mode = 0;
  bool align = false;
  bool tangents = true;
  std::vector<d3_ObjAnimKey> keys;
  int line = 0;
};

bool Fail(const Source& s, const std::string& what) {
  std::fprintf(stderr, "mkoam: line %d: %s\n", s.line, what.c_str());
  return false;
}

std::string Lower(std::string w) {
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

bool Parse(std::istream& in, Source& s) {
  std::string text;
  while (std::getline(in, text)) {
    ++s.line;
    if (const size_t h = text.find('#'); h != std::string::npos) text.resize(h);
    std::istringstream l(text);
    std::string k;
    if (!(l >> k)) continue;
    k = Lower(k);
    if (k == "mode") {
      std::string w;
      while (l >> w) {
        w = Lower(w);
        if (w == "smooth") {
          s.mode |= D3AM_SMOOTH;
        } else if (w == "pingpong") {
          s.mode |= D3AM_PINGPONG;
        } else if (w == "backwards") {
          s.mode |= D3AM_BACKWARDS;
        } else if (w == "keep") {
          s.mode |= D3AM_KEEP;
        } else if (w == "lastpass") {
          s.mode |= D3AM_LASTPASS;
        } else if (w == "passes") {
          int n = -1;
          if (!(l >> n) || n < 0 || n > 255) return Fail(s, "passes 0..255");
          s.mode = (s.mode & ~D3AM_PASSES) | n;
          if (n == 1) s.mode |= D3AM_LASTPASS;
        } else {
          return Fail(s, "unknown mode word '" + w + "'");
        }
      }
    } else if (k == "align") {
      s.align = true;
    } else if (k == "tangents") {
      std::string w;
      if (!(l >> w) || (Lower(w) != "auto" && Lower(w) != "zero")) return Fail(s, "tangents auto|zero");
      s.tangents = Lower(w) == "auto";
    } else if (k == "key") {
      long duration = -1;
      float v[6];
      if (!(l >> duration) || duration < 0 || duration > INT32_MAX / 3) return Fail(s, "key: duration 0 or more");
      for (float& x : v)
        if (!(l >> x) || !std::isfinite(x)) return Fail(s, "key DURATION X Y Z AX AY AZ");
      d3_ObjAnimKey key{};
      key.duration = static_cast<int32_t>(duration);
      for (int i = 0; i < 3; ++i) {
        key.pos[i] = v[i];
        key.angles[i] = v[3 + i] * kDegree;
      }
      s.keys.push_back(key);
    } else {
      return Fail(s, "unknown line '" + k + "'");
    }
    std::string rest;
    if (l >> rest) return Fail(s, "extra text '" + rest + "'");
  }
  if (s.keys.size() < 2) return Fail(s, "an animation needs two keys or more");
  return true;
}

// The angles and tangents the engine gives an animation made of these keys.
bool Prepare(Source& s) {
  if (!(s.mode & D3AM_SMOOTH) || !s.tangents) return true;
  m_init(16);
  tp_d3object holder{};
  holder.type = D3_MESH;
  const int n = static_cast<int>(s.keys.size());
  tp_objanim* a = CreateObjAnim(&holder, s.mode, nullptr, s.align ? D3OA_ALIGN : 0, n, s.keys.data());
  if (!a) {
    std::fprintf(stderr, "mkoam: the animation could not be prepared\n");
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const int32_t duration = s.keys[i].duration;  // the file holds the units given
    s.keys[i] = a->keys[i];
    s.keys[i].duration = duration;
  }
  d3_DeleteObjAnim(&holder);
  m_shutdown();
  return true;
}

void Put(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutFloat(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put(b, v);
}

std::vector<uint8_t> Write(const Source& s) {
  std::vector<uint8_t> b;
  const auto n = static_cast<uint32_t>(s.keys.size());
  Put(b, D3_OAM_MAGIC);
  Put(b, n);
  Put(b, static_cast<uint32_t>(s.mode));
  Put(b, n);
  Put(b, sizeof(d3_ObjAnimKey));
  for (const d3_ObjAnimKey& k : s.keys) {
    Put(b, static_cast<uint32_t>(k.duration));
    for (float f : k.pos) PutFloat(b, f);
    Put(b, 0);
    for (float f : k.angles) PutFloat(b, f);
    for (float f : k.pos_tan) PutFloat(b, f);
    Put(b, 0);
    for (float f : k.pos_tan_next) PutFloat(b, f);
    Put(b, 0);
    for (float f : k.ang_tan) PutFloat(b, f);
    for (float f : k.ang_tan_next) PutFloat(b, f);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkoam out.oam in.oat\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mkoam: cannot read %s\n", argv[2]);
    return 1;
  }
  Source s;
  if (!Parse(in, s) || !Prepare(s)) return 1;
  const std::vector<uint8_t> bytes = Write(s);
  std::string err;
  if (!WriteReplace(argv[1], bytes.data(), bytes.size(), &err)) {
    std::fprintf(stderr, "mkoam: cannot write %s (%s)\n", argv[1], err.c_str());
    return 1;
  }
  return 0;
}

// Writing animation streams (.baf). Header only, so tests and benchmarks
// build their fixtures with it.
//
// File: a 4-byte head, token 48 + int32, then the header tokens 1 (version),
// 35 (frames), 51 (vertices present), 36 (texture faces present), 55
// (tracks), 54 (meshes per frame), 52 (fixed vertex count, when set), 41/42
// (loop range, when set); the frames; token 47. A frame: per mesh token 24
// + time (first mesh only), 25 + vertex count, 33 + the points + 40; then 49
// + root position + root angles; per track 56 + name, 57 + position, 58 +
// angles.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../mkbgf/bgf_write.h"

namespace bafw {

using P3 = std::array<float, 3>;

constexpr uint8_t kHead[4] = {'Z', 'B', 'A', 1};
constexpr uint32_t kVersion = 0xABCD0001u;

struct Track {
  std::string name;
  P3 pos{0, 0, 0}, angles{0, 0, 0};
};
struct Frame {
  int32_t time = 0;
  std::vector<std::vector<P3>> meshes;  // absolute points of each mesh
  bool has_root = true;
  P3 root{0, 0, 0}, root_angles{0, 0, 0};
  std::vector<Track> tracks;
};
struct Stream {
  uint32_t version = kVersion;
  int32_t loop_start = -1, loop_end = -1;  // -1: token left out
  int32_t fixed_vertices = -1;             // -1: token left out
  int32_t track_count = -1;                // -1: the most tracks of a frame
  std::vector<Frame> frames;
};

inline std::vector<uint8_t> Write(const Stream& s) {
  bgfw::Bytes b;
  b.b.assign(kHead, kHead + 4);
  b.Tok(48).Int(0);
  b.Tok(1).Int(static_cast<int32_t>(s.version));
  b.Tok(35).Int(static_cast<int32_t>(s.frames.size()));
  b.Tok(51).Byte(1).Tok(36).Byte(0);
  size_t tracks = 0, meshes = 1;
  for (const Frame& f : s.frames) {
    tracks = std::max(tracks, f.tracks.size());
    meshes = std::max(meshes, f.meshes.size());
  }
  b.Tok(55).Int(s.track_count >= 0 ? s.track_count : static_cast<int32_t>(tracks));
  b.Tok(54).Int(static_cast<int32_t>(meshes));
  if (s.fixed_vertices >= 0) b.Tok(52).Int(s.fixed_vertices);
  if (s.loop_start >= 0) b.Tok(41).Int(s.loop_start);
  if (s.loop_end >= 0) b.Tok(42).Int(s.loop_end);
  for (const Frame& f : s.frames) {
    for (size_t m = 0; m < meshes; ++m) {
      if (m == 0) b.Tok(24).Int(f.time);
      const std::vector<P3> none;
      const std::vector<P3>& pts = m < f.meshes.size() ? f.meshes[m] : none;
      b.Tok(25).Int(static_cast<int32_t>(pts.size()));
      b.Tok(33);
      for (const P3& p : pts) b.Float(p[0]).Float(p[1]).Float(p[2]);
      b.Tok(40);
    }
    if (f.has_root) {
      b.Tok(49);
      for (float v : f.root) b.Float(v);
      for (float v : f.root_angles) b.Float(v);
    }
    for (const Track& t : f.tracks) {
      b.Tok(56).Str(t.name);
      b.Tok(57);
      for (float v : t.pos) b.Float(v);
      b.Tok(58);
      for (float v : t.angles) b.Float(v);
    }
  }
  b.Tok(47);
  return b.b;
}

}  // namespace bafw

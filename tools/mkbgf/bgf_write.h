// Writing model files (.bgf): a token writer and a whole-model writer.
// Header only, so tests and benchmarks can build their fixtures with it.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bgfw {

// The 4-byte head our writer puts in front of the chunks.
constexpr uint8_t kHead[4] = {'Z', 'B', 'G', 1};

// Little-endian bytes and one-byte tokens.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Tok(int t) { b.push_back(static_cast<uint8_t>(t)); return *this; }
  Bytes& Byte(int v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  Bytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Float(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return Int(i);
  }
  Bytes& Str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  Bytes& Raw(const std::vector<uint8_t>& o) {
    b.insert(b.end(), o.begin(), o.end());
    return *this;
  }
};

// A file: the head, then one chunk of the given token around the body.
inline std::vector<uint8_t> Chunked(const std::vector<uint8_t>& body, int token = 46) {
  Bytes f;
  f.b.assign(kHead, kHead + 4);
  f.Tok(token).Int(static_cast<int32_t>(body.size())).Raw(body);
  return f.b;
}

struct Material {
  std::string base, env, bump;   // texture names (an extension is allowed)
  uint8_t alpha_type = 0;        // 0 none, 1 mix, 2 add
  uint8_t alpha_value = 255;
  uint8_t options = 0;           // bit 0 colour key, 1 two-sided, 2-5 speed class, 6 transparent variant
  uint8_t grey = 0;              // bit 0 no mipmaps, the rest the grey level
  uint8_t scroll_x = 0, scroll_y = 0;
  float u_tile = 1, v_tile = 1, u_off = 0, v_off = 0, rotation = 0;
};
struct Tri {
  int32_t idx[3];
  float u[3], v[3];
  int32_t material;  // -1 none
};
struct Mesh {
  std::string name = "mesh";
  std::vector<std::array<float, 3>> points;
  std::vector<Tri> tris;
};
struct Link {
  std::string name;
  float pos[3], angles[3];
};
struct Model {
  uint8_t flags = 0;  // bit 1: expanded model (points not merged)
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
  std::vector<Link> links;
};

// The model chunk's token stream (the root level, closed by token 40).
inline std::vector<uint8_t> ModelTokens(const Model& m) {
  Bytes t;
  t.Tok(1).Int(1);
  t.Tok(2).Byte(m.flags);
  const int nm = static_cast<int>(m.materials.size());
  t.Tok(3).Tok(4).Int(nm);
  for (const Material& x : m.materials) {
    t.Tok(5).Tok(6).Int(0);
    t.Tok(7).Str(x.base).Tok(8).Str(x.env).Tok(9).Str(x.bump);
    t.Tok(10).Byte(x.alpha_type).Tok(38).Byte(x.alpha_value).Tok(11).Byte(x.options).Tok(12).Byte(x.grey);
    t.Tok(13).Byte(x.scroll_x).Tok(14).Byte(x.scroll_y);
    t.Tok(15).Float(x.u_tile).Tok(16).Float(x.v_tile).Tok(17).Float(x.u_off).Tok(18).Float(x.v_off);
    t.Tok(19).Float(x.rotation).Tok(40);
  }
  t.Tok(40);
  t.Tok(20);
  for (const Mesh& me : m.meshes) {
    t.Tok(21).Str(me.name).Tok(22).Int(0);
    t.Tok(23).Tok(24).Int(0);
    t.Tok(25).Int(static_cast<int32_t>(me.points.size())).Tok(26).Int(static_cast<int32_t>(me.tris.size()));
    t.Tok(27);
    for (const auto& p : me.points) t.Float(p[0]).Float(p[1]).Float(p[2]);
    for (const Tri& f : me.tris) {
      t.Tok(28).Tok(29).Int(f.idx[0]).Int(f.idx[1]).Int(f.idx[2]);
      t.Tok(30);
      for (float u : f.u) t.Float(u);
      for (float v : f.v) t.Float(v);
      t.Int(0).Int(0).Int(0);
      t.Tok(31).Int(0).Int(0).Int(0);
      t.Tok(32);
      if (nm < 255)
        t.Byte(f.material < 0 ? 255 : f.material);
      else
        t.Int(f.material);
      t.Tok(40);
    }
    t.Tok(40);
  }
  t.Tok(40);
  if (!m.links.empty()) {
    t.Tok(55).Int(static_cast<int32_t>(m.links.size()));
    for (const Link& l : m.links) {
      t.Byte(0).Str(l.name).Byte(0);
      for (float v : l.pos) t.Float(v);
      t.Byte(0);
      for (float v : l.angles) t.Float(v);
    }
  }
  t.Tok(40);
  return t.b;
}

inline std::vector<uint8_t> Write(const Model& m) { return Chunked(ModelTokens(m)); }

}  // namespace bgfw

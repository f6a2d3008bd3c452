// mkbgf: writes a model file (.bgf) from a readable model source.
//   mkbgf [-scale SX SY SZ] [-texture OLD=NEW]... [-fastload] out.bgf in.mdl
// -scale sizes the points and link points along the source axes (factors
// above 0); -texture renames a texture the materials use, so one source
// gives models of other sizes and colours. -fastload appends the fast-load
// chunk the engine's loader would append on the model's first load, made by
// the loader's own code: a data folder of such files is only ever read.
// Source lines (z is up; '#' starts a comment):
//   flags expanded                      points are kept as they are (no merging)
//   material                            a new material; the lines below set it:
//     base NAME | env NAME | bump NAME  texture names
//     alpha none|mix|add VALUE
//     colourkey | twosided | transparent | nomip
//     speed N | grey N | scroll X Y | tile U V | offset U V | rotate RADIANS
//   mesh NAME                           a new mesh
//   use N                               material of the next triangles (-1 none)
//   point X Y Z
//   tri A B C U0 V0 U1 V1 U2 V2         point numbers within the mesh
//   quad X Y Z  X Y Z  X Y Z  X Y Z     two triangles, UVs at the corners
//   box X0 Y0 Z0 X1 Y1 Z1
//   room X0 Y0 Z0 X1 Y1 Z1              the four walls of a box, facing inwards
//                                       (a room seen from inside or through
//                                       its open front)
//   roof X0 Y0 X1 Y1 Z0 Z1              gable roof, ridge along x at height Z1
//   cylinder CX CY Z0 Z1 R N | cone CX CY Z0 Z1 R N
//   link NAME X Y Z AX AY AZ             a link point (position in the source axes)
// Front faces wind clockwise seen from outside, the source axes taken
// right-handed: the generated shapes so, and `tri` and `quad` corners are
// written in the order given. The loader's turn into engine space mirrors
// the model, which makes these the engine's clockwise front faces. The turn
// takes source (x, y, z) to engine (-x, z, -y): a house's door side, towards
// -y, faces +z, an unturned object's forward direction.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bgf_write.h"
#include "d3_io.h"
#include "m_alloc.h"
#include "write_replace.h"

namespace {

using P3 = std::array<float, 3>;

struct Source {
  bgfw::Model m;
  int use = -1;
  int line = 0;
  bgfw::Mesh& Mesh() {
    if (m.meshes.empty()) m.meshes.emplace_back();
    return m.meshes.back();
  }
  int Point(const P3& p) {
    Mesh().points.push_back(p);
    return static_cast<int>(Mesh().points.size()) - 1;
  }
  // A triangle whose front faces away from `centre` (towards it with
  // `inwards`): clockwise seen from that side, so (b - a) x (c - a) points
  // to the other side in the right-handed axes.
  void Tri(const P3& a, const P3& b, const P3& c, const float uv[6], const P3& centre, bool inwards = false) {
    const P3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const P3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const P3 out{a[0] + b[0] + c[0] - 3 * centre[0], a[1] + b[1] + c[1] - 3 * centre[1],
                 a[2] + b[2] + c[2] - 3 * centre[2]};
    const bool flip = (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] > 0) != inwards;
    const P3* q[3] = {&a, flip ? &c : &b, flip ? &b : &c};
    const int k[3] = {0, flip ? 2 : 1, flip ? 1 : 2};
    bgfw::Tri t{};
    for (int i = 0; i < 3; ++i) {
      t.idx[i] = Point(*q[i]);
      t.u[i] = uv[2 * k[i]];
      t.v[i] = uv[2 * k[i] + 1];
    }
    t.material = use;
    Mesh().tris.push_back(t);
  }
  void Quad(const P3& a, const P3& b, const P3& c, const P3& d, const P3& centre, bool inwards = false) {
    const float uv1[6] = {0, 1, 1, 1, 1, 0}, uv2[6] = {0, 1, 1, 0, 0, 0};
    Tri(a, b, c, uv1, centre, inwards);
    Tri(a, c, d, uv2, centre, inwards);
  }
};

bool Fail(const Source& s, const std::string& what) {
  std::fprintf(stderr, "mkbgf: line %d: %s\n", s.line, what.c_str());
  return false;
}

bool Parse(std::istream& in, Source& s) {
  std::string text;
  bgfw::Material* mat = nullptr;
  while (std::getline(in, text)) {
    ++s.line;
    if (auto h = text.find('#'); h != std::string::npos) text.resize(h);
    std::istringstream l(text);
    std::string k;
    if (!(l >> k)) continue;
    auto nums = [&](float* v, int n) {
      for (int i = 0; i < n; ++i)
        if (!(l >> v[i])) return false;
      return true;
    };
    float v[12];
    if (k == "flags") {
      std::string f;
      while (l >> f)
        if (f == "expanded") s.m.flags |= 2;
    } else if (k == "material") {
      s.m.materials.emplace_back();
      mat = &s.m.materials.back();
    } else if (k == "base" || k == "env" || k == "bump" || k == "alpha" || k == "colourkey" || k == "twosided" ||
               k == "transparent" || k == "nomip" || k == "speed" || k == "grey" || k == "scroll" || k == "tile" ||
               k == "offset" || k == "rotate") {
      if (!mat) return Fail(s, k + " outside a material");
      std::string a;
      if (k == "base" || k == "env" || k == "bump") {
        if (!(l >> a)) return Fail(s, "name missing");
        (k == "base" ? mat->base : k == "env" ? mat->env : mat->bump) = a;
      } else if (k == "alpha") {
        if (!(l >> a) || !nums(v, 1)) return Fail(s, "alpha none|mix|add VALUE");
        mat->alpha_type = a == "mix" ? 1 : a == "add" ? 2 : 0;
        mat->alpha_value = static_cast<uint8_t>(v[0]);
      } else if (k == "colourkey") {
        mat->options |= 1;
      } else if (k == "twosided") {
        mat->options |= 2;
      } else if (k == "transparent") {
        mat->options |= 0x40;
      } else if (k == "nomip") {
        mat->grey |= 1;
      } else if (k == "speed") {
        if (!nums(v, 1)) return Fail(s, "speed N");
        mat->options = static_cast<uint8_t>((mat->options & ~0x3C) | (static_cast<int>(v[0]) & 15) << 2);
      } else if (k == "grey") {
        if (!nums(v, 1)) return Fail(s, "grey N");
        mat->grey = static_cast<uint8_t>((mat->grey & 1) | (static_cast<int>(v[0]) & 0xFE));
      } else if (!nums(v, k == "rotate" ? 1 : 2)) {
        return Fail(s, k + ": numbers missing");
      } else if (k == "scroll") {
        mat->scroll_x = static_cast<uint8_t>(v[0]);
        mat->scroll_y = static_cast<uint8_t>(v[1]);
      } else if (k == "tile") {
        mat->u_tile = v[0];
        mat->v_tile = v[1];
      } else if (k == "offset") {
        mat->u_off = v[0];
        mat->v_off = v[1];
      } else {
        mat->rotation = v[0];
      }
    } else if (k == "mesh") {
      s.m.meshes.emplace_back();
      l >> s.m.meshes.back().name;
    } else if (k == "use") {
      if (!(l >> s.use) || s.use < -1 || s.use >= static_cast<int>(s.m.materials.size()))
        return Fail(s, "use: no such material");
    } else if (k == "point") {
      if (!nums(v, 3)) return Fail(s, "point X Y Z");
      s.Point({v[0], v[1], v[2]});
    } else if (k == "tri") {
      int32_t a[3];
      if (!(l >> a[0] >> a[1] >> a[2]) || !nums(v, 6)) return Fail(s, "tri A B C U0 V0 U1 V1 U2 V2");
      bgfw::Tri t{};
      for (int i = 0; i < 3; ++i) {
        if (a[i] < 0 || a[i] >= static_cast<int>(s.Mesh().points.size())) return Fail(s, "tri: no such point");
        t.idx[i] = a[i];
        t.u[i] = v[2 * i];
        t.v[i] = v[2 * i + 1];
      }
      t.material = s.use;
      s.Mesh().tris.push_back(t);
    } else if (k == "quad") {
      if (!nums(v, 12)) return Fail(s, "quad needs four points");
      bgfw::Tri t{};
      const float uv[8] = {0, 1, 1, 1, 1, 0, 0, 0};
      const int base = static_cast<int>(s.Mesh().points.size());
      for (int i = 0; i < 4; ++i) s.Point({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
      for (const auto& f : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        for (int i = 0; i < 3; ++i) {
          t.idx[i] = base + f[i];
          t.u[i] = uv[2 * f[i]];
          t.v[i] = uv[2 * f[i] + 1];
        }
        t.material = s.use;
        s.Mesh().tris.push_back(t);
      }
    } else if (k == "box" || k == "room") {
      if (!nums(v, 6)) return Fail(s, k + " X0 Y0 Z0 X1 Y1 Z1");
      const P3 c{(v[0] + v[3]) / 2, (v[1] + v[4]) / 2, (v[2] + v[5]) / 2};
      auto P = [&](int i) { return P3{(i & 1) ? v[3] : v[0], (i & 2) ? v[4] : v[1], (i & 4) ? v[5] : v[2]}; };
      // Bottom, top, then the four sides; a room has its sides only.
      const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
      const bool room = k == "room";
      for (int i = room ? 2 : 0; i < 6; ++i) {
        const auto& f = faces[i];
        s.Quad(P(f[0]), P(f[1]), P(f[2]), P(f[3]), c, room);
      }
    } else if (k == "roof") {
      if (!nums(v, 6)) return Fail(s, "roof X0 Y0 X1 Y1 Z0 Z1");
      const float ym = (v[1] + v[3]) / 2;
      const P3 c{(v[0] + v[2]) / 2, ym, v[4] + (v[5] - v[4]) / 3};
      const P3 a0{v[0], v[1], v[4]}, a1{v[2], v[1], v[4]}, b0{v[0], v[3], v[4]}, b1{v[2], v[3], v[4]};
      const P3 r0{v[0], ym, v[5]}, r1{v[2], ym, v[5]};
      s.Quad(a0, a1, r1, r0, c);
      s.Quad(b0, b1, r1, r0, c);
      const float gable[6] = {0, 1, 1, 1, 0.5f, 0};
      s.Tri(a0, b0, r0, gable, c);
      s.Tri(a1, b1, r1, gable, c);
    } else if (k == "cylinder" || k == "cone") {
      if (!nums(v, 6) || v[5] < 3) return Fail(s, k + " CX CY Z0 Z1 R N (N >= 3)");
      const int n = static_cast<int>(v[5]);
      const float top_r = k == "cone" ? 0.0f : v[4];
      const P3 c{v[0], v[1], (v[2] + v[3]) / 2}, bottom{v[0], v[1], v[2]}, top{v[0], v[1], v[3]};
      for (int i = 0; i < n; ++i) {
        const float a0 = 6.2831853f * i / n, a1 = 6.2831853f * (i + 1) / n;
        const P3 p0{v[0] + v[4] * std::cos(a0), v[1] + v[4] * std::sin(a0), v[2]};
        const P3 p1{v[0] + v[4] * std::cos(a1), v[1] + v[4] * std::sin(a1), v[2]};
        const P3 q0{v[0] + top_r * std::cos(a0), v[1] + top_r * std::sin(a0), v[3]};
        const P3 q1{v[0] + top_r * std::cos(a1), v[1] + top_r * std::sin(a1), v[3]};
        const float u0 = static_cast<float>(i) / n, u1 = static_cast<float>(i + 1) / n;
        const float side1[6] = {u0, 1, u1, 1, u1, 0}, side2[6] = {u0, 1, u1, 0, u0, 0};
        s.Tri(p0, p1, q1, side1, c);
        if (top_r > 0) s.Tri(p0, q1, q0, side2, c);
        const float cap[6] = {0.5f, 0.5f, 0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0),
                              0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1)};
        s.Tri(bottom, p0, p1, cap, c);
        if (top_r > 0) s.Tri(top, q0, q1, cap, c);
      }
    } else if (k == "link") {
      bgfw::Link lk{};
      if (!(l >> lk.name) || !nums(v, 6)) return Fail(s, "link NAME X Y Z AX AY AZ");
      // The loader copies link points as they stand while it turns the
      // points into engine axes; the position is turned here the same way.
      lk.pos[0] = -v[0];
      lk.pos[1] = v[2];
      lk.pos[2] = -v[1];
      for (int i = 0; i < 3; ++i) lk.angles[i] = v[3 + i];
      s.m.links.push_back(lk);
    } else {
      return Fail(s, "unknown line \"" + k + "\"");
    }
  }
  return true;
}

void Scale(bgfw::Model& m, const P3& f) {
  for (bgfw::Mesh& mesh : m.meshes)
    for (P3& p : mesh.points)
      for (int i = 0; i < 3; ++i) p[i] *= f[i];
  // Link points are kept in engine axes: x, z, y of the source.
  for (bgfw::Link& lk : m.links) {
    lk.pos[0] *= f[0];
    lk.pos[1] *= f[2];
    lk.pos[2] *= f[1];
  }
}

int Usage() {
  std::fprintf(stderr, "usage: mkbgf [-scale SX SY SZ] [-texture OLD=NEW]... [-fastload] out.bgf in.mdl\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  P3 scale{1, 1, 1};
  std::vector<std::pair<std::string, std::string>> renames;
  bool fastload = false;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; ++a) {
    const std::string opt = argv[a];
    if (opt == "-scale" && a + 3 < argc) {
      for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        scale[i] = std::strtof(argv[a + 1 + i], &end);
        if (!end || *end || !(scale[i] > 0)) return Usage();
      }
      a += 3;
    } else if (opt == "-texture" && a + 1 < argc) {
      const std::string r = argv[++a];
      const size_t eq = r.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == r.size()) return Usage();
      renames.emplace_back(r.substr(0, eq), r.substr(eq + 1));
    } else if (opt == "-fastload") {
      fastload = true;
    } else {
      return Usage();
    }
  }
  if (argc - a != 2) return Usage();
  argv += a - 1;
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mkbgf: cannot read %s\n", argv[2]);
    return 1;
  }
  Source s;
  if (!Parse(in, s)) return 1;
  Scale(s.m, scale);
  for (const auto& [from, to] : renames) {
    bool used = false;
    for (bgfw::Material& mat : s.m.materials)
      for (std::string* t : {&mat.base, &mat.env, &mat.bump})
        if (*t == from) {
          *t = to;
          used = true;
        }
    if (!used) {
      std::fprintf(stderr, "mkbgf: %s: no material uses the texture %s\n", argv[2], from.c_str());
      return 1;
    }
  }
  size_t points = 0, tris = 0;
  for (const auto& m : s.m.meshes) {
    points += m.points.size();
    tris += m.tris.size();
  }
  if (!points || !tris || points > 16384 || tris > 16384) {
    std::fprintf(stderr, "mkbgf: %s: a model needs 1 to 16384 points and triangles\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out = bgfw::Write(s.m);
  if (fastload) {
    m_init(1024);
    std::vector<uint8_t> with_chunk;
    const bool made = d3_MakeFastChunkFile(out, d3_ModelFlagsMerge(out.data(), out.size()), with_chunk);
    m_shutdown();
    if (!made) {
      std::fprintf(stderr, "mkbgf: %s: the loader makes no fast-load chunk of this model\n", argv[2]);
      return 1;
    }
    out.swap(with_chunk);
  }
  std::string err;
  if (!WriteReplace(argv[1], out.data(), out.size(), &err)) {
    std::fprintf(stderr, "mkbgf: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

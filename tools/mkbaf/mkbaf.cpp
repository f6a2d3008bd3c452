// mkbaf: writes an animation stream (.baf) that moves groups of a model's
// points, from a readable source.
//   mkbaf [-scale SX SY SZ] out.baf in.bas model.bgf
// -scale sizes the source's coordinates (boxes, pivots, moves, advances and
// track positions) for a model written with the same mkbgf -scale.
// Source lines ('#' starts a comment; coordinates, pivots and moves as in the
// model sources, z up):
//   model NAME                          the model the stream plays on (the build finds NAME.bgf)
//   loop A B                            loop range, first and last frame
//   relative                            the turn and move lines up to the first frame
//                                       give a pose the frames are taken from: a
//                                       frame in that pose plays as the rest pose,
//                                       so the stream adds onto an animation held there
//   fill STEP                           frames every STEP time units between the
//                                       frames given, their values interpolated
//   group NAME X0 Y0 Z0 X1 Y1 Z1        the model's points inside the box, rest pose
//   frame TIME                          a new frame at TIME (units of 3 engine ticks)
//   turn GROUP x|y|z DEGREES PX PY PZ   turns the group about that axis through P
//   move GROUP DX DY DZ                 moves the group
//   advance DX DY DZ                    moves every point and the root
//   track NAME X Y Z AX AY AZ           a track of this frame, as link points are given
// Group "*" is every point. Within a frame the lines apply in order to the
// rest pose. The points come out in engine space, in the order and turn of
// the model loader, so the stream has exactly the model's point count.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "baf_write.h"
#include "d3_io.h"
#include "m_alloc.h"

namespace {

using P3 = std::array<float, 3>;

struct Op {
  enum Kind { kTurn, kMove } kind;
  std::string group;
  int axis = 0;
  float angle = 0;
  P3 v{0, 0, 0}, pivot{0, 0, 0};
};
struct SourceFrame {
  int32_t time = 0;
  std::vector<Op> ops;
  P3 advance{0, 0, 0};
  std::vector<bafw::Track> tracks;
};
struct Source {
  int32_t loop_start = -1, loop_end = -1;
  int32_t fill = 0;
  bool has_relative = false;
  std::vector<Op> relative;
  std::map<std::string, std::array<float, 6>> groups;
  std::vector<SourceFrame> frames;
};

int g_line = 0;
bool Fail(const std::string& what) {
  std::fprintf(stderr, "mkbaf: line %d: %s\n", g_line, what.c_str());
  return false;
}

bool Parse(std::istream& in, Source& s) {
  std::string text;
  while (std::getline(in, text)) {
    ++g_line;
    if (auto h = text.find('#'); h != std::string::npos) text.resize(h);
    std::istringstream l(text);
    std::string k;
    if (!(l >> k)) continue;
    auto nums = [&](float* v, int n) {
      for (int i = 0; i < n; ++i)
        if (!(l >> v[i])) return false;
      return true;
    };
    float v[6];
    if (k == "model") {
      std::string name;
      if (!(l >> name)) return Fail("model NAME");
    } else if (k == "loop") {
      if (!(l >> s.loop_start >> s.loop_end) || s.loop_start < 0 || s.loop_end < 0) return Fail("loop A B");
    } else if (k == "fill") {
      if (!(l >> s.fill) || s.fill <= 0) return Fail("fill STEP (above 0)");
    } else if (k == "group") {
      std::string name;
      if (!(l >> name) || !nums(v, 6)) return Fail("group NAME X0 Y0 Z0 X1 Y1 Z1");
      s.groups[name] = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (k == "frame") {
      SourceFrame f;
      if (!(l >> f.time)) return Fail("frame TIME");
      s.frames.push_back(f);
    } else if (k == "relative") {
      if (!s.frames.empty() || s.has_relative) return Fail("one relative line, before the first frame");
      s.has_relative = true;
    } else if (s.frames.empty() && !(s.has_relative && (k == "turn" || k == "move"))) {
      return Fail(k + " before the first frame");
    } else if (k == "turn") {
      Op op{Op::kTurn, "", 0, 0, {}, {}};
      std::string axis;
      if (!(l >> op.group >> axis) || !nums(v, 4)) return Fail("turn GROUP x|y|z DEGREES PX PY PZ");
      if (axis != "x" && axis != "y" && axis != "z") return Fail("axis x, y or z");
      op.axis = axis[0] - 'x';
      op.angle = v[0] * 3.14159265f / 180.0f;
      op.pivot = {v[1], v[2], v[3]};
      (s.frames.empty() ? s.relative : s.frames.back().ops).push_back(op);
    } else if (k == "move") {
      Op op{Op::kMove, "", 0, 0, {}, {}};
      if (!(l >> op.group) || !nums(v, 3)) return Fail("move GROUP DX DY DZ");
      op.v = {v[0], v[1], v[2]};
      (s.frames.empty() ? s.relative : s.frames.back().ops).push_back(op);
    } else if (k == "advance") {
      if (!nums(v, 3)) return Fail("advance DX DY DZ");
      s.frames.back().advance = {v[0], v[1], v[2]};
    } else if (k == "track") {
      bafw::Track t;
      if (!(l >> t.name) || !nums(v, 6)) return Fail("track NAME X Y Z AX AY AZ");
      t.pos = {v[0], v[1], v[2]};
      t.angles = {v[3], v[4], v[5]};
      s.frames.back().tracks.push_back(t);
    } else {
      return Fail("unknown line \"" + k + "\"");
    }
  }
  for (const SourceFrame& f : s.frames)
    for (const Op& op : f.ops)
      if (op.group != "*" && !s.groups.count(op.group)) return Fail("no group \"" + op.group + "\"");
  for (const Op& op : s.relative)
    if (op.group != "*" && !s.groups.count(op.group)) return Fail("no group \"" + op.group + "\"");
  if (s.frames.empty()) return Fail("no frames");
  for (size_t i = 1; i < s.frames.size(); ++i)
    if (s.frames[i].time <= s.frames[i - 1].time) return Fail("frame times must rise");
  return true;
}

float Mix(float a, float b, float u) { return a + (b - a) * u; }
P3 Mix(const P3& a, const P3& b, float u) { return {Mix(a[0], b[0], u), Mix(a[1], b[1], u), Mix(a[2], b[2], u)}; }

// Two frames can be filled between when they do the same things to the same
// groups and tracks, with other amounts.
bool Alike(const SourceFrame& a, const SourceFrame& b) {
  if (a.ops.size() != b.ops.size() || a.tracks.size() != b.tracks.size()) return false;
  for (size_t i = 0; i < a.ops.size(); ++i) {
    const Op &x = a.ops[i], &y = b.ops[i];
    if (x.kind != y.kind || x.group != y.group || x.axis != y.axis || x.pivot != y.pivot) return false;
  }
  for (size_t i = 0; i < a.tracks.size(); ++i)
    if (a.tracks[i].name != b.tracks[i].name) return false;
  return true;
}

bool Fill(Source& s) {
  if (s.fill <= 0) return true;
  std::vector<SourceFrame> out;
  for (size_t i = 0; i + 1 < s.frames.size(); ++i) {
    const SourceFrame &a = s.frames[i], &b = s.frames[i + 1];
    out.push_back(a);
    if (b.time - a.time <= s.fill) continue;
    if (!Alike(a, b)) {
      std::fprintf(stderr, "mkbaf: the frames at %d and %d differ in their lines: nothing to fill between\n",
                   a.time, b.time);
      return false;
    }
    for (int32_t t = a.time + s.fill; t < b.time; t += s.fill) {
      const float u = static_cast<float>(t - a.time) / static_cast<float>(b.time - a.time);
      SourceFrame f = a;
      f.time = t;
      for (size_t k = 0; k < f.ops.size(); ++k) {
        f.ops[k].angle = Mix(a.ops[k].angle, b.ops[k].angle, u);
        f.ops[k].v = Mix(a.ops[k].v, b.ops[k].v, u);
      }
      f.advance = Mix(a.advance, b.advance, u);
      for (size_t k = 0; k < f.tracks.size(); ++k) {
        f.tracks[k].pos = Mix(a.tracks[k].pos, b.tracks[k].pos, u);
        f.tracks[k].angles = Mix(a.tracks[k].angles, b.tracks[k].angles, u);
      }
      out.push_back(f);
    }
  }
  out.push_back(s.frames.back());
  s.frames = std::move(out);
  return true;
}

void Scale(Source& s, const P3& f) {
  auto sc = [&](P3& p) {
    for (int i = 0; i < 3; ++i) p[i] *= f[i];
  };
  for (auto& [name, box] : s.groups)
    for (int i = 0; i < 6; ++i) box[i] *= f[i % 3];
  for (Op& op : s.relative) {
    sc(op.pivot);
    sc(op.v);
  }
  for (SourceFrame& fr : s.frames) {
    for (Op& op : fr.ops) {
      sc(op.pivot);
      sc(op.v);
    }
    sc(fr.advance);
    for (bafw::Track& t : fr.tracks) sc(t.pos);
  }
}

int Usage() {
  std::fprintf(stderr, "usage: mkbaf [-scale SX SY SZ] out.baf in.bas model.bgf\n");
  return 2;
}

bool Inside(const std::array<float, 6>& box, const tp_vec& p) {
  return p.x >= box[0] && p.x <= box[3] && p.y >= box[1] && p.y <= box[4] && p.z >= box[2] && p.z <= box[5];
}

void Apply(const Op& op, tp_vec& p) {
  if (op.kind == Op::kMove) {
    p = tp_vec{p.x + op.v[0], p.y + op.v[1], p.z + op.v[2]};
    return;
  }
  float q[3] = {p.x - op.pivot[0], p.y - op.pivot[1], p.z - op.pivot[2]};
  const int a = (op.axis + 1) % 3, b = (op.axis + 2) % 3;
  const float c = std::cos(op.angle), s = std::sin(op.angle);
  const float qa = q[a] * c - q[b] * s, qb = q[a] * s + q[b] * c;
  q[a] = qa;
  q[b] = qb;
  p = tp_vec{q[0] + op.pivot[0], q[1] + op.pivot[1], q[2] + op.pivot[2]};
}

// The model loader's turn into engine space for a single vector.
P3 Turn(const P3& v) {
  d3_ModelBuffers b{};
  d3_ModelPoint pt{};
  pt.pos = tp_vec{v[0], v[1], v[2]};
  b.points = &pt;
  b.point_write = 1;
  d3_WorkModel w;
  d3_BuildWorkModel(b, false, w);
  return {w.points[0].pos.x, w.points[0].pos.y, w.points[0].pos.z};
}

}  // namespace

int main(int argc, char** argv) {
  P3 scale{1, 1, 1};
  int a = 1;
  if (a < argc && std::string(argv[a]) == "-scale") {
    if (a + 3 >= argc) return Usage();
    for (int i = 0; i < 3; ++i) {
      char* end = nullptr;
      scale[i] = std::strtof(argv[a + 1 + i], &end);
      if (!end || *end || !(scale[i] > 0)) return Usage();
    }
    a += 4;
  }
  if (argc - a != 3) return Usage();
  argv += a - 1;
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mkbaf: cannot read %s\n", argv[2]);
    return 1;
  }
  Source src;
  if (!Parse(in, src) || !Fill(src)) return 1;
  Scale(src, scale);
  std::ifstream mf(argv[3], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(mf)), std::istreambuf_iterator<char>());
  m_init(1024);
  d3_ModelBuffers b{};
  d3_Reader r{bytes.data(), bytes.size(), 0, false};
  if (bytes.empty() || !d3_ReadModelChunk(r, b) || b.bad || b.point_write <= 0) {
    std::fprintf(stderr, "mkbaf: %s is not a readable model file\n", argv[3]);
    return 1;
  }
  // Only expanded models are drawn animated; their points are not merged,
  // so the file's points are the model's.
  if (!(b.model_flags[0] & 2)) {
    std::fprintf(stderr, "mkbaf: %s is not an expanded model\n", argv[3]);
    return 1;
  }
  const int n = b.point_write;
  const std::vector<d3_ModelPoint> rest(b.points, b.points + n);
  bafw::Stream out;
  out.loop_start = src.loop_start;
  out.loop_end = src.loop_end;
  for (const SourceFrame& sf : src.frames) {
    for (int i = 0; i < n; ++i) {
      tp_vec p = rest[i].pos;
      for (const Op& op : sf.ops)
        if (op.group == "*" || Inside(src.groups[op.group], rest[i].pos)) Apply(op, p);
      p = tp_vec{p.x + sf.advance[0], p.y + sf.advance[1], p.z + sf.advance[2]};
      if (src.has_relative) {
        tp_vec q = rest[i].pos;
        for (const Op& op : src.relative)
          if (op.group == "*" || Inside(src.groups[op.group], rest[i].pos)) Apply(op, q);
        p = tp_vec{p.x - (q.x - rest[i].pos.x), p.y - (q.y - rest[i].pos.y), p.z - (q.z - rest[i].pos.z)};
      }
      b.points[i].pos = p;
    }
    d3_WorkModel w;
    if (!d3_BuildWorkModel(b, false, w)) {
      std::fprintf(stderr, "mkbaf: %s: the model's indices are broken\n", argv[3]);
      return 1;
    }
    bafw::Frame f;
    f.time = sf.time;
    f.meshes.emplace_back();
    for (const d3_ModelPoint& p : w.points) f.meshes[0].push_back({p.pos.x, p.pos.y, p.pos.z});
    f.root = Turn(sf.advance);
    f.tracks = sf.tracks;
    out.frames.push_back(f);
  }
  d3_FreeModelBuffers(b);
  const std::vector<uint8_t> data = bafw::Write(out);
  FILE* fo = std::fopen(argv[1], "wb");
  if (!fo || std::fwrite(data.data(), 1, data.size(), fo) != data.size() || std::fclose(fo) != 0) {
    std::fprintf(stderr, "mkbaf: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

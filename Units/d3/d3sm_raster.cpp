// Fixed-point (16.16) scan converter for walk-grid footprints.
#include <cmath>
#include <cstdint>

#include "d3sm.h"

namespace {

using i64 = int64_t;

constexpr float kMaxCoord = 32768.0f;
constexpr double kMaxGradient = 1099511627776.0;  // 2^40

i64 Ceil16(i64 a) { return (a + 0xFFFF) >> 16; }

// (d * 65536) / h for a positive 16.16 height h.
i64 Slope(i64 d, i64 h) {
  if (h > 0xFFFF) return d * 65536 / h;
  const i64 recip = 0x40000000 / h;
  return (d * recip) >> 14;
}

struct Edge {
  i64 x, slope;       // 16.16 column on the current line and per line
  i64 v, vslope;      // value (left edge only)
  i64 end_y;          // 16.16 y of the end corner
  int end;            // end corner
};

struct Corner {
  i64 x, y, v;
};

// Sets the edge from p to q; false for an edge less than one 16.16 step high.
bool SetEdge(Edge* e, const Corner* c, int p, int q) {
  const i64 h = c[q].y - c[p].y;
  e->end = q;
  e->end_y = c[q].y;
  if (h < 1) return false;
  e->slope = Slope(c[q].x - c[p].x, h);
  e->vslope = Slope(c[q].v - c[p].v, h);
  const i64 lead = (Ceil16(c[p].y) << 16) - c[p].y;
  e->x = c[p].x + static_cast<i64>((static_cast<__int128>(lead) * e->slope) >> 16);
  e->v = c[p].v + static_cast<i64>((static_cast<__int128>(lead) * e->vslope) >> 16);
  return true;
}

struct Target {
  uint8_t* heights;
  tp_supermapcell* cells;
  int n, mode, radius;
  int32_t klass;
};

void MarkCells(const Target& t, int row, int col) {
  const int r = t.radius;
  for (int dr = -r; dr <= r; ++dr) {
    const int y = row + dr;
    if (y < 0 || y >= t.n) continue;
    const int w = r - (dr < 0 ? -dr : dr);
    for (int dc = -w; dc <= w; ++dc) {
      const int x = col + dc;
      if (x < 0 || x >= t.n) continue;
      t.cells[y * t.n + x].klass = t.klass;
    }
  }
}

void Span(const Target& t, int row, i64 s, i64 count, i64 start, i64 gradient) {
  // Only the columns inside the map are visited.
  i64 k0 = s < 0 ? -s : 0;
  i64 k1 = count;
  if (s + k1 > t.n) k1 = t.n - s;
  const bool classes = (t.mode & (D3SM_R_BLOCK | D3SM_R_CLASSES)) != 0;
  const bool raise = (t.mode & D3SM_R_HEIGHTS) != 0;
  for (i64 k = k0; k < k1; ++k) {
    const int col = static_cast<int>(s + k);
    i64 w = (start + k * gradient) >> 16;
    // A value interpolated past the byte range is held to it, not wrapped.
    if (w < 0) w = 0;
    if (w > 255) w = 255;
    uint8_t* h = t.heights ? &t.heights[row * t.n + col] : nullptr;
    const i64 cur = h ? *h : 0;
    if (w < cur) continue;
    if (raise && h) *h = static_cast<uint8_t>(w);
    if (classes) MarkCells(t, row, col);
  }
}

}  // namespace

void d3sm_Rasterize(const float corner[3][2], const int32_t value[3], uint8_t* heights, int n, int mode,
                    tp_supermapcell* cells, int radius) {
  if (!corner || !value || n <= 0) return;
  // Corners far outside any map (or not numbers) would overflow the fixed
  // point: such a triangle is not drawn.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      if (!(std::fabs(corner[i][j]) <= kMaxCoord)) return;
  if (!cells) mode &= D3SM_R_HEIGHTS;
  if (!heights) mode &= D3SM_R_BLOCK | D3SM_R_CLASSES;
  if (mode == 0) return;

  // Value gradient along x from the corners as given (independent of order).
  const i64 fx0 = static_cast<i64>(corner[0][0] * 65536.0f), fy0 = static_cast<i64>(corner[0][1] * 65536.0f);
  const i64 fx1 = static_cast<i64>(corner[1][0] * 65536.0f), fy1 = static_cast<i64>(corner[1][1] * 65536.0f);
  const i64 fx2 = static_cast<i64>(corner[2][0] * 65536.0f), fy2 = static_cast<i64>(corner[2][1] * 65536.0f);
  i64 gradient = 0;
  {
    const double d1 = static_cast<double>(fy2 - fy1), d2 = static_cast<double>(fy0 - fy1);
    const double m = d1 * static_cast<double>(fx0 - fx1) - d2 * static_cast<double>(fx2 - fx1);
    if (m != 0.0) {
      const double a0 = static_cast<double>(value[0]) * 65536.0, a1 = static_cast<double>(value[1]) * 65536.0,
                   a2 = static_cast<double>(value[2]) * 65536.0;
      const double g = 65536.0 * (d1 * (a0 - a1) - d2 * (a2 - a1)) / m;
      gradient = static_cast<i64>(std::llround(g < -kMaxGradient ? -kMaxGradient : (g > kMaxGradient ? kMaxGradient : g)));
    }
  }

  // Orientation: clockwise corners are taken backwards.
  const float cross = (corner[1][0] - corner[0][0]) * (corner[2][1] - corner[0][1]) -
                      (corner[1][1] - corner[0][1]) * (corner[2][0] - corner[0][0]);
  const int order[3] = {cross < 0 ? 2 : 0, 1, cross < 0 ? 0 : 2};
  const i64 fx[3] = {fx0, fx1, fx2}, fy[3] = {fy0, fy1, fy2};
  Corner c[3];
  for (int i = 0; i < 3; ++i) {
    c[i].x = fx[order[i]];
    c[i].y = fy[order[i]];
    c[i].v = static_cast<i64>(value[order[i]]) * 65536;
  }

  int top = 0;
  for (int i = 1; i < 3; ++i)
    if (c[i].y <= c[top].y) top = i;
  if (c[top].y > (static_cast<i64>(n) << 16)) return;

  // Edges around the triangle: next(i) = (i + 1, i + 2).
  const int a = (top + 1) % 3, b = (top + 2) % 3;
  Edge left{}, right{};
  bool ok;
  if (c[a].y == c[top].y) {
    ok = SetEdge(&left, c, top, b);
    ok = SetEdge(&right, c, a, (a + 1) % 3) && ok;
  } else {
    ok = SetEdge(&right, c, top, a);
    if (c[b].y == c[top].y)
      ok = SetEdge(&left, c, b, (b + 2) % 3) && ok;
    else
      ok = SetEdge(&left, c, top, b) && ok;
  }
  if (!ok) return;

  Target t{heights, cells, n, mode, radius < 0 ? 0 : (radius > 4 ? 4 : radius),
           (mode & D3SM_R_BLOCK) ? D3SM_BLOCKED : D3SM_PATHEDGE};

  i64 y = Ceil16(c[top].y);
  auto lines = [&](i64 y_end) {
    for (; y < y_end; ++y) {
      if (y >= n) {  // rows past the map are never reached again
        y = y_end;
        return;
      }
      if (y >= 0) {
        const i64 s = Ceil16(left.x);
        const i64 count = Ceil16(right.x) - s;
        if (count > 0) {
          const i64 start = left.v + ((((s << 16) - left.x)) * gradient >> 16);
          Span(t, static_cast<int>(y), s, count, start, gradient);
        }
      }
      left.x += left.slope;
      left.v += left.vslope;
      right.x += right.slope;
    }
  };

  lines(Ceil16(left.end_y < right.end_y ? left.end_y : right.end_y));
  if (left.end_y == right.end_y) return;
  if (left.end_y < right.end_y) {
    if (!SetEdge(&left, c, left.end, right.end)) return;
    lines(Ceil16(c[right.end].y));
  } else {
    if (!SetEdge(&right, c, right.end, left.end)) return;
    lines(Ceil16(c[left.end].y));
  }
}

// D3DX-style matrix, vector and plane helpers (row vectors, left-handed).
#include "pl_gfx8_math.h"

#include <cmath>
#include <cstring>
#include <utility>

pl_Matrix* pl_MatrixIdentity(pl_Matrix* out) {
  std::memset(out->m, 0, sizeof out->m);
  out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
  return out;
}

// The product is built in a local, so out may be a or b; pl_Vec3Project relies on this. With row
// vectors, a is applied first and b second.
pl_Matrix* pl_MatrixMultiply(pl_Matrix* out, const pl_Matrix* a, const pl_Matrix* b) {
  pl_Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a->m[i * 4 + k] * b->m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  *out = r;
  return out;
}

// Reduces [mat | I] until the left half is the identity; the right half is then the inverse. A
// singular matrix returns null with *det set to 0 and out untouched. The input is copied first, so
// out may be mat.
pl_Matrix* pl_MatrixInverse(pl_Matrix* out, float* det, const pl_Matrix* mat) {
  // Gauss-Jordan with partial pivoting in double.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = mat->m[i * 4 + j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  double d = 1.0;
  for (int c = 0; c < 4; ++c) {
    // The largest remaining entry in the column becomes the pivot, which limits rounding error and
    // avoids dividing by a zero that a row swap could remove.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (a[p][c] == 0.0) {
      if (det) *det = 0.0f;
      return nullptr;
    }
    if (p != c) {
      for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
      // Swapping two rows negates the determinant.
      d = -d;
    }
    // The determinant is the product of the pivots, so the pivot must be taken before the row is
    // scaled to 1.
    d *= a[c][c];
    double inv = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  if (det) *det = static_cast<float>(d);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i * 4 + j] = static_cast<float>(a[i][j + 4]);
  return out;
}

pl_Matrix* pl_MatrixTranspose(pl_Matrix* out, const pl_Matrix* m) {
  pl_Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i * 4 + j] = m->m[j * 4 + i];
  *out = r;
  return out;
}

// With row vectors the translation sits in the last row.
pl_Matrix* pl_MatrixTranslation(pl_Matrix* out, float x, float y, float z) {
  pl_MatrixIdentity(out);
  out->m[12] = x;
  out->m[13] = y;
  out->m[14] = z;
  return out;
}

pl_Matrix* pl_MatrixScaling(pl_Matrix* out, float x, float y, float z) {
  pl_MatrixIdentity(out);
  out->m[0] = x;
  out->m[5] = y;
  out->m[10] = z;
  return out;
}

// Angles are in radians. A quarter turn takes +y to +z here, +z to +x in pl_MatrixRotationY and +x
// to +y in pl_MatrixRotationZ.
pl_Matrix* pl_MatrixRotationX(pl_Matrix* out, float a) {
  pl_MatrixIdentity(out);
  float c = std::cos(a), s = std::sin(a);
  out->m[5] = c;
  out->m[6] = s;
  out->m[9] = -s;
  out->m[10] = c;
  return out;
}

pl_Matrix* pl_MatrixRotationY(pl_Matrix* out, float a) {
  pl_MatrixIdentity(out);
  float c = std::cos(a), s = std::sin(a);
  out->m[0] = c;
  out->m[2] = -s;
  out->m[8] = s;
  out->m[10] = c;
  return out;
}

pl_Matrix* pl_MatrixRotationZ(pl_Matrix* out, float a) {
  pl_MatrixIdentity(out);
  float c = std::cos(a), s = std::sin(a);
  out->m[0] = c;
  out->m[1] = s;
  out->m[4] = -s;
  out->m[5] = c;
  return out;
}

// Copies z into w for the perspective divide and maps depth zn..zf to 0..1. With zn 1 and zf 101,
// z = 101 gives 101 * 1.01 - 1.01 = 101, divided by w = 101 is 1. zn and zf must differ, and
// aspect must not be 0.
pl_Matrix* pl_MatrixPerspectiveFovLH(pl_Matrix* out, float fovy, float aspect, float zn, float zf) {
  std::memset(out->m, 0, sizeof out->m);
  float c = std::cos(fovy / 2) / std::sin(fovy / 2);
  out->m[0] = c / aspect;
  out->m[5] = c;
  out->m[10] = zf / (zf - zn);
  out->m[11] = 1.0f;
  out->m[14] = -zn * zf / (zf - zn);
  return out;
}

// Maps l..r and b..t to -1..1 and zn..zf to 0..1. For l 0 and r 640, x = 640 gives 640 / 320 - 1 =
// 1. Each pair of bounds must differ.
pl_Matrix* pl_MatrixOrthoOffCenterLH(pl_Matrix* out, float l, float r, float b, float t, float zn, float zf) {
  pl_MatrixIdentity(out);
  out->m[0] = 2.0f / (r - l);
  out->m[5] = 2.0f / (t - b);
  out->m[10] = 1.0f / (zf - zn);
  out->m[12] = (l + r) / (l - r);
  out->m[13] = (t + b) / (b - t);
  out->m[14] = zn / (zn - zf);
  return out;
}

pl_Matrix* pl_MatrixLookAtLH(pl_Matrix* out, const pl_Vec3* eye, const pl_Vec3* at, const pl_Vec3* up) {
  pl_Vec3 z{at->x - eye->x, at->y - eye->y, at->z - eye->z}, x, y;
  pl_Vec3Normalize(&z, &z);
  // If up is parallel to the view direction, the cross product is zero and x and y stay zero
  // vectors, leaving a matrix that cannot be inverted.
  pl_Vec3Cross(&x, up, &z);
  pl_Vec3Normalize(&x, &x);
  pl_Vec3Cross(&y, &z, &x);
  pl_MatrixIdentity(out);
  // The axes go into the columns, which is the inverse of the camera's rotation; the last row then
  // moves eye to the origin.
  out->m[0] = x.x; out->m[1] = y.x; out->m[2] = z.x;
  out->m[4] = x.y; out->m[5] = y.y; out->m[6] = z.y;
  out->m[8] = x.z; out->m[9] = y.z; out->m[10] = z.z;
  out->m[12] = -pl_Vec3Dot(&x, eye);
  out->m[13] = -pl_Vec3Dot(&y, eye);
  out->m[14] = -pl_Vec3Dot(&z, eye);
  return out;
}

// Subtracts twice the distance to the plane along its normal. For the plane y = 2, (0, 1, 0, -2),
// y becomes 4 - y, so 5 goes to -1.
pl_Matrix* pl_MatrixReflect(pl_Matrix* out, const pl_Plane* plane) {
  pl_Plane p;
  pl_PlaneNormalize(&p, plane);
  const float n[4] = {p.a, p.b, p.c, p.d};
  pl_MatrixIdentity(out);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) out->m[i * 4 + j] -= 2.0f * n[i] * n[j];
  return out;
}

// Flattens points onto the plane along lines from the light: w = 1 is a point light, w = 0 a
// direction. A point v becomes d * v - (n . v) * light, so points already on the plane are only
// scaled by d, which the divide by w removes.
pl_Matrix* pl_MatrixShadow(pl_Matrix* out, const pl_Vec4* light, const pl_Plane* plane) {
  pl_Plane p;
  pl_PlaneNormalize(&p, plane);
  const float n[4] = {p.a, p.b, p.c, p.d};
  const float l[4] = {light->x, light->y, light->z, light->w};
  float d = n[0] * l[0] + n[1] * l[1] + n[2] * l[2] + n[3] * l[3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i * 4 + j] = (i == j ? d : 0.0f) - n[i] * l[j];
  return out;
}

// Multiplies the plane as a row vector by m as given. To move a plane along with points
// transformed by a matrix, pass the inverse transpose of that matrix.
pl_Plane* pl_PlaneTransform(pl_Plane* out, const pl_Plane* p, const pl_Matrix* m) {
  const float v[4] = {p->a, p->b, p->c, p->d};
  float r[4];
  for (int j = 0; j < 4; ++j) r[j] = v[0] * m->m[j] + v[1] * m->m[4 + j] + v[2] * m->m[8 + j] + v[3] * m->m[12 + j];
  *out = {r[0], r[1], r[2], r[3]};
  return out;
}

// The normal is (b - a) x (c - a), so swapping b and c flips the plane. Points on one line give an
// all-zero plane.
pl_Plane* pl_PlaneFromPoints(pl_Plane* out, const pl_Vec3* a, const pl_Vec3* b, const pl_Vec3* c) {
  pl_Vec3 e1{b->x - a->x, b->y - a->y, b->z - a->z}, e2{c->x - a->x, c->y - a->y, c->z - a->z}, n;
  pl_Vec3Cross(&n, &e1, &e2);
  pl_Vec3Normalize(&n, &n);
  *out = {n.x, n.y, n.z, -pl_Vec3Dot(&n, a)};
  return out;
}

// d is divided too, so the plane stays where it was. A zero normal gives the zero plane instead of
// a division by zero.
pl_Plane* pl_PlaneNormalize(pl_Plane* out, const pl_Plane* p) {
  float l = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  if (l == 0.0f) {
    *out = {0, 0, 0, 0};
    return out;
  }
  *out = {p->a / l, p->b / l, p->c / l, p->d / l};
  return out;
}

// This is the signed distance only when the plane is normalised.
float pl_PlaneDotCoord(const pl_Plane* p, const pl_Vec3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }

float pl_Vec3Length(const pl_Vec3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

// A zero vector stays zero instead of turning into NaN. out may be v.
pl_Vec3* pl_Vec3Normalize(pl_Vec3* out, const pl_Vec3* v) {
  float l = pl_Vec3Length(v);
  if (l == 0.0f) {
    *out = {0, 0, 0};
    return out;
  }
  *out = {v->x / l, v->y / l, v->z / l};
  return out;
}

pl_Vec3* pl_Vec3Cross(pl_Vec3* out, const pl_Vec3* a, const pl_Vec3* b) {
  pl_Vec3 r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
  return out;
}

float pl_Vec3Dot(const pl_Vec3* a, const pl_Vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

static void Transform4(float r[4], const float v[4], const pl_Matrix* m) {
  for (int j = 0; j < 4; ++j) r[j] = v[0] * m->m[j] + v[1] * m->m[4 + j] + v[2] * m->m[8 + j] + v[3] * m->m[12 + j];
}

// Takes v as a point, so translation applies, and divides by w; a w of 0 is treated as 1 to avoid
// the division.
pl_Vec3* pl_Vec3TransformCoord(pl_Vec3* out, const pl_Vec3* v, const pl_Matrix* m) {
  const float in[4] = {v->x, v->y, v->z, 1.0f};
  float r[4];
  Transform4(r, in, m);
  float w = r[3] != 0.0f ? r[3] : 1.0f;
  *out = {r[0] / w, r[1] / w, r[2] / w};
  return out;
}

// With w = 0 translation drops out. The result is not renormalised.
pl_Vec3* pl_Vec3TransformNormal(pl_Vec3* out, const pl_Vec3* v, const pl_Matrix* m) {
  const float in[4] = {v->x, v->y, v->z, 0.0f};
  float r[4];
  Transform4(r, in, m);
  *out = {r[0], r[1], r[2]};
  return out;
}

// vp holds x, y, width, height, near depth and far depth. A null matrix counts as the identity. y
// is flipped because screen y grows downwards: in a 640 by 480 viewport at the origin, clip (0, 1)
// lands at (320, 0).
pl_Vec3* pl_Vec3Project(pl_Vec3* out, const pl_Vec3* v, const float vp[6], const pl_Matrix* proj,
                        const pl_Matrix* view, const pl_Matrix* world) {
  pl_Matrix m;
  pl_MatrixIdentity(&m);
  if (world) m = *world;
  if (view) pl_MatrixMultiply(&m, &m, view);
  if (proj) pl_MatrixMultiply(&m, &m, proj);
  pl_Vec3 c;
  pl_Vec3TransformCoord(&c, v, &m);
  *out = {vp[0] + (1.0f + c.x) * vp[2] / 2.0f, vp[1] + (1.0f - c.y) * vp[3] / 2.0f, vp[4] + c.z * (vp[5] - vp[4])};
  return out;
}

// Vectors, angles and the transform chain of objects.
//
// Objects' rotation matrices are read for their 3 x 3 rotation only: the
// placement translation of a chain is built in local matrices here and never
// written back into an object, so a matrix read later (a camera's above all)
// never carries a stale translation.
#include <cmath>

#include "d3_intern.h"
#include "d3_services.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;

// v x the rotation part of m (row vector, no translation).
tp_vec Rotate(const tp_vec& v, const tp_matrix& m) {
  // Each row of m is the image of one axis: (1, 0, 0) comes out as m[0], m[1], m[2].
  return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
          v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

// v x m with the translation row.
tp_vec Transform(const tp_vec& v, const tp_matrix& m) {
  tp_vec r = Rotate(v, m);
  r.x += m.m[12];
  r.y += m.m[13];
  r.z += m.m[14];
  return r;
}

tp_vec Add(const tp_vec& a, const tp_vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
tp_vec Sub(const tp_vec& a, const tp_vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const tp_vec& a, const tp_vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
tp_vec Cross(const tp_vec& a, const tp_vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const tp_vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The object's rotation with its translation row replaced.
tp_matrix Placement(const tp_d3object* x, float tx, float ty, float tz) {
  // Works on a copy, so the object's own matrix keeps whatever its translation row holds. The last
  // column is reset as well, which makes the result a plain affine matrix.
  tp_matrix m = x->rot;
  m.m[3] = 0.0f;
  m.m[7] = 0.0f;
  m.m[11] = 0.0f;
  m.m[12] = tx;
  m.m[13] = ty;
  m.m[14] = tz;
  m.m[15] = 1.0f;
  return m;
}

// Moves a world point into the camera's space.
tp_vec WorldToCamera(const tp_vec& p, const tp_d3object* camera) {
  // The camera's rot is applied as it stands, without inversion, so it already maps world axes to
  // camera axes. The position must be taken off first, as it is given in world axes.
  tp_vec r = Sub(Sub(p, camera->pos), camera->offset);
  return Rotate(r, camera->rot);
}

}  // namespace

// ---- vectors and angles ------------------------------------------------------

void d3_VecLerp(const tp_vec* a, const tp_vec* b, float t, tp_vec* out) {
  // The result is built apart from the output, so out may be a or b. t is not clamped; values
  // outside 0 to 1 extrapolate.
  const tp_vec r{a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
  *out = r;
}

void d3_VecNormalize(tp_vec* v) {
  const float len = Length(*v);
  if (len == 0.0f) return;  // a zero vector stays zero
  v->x /= len;
  v->y /= len;
  v->z /= len;
}

// Tests each axis on its own, limit included, so this is a box and not a distance: with a
// tolerance of 0.1, a difference of 0.1 on all three axes still counts as near.
int d3_VecNear(const tp_vec* a, const tp_vec* b, float tolerance) {
  return std::fabs(b->x - a->x) <= tolerance && std::fabs(b->y - a->y) <= tolerance &&
                 std::fabs(b->z - a->z) <= tolerance
             ? 1
             : 0;
}

// Angle from a to b as a turn of 0 down to -2 pi, with its side chosen by the y component of the
// cross product. From (0, 0, 1) to (1, 0, 0) it is -pi / 2; the other way round it is -3 pi / 2.
float d3_VecAngle(const tp_vec* a, const tp_vec* b) {
  tp_vec na = *a;
  tp_vec nb = *b;
  d3_VecNormalize(&na);
  d3_VecNormalize(&nb);
  // Equal and opposite directions are settled before the sign test. Their cross product is near 0,
  // so rounding would pick the side, and equal vectors could give either 0 or about -2 pi.
  if (d3_VecNear(&na, &nb, 1e-7f)) return 0.0f;
  const tp_vec neg{-nb.x, -nb.y, -nb.z};
  if (d3_VecNear(&na, &neg, 1e-7f)) return -kPi;
  float d = Dot(na, nb);
  // Rounding may push the dot product of unit vectors past 1.
  if (d > 1.0f) d = 1.0f;
  if (d < -1.0f) d = -1.0f;
  const float s = na.z * nb.x - na.x * nb.z;  // y of a x b
  if (s > 0.0f) return -std::acos(d);
  // A y component of exactly 0 also ends up here.
  return std::acos(d) - kTwoPi;
}

// Folds the result into -pi up to pi: -3 pi / 2 becomes pi / 2, while exactly opposite vectors
// keep -pi.
float d3_VecAngleSigned(const tp_vec* a, const tp_vec* b) {
  const float r = d3_VecAngle(a, b);
  return r < -kPi ? r + kTwoPi : r;
}

// Prepares two angle sets for blending. Both are reduced by whole turns, then a is moved by one
// turn if that brings it nearer to b. For a = 6.0 and b = 0.2 the gap is 5.8, so a becomes about
// -0.283 and the gap 0.483.
void d3_AlignAngles(const float a[3], const float b[3], float a_out[3], float b_out[3]) {
  for (int i = 0; i < 3; ++i) {
    // fmod keeps the sign, so reduced angles lie between -2 pi and 2 pi, not between 0 and 2 pi.
    float ra = std::fmod(a[i], kTwoPi);
    const float rb = std::fmod(b[i], kTwoPi);
    const float dist = std::fabs(ra - rb);
    if (std::fabs(ra + kTwoPi - rb) < dist) {
      ra += kTwoPi;
    } else if (std::fabs(ra - kTwoPi - rb) < dist) {
      ra -= kTwoPi;
    }
    a_out[i] = ra;
    b_out[i] = rb;
  }
}

// Cubic curve from p0 at t = 0 to p1 at t = 1, with slopes m0 and m1 at the ends. At t = 0.5 it
// gives (p0 + p1) / 2 + (m0 - m1) / 8.
float d3_Hermite(float p0, float p1, float m0, float m1, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * p0 + (3.0f * t2 - 2.0f * t3) * p1 + (t3 - 2.0f * t2 + t) * m0 +
         (t3 - t2) * m1;
}

void d3_TriangleNormal(const tp_vec* a, const tp_vec* b, const tp_vec* c, tp_vec* out) {
  // The corner order decides the side: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives (0, 0, 1), and
  // swapping two corners flips it. Corners on one line give a zero vector, which d3_VecNormalize
  // leaves alone.
  tp_vec n = Cross(Sub(*b, *a), Sub(*c, *a));
  d3_VecNormalize(&n);
  *out = n;
}

// ---- matrices ------------------------------------------------------------------

void d3_MatrixFromAngles(const tp_vec* angles, tp_matrix* out) {
  // For the row vectors used here the product turns about z first, then y, then x. A z angle of pi
  // / 2 takes (1, 0, 0) to (0, -1, 0). d3_AnglesFromMatrix reads these same cells back, so the two
  // must change together.
  const float cx = std::cos(angles->x), sx = std::sin(angles->x);
  const float cy = std::cos(angles->y), sy = std::sin(angles->y);
  const float cz = std::cos(angles->z), sz = std::sin(angles->z);
  float* m = out->m;
  m[0] = cz * cy;
  m[1] = sx * sy * cz - sz * cx;
  m[2] = sy * cz * cx + sx * sz;
  m[3] = 0.0f;
  m[4] = sz * cy;
  m[5] = cz * cx + sx * sy * sz;
  m[6] = cx * sy * sz - sx * cz;
  m[7] = 0.0f;
  m[8] = -sy;
  m[9] = sx * cy;
  m[10] = cy * cx;
  m[11] = 0.0f;
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = 0.0f;
  m[15] = 1.0f;
}

void d3_AnglesFromMatrix(const tp_matrix* mat, tp_vec* angles) {
  const float* m = mat->m;
  // This is the absolute cosine of the y angle. The y result therefore lies within -pi / 2 to pi /
  // 2, and a larger y angle comes back as a different triple for the same rotation.
  const float h = std::sqrt(m[0] * m[0] + m[4] * m[4]);
  tp_vec r;
  if (h > 1.9073486e-6f) {
    r.x = std::atan2(m[9], m[10]);
    r.y = std::atan2(-m[8], h);
    r.z = std::atan2(m[4], m[0]);
  } else {
    // With y at a quarter turn, x and z turn about the same axis and cannot be told apart. z is
    // set to 0 and x takes the whole turn.
    r.x = std::atan2(-m[6], m[5]);
    r.y = std::atan2(-m[8], h);
    r.z = 0.0f;
  }
  *angles = r;
}

void d3_MatrixFromDirection(const tp_vec* dir, float roll, tp_matrix* out) {
  tp_vec row2 = *dir;
  d3_VecNormalize(&row2);
  // Candidates for the up axis: the rolled one first, then two fixed axes for directions that run
  // along it.
  const tp_vec tries[3] = {{-std::sin(roll), std::cos(roll), 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  for (const tp_vec& t : tries) {
    const float k = Dot(row2, t);
    // Takes away the part of the candidate along the direction, leaving an up axis at right angles
    // to it.
    tp_vec up{t.x - row2.x * k, t.y - row2.y * k, t.z - row2.z * k};
    // Nothing is left when the candidate is parallel to the direction. For (0, 1, 0) with roll 0
    // the first two candidates fail and the z axis is used.
    if (Length(up) < 1e-7f) continue;
    d3_VecNormalize(&up);
    const tp_vec row0 = Cross(up, row2);
    float* m = out->m;
    m[0] = row0.x, m[1] = row0.y, m[2] = row0.z, m[3] = 0.0f;
    m[4] = up.x, m[5] = up.y, m[6] = up.z, m[7] = 0.0f;
    m[8] = row2.x, m[9] = row2.y, m[10] = row2.z, m[11] = 0.0f;
    m[12] = 0.0f, m[13] = 0.0f, m[14] = 0.0f, m[15] = 1.0f;
    return;
  }
  pl_MatrixIdentity(out);
}

// ---- the transform chain ---------------------------------------------------------

void d3_ObjectPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out) {
  // The point is in the space of o's parent, as o->pos is. Only o's offset is applied, not its
  // rotation, position or pivot; d3_LocalPointToWorld handles those.
  tp_vec r = Add(*point, o->offset);
  for (const tp_d3object* p = o->parent; p; p = p->parent) {
    // Adding the pivot before the rotation and taking it off after makes the object turn about the
    // point -pivot: with a pivot of (0, 0, 5), the point (0, 0, -5) stays put until pos and offset
    // are added.
    r = Rotate(Add(r, p->pivot), p->rot);
    r = Add(Add(Sub(r, p->pivot), p->pos), p->offset);
  }
  *out = r;
}

void d3_LocalPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out) {
  tp_vec q = Rotate(Add(*point, o->pivot), o->rot);
  // The offset is left out on purpose, since d3_ObjectPointToWorld adds it first; adding it here
  // would count it twice.
  q = Add(Sub(q, o->pivot), o->pos);
  d3_ObjectPointToWorld(o, &q, out);
}

void d3_LocalDirToWorld(const tp_d3object* o, const tp_vec* dir, tp_vec* out) {
  tp_vec r = *dir;
  // Directions have no place, so pivots, positions and offsets play no part; rotations run from
  // the object up to its root.
  for (const tp_d3object* p = o; p; p = p->parent) r = Rotate(r, p->rot);
  *out = r;
}

void d3_ObjectPointToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* point, tp_vec* out) {
  tp_vec r;
  d3_ObjectPointToWorld(o, point, &r);
  // With no camera, or with the flag set on o itself, the result stays in world space. Flags on
  // parents are not looked at.
  if (camera && !(o->flags_a & D3FA_NOCAMREF)) r = WorldToCamera(r, camera);
  *out = r;
}

void d3_LocalDirToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* dir, tp_vec* out) {
  tp_vec r;
  d3_LocalDirToWorld(o, dir, &r);
  // Only the rotation is applied; WorldToCamera would also subtract the camera's position, which
  // is wrong for a direction.
  if (camera && !(o->flags_a & D3FA_NOCAMREF)) r = Rotate(r, camera->rot);
  *out = r;
}

void d3_GetObjectMatrix(const tp_d3object* o, const tp_d3object* camera, int rotation_only, tp_matrix* out) {
  tp_matrix a;
  pl_MatrixIdentity(&a);
  for (const tp_d3object* x = o; x; x = x->parent) {
    tp_matrix xm;
    if (rotation_only) {
      xm = Placement(x, 0.0f, 0.0f, 0.0f);
    } else {
      // Adding to the translation row equals multiplying by a pivot translation, so each round
      // does the pivot, rotation and placement steps of d3_ObjectPointToWorld as one matrix.
      a.m[12] += x->pivot.x;
      a.m[13] += x->pivot.y;
      a.m[14] += x->pivot.z;
      xm = Placement(x, x->pos.x - x->pivot.x + x->offset.x, x->pos.y - x->pivot.y + x->offset.y,
                     x->pos.z - x->pivot.z + x->offset.z);
    }
    pl_MatrixMultiply(&a, &a, &xm);
  }
  // D3FA_NOCAMREF is not checked here, unlike in the point and direction functions; a caller that
  // honours it must pass null, as d3_GetObjectWorldAngles does.
  if (camera) {
    a.m[12] -= camera->pos.x + camera->offset.x;
    a.m[13] -= camera->pos.y + camera->offset.y;
    a.m[14] -= camera->pos.z + camera->offset.z;
    const tp_matrix cm = Placement(camera, 0.0f, 0.0f, 0.0f);
    pl_MatrixMultiply(&a, &a, &cm);
  }
  *out = a;
}

void d3_GetObjectWorldAngles(const tp_d3object* o, tp_vec* angles) {
  tp_matrix m;
  // The angles are relative to the active camera, and to the world only when the flag is set or no
  // camera is active.
  d3_GetObjectMatrix(o, (o->flags_a & D3FA_NOCAMREF) ? nullptr : d3_ActiveCamera, 1, &m);
  d3_AnglesFromMatrix(&m, angles);
}

// Returns the instance's own box array, which the next call for that instance overwrites, or null
// if it has no polygons or no stock model.
tp_vec* d3_TransformBoxCorners(tp_d3object* o, tp_meshinstance* mi, const tp_matrix* m) {
  if (!mi || mi->poly_count == 0 || !mi->stock) return nullptr;
  const tp_vec* corner = mi->stock->corner;
  tp_vec anim_corner[8];
  tp_vec lo, hi;
  // An animated instance takes the union of its slots' frame boxes; while the
  // animation module knows none, the model's own box stands in.
  if (mi->animated && d3_Svc.AnimFrameBox && d3_Svc.AnimFrameBox(o, mi, &lo, &hi)) {
    // Bits 0, 1 and 2 of the index pick the high side in x, y and z: corner 5 is (hi.x, lo.y,
    // hi.z).
    for (int i = 0; i < 8; ++i)
      anim_corner[i] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    corner = anim_corner;
  }
  for (int i = 0; i < 8; ++i) mi->box[i] = Transform(corner[i], *m);
  return mi->box;
}

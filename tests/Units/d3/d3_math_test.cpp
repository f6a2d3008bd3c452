// Vectors, angles, rotation matrices and the transform chain.
#include <gtest/gtest.h>

#include <cmath>

#include "d3.h"
#include "d3_services.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTol = 1e-5f;

#define EXPECT_VEC(v, ex, ey, ez)  \
  do {                             \
    EXPECT_NEAR((v).x, (ex), kTol); \
    EXPECT_NEAR((v).y, (ey), kTol); \
    EXPECT_NEAR((v).z, (ez), kTol); \
  } while (0)

// A bare object: angles set, matrix built as the setters build it.
tp_d3object Obj(tp_vec pos, tp_vec angles, tp_d3object* parent = nullptr, int type = D3_DUMMY) {
  tp_d3object o{};
  o.type = type;
  o.pos = pos;
  o.angles = angles;
  o.parent = parent;
  if (type == D3_CAMERA) {
    const tp_vec neg{-angles.x, -angles.y, -angles.z};
    d3_MatrixFromAngles(&neg, &o.rot);
  } else {
    d3_MatrixFromAngles(&angles, &o.rot);
  }
  return o;
}

tp_vec Apply(const tp_matrix& m, const tp_vec& p) {
  tp_vec r;
  pl_Vec3TransformCoord(&r, &p, &m);
  return r;
}

TEST(D3Math, VecAngleTable) {
  struct Case {
    tp_vec a, b;
    float angle, signed_angle;
  };
  const Case cases[] = {
      {{1, 0, 0}, {1, 0, 0}, 0.0f, 0.0f},
      {{3, 0, 0}, {0.5f, 0, 0}, 0.0f, 0.0f},          // lengths do not matter
      {{1, 0, 0}, {-1, 0, 0}, -kPi, -kPi},
      {{0, 2, 0}, {0, -1, 0}, -kPi, -kPi},
      {{1, 0, 0}, {0, 0, 1}, -1.5f * kPi, 0.5f * kPi},  // cross y negative
      {{0, 0, 1}, {1, 0, 0}, -0.5f * kPi, -0.5f * kPi}, // cross y positive
      {{1, 0, 0}, {1, 0, -1}, -0.25f * kPi, -0.25f * kPi},
      {{1, 0, 0}, {0, 1, 0}, -1.5f * kPi, 0.5f * kPi},  // cross y zero: the long way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.z << " -> " << c.b.x << "," << c.b.y
                                    << "," << c.b.z);
    const float a = d3_VecAngle(&c.a, &c.b);
    EXPECT_NEAR(a, c.angle, kTol);
    EXPECT_LE(a, 0.0f);
    EXPECT_GE(a, -2.0f * kPi);
    EXPECT_NEAR(d3_VecAngleSigned(&c.a, &c.b), c.signed_angle, kTol);
  }
  // Nearly parallel unit vectors never give NaN.
  const tp_vec a{0.6f, 0.0f, 0.8f}, b{0.6000001f, 0.0f, 0.7999999f};
  EXPECT_FALSE(std::isnan(d3_VecAngle(&a, &b)));
}

TEST(D3Math, SmallVectorHelpers) {
  tp_vec z{0, 0, 0};
  d3_VecNormalize(&z);
  EXPECT_VEC(z, 0, 0, 0);
  tp_vec v{3, 0, 4};
  d3_VecNormalize(&v);
  EXPECT_VEC(v, 0.6f, 0, 0.8f);

  const tp_vec a{1, 2, 3}, b{1.5f, 2, 2.5f};
  EXPECT_EQ(d3_VecNear(&a, &b, 0.5f), 1);  // borders included
  EXPECT_EQ(d3_VecNear(&a, &b, 0.49f), 0);

  tp_vec l;
  d3_VecLerp(&a, &b, 0.5f, &l);
  EXPECT_VEC(l, 1.25f, 2, 2.75f);
  tp_vec self = a;
  d3_VecLerp(&self, &b, 1.0f, &self);  // output may be an input
  EXPECT_VEC(self, 1.5f, 2, 2.5f);

  EXPECT_FLOAT_EQ(d3_Hermite(2, 5, 7, 11, 0), 2);
  EXPECT_FLOAT_EQ(d3_Hermite(2, 5, 7, 11, 1), 5);
  // t = 0.5: 0.5 p0 + 0.5 p1 + 0.125 m0 - 0.125 m1
  EXPECT_FLOAT_EQ(d3_Hermite(2, 5, 8, 16, 0.5f), 1 + 2.5f + 1 - 2);

  const tp_vec p0{0, 0, 0}, p1{2, 0, 0}, p2{0, 0, 3};
  tp_vec n;
  d3_TriangleNormal(&p0, &p1, &p2, &n);
  EXPECT_VEC(n, 0, -1, 0);  // (b - a) x (c - a)
}

TEST(D3Math, AlignAnglesTakesTheShortWay) {
  struct Case {
    float a, b, a_out, b_out;
  };
  const float two_pi = 2.0f * kPi;
  const Case cases[] = {
      {0.1f, 6.2f, 0.1f + two_pi, 6.2f},
      {6.2f, 0.1f, 6.2f - two_pi, 0.1f},
      {-0.1f, 0.1f, -0.1f, 0.1f},                          // already near
      {0.1f + two_pi, 0.2f, 0.1f, 0.2f},                   // remainder first
      {-0.1f - two_pi, 0.2f, -0.1f, 0.2f},                 // keeps the sign
      {3.0f, -3.0f, 3.0f - two_pi, -3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b);
    const float a[3] = {c.a, c.a, c.a}, b[3] = {c.b, c.b, c.b};
    float ao[3], bo[3];
    d3_AlignAngles(a, b, ao, bo);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ao[i], c.a_out, 1e-4f);
      EXPECT_NEAR(bo[i], c.b_out, 1e-4f);
    }
  }
}

TEST(D3Math, MatrixAnglesRoundTrip) {
  const float xs[] = {-3.0f, -1.2f, 0.0f, 0.4f, 2.9f};
  const float ys[] = {-1.5f, -0.7f, 0.0f, 0.3f, 1.5f};
  const float zs[] = {-3.1f, -0.5f, 0.0f, 1.0f, 3.1f};
  for (float x : xs)
    for (float y : ys)
      for (float z : zs) {
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
        const tp_vec in{x, y, z};
        tp_matrix m;
        d3_MatrixFromAngles(&in, &m);
        tp_vec out;
        d3_AnglesFromMatrix(&m, &out);
        EXPECT_NEAR(out.x, x, 1e-4f);
        EXPECT_NEAR(out.y, y, 1e-4f);
        EXPECT_NEAR(out.z, z, 1e-4f);
      }
}

TEST(D3Math, MatrixFromAnglesRowsAndGimbalCase) {
  // A quarter turn about y: x goes to z, z to -x (row vectors).
  const tp_vec yaw{0, kPi / 2, 0};
  tp_matrix m;
  d3_MatrixFromAngles(&yaw, &m);
  EXPECT_VEC(Apply(m, {1, 0, 0}), 0, 0, 1);
  EXPECT_VEC(Apply(m, {0, 0, 1}), -1, 0, 0);
  EXPECT_FLOAT_EQ(m.m[15], 1.0f);
  EXPECT_FLOAT_EQ(m.m[12], 0.0f);

  // y at a quarter turn: h is 0, z is folded into x.
  const tp_vec g{0.3f, kPi / 2, 0.0f};
  d3_MatrixFromAngles(&g, &m);
  m.m[0] = m.m[4] = 0.0f;  // exactly degenerate
  tp_vec out;
  d3_AnglesFromMatrix(&m, &out);
  EXPECT_FLOAT_EQ(out.z, 0.0f);
  EXPECT_NEAR(out.y, kPi / 2, 1e-4f);
  EXPECT_NEAR(out.x, std::atan2(-m.m[6], m.m[5]), 1e-6f);
}

TEST(D3Math, MatrixFromDirection) {
  struct Case {
    tp_vec dir;
    float roll;
    tp_vec up;  // expected row 1
  };
  const float r = 0.70710678f;
  const Case cases[] = {
      {{0, 0, 1}, 0.0f, {0, 1, 0}},
      {{0, 0, 5}, kPi / 2, {-1, 0, 0}},   // rolled
      {{0, 1, 0}, 0.0f, {0, 0, 1}},       // vertical: (0, 1, 0) fails too, (0, 0, 1) is taken
      {{0, -2, 0}, 0.0f, {0, 0, 1}},
      {{1, 0, 1}, 0.0f, {0, 1, 0}},
      {{0, 1, 1}, 0.0f, {0, r, -r}},      // made perpendicular
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir.x << "," << c.dir.y << "," << c.dir.z << " roll " << c.roll);
    tp_matrix m;
    d3_MatrixFromDirection(&c.dir, c.roll, &m);
    tp_vec d = c.dir;
    d3_VecNormalize(&d);
    const tp_vec row0{m.m[0], m.m[1], m.m[2]}, row1{m.m[4], m.m[5], m.m[6]}, row2{m.m[8], m.m[9], m.m[10]};
    EXPECT_VEC(row2, d.x, d.y, d.z);
    EXPECT_VEC(row1, c.up.x, c.up.y, c.up.z);
    tp_vec cross;
    pl_Vec3Cross(&cross, &row1, &row2);
    EXPECT_VEC(row0, cross.x, cross.y, cross.z);
    EXPECT_FLOAT_EQ(m.m[12] + m.m[13] + m.m[14], 0.0f);
    EXPECT_FLOAT_EQ(m.m[15], 1.0f);
  }
}

TEST(D3Math, ParentChildExample) {
  tp_d3object parent = Obj({10, 0, 0}, {0, kPi / 2, 0});
  tp_d3object child = Obj({1, 0, 0}, {0, 0, 0}, &parent);
  tp_vec w;
  d3_ObjectPointToWorld(&child, &child.pos, &w);
  EXPECT_VEC(w, 10, 0, 1);
  const tp_vec origin{0, 0, 0};
  d3_LocalPointToWorld(&child, &origin, &w);
  EXPECT_VEC(w, 10, 0, 1);
  tp_matrix m;
  d3_GetObjectMatrix(&child, nullptr, 0, &m);
  EXPECT_VEC(Apply(m, origin), 10, 0, 1);
}

// A three-level chain with pivots and offsets: the matrix gives for every
// point exactly what the point functions give, with and without a camera.
TEST(D3Math, ChainWithPivotsAndOffsetsAgrees) {
  tp_d3object top = Obj({5, -2, 7}, {0.3f, -0.8f, 0.2f});
  top.pivot = {1, 0.5f, -2};
  top.offset = {0, 3, 0};
  tp_d3object mid = Obj({-1, 4, 2}, {-0.4f, 1.1f, 0.0f}, &top);
  mid.pivot = {0, 2, 1};
  mid.offset = {0.5f, 0, -1};
  tp_d3object leaf = Obj({2, 0, -3}, {0.9f, 0.1f, -0.6f}, &mid);
  leaf.pivot = {-1, 1, 0};
  leaf.offset = {0, 0, 2};
  tp_d3object cam = Obj({30, 10, -40}, {0.2f, 0.5f, 0.0f}, nullptr, D3_CAMERA);
  cam.offset = {0, 1, 0};

  const tp_vec points[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0.5f, 2}};
  tp_matrix world, camera;
  d3_GetObjectMatrix(&leaf, nullptr, 0, &world);
  d3_GetObjectMatrix(&leaf, &cam, 0, &camera);
  for (const tp_vec& p : points) {
    tp_vec w;
    d3_LocalPointToWorld(&leaf, &p, &w);
    const tp_vec mw = Apply(world, p);
    EXPECT_NEAR(mw.x, w.x, 1e-4f);
    EXPECT_NEAR(mw.y, w.y, 1e-4f);
    EXPECT_NEAR(mw.z, w.z, 1e-4f);

    // Local point to camera: world point, then the camera.
    tp_vec q = p;
    q = {q.x + leaf.pivot.x, q.y + leaf.pivot.y, q.z + leaf.pivot.z};
    tp_vec rq;
    pl_Vec3TransformNormal(&rq, &q, &leaf.rot);
    rq = {rq.x - leaf.pivot.x + leaf.pos.x, rq.y - leaf.pivot.y + leaf.pos.y, rq.z - leaf.pivot.z + leaf.pos.z};
    tp_vec c;
    d3_ObjectPointToCamera(&leaf, &cam, &rq, &c);
    const tp_vec mc = Apply(camera, p);
    EXPECT_NEAR(mc.x, c.x, 1e-3f);
    EXPECT_NEAR(mc.y, c.y, 1e-3f);
    EXPECT_NEAR(mc.z, c.z, 1e-3f);
  }
  // Directions: the rotation-only matrix.
  tp_matrix rot;
  d3_GetObjectMatrix(&leaf, nullptr, 1, &rot);
  const tp_vec dir{0.2f, -1, 0.7f};
  tp_vec dw, dm, dc, dcm;
  d3_LocalDirToWorld(&leaf, &dir, &dw);
  pl_Vec3TransformNormal(&dm, &dir, &rot);
  EXPECT_VEC(dw, dm.x, dm.y, dm.z);
  EXPECT_FLOAT_EQ(rot.m[12] + rot.m[13] + rot.m[14], 0.0f);
  d3_LocalDirToCamera(&leaf, &cam, &dir, &dc);
  pl_Vec3TransformNormal(&dcm, &dw, &cam.rot);
  EXPECT_VEC(dc, dcm.x, dcm.y, dcm.z);

  // The objects' own matrices stay rotations; a second call gives the same.
  for (const tp_d3object* o : {&top, &mid, &leaf, &cam})
    EXPECT_FLOAT_EQ(std::fabs(o->rot.m[12]) + std::fabs(o->rot.m[13]) + std::fabs(o->rot.m[14]), 0.0f);
  tp_matrix again;
  d3_GetObjectMatrix(&leaf, &cam, 0, &again);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(again.m[i], camera.m[i]);
}

TEST(D3Math, NoCameraReferenceAndWorldAngles) {
  tp_d3object cam = Obj({0, 0, -256}, {0, 0.5f, 0}, nullptr, D3_CAMERA);
  tp_d3object o = Obj({10, 0, 0}, {0.2f, 0.9f, 0.1f});
  tp_vec plain, ref;
  d3_ObjectPointToCamera(&o, nullptr, &o.pos, &plain);
  EXPECT_VEC(plain, 10, 0, 0);
  d3_ObjectPointToCamera(&o, &cam, &o.pos, &ref);
  EXPECT_GT(std::fabs(ref.z - plain.z), 1.0f);
  o.flags_a |= D3FA_NOCAMREF;
  d3_ObjectPointToCamera(&o, &cam, &o.pos, &ref);
  EXPECT_VEC(ref, 10, 0, 0);
  const tp_vec dir{1, 0, 0};
  tp_vec dc, dw;
  d3_LocalDirToCamera(&o, &cam, &dir, &dc);
  d3_LocalDirToWorld(&o, &dir, &dw);
  EXPECT_VEC(dc, dw.x, dw.y, dw.z);

  // World angles: relative to the active camera unless bit 5 is set.
  tp_d3object* saved = d3_ActiveCamera;
  d3_ActiveCamera = &cam;
  tp_vec a;
  d3_GetObjectWorldAngles(&o, &a);
  EXPECT_VEC(a, 0.2f, 0.9f, 0.1f);
  tp_d3object turned = Obj({0, 0, 0}, {0, 0.9f, 0});
  d3_GetObjectWorldAngles(&turned, &a);
  EXPECT_VEC(a, 0, 0.4f, 0);
  d3_ActiveCamera = nullptr;
  d3_GetObjectWorldAngles(&turned, &a);
  EXPECT_VEC(a, 0, 0.9f, 0);
  d3_ActiveCamera = saved;
}

bool g_box_known;
bool FakeFrameBox(tp_d3object*, tp_meshinstance*, tp_vec* lo, tp_vec* hi) {
  if (!g_box_known) return false;
  *lo = {-2, 0, -2};
  *hi = {2, 6, 2};
  return true;
}

TEST(D3Math, TransformBoxCorners) {
  tp_stockobject s{};
  for (int i = 0; i < 8; ++i) s.corner[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 3.0f : 0.0f, (i & 4) ? 1.0f : -1.0f};
  tp_d3object o{};
  tp_meshinstance mi{};
  mi.stock = &s;
  tp_matrix m;
  pl_MatrixTranslation(&m, 100, 0, 0);

  EXPECT_EQ(d3_TransformBoxCorners(&o, &mi, &m), nullptr);  // no polygons
  mi.point_count = 8;
  mi.poly_count = 12;
  tp_vec* c = d3_TransformBoxCorners(&o, &mi, &m);
  ASSERT_EQ(c, mi.box);
  EXPECT_VEC(c[0], 99, 0, -1);
  EXPECT_VEC(c[7], 101, 3, 1);

  const d3_Services saved = d3_Svc;
  mi.animated = 1;
  d3_TransformBoxCorners(&o, &mi, &m);  // no animation module: the model's box
  EXPECT_VEC(c[7], 101, 3, 1);
  d3_Svc.AnimFrameBox = FakeFrameBox;
  g_box_known = false;
  d3_TransformBoxCorners(&o, &mi, &m);
  EXPECT_VEC(c[7], 101, 3, 1);
  g_box_known = true;
  d3_TransformBoxCorners(&o, &mi, &m);
  EXPECT_VEC(c[0], 98, 0, -2);
  EXPECT_VEC(c[3], 102, 6, -2);
  EXPECT_VEC(c[7], 102, 6, 2);
  d3_Svc = saved;
}

}  // namespace

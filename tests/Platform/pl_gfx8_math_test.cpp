/*
 * Checks the pl_ matrix, vector and plane functions against values worked out by hand. Points are
 * row vectors, so a translation lies in elements 12 to 14 and a product applies its left factor
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pl_gfx8_math.h"

namespace {
void ExpectM(const pl_Matrix& m, const float (&e)[16]) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], e[i], 1e-5f) << "element " << i;
}
}  // namespace

TEST(Gfx8Math, ProjectionsByHand) {
  pl_Matrix p;
  pl_MatrixPerspectiveFovLH(&p, 3.14159265f / 2, 2.0f, 4.0f, 12000.0f);
  const float f = 12000.0f / 11996.0f;
  // A right angle of view gives a y scale of 1, halved for x by the aspect of 2. Depth maps 4 to 0
  // and 12000 to 1.
  const float e[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, f, 1, 0, 0, -4.0f * f, 0};
  ExpectM(p, e);
  pl_MatrixOrthoOffCenterLH(&p, -2, 6, -1, 3, 0.5f, 1.5f);
  // Width 8 and height 4 give scales 2/8 and 2/4; the centre (2, 1) moves to the origin, hence the
  // offsets of -0.5.
  const float o[16] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -0.5f, -0.5f, -0.5f, 1};
  ExpectM(p, o);
}

TEST(Gfx8Math, MultiplyInverseTranspose) {
  pl_Matrix t, r, m, inv, id;
  pl_MatrixTranslation(&t, 1, 2, 3);
  pl_MatrixRotationX(&r, -3.14159265f / 2);
  pl_MatrixMultiply(&m, &r, &t);  // rotate, then move (row vectors)
  pl_Vec3 v{0, 1, 0}, out;
  pl_Vec3TransformCoord(&out, &v, &m);
  EXPECT_NEAR(out.x, 1, 1e-5f);
  EXPECT_NEAR(out.y, 2, 1e-5f);
  EXPECT_NEAR(out.z, 2, 1e-5f);  // y turns to -z under Rx(-pi/2)
  float det = 0;
  ASSERT_NE(pl_MatrixInverse(&inv, &det, &m), nullptr);
  EXPECT_NEAR(det, 1.0f, 1e-5f);
  pl_MatrixMultiply(&id, &m, &inv);
  const float e[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ExpectM(id, e);
  pl_Matrix z{};
  // A matrix of zeros has determinant 0 and so no inverse.
  EXPECT_EQ(pl_MatrixInverse(&inv, &det, &z), nullptr);
  pl_MatrixTranspose(&inv, &t);
  EXPECT_FLOAT_EQ(inv.m[3], 1);
  EXPECT_FLOAT_EQ(inv.m[12], 0);
  pl_Vec3TransformNormal(&out, &v, &t);  // translation does not move normals
  EXPECT_FLOAT_EQ(out.y, 1);
}

TEST(Gfx8Math, PlanesReflectShadowProject) {
  pl_Vec3 a{0, 2, 0}, b{0, 2, 1}, c{1, 2, 0};
  pl_Plane p;
  pl_PlaneFromPoints(&p, &a, &b, &c);  // y = 2, normal +y
  EXPECT_NEAR(p.b, 1, 1e-6f);
  EXPECT_NEAR(p.d, -2, 1e-6f);
  pl_Matrix m;
  pl_MatrixReflect(&m, &p);
  pl_Vec3 v{3, 5, 1}, out;
  pl_Vec3TransformCoord(&out, &v, &m);
  // Mirrored at y = 2, height 5 becomes 2 * 2 - 5 = -1.
  EXPECT_NEAR(out.y, -1, 1e-5f);
  EXPECT_NEAR(out.x, 3, 1e-5f);
  // Plane transform with the inverse transpose of a translation moves the plane along.
  pl_Matrix t, inv, it;
  pl_MatrixTranslation(&t, 0, 3, 0);
  pl_MatrixInverse(&inv, nullptr, &t);
  pl_MatrixTranspose(&it, &inv);
  pl_Plane q;
  pl_PlaneTransform(&q, &p, &it);
  EXPECT_NEAR(q.d, -5, 1e-5f);
  // Shadow onto y = 0 from a directional light straight down: y is dropped.
  pl_Plane ground{0, 1, 0, 0};
  pl_Vec4 light{0, 1, 0, 0};
  pl_MatrixShadow(&m, &light, &ground);
  pl_Vec3TransformCoord(&out, &v, &m);
  EXPECT_NEAR(out.x, 3, 1e-5f);
  EXPECT_NEAR(out.y, 0, 1e-5f);
  EXPECT_NEAR(out.z, 1, 1e-5f);
  pl_Matrix proj;
  pl_MatrixPerspectiveFovLH(&proj, 3.14159265f / 2, 1, 1, 100);
  const float vp[6] = {0, 0, 64, 64, 0, 1};
  pl_Vec3 pt{1, 1, 10};
  pl_Vec3Project(&out, &pt, vp, &proj, nullptr, nullptr);
  // At depth 10 the point lies at 0.1 of the half width: 0.1 * 32 = 3.2 pixels from the centre.
  // Screen y runs downwards, so there it is subtracted.
  EXPECT_NEAR(out.x, 32 + 3.2f, 1e-4f);
  EXPECT_NEAR(out.y, 32 - 3.2f, 1e-4f);
  EXPECT_NEAR(out.z, (100.0f / 99.0f) * (1 - 1.0f / 10), 1e-5f);
}

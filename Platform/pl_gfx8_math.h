// Matrix, vector and plane helpers with D3DX's conventions: 4x4 floats,
// row vectors (p' = p * M), translation in row 3, left-handed projections
// with depth 0..1. m[r * 4 + c]. No GL here: game code may use it directly.
#pragma once

struct pl_Vec3 { float x, y, z; };
struct pl_Vec4 { float x, y, z, w; };
struct pl_Plane { float a, b, c, d; };  // a x + b y + c z + d = 0
struct pl_Matrix { float m[16]; };

pl_Matrix* pl_MatrixIdentity(pl_Matrix* out);
// out = a * b (out may alias a or b).
pl_Matrix* pl_MatrixMultiply(pl_Matrix* out, const pl_Matrix* a, const pl_Matrix* b);
// Null when the matrix is singular (out untouched); det receives the determinant.
pl_Matrix* pl_MatrixInverse(pl_Matrix* out, float* det, const pl_Matrix* m);
pl_Matrix* pl_MatrixTranspose(pl_Matrix* out, const pl_Matrix* m);
pl_Matrix* pl_MatrixTranslation(pl_Matrix* out, float x, float y, float z);
pl_Matrix* pl_MatrixScaling(pl_Matrix* out, float x, float y, float z);
pl_Matrix* pl_MatrixRotationX(pl_Matrix* out, float angle);
pl_Matrix* pl_MatrixRotationY(pl_Matrix* out, float angle);
pl_Matrix* pl_MatrixRotationZ(pl_Matrix* out, float angle);
pl_Matrix* pl_MatrixPerspectiveFovLH(pl_Matrix* out, float fovy, float aspect, float zn, float zf);
pl_Matrix* pl_MatrixOrthoOffCenterLH(pl_Matrix* out, float l, float r, float b, float t, float zn, float zf);
pl_Matrix* pl_MatrixLookAtLH(pl_Matrix* out, const pl_Vec3* eye, const pl_Vec3* at, const pl_Vec3* up);
// Reflection about a plane (normalised first).
pl_Matrix* pl_MatrixReflect(pl_Matrix* out, const pl_Plane* plane);
// Flattens geometry onto a plane as seen from a light (w = 0: directional).
pl_Matrix* pl_MatrixShadow(pl_Matrix* out, const pl_Vec4* light, const pl_Plane* plane);

// Plane transform: the plane times m (m is the inverse transpose of the point transform).
pl_Plane* pl_PlaneTransform(pl_Plane* out, const pl_Plane* p, const pl_Matrix* m);
pl_Plane* pl_PlaneFromPoints(pl_Plane* out, const pl_Vec3* a, const pl_Vec3* b, const pl_Vec3* c);
pl_Plane* pl_PlaneNormalize(pl_Plane* out, const pl_Plane* p);
float pl_PlaneDotCoord(const pl_Plane* p, const pl_Vec3* v);

float pl_Vec3Length(const pl_Vec3* v);
pl_Vec3* pl_Vec3Normalize(pl_Vec3* out, const pl_Vec3* v);
pl_Vec3* pl_Vec3Cross(pl_Vec3* out, const pl_Vec3* a, const pl_Vec3* b);
float pl_Vec3Dot(const pl_Vec3* a, const pl_Vec3* b);
// (x, y, z, 1) * m divided by w.
pl_Vec3* pl_Vec3TransformCoord(pl_Vec3* out, const pl_Vec3* v, const pl_Matrix* m);
// (x, y, z, 0) * m.
pl_Vec3* pl_Vec3TransformNormal(pl_Vec3* out, const pl_Vec3* v, const pl_Matrix* m);
// Object space to viewport pixels: world * view * projection, then the
// viewport (x, y, w, h, minz, maxz); null matrices count as identity.
pl_Vec3* pl_Vec3Project(pl_Vec3* out, const pl_Vec3* v, const float viewport[6], const pl_Matrix* proj,
                        const pl_Matrix* view, const pl_Matrix* world);

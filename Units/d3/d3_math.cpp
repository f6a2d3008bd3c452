// Vectors, angles and the transform chain of objects.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
void d3_VecLerp(const tp_vec* a, const tp_vec* b, float t, tp_vec* out) {  }
void d3_VecNormalize(tp_vec* v) {  }
int d3_VecNear(const tp_vec* a, const tp_vec* b, float tolerance) { return 0; }
float d3_VecAngle(const tp_vec* a, const tp_vec* b) { return 0; }
float d3_VecAngleSigned(const tp_vec* a, const tp_vec* b) { return 0; }
void d3_AlignAngles(const float a[3], const float b[3], float a_out[3], float b_out[3]) {  }
float d3_Hermite(float p0, float p1, float m0, float m1, float t) { return 0; }
void d3_TriangleNormal(const tp_vec* a, const tp_vec* b, const tp_vec* c, tp_vec* out) {  }
void d3_MatrixFromAngles(const tp_vec* angles, tp_matrix* out) {  }
void d3_AnglesFromMatrix(const tp_matrix* m, tp_vec* angles) {  }
void d3_MatrixFromDirection(const tp_vec* dir, float roll, tp_matrix* out) {  }
void d3_ObjectPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out) {  }
void d3_LocalPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out) {  }
void d3_LocalDirToWorld(const tp_d3object* o, const tp_vec* dir, tp_vec* out) {  }
void d3_ObjectPointToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* point, tp_vec* out) {  }
void d3_LocalDirToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* dir, tp_vec* out) {  }
void d3_GetObjectMatrix(const tp_d3object* o, const tp_d3object* camera, int rotation_only, tp_matrix* out) {  }
void d3_GetObjectWorldAngles(const tp_d3object* o, tp_vec* angles) {  }
tp_vec* d3_TransformBoxCorners(tp_d3object* o, tp_meshinstance* mi, const tp_matrix* m) { return nullptr; }
#pragma GCC diagnostic pop

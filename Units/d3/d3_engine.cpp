// Objects and their tree, and the engine's open, frame and device recovery.
#include "d3_intern.h"
#include "d3_services.h"

d3_Services d3_Svc;
tp_d3object d3_ListBegin;
tp_d3object d3_ListEnd;

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
tp_d3object* SpawnObject(int type, const char* name) { return nullptr; }
void d3_InitObject(tp_d3object* o) {  }
void d3_LinkObjectToUniverse(tp_d3object* o) {  }
void d3_UnlinkFromUniverse(tp_d3object* o) {  }
void d3_AttachChild(tp_d3object* parent, tp_d3object* o) {  }
void d3_AppendSibling(tp_d3object* o, tp_d3object* sibling) {  }
void d3_DetachObject(tp_d3object* o) {  }
tp_d3object* d3_NextRootObject(tp_d3object* o) { return nullptr; }
void d3_ActivateCamera(tp_d3object* camera) {  }
void d3_DisposeObject(tp_d3object* o) {  }
tp_d3object* CloneObject(tp_d3object* source) { return nullptr; }
tp_objectdrawdata* AddObjectDrawData(tp_d3object* o) { return nullptr; }
void d3_FreeDrawData(tp_d3object* o) {  }
void d3_FreeMeshInstance(tp_meshinstance* mi) {  }
void d3_ReleaseObjectModel(tp_d3object* o) {  }
int d3_TypeMaskBit(int type, int mask) { return 0; }
bool d3_VisitObjects(tp_universe* u, tp_d3object* start, int mask, d3_Visitor f, void* arg) { return false; }
bool d3_ForAllObjects(tp_universe* u, tp_d3object* start, int mask, d3_VisitorAll f) { return false; }
void d3_SetObjectPos(tp_d3object* o, const tp_vec* pos) {  }
void d3_SetObjectPosXYZ(tp_d3object* o, float x, float y, float z) {  }
void d3_SetObjectAngle(tp_d3object* o, const tp_vec* angles) {  }
void d3_SetObjectAngleXYZ(tp_d3object* o, float x, float y, float z) {  }
void d3_SetObjectOffset(tp_d3object* o, const tp_vec* offset) {  }
void d3_InvalidateObject(tp_d3object* o, int also_world) {  }
void d3_InvalidateAll(int also_world) {  }
void d3_CalcObjectMatrix(tp_d3object* o, tp_d3object* camera, int force) {  }
bool d3_GetObjectCentre(tp_d3object* o, tp_d3object* camera, tp_vec* centre, float* radius) { return false; }
tp_d3object* ChangeObjectTransparency(tp_d3object* o, tp_meshinstance* mi, int32_t value) { return nullptr; }
void d3_SetTreeTint(tp_d3object* o, int32_t value) {  }
bool d3_SetObjectLink(tp_d3object* o, const char* link_name) { return false; }
void d3_ChangeModelDetail(int mask, int klass, d3_Progress progress) {  }
tp_d3openparams d3_Params{};
int d3_IsOpen{};
int32_t d3_FrameCounter{};
int d3_FrameBusy{};
tp_d3object* d3_ActiveCamera{};
int d3_FrameRate{};
const uint8_t d3_DefaultDetailOptions[8] = {};
bool d3_Open(const tp_d3openparams* params) { return false; }
void d3_Close(void) {  }
void d3_ApplyDetailOptions(int shadow_size, int ignored, int texture_quality, int shadow_quality, d3_Progress progress) {  }
void d3_EnableRLights(int on) {  }
bool d3_DeflateUniverse(int flags) { return false; }
bool d3_InflateUniverse(int flags) { return false; }
void d3_Frame(void) {  }
void d3_RenderAndUpdate(int mask, int animate, int count_frame) {  }
void d3_Render(int flicker) {  }
void d3_Update(int mask, int animate, int count_frame, int all_universes) {  }
bool d3_ResetDevice(void) { return false; }
int32_t d3_GetPolysDrawn(void) { return 0; }
int32_t d3_GetTotalPolys(void) { return 0; }
int32_t d3_GetTexMem(void) { return 0; }
void d3_CountFrame(int count) {  }
uint8_t d3_PrepareObject(tp_d3object* o) { return 0; }
tp_meshinstance* d3_ChooseLOD(tp_d3object* o) { return nullptr; }
uint8_t d3_ClipObject(tp_d3object* o, tp_meshinstance* mi, tp_vec* corners_out) { return 0; }
uint8_t d3_ClipBox(const tp_vec points[8], float* nearest, float* farthest) { return 0; }
void d3_CalcFrustum(void) {  }
void d3_DrawObject(tp_d3object* o) {  }
tp_d3object* d3_VisibleMeshes{};
tp_d3object* d3_CulledMeshes{};
tp_d3object* d3_PointLights{};
tp_d3object* d3_PLights{};
tp_d3object* d3_SLights{};
tp_d3object* d3_FrameMirror{};
#pragma GCC diagnostic pop

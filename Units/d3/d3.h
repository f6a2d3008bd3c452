// The 3D engine core: objects and their tree, universes and the engine
// interface, the device layer, math and transforms, the quad tree, object and
// scene events, the memory report, engine open, frame and device recovery.
// Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"

struct t_vfs_file;

using d3_Visitor = int8_t (*)(tp_d3object* o, void* arg);  // 0 stops, < 0 skips the children
using d3_VisitorAll = void (*)(tp_d3object* o);
using d3_Progress = void (*)(int phase, int done, int total);

// ---- objects and the tree ----------------------------------------------------
tp_d3object* SpawnObject(int type, const char* name);
void d3_InitObject(tp_d3object* o);
void d3_LinkObjectToUniverse(tp_d3object* o);
void d3_UnlinkFromUniverse(tp_d3object* o);
void d3_AttachChild(tp_d3object* parent, tp_d3object* o);
void d3_AppendSibling(tp_d3object* o, tp_d3object* sibling);
void d3_DetachObject(tp_d3object* o);
tp_d3object* d3_NextRootObject(tp_d3object* o);
void d3_ActivateCamera(tp_d3object* camera);
void d3_DisposeObject(tp_d3object* o);
tp_d3object* CloneObject(tp_d3object* source);
tp_objectdrawdata* AddObjectDrawData(tp_d3object* o);
void d3_FreeDrawData(tp_d3object* o);
void d3_FreeMeshInstance(tp_meshinstance* mi);
void d3_ReleaseObjectModel(tp_d3object* o);

int d3_TypeMaskBit(int type, int mask);
bool d3_VisitObjects(tp_universe* u, tp_d3object* start, int mask, d3_Visitor f, void* arg);
bool d3_ForAllObjects(tp_universe* u, tp_d3object* start, int mask, d3_VisitorAll f);

void d3_SetObjectPos(tp_d3object* o, const tp_vec* pos);
void d3_SetObjectPosXYZ(tp_d3object* o, float x, float y, float z);
void d3_SetObjectAngle(tp_d3object* o, const tp_vec* angles);
void d3_SetObjectAngleXYZ(tp_d3object* o, float x, float y, float z);
void d3_SetObjectOffset(tp_d3object* o, const tp_vec* offset);
void d3_InvalidateObject(tp_d3object* o, int also_world);
void d3_InvalidateAll(int also_world);
void d3_CalcObjectMatrix(tp_d3object* o, tp_d3object* camera, int force);
bool d3_GetObjectCentre(tp_d3object* o, tp_d3object* camera, tp_vec* centre, float* radius);

tp_d3object* ChangeObjectTransparency(tp_d3object* o, tp_meshinstance* mi, int32_t value);
void d3_SetTreeTint(tp_d3object* o, int32_t value);
bool d3_SetObjectLink(tp_d3object* o, const char* link_name);
void d3_ChangeModelDetail(int mask, int klass, d3_Progress progress);

// ---- universes and the engine interface --------------------------------------
extern tp_universe d3_Universes[D3_MAX_UNIVERSES];
extern int d3_CurrentUniverse;       // index of the current universe
extern tp_universe* d3_Universe;     // its record
extern int d3_UniverseChanged;       // set by a selection, read and cleared by the main program

bool d3_SelectUniverse(int index, int quick);
void d3_ClearUniverse(void);
bool d3_DeleteUniverse(int index);
void d3_CreateCameras(void);
bool d3_MoveObjectToUniverse(tp_d3object* o, tp_universe* from, tp_universe* to);
// A universe's floor and deflate flags, from the working state while it is current.
tp_floor* d3_UniverseFloor(const tp_universe* u);
int32_t d3_UniverseDeflate(const tp_universe* u);

// The view (one copy).
struct d3_ViewState {
  float w, h, left, top, near_plane, far_plane, dist, screen_w, screen_h;
  float half_w, half_h, centre_x, centre_y, inv_far, aspect_corr, vscale;
  int32_t vp_left, vp_top, vp_right, vp_bottom;  // viewport rectangle in whole pixels
  float half_angle_h, half_angle_v;              // of the frustum
  tp_vec corner_dir[4];                           // view corner directions (sky)
};
extern d3_ViewState d3_View;
// The fog (one copy).
struct d3_FogState {
  float start, end;        // configured
  uint32_t colour;         // also the clear colour
  int on;
  float eff_start, eff_end;
  float scale;             // 255 / (eff_end - eff_start)
  float start_sq;          // eff_start squared
  float saved_far;         // far plane saved when fog first pulled it in
  float distance_factor;   // 1.0; the view-distance option
  int follow_camera;       // fog follows the camera's height over the floor
};
extern d3_FogState d3_Fog;

void d3_SetView(float view_w, float view_h, float view_left, float view_top, float near_plane, float far_plane,
                float proj_dist, float screen_w, float screen_h);
void d3_SetFog(float start, float end, uint32_t colour);
void d3_SetFogRange(float start, float end);
bool d3_BlendFog(int a, int b, float fraction);
bool d3_SetDayPhaseLighting(int phase, float fraction, float brightness);
bool d3_SetLightPhase(tp_d3object* light, int phase, float fraction);

tp_d3object* d3_CreateObject(tp_d3object* parent, const tp_vec* pos, const tp_vec* angles, const char* model);
bool d3_KillObject(tp_d3object* o);
bool SelectTextureSet(tp_d3object* o, tp_meshinstance* mi, int set, int upload);
bool d3_ReplaceObjectModel(tp_d3object* o, const char* model);
bool d3_ShowObject(tp_d3object* o, int show);
bool d3_ShowObjectTree(tp_d3object* o, int show);
tp_d3object* d3_FindObject(tp_d3object* start, int mask, tp_d3object* obj, const char* name);
tp_d3object* d3_FindObjectNoCase(tp_d3object* start, int mask, tp_d3object* obj, const char* name);
tp_d3object* d3_PickObject(float x, float y, int type_mask, int group_mask);
bool d3_GetObjectScreenRect(tp_d3object* o, int32_t rect[4]);
float d3_AngleToPoint(tp_d3object* o, const tp_vec* point);
bool d3_ScreenPointToTexture(tp_texture* t, float x, float y, float* u, float* v);
void d3_SetObjectWorldTransform(tp_d3object* o, const tp_vec* pos, const tp_matrix* rot);
bool d3_ReparentObject(tp_d3object* o, tp_d3object* parent);
void d3_PreloadTextures(void);

// ---- device layer ------------------------------------------------------------
extern uint8_t d3d_DetailOptions[8];
extern int d3d_TextureQuality;     // texture size shift
extern int d3d_MirrorCull;         // set while mirrored geometry is drawn
extern int d3d_WBuffer;            // the depth test uses the W-buffer
extern float d3d_MaterialColour[3];  // global material colour, 1, 1, 1

void d3d_SetDeviceStates(const uint8_t* options);
void d3d_SetViewportProjection(float fov, float aspect, float x, float y, float w, float h, float near_plane,
                               float far_plane);
// Sends the cached viewport again when the device holds another one (the 2D
// layer draws over the whole screen).
void d3d_ApplyViewport(void);
void d3d_UseWBuffer(int on);
void d3d_BeginScene(int fog, uint32_t fog_colour, int depth);
void d3d_EndScene(void);
void d3d_SetMaterialState(int32_t value, uint8_t flags, uint32_t colour, int colour_key, int two_sided);
void d3d_SetMaterial(float alpha, const float ambient[3], uint32_t colour, int glow);
// Textures in a slot (a pl_gfx8 texture handle, 0 = empty).
void LoadTexture(const char* name, uint32_t format, uint32_t* slot, int mip_levels, int width, int height);
void d3d_CreateTexture(int size, uint32_t format, uint32_t usage, uint32_t* slot, int extra_mips);
void d3d_FilterTexture(uint32_t texture);
// Whether the device takes `fmt` as a texture of that usage for the current
// display format.
bool d3d_CheckTextureFormat(uint32_t fmt, uint32_t usage);
// States and transforms set past the layer's caches: the value the device
// held first is kept and d3d_RestoreDirectStates sends it back, so the
// caches stay true.
void d3d_SetStateDirect(int state, uint32_t value);
void d3d_SetTransformDirect(int which, const float m[16]);
void d3d_RestoreDirectStates(void);
// Large surfaces whose look does not need anisotropic sampling (the composed
// floor, the water, the sky) draw between these with trilinear sampling;
// End puts back the minification filter Begin returned.
uint32_t d3d_BeginTrilinear(void);
void d3d_EndTrilinear(uint32_t min_filter);

// ---- math and transforms -----------------------------------------------------
void d3_VecLerp(const tp_vec* a, const tp_vec* b, float t, tp_vec* out);
void d3_VecNormalize(tp_vec* v);
int d3_VecNear(const tp_vec* a, const tp_vec* b, float tolerance);
float d3_VecAngle(const tp_vec* a, const tp_vec* b);
float d3_VecAngleSigned(const tp_vec* a, const tp_vec* b);
void d3_AlignAngles(const float a[3], const float b[3], float a_out[3], float b_out[3]);
float d3_Hermite(float p0, float p1, float m0, float m1, float t);
void d3_TriangleNormal(const tp_vec* a, const tp_vec* b, const tp_vec* c, tp_vec* out);
void d3_MatrixFromAngles(const tp_vec* angles, tp_matrix* out);
void d3_AnglesFromMatrix(const tp_matrix* m, tp_vec* angles);
void d3_MatrixFromDirection(const tp_vec* dir, float roll, tp_matrix* out);
void d3_ObjectPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out);
void d3_LocalPointToWorld(const tp_d3object* o, const tp_vec* point, tp_vec* out);
void d3_LocalDirToWorld(const tp_d3object* o, const tp_vec* dir, tp_vec* out);
void d3_ObjectPointToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* point, tp_vec* out);
void d3_LocalDirToCamera(const tp_d3object* o, const tp_d3object* camera, const tp_vec* dir, tp_vec* out);
void d3_GetObjectMatrix(const tp_d3object* o, const tp_d3object* camera, int rotation_only, tp_matrix* out);
void d3_GetObjectWorldAngles(const tp_d3object* o, tp_vec* angles);
tp_vec* d3_TransformBoxCorners(tp_d3object* o, tp_meshinstance* mi, const tp_matrix* m);

// ---- quad tree ---------------------------------------------------------------
d3_QuadNode* d3_BuildQuadTree(tp_d3object* start, int mask, int min_count, int max_depth);
void d3_CullQuadTree(d3_QuadNode* node, tp_d3object* camera, int frame);
bool d3_QuadTreeRemove(tp_d3object* o, d3_QuadNode* root);
void d3_RebuildQuadTree(tp_d3object* start, d3_QuadNode* root);
void d3_FreeQuadTree(d3_QuadNode* node);

// ---- object and scene events -------------------------------------------------
enum : int {
  D3E_NONE = 0, D3E_TEST = 1, D3E_ZOOM_IN_OBJECT = 2, D3E_ZOOM_OUT_OBJECT = 3,
  D3E_SCENE_ENTER = 4, D3E_SCENE_EXIT = 5, D3E_SCENE_SUPERVISOR = 6,
};
extern d3e_Resolver d3e_EventResolver;  // d3e_DefaultResolver until the game installs its own
bool RegisterEvent(tp_d3object* o, int code, d3e_Handler handler, const char* text);
bool RegisterSceneEvent(tp_universe* u, int code, d3e_Handler handler, const char* text);
int d3e_EventCode(const char* name);
const char* d3e_EventName(int code);
void d3e_WriteEvents(t_vfs_file* f, const d3e_EventTable* table);
// Both readers: false when the list is missing, cut short or has a negative
// count (reported); the events read before the fault stay registered.
bool d3e_ReadObjectEvents(t_vfs_file* f, tp_d3object* o);
bool d3e_ReadSceneEvents(t_vfs_file* f);
void d3e_FreeEvents(d3e_EventTable** table);
int d3e_DefaultHandler(void* target, int code, const char* text, int arg);
d3e_Handler d3e_DefaultResolver(void* target, int code, const char* text);

// ---- memory report -----------------------------------------------------------
int32_t d3_UniverseMemSize(int mask, int flags, int keep_marks);
bool d3_ObjectMemSize(tp_d3object* o, int flags, int32_t* out);
int32_t d3sm_MemSize(tp_supermap* grid);
int32_t d3_FloorMemSize(tp_floor* floor, int clear_texture_marks);

// ---- stock objects (the model cache) -----------------------------------------
// Models come from the model files (d3_Svc.LoadModelFile) or are built in
// memory and registered with d3_AddStockObject (tools and tests).
// Names compare without case over 63 characters; lookups find the oldest.
tp_stockobject* d3_FindStockObject(const char* name);
// Appends a model built in memory to the cache with no references and sets
// its release, corner and radius functions; returns it (null for null).
// From then on the cache owns the record and frees it with DeleteStockObject:
// the record and every array it points to (points, polys, texture_names,
// positions, indices, textures, poly_material, poly_uv, expanded_uv,
// expanded_indices, repeat_counts) must come from m_alloc_debug; the device
// meshes (mesh, expanded_mesh) are released with pl_gfx8_Release; each entry
// of textures[texture_count] holds one texture reference, given back through
// d3_Svc.ReleaseTexture. Attaching the model to an instance adds one texture
// reference per entry (d3_Svc.AddTextureRef, else refs + 1).
tp_stockobject* d3_AddStockObject(tp_stockobject* s);
tp_stockobject* d3_LoadStockModel(const char* model, const char* stock);
tp_stockobject* d3_LoadStockObject(const char* model, const char* stock);
void d3_ReleaseStockObject(tp_stockobject* s);
void DeleteStockObject(tp_stockobject* s);
void d3_AttachModel(tp_d3object* o, tp_meshinstance* mi, const char* name);
int d3_AttachStockObject(tp_d3object* o, tp_meshinstance* mi, const char* stock);
float d3_StockRadius(tp_d3object* o, tp_meshinstance* mi);
// Frees every cached model whatever its references (engine close).
void d3_ReleaseAllStockObjects(void);
// The model detail setting: bits 0-6 the variant mode (1 levels of detail,
// 2 the best variant there), bit 7 shadow models.
extern int d3_ModelDetail;

// ---- engine open, frame and device recovery ----------------------------------
extern tp_d3openparams d3_Params;
extern int d3_IsOpen;
extern int32_t d3_FrameCounter;
extern int d3_FrameBusy;            // re-entry counter of the frame
extern tp_d3object* d3_ActiveCamera;
extern int d3_FrameRate;            // whole frames per second
extern const uint8_t d3_DefaultDetailOptions[8];

// Fills every empty entry of d3_Svc with the engine module built for it (d3_Open does it first).
void d3_InstallModules(void);
bool d3_Open(const tp_d3openparams* params);
void d3_Close(void);
void d3_ApplyDetailOptions(int shadow_size, int ignored, int texture_quality, int shadow_quality,
                           d3_Progress progress);
void d3_EnableRLights(int on);
bool d3_DeflateUniverse(int flags);
bool d3_InflateUniverse(int flags);
void d3_Frame(void);
void d3_RenderAndUpdate(int mask, int animate, int count_frame);
void d3_Render(int flicker);
void d3_Update(int mask, int animate, int count_frame, int all_universes);
bool d3_ResetDevice(void);
int32_t d3_GetPolysDrawn(void);
int32_t d3_GetTotalPolys(void);
// Handles of objects for the game's records, which never hold a pointer:
// 1 and up for a live object (the same handle each time), 0 for none. Once
// the object is disposed its handle gives null, and no other object gets it.
uint32_t d3_ObjectHandle(tp_d3object* o);
tp_d3object* d3_HandleObject(uint32_t handle);
// Triangles and vertices the floor, water, shadow and sky modules draw in the
// running frame: they count as handled and drawn.
void d3_AddFrameStats(int32_t polys, int32_t points);
int32_t d3_GetTexMem(void);
void d3_CountFrame(int count);

uint8_t d3_PrepareObject(tp_d3object* o);
tp_meshinstance* d3_ChooseLOD(tp_d3object* o);
uint8_t d3_ClipObject(tp_d3object* o, tp_meshinstance* mi, tp_vec* corners_out);
uint8_t d3_ClipBox(const tp_vec points[8], float* nearest, float* farthest);
void d3_CalcFrustum(void);
void d3_DrawObject(tp_d3object* o);
// The frame's lists (valid during a frame).
extern tp_d3object* d3_VisibleMeshes;
extern tp_d3object* d3_CulledMeshes;
extern tp_d3object* d3_PointLights;
extern tp_d3object* d3_PLights;
extern tp_d3object* d3_SLights;
extern tp_d3object* d3_FrameMirror;  // the mirror seen in this frame

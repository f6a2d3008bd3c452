// Universes and the engine interface: selection, cameras, view and fog, day
// phases, creating, finding, showing, picking and moving objects.
#include "d3_intern.h"
#include "d3_services.h"

d3_WorkState d3_W;
void d3_StoreWorkingState(void) {}

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
tp_universe d3_Universes[D3_MAX_UNIVERSES]{};
int d3_CurrentUniverse{};
tp_universe* d3_Universe{};
int d3_UniverseChanged{};
bool d3_SelectUniverse(int index, int quick) { return false; }
void d3_ClearUniverse(void) {  }
bool d3_DeleteUniverse(int index) { return false; }
void d3_CreateCameras(void) {  }
bool d3_MoveObjectToUniverse(tp_d3object* o, tp_universe* from, tp_universe* to) { return false; }
d3_ViewState d3_View{};
d3_FogState d3_Fog{};
void d3_SetView(float view_w, float view_h, float view_left, float view_top, float near_plane, float far_plane, float proj_dist, float screen_w, float screen_h) {  }
void d3_SetFog(float start, float end, uint32_t colour) {  }
void d3_SetFogRange(float start, float end) {  }
bool d3_BlendFog(int a, int b, float fraction) { return false; }
bool d3_SetDayPhaseLighting(int phase, float fraction, float brightness) { return false; }
bool d3_SetLightPhase(tp_d3object* light, int phase, float fraction) { return false; }
tp_d3object* d3_CreateObject(tp_d3object* parent, const tp_vec* pos, const tp_vec* angles, const char* model) { return nullptr; }
bool d3_KillObject(tp_d3object* o) { return false; }
bool SelectTextureSet(tp_d3object* o, tp_meshinstance* mi, int set, int upload) { return false; }
bool d3_ReplaceObjectModel(tp_d3object* o, const char* model) { return false; }
bool d3_ShowObject(tp_d3object* o, int show) { return false; }
bool d3_ShowObjectTree(tp_d3object* o, int show) { return false; }
tp_d3object* d3_FindObject(tp_d3object* start, int mask, tp_d3object* obj, const char* name) { return nullptr; }
tp_d3object* d3_FindObjectNoCase(tp_d3object* start, int mask, tp_d3object* obj, const char* name) { return nullptr; }
tp_d3object* d3_PickObject(float x, float y, int type_mask, int group_mask) { return nullptr; }
bool d3_GetObjectScreenRect(tp_d3object* o, int32_t rect[4]) { return false; }
float d3_AngleToPoint(tp_d3object* o, const tp_vec* point) { return 0; }
bool d3_ScreenPointToTexture(tp_texture* t, float x, float y, float* u, float* v) { return false; }
void d3_SetObjectWorldTransform(tp_d3object* o, const tp_vec* pos, const tp_matrix* rot) {  }
bool d3_ReparentObject(tp_d3object* o, tp_d3object* parent) { return false; }
void d3_PreloadTextures(void) {  }
#pragma GCC diagnostic pop

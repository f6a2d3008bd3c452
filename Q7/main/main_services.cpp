// The game model's services over the 3D engine, the scripts and the
// program: what the model's commands ask of the scene (universes, named
// objects, models, texture sets) in the game.
#include "main_services.h"

#include <cstring>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "cm.h"
#include "d3t.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "init_interior.h"
#include "io_text.h"
#include "main_state.h"
#include "vfs.h"

namespace {

// Handle 0 gives null without a lookup. The services below resolve their handles here on each call
// and keep no object pointer between calls.
tp_d3object* Obj(gm_handle h) { return h ? d3_HandleObject(h) : nullptr; }
tp_vec Vec(const gm_Vec3& v) { return tp_vec{v.x, v.y, v.z}; }
gm_Vec3 Vec(const tp_vec& v) { return gm_Vec3{v.x, v.y, v.z}; }

// The caller owns the buffer. n is both the count so far and the next free index, and it stays at
// or below max.
struct Collect {
  gm_handle* out;
  int max;
  int n;
};

// The room check comes before the write: with max 2, a third visit returns 0, writes nothing and
// leaves n at 2.
int8_t CollectStep(tp_d3object* o, void* arg) {
  auto* c = static_cast<Collect*>(arg);
  if (c->n >= c->max) return 0;
  c->out[c->n++] = d3_ObjectHandle(o);
  return 1;
}

}  // namespace

// Fills the model's service table with lambdas that capture nothing, so the model deals in handles
// and gm_Vec3 while engine objects stay on this side. An entry has to be filled before the model
// calls through it. The last three assignments go to the session hooks instead, as plain function
// pointers.
void main_InstallModelServices(void) {
  // The global is read at each call, not at install time, so later switches are seen.
  gm_Svc.d3_CurrentUniverse = [] { return d3_CurrentUniverse; };
  // The model's switches are brief: the current universe comes back at once.
  gm_Svc.d3_SelectUniverse = [](int u) { d3_SelectUniverse(u, 1); };
  // A handle that does not resolve and an object without a universe both give -1.
  gm_Svc.d3_UniverseOfObject = [](gm_handle h) -> int {
    const tp_d3object* o = Obj(h);
    return o && o->universe ? d3_UniverseIndex(o->universe) : -1;
  };
  // A root that does not resolve becomes the same null start as root 0, so the search still runs
  // instead of being refused.
  gm_Svc.d3_FindObject = [](const char* name, gm_handle root) -> gm_handle {
    if (!name) return 0;
    return d3_ObjectHandle(d3_FindObject(Obj(root), D3M_ALL, nullptr, name));
  };
  // The point is copied before out is written, so a caller may pass the same vector for both.
  gm_Svc.d3_ObjectPointToWorld = [](gm_handle h, const gm_Vec3* point, gm_Vec3* out) -> int {
    const tp_d3object* o = Obj(h);
    if (!o || !point || !out) return 0;
    const tp_vec p = Vec(*point);
    tp_vec w{};
    d3_ObjectPointToWorld(o, &p, &w);
    *out = Vec(w);
    return 1;
  };
  // Hands back the stored pos as it is, with no transformation, unlike the point conversion above.
  gm_Svc.d3_GetObjectPosition = [](gm_handle h, gm_Vec3* out) -> int {
    const tp_d3object* o = Obj(h);
    if (!o || !out) return 0;
    *out = Vec(o->pos);
    return 1;
  };
  gm_Svc.d3_CreateObject = [](const char* name, const gm_Vec3* pos) -> gm_handle {
    if (!name || !pos) return 0;
    const tp_vec at = Vec(*pos), zero{0, 0, 0};
    tp_d3object* m = d3_CreateObject(nullptr, &at, &zero, name);
    if (!m) return 0;
    // Drawn and pickable in group 1; the scene's file does not keep it.
    m->flags_c = static_cast<uint8_t>((m->flags_c | 1u) & ~2u);
    m->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
    m->group_mask = 1;
    return d3_ObjectHandle(m);
  };
  gm_Svc.d3_SelectTextureSet = [](gm_handle h, int set) {
    tp_d3object* o = Obj(h);
    // At most the first three instances are switched, and those without stock are skipped: an
    // inst_count of 5 touches inst[0] to inst[2].
    if (o && o->draw)
      for (int i = 0; i < o->draw->inst_count && i < 3; ++i)
        if (o->draw->inst[i].stock) SelectTextureSet(o, &o->draw->inst[i], set, 1);
  };
  gm_Svc.d3_CollectObjects = [](gm_handle root, gm_handle* out, int max) -> int {
    if (!out || max <= 0) return 0;
    Collect c{out, max, 0};
    tp_d3object* start = Obj(root);
    // With a root, the walk uses the root's own universe and D3M_NOSIBLINGS keeps it from the
    // objects beside the root. Without one it starts from null in d3_Universe, siblings included.
    d3_VisitObjects(start ? start->universe : d3_Universe, start, D3M_ALL | (start ? D3M_NOSIBLINGS : 0),
                    CollectStep, &c);
    return c.n;
  };
  gm_Svc.d3_ObjectName = [](gm_handle h) -> const char* {
    const tp_d3object* o = Obj(h);
    return o ? o->name : nullptr;
  };
  gm_Svc.d3_ShowObjectTree = [](gm_handle h, int show) { d3_ShowObjectTree(Obj(h), show); };
  gm_Svc.d3_LoadObjectGroup = [](const char* file) -> gm_handle {
    if (!file) return 0;
    t_vfs_file* f = vfs_fopen(file, "rb");
    if (!f) return 0;
    tp_d3object* o = d3_LoadObjectGroup(file, f, nullptr);
    // Closed before the result is looked at, so a failed load does not leak the file.
    vfs_fclose(f);
    return d3_ObjectHandle(o);
  };
  gm_Svc.d3_RemoveObject = [](gm_handle h) {
    if (tp_d3object* o = Obj(h)) d3_KillObject(o);
  };
  // Either output may be null when the caller wants only the other; the result tells only whether
  // the handle resolved.
  gm_Svc.d3_GetObjectPlacement = [](gm_handle h, gm_Vec3* pos, gm_Vec3* angles) -> int {
    const tp_d3object* o = Obj(h);
    if (!o) return 0;
    if (pos) *pos = Vec(o->pos);
    if (angles) *angles = Vec(o->angles);
    return 1;
  };
  gm_Svc.d3_GetBoundingSphere = [](gm_handle h, gm_Vec3* centre, float* radius) -> int {
    tp_d3object* o = Obj(h);
    tp_vec c{};
    float r = 0.0f;
    // The null test must come first, since the sphere call takes the object. A radius of zero or
    // less counts as no sphere, and on failure the caller's outputs stay untouched.
    if (!o || !d3t_GetObjectBoundSphere(o, nullptr, &c, &r) || r <= 0.0f) return 0;
    if (centre) *centre = Vec(c);
    if (radius) *radius = r;
    return 1;
  };
  gm_Svc.io_GetLanguage = [] { return io_GetLanguage(); };
  gm_Svc.io_GetPersonName = [](int slot, int form, int name_form, char* out) {
    if (out) io_GetPersonName(slot, form, name_form, out);
  };
  gm_Svc.main_GetGameMode = [] { return static_cast<uint8_t>(main_GameMode); };
  // The script is looked up by id at each call, so an id that finds none is ignored.
  gm_Svc.evt_StopScript = [](int32_t id) {
    if (evt_t* s = evt_FindScriptById(id)) evt_StopScript(s);
  };

  // The system messages' calls into the program: the time of day sets the
  // running game clock too, and an entered building's interior is shown.
  cm_SessionHk.main_SetGameClock = main_SetGameClock;
  cm_SessionHk.main_GameClockProc = main_GameClockProc;
  cm_SessionHk.init_EnterGebaeude = init_EnterGebaeude;
}

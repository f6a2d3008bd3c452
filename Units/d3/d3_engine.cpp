// Objects and their tree, and the engine's open, frame and device recovery.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "d3_intern.h"
#include "d3_services.h"
#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "tb.h"

// Keeps the scene as trees of objects hung on a top-level list for each universe, and takes the
// engine from open through its frames, a device reset and close. The list ends of the selected
// universe live in the working state d3_W, so code that edits another universe's list selects that
// universe first. Placement calls only mark matrices and boxes stale; the next frame rebuilds them
// in d3_PrepareObject, which also picks the level of detail and the visibility. d3_Render draws
// opaque subsets at once and queues the others, which DrawDeferred draws after the mirror.
// Optional modules are reached through the pointers of d3_Svc, which are tested before use.
// d3_Open must run before a frame can be drawn, and a frame also needs an active camera.
d3_Services d3_Svc;
// The two sentinels are compared by address and shared by all universes. An empty list has first
// at d3_ListEnd and last at d3_ListBegin; the chain code never stores neighbours in the sentinels
// themselves, since they belong to no single list.
tp_d3object d3_ListBegin;
tp_d3object d3_ListEnd;

tp_d3openparams d3_Params{};
int d3_IsOpen = 0;
int32_t d3_FrameCounter = 0;
// Above zero while a frame is being drawn, which makes a nested d3_Frame, d3_Render or d3_Update
// return at once. A negative value is put back to 0 before it is tested.
int d3_FrameBusy = 0;
tp_d3object* d3_ActiveCamera = nullptr;
int d3_FrameRate = 0;
const uint8_t d3_DefaultDetailOptions[8] = {7, 0, 0, 0, 3, 0, 0, 0};

tp_d3object* d3_VisibleMeshes = nullptr;
tp_d3object* d3_CulledMeshes = nullptr;
tp_d3object* d3_PointLights = nullptr;
tp_d3object* d3_PLights = nullptr;
tp_d3object* d3_SLights = nullptr;
tp_d3object* d3_FrameMirror = nullptr;

namespace {

constexpr uint32_t kMsPerTick = 14;  // the time base's period
constexpr float kNoDepth = 1e10f;    // the frame's nearest depth before any box was seen

// One deferred material draw. The first node of an object heads its entry in
// the frame's list; the object's further nodes hang behind it.
struct Deferred {
  // Used only in the node that heads an entry; it is null in the nodes behind it.
  Deferred* next_entry;
  Deferred* next;
  // A copy, because the caller's matrix may change before the deferred pass.
  tp_matrix world;
  // Only a pointer into the mesh instance, so the instance must outlive the frame's deferred pass.
  const tp_vec* points;  // the instance's light-test points
  float light_size, light_factor;
  tp_texture* tex;
  uint32_t mesh;
  uint32_t subset;       // top bit: made by the mirror
  int32_t value;         // alpha in the low byte
  uint32_t colour;
  uint8_t flags;         // bit 0 glow, bit 1 environment map
  uint8_t colour_key, two_sided;
};
constexpr uint32_t kMirrorMark = 0x80000000u;

// Cleared at the end of each drawn frame and destroyed on close; g_deferred points into it and has
// to be emptied with it.
tp_m_pool g_pool = nullptr;   // deferred nodes, 16 a block
Deferred* g_deferred = nullptr;

// Per-frame counters and the statistics of the last frame.
struct Counters {
  // "Handled" counts what was looked at in the frame, "drawn" what went through d3_DrawMaterials
  // or d3_AddFrameStats.
  int32_t meshes_handled, meshes_visible;
  int32_t points_handled, polys_handled;
  int32_t points_drawn, polys_drawn;
};
Counters g_count{};
int32_t g_stat_drawn = 0, g_stat_total = 0;
// Depth range of the boxes that d3_ClipBox found visible in this frame; d3_Render resets both
// before the objects are prepared.
float g_frame_near = kNoDepth, g_frame_far = 0.0f;

// The frustum's plane terms (d3_CalcFrustum).
float g_cos_h = 1.0f, g_sin_h = 0.0f, g_cos_v = 1.0f, g_sin_v = 0.0f;

// Frame rate.
uint32_t g_fps_start = 0;
int32_t g_fps_frames = 0;

// On a top-level list a head starts a group, and the non-head objects after it belong to that
// group up to the next head.
bool IsHead(const tp_d3object* o) { return (o->flags_a & D3FA_GROUPHEAD) != 0; }
// Any of bits 2 to 4 turns shadows on; d3_ApplyDetailOptions clears all three and sets bit 2
// alone.
bool ShadowsOn() { return (d3d_DetailOptions[0] & 0x1C) != 0; }

// Names hold 63 characters and the terminator.
void CopyName(char* dst, const char* src) {
  // The destination needs room for 64 bytes. A null source gives an empty name, a longer one is
  // cut to 63 characters, and memmove allows the two buffers to overlap.
  const size_t n = src ? strnlen(src, 63) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = 0;
}

// The list ends of the universe that owns a top-level object.
tp_d3object** ListFirst(const tp_d3object* o) {
  // For the selected universe the live ends are in d3_W, not in the universe's own record. An
  // object without a universe is treated as belonging to the selected one.
  if (o->universe && o->universe != d3_Universe) return &o->universe->first;
  return &d3_W.first;
}
tp_d3object** ListLast(const tp_d3object* o) {
  if (o->universe && o->universe != d3_Universe) return &o->universe->last;
  return &d3_W.last;
}

// Takes an object out of whatever chain holds it: a parent's child chain or
// a universe's top-level list (whose ends are the sentinels).
void RemoveFromChain(tp_d3object* o) {
  // Only the links are changed here: the parent pointer and the flags stay as they are, for the
  // caller to settle.
  tp_d3object* prev = o->prev;
  tp_d3object* next = o->next;
  // A child chain ends in null and not in the sentinel, so d3_ListEnd is turned into null before
  // it reaches the parent.
  if (o->parent && o->parent->child == o) o->parent->child = (next == &d3_ListEnd) ? nullptr : next;
  if (prev == &d3_ListBegin) {
    *ListFirst(o) = next ? next : &d3_ListEnd;
  } else if (prev) {
    // A first child has a null prev, so neither branch applies to it; its parent was already
    // updated above.
    prev->next = next;
  }
  if (next == &d3_ListEnd) {
    *ListLast(o) = prev ? prev : &d3_ListBegin;
  } else if (next) {
    next->prev = prev;
  }
  // Cleared links are how later calls see that the object is in no chain, which keeps a second
  // removal from touching its old neighbours.
  o->prev = nullptr;
  o->next = nullptr;
}

// ---- the visitor -------------------------------------------------------------
bool Walk(tp_d3object* o, int mask, d3_Visitor f, void* arg) {
  // The visitor's result steers the walk: 0 stops everything, a negative value skips the object's
  // children, a positive one goes on. Objects whose type is not in the mask are not shown to the
  // visitor, but their children still are.
  for (;;) {
    bool skip = false;
    if (d3_TypeMaskBit(o->type, mask)) {
      const int8_t r = f(o, arg);
      if (r == 0) return false;
      skip = r < 0;
    }
    // The no-siblings bit limits only the starting object; it is removed for the children, or just
    // the first child of each level would be seen.
    if (o->child && !skip && !Walk(o->child, mask & ~D3M_NOSIBLINGS, f, arg)) return false;
    if (mask & D3M_NOSIBLINGS) return true;
    // The next link is read after the visitor has run, so a visitor must not free or unlink the
    // object it is given.
    o = o->next;
    // The next head begins another group, so a walk from a top-level object stays within its own
    // group.
    if (!o || o == &d3_ListEnd || IsHead(o)) return true;
  }
}

// Carries a visitor without an argument through the void pointer of the general walk, since a
// function pointer cannot portably be cast to one.
struct AllCall {
  d3_VisitorAll f;
};
int8_t CallAll(tp_d3object* o, void* arg) {
  static_cast<AllCall*>(arg)->f(o);
  return 1;
}

// The argument points to an int: nonzero also drops the world matrix, zero only the
// camera-relative one. The moved flag makes d3_PrepareObject measure the box again.
int8_t InvalidateOne(tp_d3object* o, void* arg) {
  o->flags_a |= D3FA_MOVED;
  o->flags_c &= static_cast<uint8_t>(~D3FC_CAMVALID);
  if (*static_cast<int*>(arg)) o->flags_c &= static_cast<uint8_t>(~D3FC_WORLDVALID);
  return 1;
}

// ---- disposing -----------------------------------------------------------------
void DisposeNode(tp_d3object* o, bool group);

// Handles of objects for the game's records: slot + 1 in a table of the
// objects handed out; a disposed object's slot is emptied for good, so its
// handle goes stale and never names another object.
std::vector<tp_d3object*> g_handles;
// The reverse of g_handles, so an object asked for twice gets the same handle.
std::unordered_map<const tp_d3object*, uint32_t> g_handle_of;

// The slot is nulled but the table never shrinks. The map entry has to go as well, or a new object
// allocated at the same address would inherit the old handle.
void DropHandle(const tp_d3object* o) {
  const auto it = g_handle_of.find(o);
  if (it == g_handle_of.end()) return;
  g_handles[it->second - 1] = nullptr;
  g_handle_of.erase(it);
}

// The next link is saved first because DisposeNode unlinks and frees the object.
void DisposeGroupAfter(tp_d3object* s) {
  while (s && s != &d3_ListEnd && !IsHead(s)) {
    tp_d3object* next = s->next;
    DisposeNode(s, false);
    s = next;
  }
}

// Steps 2 to 12 of a dispose: the object, its subtree and, with group, the
// non-head siblings after it.
void DisposeNode(tp_d3object* o, bool group) {
  // Read before the object is unlinked, which clears its next link; the rest of the group would be
  // lost otherwise.
  tp_d3object* after = o->next;
  // The hook runs first, while the object still has its children, draw data and links.
  if (o->draw && o->draw->dispose_hook) o->draw->dispose_hook(o);
  d3e_FreeEvents(&o->events);
  // A hidden object keeps its real type in parked_type. It is put back here because the shadow
  // light and camera tests further down depend on it.
  if (o->type == D3_HIDDEN) o->type = o->parked_type;
  if (d3_Svc.DeleteBoundParticles) d3_Svc.DeleteBoundParticles(o->universe, o);
  if (o->objanim && d3_Svc.DeleteObjAnim) d3_Svc.DeleteObjAnim(o);
  o->objanim = nullptr;
  if (!o->parent && (o->flags_a & D3FA_LINKED)) d3_UnlinkFromUniverse(o);
  // Whatever chain still holds the object forgets it, so no link is left to
  // freed memory (also when a single child is disposed without detaching).
  if (o->prev || o->next || (o->parent && o->parent->child == o)) RemoveFromChain(o);
  if (o->type == D3_SLIGHT && d3_Svc.RemoveSLight) d3_Svc.RemoveSLight(o);
  // Whatever the caster flag says now: its entries may outlive a cleared flag.
  if (o->draw && d3_Svc.ReleaseShadowData) d3_Svc.ReleaseShadowData(o);
  m_free(o->light_info);
  o->light_info = nullptr;
  while (tp_d3object* c = o->child) DisposeNode(c, false);
  // The children are gone by now: each one disposed takes itself out of the child chain, which is
  // what ends the loop above.
  if (group) DisposeGroupAfter(after);
  if (o->sound && d3_Svc.DetachSound) d3_Svc.DetachSound(o);
  d3_FreeDrawData(o);
  // No camera pointer is left to a freed camera.
  if (d3_ActiveCamera == o) d3_ActiveCamera = nullptr;
  if (d3_W.camera == o) d3_W.camera = nullptr;
  if (o->universe && o->universe->camera == o) o->universe->camera = nullptr;
  // Makes the object's handle resolve to null before its memory is released.
  DropHandle(o);
  m_free(o);
}

// Gives the slot of a universe in the table, or -1 for null and for a pointer outside the table.
int UniverseIndex(const tp_universe* u) {
  if (!u || u < d3_Universes || u >= d3_Universes + D3_MAX_UNIVERSES) return -1;
  return static_cast<int>(u - d3_Universes);
}

// ---- models on objects -------------------------------------------------------------
void RestoreOpaqueTextures(tp_meshinstance* mi) {
  // The texture array has two halves of n entries: the first holds the references, the second is
  // what d3_DrawMaterials reads. Entries with a source are variants made for fading, and both
  // halves go back to that source.
  const int n = mi->stock ? mi->stock->texture_count : 0;
  if (!mi->textures) return;
  for (int i = 0; i < n; ++i) {
    tp_texture* t = mi->textures[i];
    if (t && t->source) {
      // The source is fetched before the variant is released, since the variant may not exist
      // afterwards.
      tp_texture* plain = t->source;
      if (d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(t);
      t = plain;
    }
    mi->textures[i] = t;
    mi->textures[n + i] = t;
  }
}

// The low byte is alpha, and bit 16 forces the transparent path even at full alpha. So 255 is
// opaque, while 128 and 0x100FF are transparent.
bool IsTransparent(int32_t value) { return (value & 255) != 255 || (value & 0x10000) != 0; }

struct TintArg {
  tp_d3object* top;
  int32_t value;
};
int8_t TintOne(tp_d3object* o, void* arg) {
  const TintArg* a = static_cast<TintArg*>(arg);
  // The top object is tinted whatever its type, the objects below it only if they are meshes.
  if ((o == a->top || o->type == D3_MESH) && o->draw)
    for (int i = 0; i < o->draw->inst_count && i < 3; ++i) ChangeObjectTransparency(o, &o->draw->inst[i], a->value);
  return 1;
}

// ---- model detail ------------------------------------------------------------------
struct DetailArg {
  int klass;
  int done, total;
  bool count_only;
  d3_Progress progress;
};

bool HasModel(const tp_d3object* o) { return o->draw && o->draw->inst[0].stock; }

int8_t DetailOne(tp_d3object* o, void* arg) {
  DetailArg* a = static_cast<DetailArg*>(arg);
  // Returning 1 and not 0 keeps the walk going, so a skipped object's children and siblings are
  // still looked at.
  if (!HasModel(o) || o->klass != a->klass) return 1;
  if (a->count_only) {
    ++a->total;
    return 1;
  }
  // Reported before the count goes up, so with five models the calls run from 0 of 5 to 4 of 5.
  if (a->progress) a->progress(0, a->done, a->total);
  ++a->done;
  // The names are copied to the stack because releasing the model may free the stock object and
  // does free the draw data that hold them.
  char base[64];
  CopyName(base, o->draw->inst[0].stock->name);
  // Removes a detail suffix to get back the base name: "tree_1" and "tree_s" both become "tree",
  // while "tree_2" is left alone.
  const size_t n = std::strlen(base);
  if (n >= 2 && base[n - 2] == '_' &&
      (base[n - 1] == '0' || base[n - 1] == '1' || base[n - 1] == 's' || base[n - 1] == 'S'))
    base[n - 2] = 0;
  // The draw data is made again: what other modules put there stays.
  void (*hook)(tp_d3object*) = o->draw->dispose_hook;
  const float light_factor = o->draw->light_factor;
  const float shadow_height = o->draw->shadow_height;
  char link[64];
  CopyName(link, o->draw->link_name);
  d3_ReleaseObjectModel(o);
  d3_LoadStockModel(base, nullptr);
  d3_AttachModel(o, nullptr, base);
  // The draw data was freed with the old model, so there is none to fill if attaching the new
  // model made none.
  if (o->draw) {
    o->draw->dispose_hook = hook;
    o->draw->light_factor = light_factor;
    o->draw->shadow_height = shadow_height;
    CopyName(o->draw->link_name, link);
  }
  d3_InvalidateObject(o, 1);
  return 1;
}

// Switching on converts only plain lights whose name starts with 'r'; switching off turns every
// D3_RLIGHT it visits back into D3_LIGHT, whatever its name.
int8_t RLightOne(tp_d3object* o, void* arg) {
  const int on = *static_cast<int*>(arg);
  if (on && o->type == D3_LIGHT && o->name[0] == 'r') {
    o->type = D3_RLIGHT;
    // The light's clock starts at the moment of the switch, not at the 0 that d3_InitObject
    // stored.
    o->update_time = tb_Ticks.load();
    d3_InvalidateObject(o, 0);
  } else if (!on && o->type == D3_RLIGHT) {
    o->type = D3_LIGHT;
    d3_InvalidateObject(o, 0);
  }
  return 1;
}

// ---- the frame -------------------------------------------------------------------
int8_t CorePrepare(tp_d3object* o, void*) {
  if (o->type == D3_MESH) d3_PrepareIntoFrameLists(o);
  return 1;
}

// Only the heads are dropped. Each object's frame_next is written again when it is next put on a
// list.
void ClearFrameLists() {
  d3_VisibleMeshes = d3_CulledMeshes = d3_PointLights = d3_PLights = d3_SLights = nullptr;
}

void ClearPolyCounters() {
  g_count.points_handled = g_count.polys_handled = 0;
  g_count.points_drawn = g_count.polys_drawn = 0;
}

// The common gate of d3_Render and d3_Update: the engine is open, no frame is in progress and a
// camera is active.
bool FrameAllowed() {
  if (d3_FrameBusy < 0) d3_FrameBusy = 0;
  return d3_IsOpen && d3_FrameBusy == 0 && d3_ActiveCamera;
}

void SetCull(uint32_t mode) {
  if (pl_gfx8_GetRenderState(PL_RS_CULLMODE) != mode) pl_gfx8_SetRenderState(PL_RS_CULLMODE, mode);
}

void DrawDeferred() {
  // Entries come newest first, since d3_DrawMaterials puts each new entry at the head. World
  // matrix and lights are set once per entry, as its nodes share one object and one draw.
  for (Deferred* e = g_deferred; e; e = e->next_entry) {
    pl_gfx8_SetTransform(PL_TS_WORLD, e->world.m);
    // Nodes of the mirror are lit through the mirror's transforms.
    const bool mirrored = (e->subset & kMirrorMark) != 0;
    if (d3_Svc.SetObjectLights)
      d3_Svc.SetObjectLights(e->light_size, e->light_factor, e->points, mirrored ? &d3_MirrorMP : nullptr,
                             mirrored ? &d3_MirrorMD : nullptr);
    for (Deferred* n = e; n; n = n->next) {
      pl_gfx8_SetTexture(0, n->tex ? n->tex->device : 0);
      // Comes before SetCull because the material state also carries the two-sided setting; the
      // winding chosen below then holds for one-sided materials.
      d3d_SetMaterialState(n->value, n->flags, n->colour, n->colour_key, n->two_sided);
      // Reflection turns the winding round, so mirrored nodes cull the opposite side.
      if (!n->two_sided) SetCull((n->subset & kMirrorMark) ? PL_CULL_CW : PL_CULL_CCW);
      // The mirror mark shares the word with the subset number and must be masked off before the
      // device sees it.
      pl_gfx8_MeshDrawSubset(n->mesh, n->subset & ~kMirrorMark);
    }
  }
}

// Selects every used universe but the current one in turn (quick) and runs f
// there, then the current one again.
template <class F>
void ForOtherUniverses(int current, F f) {
  // Inside f the working state d3_W belongs to the universe being visited. Slots whose first is
  // null were never used and are skipped.
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i) {
    if (i == current || !d3_Universes[i].first) continue;
    d3_SelectUniverse(i, 1);
    f();
  }
  d3_SelectUniverse(current, 1);
}

void DisposeTopLevel() {
  // Disposing the first object also takes the rest of its group, so the head of the list is read
  // afresh each time and no next link is kept.
  while (d3_W.first && d3_W.first != &d3_ListEnd) {
    tp_d3object* o = d3_W.first;
    d3_DisposeObject(o);
    if (d3_W.first == o) break;  // not ours to take out: stop rather than loop
  }
}

}  // namespace

// ---- objects and the tree --------------------------------------------------------
tp_d3object* SpawnObject(int type, const char* name) {
  if (!name) name = "";
  // For every light type the first letter of the name decides the kind, not the type passed in:
  // "plamp" becomes D3_PLIGHT and "lamp" a plain D3_LIGHT.
  if (type > D3_MESH) {
    switch (name[0]) {
      case 'p': type = D3_PLIGHT; break;
      case 'r': type = D3_RLIGHT; break;
      case 's': type = D3_SLIGHT; break;
      default: type = D3_LIGHT; break;
    }
  }
  auto* o = static_cast<tp_d3object*>(m_alloc_debug(sizeof(tp_d3object), "d3:SpawnObject"));
  if (!o) return nullptr;
  // Allocated before d3_InitObject, which fills in the flicker defaults only if light_info is
  // already there.
  if (type > D3_MESH) {
    o->light_info = static_cast<lightinfo*>(m_alloc_debug(sizeof(lightinfo), "d3:SpawnObject(lightinfo)"));
    if (!o->light_info) {
      m_free(o);
      return nullptr;
    }
  }
  d3_InitObject(o);
  CopyName(o->name, name);
  // Must follow d3_InitObject, which leaves the type at D3_HIDDEN.
  o->type = type;
  o->parked_type = type;
  // The universe is only noted. The new object is in no list until the caller links or attaches
  // it.
  o->universe = d3_Universe;
  if (o->light_info) {
    o->light_info->flicker_factor = 1.0f;
    o->light_info->flicker_time = 0;
  }
  if (type == D3_SLIGHT) o->flags_b |= D3FB_SHADOW;
  return o;
}

// Resets links, flags and placement but leaves the name, universe, draw data, colour and radius
// untouched. light_info is read here, so it has to be null or valid beforehand.
void d3_InitObject(tp_d3object* o) {
  if (!o) return;
  std::memset(o->pairs, 0, sizeof o->pairs);
  o->pivot = tp_vec{0, 0, 0};
  o->offset = tp_vec{0, 0, 0};
  // The moved-before bit survives the reset; the other bits take the fixed start value.
  o->flags_a = static_cast<uint8_t>(0x95 | (o->flags_a & D3FA_MOVEDBEFORE));
  // The masks choose what is kept: bits 3 to 6 of flags_b, the upper four of flags_c, and all but
  // bits 2 and 3 of flags_d.
  o->flags_b &= 0x78;
  o->flags_c &= 0xF0;
  o->flags_d &= 0xF3;
  o->type = D3_HIDDEN;
  o->klass = 0;
  o->group_mask = 0;
  o->game_tag = -1;
  o->update_time = 0;
  o->reserved = 0;
  o->events = nullptr;
  o->objanim = nullptr;
  // The links must be null before the setters at the end, which walk from this object and would
  // otherwise follow stale pointers.
  o->next = o->prev = o->parent = o->child = nullptr;
  o->frame_next = nullptr;
  o->sound = nullptr;
  if (lightinfo* li = o->light_info) {
    li->flicker_interval = 15;
    li->flicker_strength = 0.3f;
    li->phase_shift = 0.0f;
    for (d3_LightKey& k : li->key) {
      k.flicker_interval = 15;
      k.flicker_strength = 0.3f;
    }
  }
  d3_SetObjectAngleXYZ(o, 0, 0, 0);
  d3_SetObjectPosXYZ(o, 0, 0, 0);
}

void d3_LinkObjectToUniverse(tp_d3object* o) {
  if (!o) return;
  // The first camera to be linked becomes the active one by itself.
  if (o->type == D3_CAMERA && !d3_ActiveCamera) {
    d3_ActivateCamera(o);
    // Setting the same angles again rebuilds the rotation with the negated angles that cameras
    // use; the one from d3_InitObject was made while the type was still D3_HIDDEN.
    const tp_vec a = o->angles;
    d3_SetObjectAngle(o, &a);
  }
  o->universe = d3_Universe;
  // Dummies learn their universe but never enter the top-level list through this call.
  if (o->type == D3_DUMMY) return;
  // Linking an object that is already in the list again would make a cycle.
  if (!o->parent && (o->flags_a & D3FA_LINKED) && (o->prev || o->next)) return;
  tp_d3object* last = d3_W.last;
  // Both a null last and the begin sentinel mean an empty list.
  if (!last || last == &d3_ListBegin) {
    d3_W.first = o;
    o->prev = &d3_ListBegin;
  } else {
    last->next = o;
    o->prev = last;
  }
  o->next = &d3_ListEnd;
  d3_W.last = o;
  o->flags_a |= D3FA_GROUPHEAD | D3FA_LINKED;
}

// Unlike d3_DetachObject this leaves an object with a parent in the parent's chain, and it gives
// up the active camera if the object was it.
void d3_UnlinkFromUniverse(tp_d3object* o) {
  if (!o) return;
  if (o->type >= D3_HIDDEN && o->type <= D3_SLIGHT) {
    if (!o->parent && (o->prev || o->next)) RemoveFromChain(o);
    if (o->type == D3_CAMERA && d3_ActiveCamera == o) d3_ActiveCamera = nullptr;
  }
  o->flags_a &= static_cast<uint8_t>(~D3FA_LINKED);
}

// The object should be in no chain yet, because its old links are overwritten without telling its
// neighbours. Without a parent it becomes a top-level head instead.
void d3_AttachChild(tp_d3object* parent, tp_d3object* o) {
  if (!o) return;
  if (!parent) {
    o->flags_a |= D3FA_GROUPHEAD;
    d3_LinkObjectToUniverse(o);
    return;
  }
  o->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);
  if (!parent->child) {
    parent->child = o;
    o->prev = nullptr;
    o->next = nullptr;
  } else {
    d3_AppendSibling(parent->child, o);
  }
  o->parent = parent;
}

// Adds at the end of the chain that holds o, which may be a child chain or a top-level list; the
// sibling takes over o's parent.
void d3_AppendSibling(tp_d3object* o, tp_d3object* sibling) {
  if (!o || !sibling) return;
  sibling->parent = o->parent;
  // Top-level objects added this way start a group of their own; children are never heads, since a
  // head would end the walk over the child chain.
  if (!o->parent)
    sibling->flags_a |= D3FA_GROUPHEAD;
  else
    sibling->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);
  tp_d3object* t = o;
  while (t->next && t->next != &d3_ListEnd) t = t->next;
  // The old end value is carried over, so a child chain still ends in null and a top-level list in
  // the sentinel.
  sibling->prev = t;
  sibling->next = t->next;
  t->next = sibling;
  if (sibling->next == &d3_ListEnd) {
    // The end of a top-level list: the sibling is linked into it too.
    sibling->universe = t->universe;
    sibling->flags_a |= D3FA_LINKED;
    *ListLast(t) = sibling;
  }
}

// Works for children and top-level objects alike. The object keeps its own children and can be
// attached elsewhere afterwards.
void d3_DetachObject(tp_d3object* o) {
  if (!o) return;
  if (o->prev || o->next || (o->parent && o->parent->child == o)) RemoveFromChain(o);
  o->parent = nullptr;
  o->flags_a &= static_cast<uint8_t>(~D3FA_LINKED);
}

// For a child this is simply the next sibling; for a top-level object the non-head members of its
// group are skipped. Null marks the end in both cases.
tp_d3object* d3_NextRootObject(tp_d3object* o) {
  if (!o) return nullptr;
  tp_d3object* n = o->next;
  if (o->parent) return n == &d3_ListEnd ? nullptr : n;
  while (n && n != &d3_ListEnd && !IsHead(n)) n = n->next;
  return n == &d3_ListEnd ? nullptr : n;
}

void d3_ActivateCamera(tp_d3object* camera) {
  if (!camera || camera->type != D3_CAMERA || camera == d3_ActiveCamera) return;
  d3_ActiveCamera = camera;
  // Only camera-relative matrices depend on which camera is active, so the world matrices stay
  // valid.
  d3_InvalidateAll(0);
}

void d3_DisposeObject(tp_d3object* o) {
  if (!o) return;
  const int previous = d3_CurrentUniverse;
  const int own = UniverseIndex(o->universe);
  // The owning universe is selected for the duration, so that d3_W holds the list ends and camera
  // that DisposeNode edits. An object whose universe is not in the table is disposed without
  // switching.
  const bool switched = own >= 0 && o->universe != d3_Universe;
  if (switched) d3_SelectUniverse(own, 1);
  DisposeNode(o, true);
  if (switched) d3_SelectUniverse(previous, 1);
}

// Copies the object alone: children, events, sound and object animation are not taken over. The
// copy is in no chain, and the caller has to attach it.
tp_d3object* CloneObject(tp_d3object* s) {
  if (!s) return nullptr;
  auto* o = static_cast<tp_d3object*>(m_alloc_debug(sizeof(tp_d3object), "d3:CloneObject"));
  if (!o) return nullptr;
  if (s->type > D3_MESH) {
    o->light_info = static_cast<lightinfo*>(m_alloc_debug(sizeof(lightinfo), "d3:CloneObject(lightinfo)"));
    if (!o->light_info) {
      m_free(o);
      return nullptr;
    }
    o->light_info->flicker_factor = 1.0f;
  }
  // Puts every link and owned pointer it knows at null first, so the field copies below cannot
  // leave the clone sharing them with the source.
  d3_InitObject(o);
  // A name of 63 characters gives up its last one so that the "_" still fits.
  size_t n = strnlen(s->name, 63);
  if (n > 62) n = 62;
  std::memcpy(o->name, s->name, n);
  // "lamp" becomes "lamp_", so a clone can be told from its source by name.
  o->name[n] = '_';
  o->name[n + 1] = 0;
  o->universe = d3_Universe;
  o->pos = s->pos;
  o->flicker_target = s->flicker_target;
  std::memcpy(o->colour, s->colour, sizeof o->colour);
  o->radius = s->radius;
  o->pivot = s->pivot;
  o->offset = s->offset;
  o->angles = s->angles;
  std::memcpy(o->light, s->light, sizeof o->light);
  if (o->light_info && s->light_info) std::memcpy(o->light_info->key, s->light_info->key, sizeof o->light_info->key);
  std::memcpy(o->pairs, s->pairs, sizeof o->pairs);
  o->flags_a = s->flags_a;
  o->flags_b = s->flags_b;
  o->flags_c = s->flags_c;
  o->flags_d = s->flags_d;
  o->type = s->type;
  o->parked_type = s->parked_type;
  o->klass = s->klass;
  o->group_mask = s->group_mask;
  o->game_tag = s->game_tag;
  // The draw data is made anew and the model attached by name, because sharing the source's
  // instances would free them twice.
  if (s->draw) {
    if (!AddObjectDrawData(o)) {
      m_free(o->light_info);
      m_free(o);
      return nullptr;
    }
    o->draw->shadow_height = s->draw->shadow_height;
    o->draw->light_factor = s->draw->light_factor;
    if (s->draw->inst[0].stock) {
      char model[64];
      CopyName(model, s->draw->inst[0].stock->name);
      d3_AttachModel(o, nullptr, model);
    }
  }
  o->flags_b &= static_cast<uint8_t>(~D3FB_NOCULL);
  // These flags came over from the source, but the clone is in no list; a stale linked flag would
  // misstate that.
  o->flags_a &= static_cast<uint8_t>(~(D3FA_GROUPHEAD | D3FA_LINKED));
  o->flags_a |= D3FA_MOVED;
  // Going through the setters rebuilds the rotation for the type just copied and marks the
  // matrices stale. The flag copy above may have claimed that they were valid.
  const tp_vec pos = o->pos, angles = o->angles;
  d3_SetObjectPos(o, &pos);
  d3_SetObjectAngle(o, &angles);
  return o;
}

tp_objectdrawdata* AddObjectDrawData(tp_d3object* o) {
  if (!o) return nullptr;
  // Existing draw data is returned as it is, so the call can be repeated.
  if (o->draw) return o->draw;
  auto* d = static_cast<tp_objectdrawdata*>(m_alloc_debug(sizeof(tp_objectdrawdata), "d3:AddObjectDrawData"));
  if (!d) return nullptr;
  for (tp_meshinstance& mi : d->inst) {
    mi.transparency = 255;
    mi.owner = o;
  }
  d->light_factor = 1.0f;
  // The frame counter starts at 0, so -1 keeps a new object from looking as if it had been hidden
  // in the current frame.
  d->frame_stamp = -1;
  d->visibility = D3VIS_HIDDEN;
  o->draw = d;
  return d;
}

void d3_FreeDrawData(tp_d3object* o) {
  if (!o || !o->draw) return;
  // Every instance: the levels in use and the shadow model; an empty one
  // holds nothing to free.
  for (tp_meshinstance& mi : o->draw->inst) d3_FreeMeshInstance(&mi);
  o->draw->inst_count = 0;
  m_free(o->draw);
  o->draw = nullptr;
  // The current instance points into the draw data just freed.
  o->cur_inst = nullptr;
}

void d3_FreeMeshInstance(tp_meshinstance* mi) {
  if (!mi) return;
  // Fading is undone first: this releases the transparent variants and puts the plain textures
  // back before the references of the plain half are dropped.
  if (IsTransparent(mi->transparency)) {
    if (mi->owner)
      ChangeObjectTransparency(mi->owner, mi, 255);
    else
      RestoreOpaqueTextures(mi);
    mi->transparency = 255;
  }
  mi->point_count = 0;
  mi->poly_count = 0;
  if (mi->textures) {
    // The plain half holds the references; the half in use only points.
    const int n = mi->stock ? mi->stock->texture_count : 0;
    for (int i = 0; i < n; ++i)
      if (mi->textures[i] && d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(mi->textures[i]);
    m_free(mi->textures);
    mi->textures = nullptr;
  }
  if (tp_stockobject* s = mi->stock) {
    // Cleared before the release, so the instance no longer refers to a stock object that may be
    // deleted.
    mi->stock = nullptr;
    if (s->release)
      s->release(s);
    else
      DeleteStockObject(s);
  }
  // Resetting the whole slot drops the stream pointer, so freeing the instance again releases
  // nothing twice.
  for (d3_AnimSlot& slot : mi->anim) {
    if (slot.stream && d3_Svc.ReleaseAnimStream) d3_Svc.ReleaseAnimStream(slot.stream);
    slot = d3_AnimSlot{};
  }
  mi->animated = 0;
}

void d3_ReleaseObjectModel(tp_d3object* o) {
  if (!o) return;
  // The real type is needed for the shadow light test below; a hidden light would be missed by it.
  if (o->type == D3_HIDDEN) o->type = o->parked_type;
  if (o->type == D3_SLIGHT && d3_Svc.RemoveSLight) d3_Svc.RemoveSLight(o);
  // Whatever the caster flag says now: its entries may outlive a cleared flag.
  if (o->draw && d3_Svc.ReleaseShadowData) d3_Svc.ReleaseShadowData(o);
  d3_FreeDrawData(o);
}

// ---- visiting ----------------------------------------------------------------------
int d3_TypeMaskBit(int type, int mask) {
  // Indexed by the object type, so the order has to follow the type constants. Types outside 0 to
  // 8 match no mask.
  static const int kBit[9] = {D3M_DUMMY, D3M_HIDDEN, D3M_GROUP, D3M_CAMERA, D3M_MESH,
                              D3M_LIGHT, D3M_RLIGHT, D3M_PLIGHT, D3M_SLIGHT};
  if (type < 0 || type > 8) return 0;
  return (mask & kBit[type]) ? 1 : 0;
}

// With a start object only that object's walk is made; otherwise every group of the universe is
// visited in list order. False means an empty mask, no visitor or a visitor that stopped.
bool d3_VisitObjects(tp_universe* u, tp_d3object* start, int mask, d3_Visitor f, void* arg) {
  if (mask == 0 || !f) return false;
  if (start) return Walk(start, mask, f, arg);
  tp_d3object* first;
  if (!u || u == d3_Universe) {
    // The live list of the selected universe is the one in d3_W; the universe's own record is used
    // only for the others.
    if (d3_Universe) d3_StoreWorkingState();
    first = d3_W.first;
  } else {
    first = u->first;
  }
  for (tp_d3object* o = first; o && o != &d3_ListEnd;) {
    tp_d3object* head = o;
    if (!Walk(head, mask, f, arg)) return false;
    // Walk has already covered the non-head members of this group, so they are passed over to
    // reach the next head.
    o = head->next;
    while (o && o != &d3_ListEnd && !IsHead(o)) o = o->next;
  }
  return true;
}

// The wrapper always returns 1, so the walk cannot be cut short. True says only that the arguments
// were usable.
bool d3_ForAllObjects(tp_universe* u, tp_d3object* start, int mask, d3_VisitorAll f) {
  if (mask == 0 || !f) return false;
  AllCall call{f};
  d3_VisitObjects(u, start, mask, CallAll, &call);
  return true;
}

// ---- placement ------------------------------------------------------------------------
void d3_SetObjectPos(tp_d3object* o, const tp_vec* pos) {
  if (!o || !pos) return;
  // Moving the active camera changes what every object looks like from it, so the whole universe
  // is marked and not just the camera.
  if (o == d3_ActiveCamera)
    d3_InvalidateAll(1);
  else
    d3_InvalidateObject(o, 1);
  if (d3_Svc.InvalidateShadows) d3_Svc.InvalidateShadows(o);
  o->pos = *pos;
}

void d3_SetObjectPosXYZ(tp_d3object* o, float x, float y, float z) {
  const tp_vec v{x, y, z};
  d3_SetObjectPos(o, &v);
}

void d3_SetObjectAngle(tp_d3object* o, const tp_vec* angles) {
  if (!o || !angles) return;
  d3_InvalidateObject(o, 1);
  o->angles = *angles;
  // A camera stores the rotation made from its negated angles, because d3_CalcObjectMatrix
  // multiplies by it to bring world space into camera space.
  if (o->type == D3_CAMERA) {
    if (o == d3_ActiveCamera) d3_InvalidateAll(0);
    const tp_vec neg{-angles->x, -angles->y, -angles->z};
    d3_MatrixFromAngles(&neg, &o->rot);
  } else {
    d3_MatrixFromAngles(angles, &o->rot);
    if (d3_Svc.InvalidateShadows) d3_Svc.InvalidateShadows(o);
  }
}

void d3_SetObjectAngleXYZ(tp_d3object* o, float x, float y, float z) {
  const tp_vec v{x, y, z};
  d3_SetObjectAngle(o, &v);
}

void d3_SetObjectOffset(tp_d3object* o, const tp_vec* offset) {
  if (!o || !offset) return;
  d3_InvalidateObject(o, 1);
  if (d3_Svc.InvalidateShadows) d3_Svc.InvalidateShadows(o);
  o->offset = *offset;
}

void d3_InvalidateObject(tp_d3object* o, int also_world) {
  if (!o) return;
  int w = also_world;
  // Without the no-siblings bit the walk covers the children and also the non-head siblings after
  // the object.
  d3_VisitObjects(o->universe, o, D3M_ALL, InvalidateOne, &w);
}

// Covers the selected universe only, and tells the sky and floor modules that their views are
// stale too.
void d3_InvalidateAll(int also_world) {
  int w = also_world;
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, InvalidateOne, &w);
  if (d3_Svc.InvalidateSkyView) d3_Svc.InvalidateSkyView();
  if (d3_Svc.FloorInvalidateView) d3_Svc.FloorInvalidateView();
}

// Keeps two cached matrices, object to world and object to camera, and rebuilds only those whose
// valid flag is off. force rebuilds both.
void d3_CalcObjectMatrix(tp_d3object* o, tp_d3object* camera, int force) {
  if (!o || !o->draw) return;
  tp_objectdrawdata* d = o->draw;
  if (!(o->flags_c & D3FC_WORLDVALID) || force) {
    d3_GetObjectMatrix(o, nullptr, 0, &d->world);
    o->flags_c |= D3FC_WORLDVALID;
  }
  // The cached matrix belongs to one camera, so asking for another makes it stale even if nothing
  // has moved.
  if ((o->flags_c & D3FC_CAMVALID) && !force && d->ref_camera == camera) return;
  // Objects flagged as free of the camera are treated as already being in camera space.
  if (!camera || (o->flags_a & D3FA_NOCAMREF)) {
    d->camera = d->world;
  } else {
    tp_matrix m = d->world;
    // The camera's place is taken off before its rotation is applied. An object at x 10 with the
    // camera at 4 and an offset of 1 ends up at 5.
    m.m[12] -= camera->pos.x + camera->offset.x;
    m.m[13] -= camera->pos.y + camera->offset.y;
    m.m[14] -= camera->pos.z + camera->offset.z;
    // The camera's rotation only, whatever its fourth row holds.
    tp_matrix r = camera->rot;
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[12] = r.m[13] = r.m[14] = 0.0f;
    r.m[15] = 1.0f;
    pl_MatrixMultiply(&d->camera, &m, &r);
  }
  d->ref_camera = camera;
  o->flags_c |= D3FC_CAMVALID;
}

// Either output may be null, but not both. The centre comes out in the given camera's space; a
// model without a current instance gives false.
bool d3_GetObjectCentre(tp_d3object* o, tp_d3object* camera, tp_vec* centre, float* radius) {
  if (!o || (!centre && !radius)) return false;
  if (o->type == D3_DUMMY) {
    tp_vec c;
    d3_ObjectPointToCamera(o, camera, &o->pos, &c);
    if (centre) *centre = c;
    if (radius) *radius = o->radius;
    return true;
  }
  tp_meshinstance* mi = o->cur_inst;
  if (!o->draw || !mi || !mi->stock) return false;
  d3_CalcObjectMatrix(o, camera, 0);
  tp_stockobject* s = mi->stock;
  // A stock object may bring its own corner routine; otherwise the general box transform is used.
  const tp_vec* box = s->corners ? s->corners(o, mi, &o->draw->camera) : d3_TransformBoxCorners(o, mi, &o->draw->camera);
  if (!box) return false;
  tp_vec c{0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    c.x += box[i].x;
    c.y += box[i].y;
    c.z += box[i].z;
  }
  c.x /= 8;
  c.y /= 8;
  c.z /= 8;
  // The radius reaches the farthest corner, compared as squares so that one root is enough. A box
  // with half sides 1, 2 and 2 gives 9 and so a radius of 3.
  float r2 = 0;
  for (int i = 0; i < 8; ++i) {
    const float dx = box[i].x - c.x, dy = box[i].y - c.y, dz = box[i].z - c.z;
    const float q = dx * dx + dy * dy + dz * dz;
    if (q > r2) r2 = q;
  }
  if (centre) *centre = c;
  if (radius) *radius = std::sqrt(r2);
  return true;
}

// ---- models on objects ----------------------------------------------------------------
tp_d3object* ChangeObjectTransparency(tp_d3object* o, tp_meshinstance* mi, int32_t value) {
  if (!o || !mi || !mi->stock) return o;
  const int n = mi->stock->texture_count;
  if (IsTransparent(value)) {
    // Variants are fetched only on the step from opaque to transparent. A change between two
    // transparent values just stores the new one.
    if (!IsTransparent(mi->transparency)) {
      o->flags_b |= D3FB_TRANSPARENT;
      if (mi->textures && d3_Svc.TransparentVariant) {
        for (int i = 0; i < n; ++i) {
          if (!mi->textures[i]) continue;
          if (tp_texture* v = d3_Svc.TransparentVariant(mi->textures[i])) {
            // Both halves get the variant, so RestoreOpaqueTextures finds it in the first half and
            // can release it. A texture without a variant stays as it is.
            mi->textures[i] = v;
            mi->textures[n + i] = v;
          }
        }
      }
    }
    mi->transparency = value;
  } else {
    o->flags_b &= static_cast<uint8_t>(~D3FB_TRANSPARENT);
    // Whatever opaque value came in, 255 is stored, the value a new instance starts with.
    mi->transparency = 255;
    RestoreOpaqueTextures(mi);
  }
  return o;
}

void d3_SetTreeTint(tp_d3object* o, int32_t value) {
  if (!o) return;
  TintArg a{o, value};
  // The no-siblings bit keeps the tint within this object's tree, while Walk still visits all
  // siblings below it.
  d3_VisitObjects(o->universe, o, D3M_ALL | D3M_NOSIBLINGS, TintOne, &a);
}

bool d3_SetObjectLink(tp_d3object* o, const char* link_name) {
  if (!o) return false;
  // The old link is dropped before any check, so a failed call leaves the object unlinked.
  if (o->draw) o->draw->link_name[0] = 0;
  tp_d3object* p = o->parent;
  if (!p || !p->draw || !link_name) return false;
  // The link points come from the instance the parent is using, or from its first level before one
  // has been chosen.
  tp_meshinstance* pm = p->cur_inst ? p->cur_inst : &p->draw->inst[0];
  const tp_stockobject* s = pm->stock;
  if (!s) return false;
  bool found = false;
  for (int i = 0; i < s->link_count && i < 4; ++i)
    if (std::strncmp(s->link[i].name, link_name, 64) == 0) found = true;
  if (!found) return false;
  // The name lives in the draw data; an object without any gets it now.
  if (!AddObjectDrawData(o)) return false;
  CopyName(o->draw->link_name, link_name);
  if (d3_Svc.PlaceLinkedChildren) d3_Svc.PlaceLinkedChildren(p);
  return true;
}

void d3_ChangeModelDetail(int mask, int klass, d3_Progress progress) {
  // The first pass only counts, which gives the progress callback its total before the slow
  // reloading begins.
  DetailArg a{klass, 0, 0, true, progress};
  d3_VisitObjects(d3_Universe, nullptr, mask, DetailOne, &a);
  a.count_only = false;
  d3_VisitObjects(d3_Universe, nullptr, mask, DetailOne, &a);
  if (d3_Svc.UploadAllTextures) d3_Svc.UploadAllTextures(progress);
  if (d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
}

// ---- engine open and close ---------------------------------------------------------------
bool d3_Open(const tp_d3openparams* params) {
  if (!params) return false;
  d3_InstallModules();
  d3_Params = *params;
  tp_d3openparams& p = d3_Params;
  // A view that starts at 100 and is 600 wide on a 640 screen is cut to 540.
  if (p.view_x + p.view_w > static_cast<float>(p.screen_w)) p.view_w = static_cast<float>(p.screen_w) - p.view_x;
  if (p.view_y + p.view_h > static_cast<float>(p.screen_h)) p.view_h = static_cast<float>(p.screen_h) - p.view_y;

  g_count = Counters{};
  g_stat_drawn = g_stat_total = 0;
  // Must be null before the sentinels are initialised, as the setters compare against the active
  // camera and would otherwise invalidate the whole scene.
  d3_ActiveCamera = nullptr;
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  // The working state starts empty, as on the first open.
  d3_W = d3_WorkState{};
  d3_W.first = &d3_ListEnd;
  d3_W.last = &d3_ListBegin;
  ClearFrameLists();
  d3_FrameMirror = nullptr;
  g_deferred = nullptr;
  d3_FrameCounter = 0;
  d3_FrameBusy = 0;

  // At most eight device lights are used, fewer if the device offers fewer.
  if (d3_Svc.InitLights) d3_Svc.InitLights(512, dd_Caps.max_lights < 8 ? static_cast<int>(dd_Caps.max_lights) : 8);
  if (d3_Svc.InitTextures) d3_Svc.InitTextures(p.texture_table_size, p.texture_second);
  d3d_SetDeviceStates(d3_DefaultDetailOptions);
  d3d_UseWBuffer(1);
  // The camera is folded into every world matrix: the view stays identity.
  pl_Matrix id;
  pl_gfx8_SetTransform(PL_TS_VIEW, pl_MatrixIdentity(&id)->m);
  d3_Fog.colour = 0;
  if (d3_Svc.FloorOptions) d3_Svc.FloorOptions(p.floor_detail & 0xFF, p.floor_option_a & 0xFF, p.floor_option_b & 0xFF);
  if (d3_Svc.InitShadows) d3_Svc.InitShadows(p.shadow_size, 128, 256, 32, 0, 1, 32);
  if (d3_Svc.InitSky) d3_Svc.InitSky();

  d3_IsOpen = 1;
  // A view left from an earlier open would make d3_SetView skip the new device.
  d3_View = d3_ViewState{};
  d3_SetView(p.view_w, p.view_h, p.view_x, p.view_y, p.near_plane, p.far_plane, p.proj_dist,
             static_cast<float>(p.screen_w), static_cast<float>(p.screen_h));
  // Universe 0 is selected by hand, without storing the working state, because the table is wiped
  // on the next lines.
  d3_CurrentUniverse = 0;
  d3_Universe = &d3_Universes[0];
  std::memset(static_cast<void*>(d3_Universes), 0, sizeof(tp_universe) * D3_MAX_UNIVERSES);
  if (d3_Svc.InitParticles) d3_Svc.InitParticles();
  g_fps_start = tb_Ticks.load();
  g_fps_frames = 0;
  return true;
}

void d3_Close(void) {
  if (!d3_IsOpen) return;
  // Cleared first, so that a frame requested from a callback during the teardown is refused.
  d3_IsOpen = 0;
  const int current = d3_CurrentUniverse;
  // The selected universe is left for last: ForOtherUniverses ends by selecting it again, and the
  // code below then clears it.
  ForOtherUniverses(current, [] {
    DisposeTopLevel();
    d3_W.camera = nullptr;
    if (d3_Svc.DeleteAllParticles) d3_Svc.DeleteAllParticles();
    if (d3_W.floor && d3_Svc.DestroyFloor) d3_Svc.DestroyFloor(d3_W.floor);
    d3_W.floor = nullptr;
    if (d3_W.sky && d3_Svc.DestroySky) d3_Svc.DestroySky(d3_W.sky);
    d3_W.sky = nullptr;
    if (d3_Universe) d3e_FreeEvents(&d3_Universe->events);
  });
  DisposeTopLevel();
  d3_W.camera = nullptr;
  if (d3_W.floor && d3_Svc.DestroyFloor) d3_Svc.DestroyFloor(d3_W.floor);
  d3_W.floor = nullptr;
  if (d3_W.sky && d3_Svc.DestroySky) d3_Svc.DestroySky(d3_W.sky);
  d3_W.sky = nullptr;
  if (d3_Svc.CloseParticles) d3_Svc.CloseParticles();
  if (d3_Universe) d3e_FreeEvents(&d3_Universe->events);
  // Comes after all objects are disposed, since their instances still refer to the stock objects
  // until then.
  d3_ReleaseAllStockObjects();
  if (d3_Svc.ReleaseAllAnimStreams) d3_Svc.ReleaseAllAnimStreams();
  m_pool_destroy(&g_pool);
  g_deferred = nullptr;
  if (d3_Svc.CloseSky) d3_Svc.CloseSky();
  if (d3_Svc.CloseShadows) d3_Svc.CloseShadows();
  if (d3_Svc.CloseTextures) d3_Svc.CloseTextures();
  if (d3_Svc.FreeLights) d3_Svc.FreeLights();
  d3_ActiveCamera = nullptr;
  ClearFrameLists();
  d3_FrameMirror = nullptr;
}

void d3_ApplyDetailOptions(int shadow_size, int /*ignored*/, int texture_quality, int shadow_quality,
                           d3_Progress progress) {
  const int current = d3_CurrentUniverse;
  if (d3_Svc.RebuildShadowData) {
    // Shadow data is kept per universe, so each used one is selected and rebuilt, the current one
    // last.
    ForOtherUniverses(current, [] { d3_Svc.RebuildShadowData(); });
    d3_Svc.RebuildShadowData();
  }
  d3_SelectUniverse(current, 1);
  // Clears bits 2 to 4 and sets bit 2 for any nonzero quality: 0x1F becomes 0x07 with shadows and
  // 0x03 without.
  d3d_DetailOptions[0] = static_cast<uint8_t>((d3d_DetailOptions[0] & ~0x1C) | (shadow_quality ? 0x04 : 0));
  if (d3_Svc.SetShadowQuality) d3_Svc.SetShadowQuality(shadow_quality);
  if (d3_Svc.RestartShadowTargets) d3_Svc.RestartShadowTargets();
  if (d3_Svc.SetShadowSize) d3_Svc.SetShadowSize(shadow_size);
  const int q = texture_quality & 0xFF;
  // Uploading all textures again is costly, so it is done only when the quality really changes.
  if (q != d3d_TextureQuality) {
    d3d_TextureQuality = q;
    if (d3_Svc.UploadAllTextures) d3_Svc.UploadAllTextures(progress);
  }
}

void d3_EnableRLights(int on) {
  int v = on ? 1 : 0;
  // Both light types are visited, because the same visitor converts in either direction.
  d3_VisitObjects(d3_Universe, nullptr, D3M_LIGHT | D3M_RLIGHT, RLightOne, &v);
  if (d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
}

bool d3_DeflateUniverse(int flags) {
  if (d3_W.floor && d3_Svc.ReleaseFloorDevice) d3_Svc.ReleaseFloorDevice();
  d3_W.deflate = flags;
  return true;
}

bool d3_InflateUniverse(int flags) {
  if (d3_W.floor) {
    if (d3_Svc.RestoreFloorDevice) d3_Svc.RestoreFloorDevice();
  } else if (d3_Svc.RebuildHeightMap) {
    d3_Svc.RebuildHeightMap();
  }
  // Keeps the two low bits that were not asked for: inflating with 1 leaves 2, inflating with 3
  // leaves 0.
  d3_W.deflate = ~flags & 3;
  return true;
}

// ---- the frame ----------------------------------------------------------------------------
void d3_Frame(void) {
  if (d3_FrameBusy < 0) d3_FrameBusy = 0;
  // The camera is not checked here; d3_Render and d3_Update each test for it and do nothing
  // without one.
  if (d3_IsOpen && d3_FrameBusy == 0) d3_RenderAndUpdate(D3M_MESH, 1, 1);
}

void d3_RenderAndUpdate(int mask, int animate, int count_frame) {
  d3_Render(1);
  // The figures for d3_GetPolysDrawn were already saved by d3_Render, so clearing the counters
  // does not lose them.
  ClearPolyCounters();
  // Objects of the other universes keep animating.
  d3_Update(mask, animate, count_frame, 1);
}

void d3_Render(int flicker) {
  if (!FrameAllowed()) return;
  // Holds off a nested frame until the matching decrement at the end, so no return may be added in
  // between without it.
  ++d3_FrameBusy;
  tp_d3object* cam = d3_ActiveCamera;
  const bool shadows = ShadowsOn();

  // The frame is drawn in the view's viewport, the one the picking projects with.
  d3d_ApplyViewport();
  const pl_gfx8_rect rect{d3_View.vp_left, d3_View.vp_top, d3_View.vp_right, d3_View.vp_bottom};
  pl_gfx8_Clear(1, &rect, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, d3_Fog.colour, 1.0f, 0);
  g_frame_near = kNoDepth;
  g_frame_far = 0.0f;
  ClearPolyCounters();
  d3_FrameMirror = nullptr;
  g_deferred = nullptr;

  // The fog that follows the camera is set before the floor and the objects
  // are prepared: a new range moves the far plane and invalidates the
  // floor's view, so set after them it would leave no tile to draw.
  if (d3_W.floor && d3_Fog.on && d3_Fog.follow_camera && d3_Svc.FloorCameraDistance) {
    const float d = d3_Svc.FloorCameraDistance(cam);
    // The start shrinks in step with the end: a range of 100 to 400 with the floor at 200 becomes
    // 50 to 200.
    if (d < d3_Fog.end)
      d3_SetFogRange(d3_Fog.start * d / d3_Fog.end, d);
    else
      d3_SetFogRange(d3_Fog.start, d3_Fog.end);
    pl_gfx8_SetRenderState(PL_RS_FOGSTART, pl_gfx8_F2DW(d3_Fog.eff_start));
    pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(d3_Fog.eff_end));
  }
  if (d3_W.floor && d3_Svc.PrepareFloor) d3_Svc.PrepareFloor();
  // Emptied before the light pass or the plain visit fills them, so objects from the last frame
  // are not drawn again.
  ClearFrameLists();
  if (d3_Svc.LightPass)
    d3_Svc.LightPass(cam, shadows);
  else
    d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, CorePrepare, nullptr);
  if (flicker && d3_Svc.FlickerRLights) d3_Svc.FlickerRLights();
  if (shadows && d3_Svc.PrepareShadows) d3_Svc.PrepareShadows();
  pl_gfx8_SetRenderState(PL_RS_AMBIENT, 0xFFFFFFFFu);
  d3d_BeginScene(d3_Fog.on, d3_Fog.colour, 1);
  // The floor goes before the sky, which then fills only the pixels the
  // floor left at the far depth: the same picture as the sky first, without
  // filling the sky under the floor.
  if (d3_W.floor && d3_Svc.DrawFloor) d3_Svc.DrawFloor();
  if (d3_W.sky && d3_Svc.DrawSky) d3_Svc.DrawSky();
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 1);
  g_count.meshes_visible = 0;
  g_count.meshes_handled = 0;
  for (tp_d3object* o = d3_VisibleMeshes; o; o = o->frame_next) d3_DrawObject(o);
  // Comes after the objects because d3_DrawObject is what notes the mirror; with several in view
  // the last one drawn is used.
  if (d3_FrameMirror && d3_Svc.DrawMirror) d3_Svc.DrawMirror(d3_FrameMirror);
  // Blended subsets go after the opaque objects and the mirror, so that what lies behind them is
  // already in the picture.
  DrawDeferred();
  // Back to what the material state's two-sided setting says: none stays
  // none, either winding becomes counter-clockwise.
  if (pl_gfx8_GetRenderState(PL_RS_CULLMODE) != PL_CULL_NONE) SetCull(PL_CULL_CCW);
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 0);
  if (shadows && d3_Svc.DrawShadows) d3_Svc.DrawShadows();
  if (d3_W.floor && d3_Svc.DrawWater) d3_Svc.DrawWater();
  // Frees all deferred nodes at once; the list head must be dropped with them.
  m_pool_clear(&g_pool);
  g_deferred = nullptr;
  if (d3_Svc.DrawParticles) d3_Svc.DrawParticles();
  d3d_EndScene();
  // No visible box was seen in this frame, so the start value is replaced by 0.
  if (g_frame_near == kNoDepth) g_frame_near = 0.0f;
  g_stat_drawn = g_count.polys_drawn;
  g_stat_total = g_count.polys_handled;
  --d3_FrameBusy;
}

void d3_Update(int mask, int animate, int count_frame, int all_universes) {
  if (!FrameAllowed()) return;
  const uint32_t now = tb_Ticks.load();
  if (animate) {
    if (d3_Svc.AnimateTextures) d3_Svc.AnimateTextures(now);
    if (d3_Svc.AnimateObject) {
      // Cameras, hidden objects and groups are animated whatever the caller's mask, so the parts
      // of the tree above a mesh keep moving.
      const int m = mask | D3M_CAMERA | D3M_HIDDEN | D3M_GROUP;
      // The tick count travels in the pointer argument itself; it is a number and not an address.
      d3_VisitObjects(d3_Universe, nullptr, m, d3_Svc.AnimateObject,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(now)));
      if (all_universes) {
        for (int i = 0; i < D3_MAX_UNIVERSES; ++i) {
          tp_universe* u = &d3_Universes[i];
          if (u == d3_Universe || !u->first) continue;
          // The top bit of the time tells the callback that the object is in a universe other than
          // the selected one.
          d3_VisitObjects(u, nullptr, m, d3_Svc.AnimateObject,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(now | 0x80000000u)));
        }
      }
    }
  }
  ++g_fps_frames;
  // The rate is renewed after more than 60 ticks, which is over 840 ms. Unsigned subtraction keeps
  // the difference right when the tick count wraps.
  if (now - g_fps_start > 60) {
    // 60 frames in 72 ticks give 60000 / 1008, so 59; the 64-bit product cannot overflow.
    d3_FrameRate = static_cast<int>(static_cast<int64_t>(g_fps_frames) * 1000 /
                                    (static_cast<int64_t>(now - g_fps_start) * kMsPerTick));
    g_fps_frames = 0;
    g_fps_start = now;
  }
  d3_CountFrame(count_frame);
}

bool d3_ResetDevice(void) {
  const int current = d3_CurrentUniverse;
  if (d3_Svc.ReleaseParticleDevice) d3_Svc.ReleaseParticleDevice();
  // The device mesh of a cached model lives in the managed pool of our device
  // layer and survives a reset: the models keep theirs.
  auto release = [] {
    if (d3_W.floor && d3_Svc.ReleaseFloorDevice) d3_Svc.ReleaseFloorDevice();
    if (d3_W.sky && d3_Svc.ReleaseSkyDevice) d3_Svc.ReleaseSkyDevice();
    if (d3_Svc.ReleaseShadowDevice) d3_Svc.ReleaseShadowDevice();
  };
  // Everything held on the device has to be released in all universes before the reset below.
  ForOtherUniverses(current, release);
  release();

  dd_ReleaseResources();
  dd_ResetDevice();
  // The device is not ready yet. Everything stays released, and a later call goes through the
  // whole sequence again.
  if (dd_TestCooperativeLevel() != 0) return false;

  dd_RestoreResources();
  d3d_SetDeviceStates(nullptr);
  // A reset leaves the device's transforms and viewport at their defaults.
  pl_Matrix id;
  pl_gfx8_SetTransform(PL_TS_VIEW, pl_MatrixIdentity(&id)->m);
  // Without a height no view has been set, so there is no projection to restore. The projection
  // takes the full vertical angle, twice the stored half.
  if (d3_View.h > 0)
    d3d_SetViewportProjection(2.0f * d3_View.half_angle_v, d3_View.w / d3_View.h, d3_View.left, d3_View.top,
                              d3_View.w, d3_View.h, d3_View.near_plane, d3_View.far_plane);
  if (d3_Fog.on) {
    pl_gfx8_SetRenderState(PL_RS_FOGSTART, pl_gfx8_F2DW(d3_Fog.eff_start));
    pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(d3_Fog.eff_end));
  }
  if (d3_Svc.RestoreParticleDevice) d3_Svc.RestoreParticleDevice();
  if (d3_W.floor && d3_Svc.RestoreFloorDevice) d3_Svc.RestoreFloorDevice();
  if (d3_W.sky && d3_Svc.RestoreSkyDevice) d3_Svc.RestoreSkyDevice();
  if (d3_Svc.RestartShadowTargets) d3_Svc.RestartShadowTargets();
  // Floor, sky and lighting belong to a universe and are restored with that one selected; the
  // current universe was partly done above and gets its lighting last.
  ForOtherUniverses(current, [] {
    if (d3_W.floor && d3_Svc.RestoreFloorDevice) d3_Svc.RestoreFloorDevice();
    if (d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
    if (d3_W.sky && d3_Svc.RestoreSkyDevice) d3_Svc.RestoreSkyDevice();
  });
  if (d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
  return true;
}

// Both figures are those of the last frame that was drawn to the end, not of one in progress.
int32_t d3_GetPolysDrawn(void) { return g_stat_drawn; }
int32_t d3_GetTotalPolys(void) { return g_stat_total; }

// The handle is the slot number plus one, so the first object gets 1 and 0 is free to mean no
// object.
uint32_t d3_ObjectHandle(tp_d3object* o) {
  if (!o) return 0;
  const auto it = g_handle_of.find(o);
  if (it != g_handle_of.end()) return it->second;
  g_handles.push_back(o);
  const uint32_t h = static_cast<uint32_t>(g_handles.size());
  g_handle_of.emplace(o, h);
  return h;
}

// Gives null for 0, for a number never handed out and for a disposed object.
tp_d3object* d3_HandleObject(uint32_t handle) {
  return handle && handle <= g_handles.size() ? g_handles[handle - 1] : nullptr;
}

// Lets other drawing code add its figures, counted as both handled and drawn. A call with a
// negative number is ignored whole.
void d3_AddFrameStats(int32_t polys, int32_t points) {
  if (polys < 0 || points < 0) return;
  g_count.polys_handled += polys;
  g_count.polys_drawn += polys;
  g_count.points_handled += points;
  g_count.points_drawn += points;
}
int32_t d3_GetTexMem(void) { return 0; }

void d3_CountFrame(int count) {
  if (count) ++d3_FrameCounter;
}

// ---- visibility and level of detail ------------------------------------------------------------
uint8_t d3_PrepareObject(tp_d3object* o) {
  if (!o || !o->draw) return D3VIS_HIDDEN;
  tp_objectdrawdata* d = o->draw;
  ++g_count.meshes_handled;
  tp_meshinstance* mi = d3_ChooseLOD(o);
  // No level with both points and polygons was found, so the object is marked hidden without being
  // measured.
  if (!mi) {
    d->visibility |= D3VIS_HIDDEN;
    return d->visibility;
  }
  g_count.points_handled += mi->point_count;
  g_count.polys_handled += mi->poly_count;
  o->cur_inst = mi;
  const bool moved = (o->flags_a & D3FA_MOVED) != 0;
  // This frame's moved flag becomes the moved-before flag, and any older moved-before flag is
  // dropped.
  o->flags_a = static_cast<uint8_t>((o->flags_a & ~(D3FA_MOVED | D3FA_MOVEDBEFORE)) | (moved ? D3FA_MOVEDBEFORE : 0));
  // An object stamped with the current frame number counts as hidden for this frame.
  if (d->frame_stamp == d3_FrameCounter) {
    d->visibility |= D3VIS_HIDDEN;
    // A move seen while the quad tree hides the object is measured when it
    // shows again, else the object would keep a stale box.
    if (moved) o->flags_a |= D3FA_MESHCHANGED;
    return d->visibility;
  }
  // The box is clipped again only after a move or a change of model. Camera moves count too, since
  // d3_InvalidateAll sets the moved flag on the objects.
  if (moved || (o->flags_a & D3FA_MESHCHANGED)) {
    d3_CalcObjectMatrix(o, d3_ActiveCamera, 0);
    tp_vec corners[8];
    d->visibility = d3_ClipObject(o, mi, corners);
    tp_vec c{0, 0, 0};
    // The camera-space corners and their mean, stored ninth, are kept for the lighting of this
    // instance.
    for (int i = 0; i < 8; ++i) {
      mi->light_points[i] = corners[i];
      c.x += corners[i].x;
      c.y += corners[i].y;
      c.z += corners[i].z;
    }
    mi->light_points[8] = tp_vec{c.x / 8, c.y / 8, c.z / 8};
    o->flags_a &= static_cast<uint8_t>(~D3FA_MESHCHANGED);
  }
  return d->visibility;
}

tp_meshinstance* d3_ChooseLOD(tp_d3object* o) {
  if (!o || !o->draw) return nullptr;
  tp_objectdrawdata* d = o->draw;
  const int count = d->inst_count > 3 ? 3 : d->inst_count;
  if (count == 0) return nullptr;
  int idx = 0;
  if (count > 1) {
    // The forced level is stored one higher than its index, so 0 means automatic. Without a camera
    // and without a forced level the index becomes -1 and is raised to 0.
    const int forced = (o->flags_d & D3FD_FORCEDLOD) >> 2;
    if (forced || !d3_ActiveCamera) {
      idx = forced - 1;
    } else {
      const tp_vec& a = o->pos;
      const tp_vec& b = d3_ActiveCamera->pos;
      const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
      // The range up to the far plane is divided evenly: with 3 levels and a far plane of 900, a
      // distance of 400 gives 1.33 and so level 1.
      const float f = std::sqrt(dx * dx + dy * dy + dz * dz) * static_cast<float>(count) / d3_Params.far_plane;
      idx = (f < static_cast<float>(count)) ? static_cast<int>(f) : count - 1;  // also for a far plane of 0
    }
    if (idx < 0) idx = 0;
    if (idx > count - 1) idx = count - 1;
  }
  tp_meshinstance* mi = &d->inst[idx];
  if (mi->point_count == 0 || mi->poly_count == 0) return nullptr;
  // Levels may differ in size, so a switch forces a new box. The caller stores the choice in
  // cur_inst, which makes the flag rise only on a change.
  if (mi != o->cur_inst) o->flags_a |= D3FA_MESHCHANGED;
  return mi;
}

uint8_t d3_ClipObject(tp_d3object* o, tp_meshinstance* mi, tp_vec* corners_out) {
  if (!o) return D3VIS_HIDDEN;
  const tp_vec* box = nullptr;
  if (mi && mi->stock && o->draw) {
    tp_stockobject* s = mi->stock;
    box = s->corners ? s->corners(o, mi, &o->draw->camera) : d3_TransformBoxCorners(o, mi, &o->draw->camera);
  }
  // The corners are handed out before the no-cull return, as the caller needs them for lighting
  // whether or not the object is culled.
  if (box && corners_out) std::memcpy(corners_out, box, sizeof(tp_vec) * 8);
  // Objects that must not be culled are reported as touching all six planes, and their depths are
  // not updated.
  if (o->flags_b & D3FB_NOCULL) return 0x3F;
  if (!box) {
    if (corners_out) std::memset(corners_out, 0, sizeof(tp_vec) * 8);
    return D3VIS_HIDDEN;
  }
  float nearest = 0, farthest = 0;
  const uint8_t r = d3_ClipBox(box, &nearest, &farthest);
  if (!(r & D3VIS_HIDDEN)) {
    o->draw->near_depth = nearest;
    o->draw->far_depth = farthest;
  }
  return r;
}

uint8_t d3_ClipBox(const tp_vec points[8], float* nearest, float* farthest) {
  // any collects the planes that some corner lies beyond, all the planes that every corner lies
  // beyond.
  unsigned any = 0, all = 0x3F;
  float zmin = 0, zmax = 0;
  for (int i = 0; i < 8; ++i) {
    const float x = points[i].x, y = points[i].y, z = points[i].z;
    unsigned b = 0;
    // The side tests use the plane's sine and cosine: at a half angle of 45 degrees a corner at x
    // -12, z 10 gives about -1.41 and is outside on the left.
    if (x * g_cos_h + z * g_sin_h < -1e-7f) b |= 0x01;
    if (-x * g_cos_h + z * g_sin_h < 1e-7f) b |= 0x02;
    if (y * g_cos_v + z * g_sin_v < 1e-7f) b |= 0x04;
    if (-y * g_cos_v + z * g_sin_v < -1e-7f) b |= 0x08;
    if (z < d3_View.near_plane) b |= 0x10;
    if (z > d3_View.far_plane) b |= 0x20;
    any |= b;
    all &= b;
    if (i == 0 || z < zmin) zmin = z;
    if (i == 0 || z > zmax) zmax = z;
  }
  uint8_t r = static_cast<uint8_t>(any);
  // The box is hidden only if all eight corners lie beyond one and the same plane. A box outside
  // near an edge of the view may still count as visible, which costs time but loses nothing.
  if (all) {
    r |= D3VIS_HIDDEN;
  } else {
    if (nearest) *nearest = zmin;
    if (farthest) *farthest = zmax;
    // Only boxes that are not hidden widen the frame's depth range.
    if (zmin < g_frame_near) g_frame_near = zmin;
    if (zmax > g_frame_far) g_frame_far = zmax;
  }
  return r;
}

// Corner directions of the view in camera space: top-left, top-right,
// bottom-left, bottom-right (y up, z forward), normalised.
void d3_CalcFrustum(void) {
  // Corrects the vertical angle for screens that are not 4:3: 640 by 480 gives 1, 1280 by 1024
  // about 1.07.
  const float aspect_corr = 4.0f * d3_View.screen_h / (3.0f * d3_View.screen_w);
  // The half angle follows from half the width over the projection distance: 640 and 320 give 45
  // degrees.
  const float a = std::atan2(d3_View.w * 0.5f, d3_View.dist);
  const float b = std::atan2(d3_View.h * 0.5f, d3_View.dist * aspect_corr);
  d3_View.half_angle_h = a;
  d3_View.half_angle_v = b;
  // d3_ClipBox reads these cached values, so this has to run again after the view size or
  // projection distance changes.
  g_cos_h = std::cos(a);
  g_sin_h = std::sin(a);
  g_cos_v = std::cos(b);
  g_sin_v = std::sin(b);
  const float tx = std::tan(a), ty = std::tan(b);
  const float sx[4] = {-1, 1, -1, 1}, sy[4] = {1, 1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    tp_vec v{sx[i] * tx, sy[i] * ty, 1.0f};
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    d3_View.corner_dir[i] = tp_vec{v.x / l, v.y / l, v.z / l};
  }
}

uint32_t d3_ObjectDrawMesh(tp_d3object* o, tp_meshinstance* mi, float* light_size) {
  tp_stockobject* s = mi->stock;
  uint32_t mesh = s->mesh;
  *light_size = s->size_value;
  // An animated mesh replaces the stock mesh only if the service returns a nonzero handle; its
  // extra size is added to the light size either way.
  if (d3_Svc.AnimMesh) {
    float extra = 0.0f;
    if (const uint32_t m = d3_Svc.AnimMesh(o, mi, &extra)) mesh = m;
    *light_size += extra;
  }
  return mesh;
}

void d3_PrepareIntoFrameLists(tp_d3object* o) {
  // Each object is put at the head of its list, so the lists run opposite to the order of the
  // visit.
  if (d3_PrepareObject(o) & D3VIS_HIDDEN) {
    o->frame_next = d3_CulledMeshes;
    d3_CulledMeshes = o;
  } else {
    o->frame_next = d3_VisibleMeshes;
    d3_VisibleMeshes = o;
  }
}

void d3_DrawObject(tp_d3object* o) {
  if (!o || !o->draw) return;
  tp_meshinstance* mi = o->cur_inst;
  // An instance without a stock mesh is passed over, even if an animated mesh could be had.
  if (!mi || !mi->stock || !mi->stock->mesh) return;
  tp_stockobject* s = mi->stock;
  float light_size = 0.0f;
  const uint32_t mesh = d3_ObjectDrawMesh(o, mi, &light_size);
  const bool animated = mesh != s->mesh;  // refilled per object: never deferred
  if (s->flags & (D3SO_MIRRORPLANE | D3SO_MIRROR)) d3_FrameMirror = o;
  float lf = o->draw->light_factor;
  // The sign of the light factor marks objects of class 1 for the light setup.
  if (o->klass == 1) lf = -lf;
  ++g_count.meshes_visible;
  d3_DrawMaterials(o, mi, mesh, &o->draw->camera, light_size, lf, animated, nullptr, nullptr, 0, 1);
}

void d3_DrawMaterials(tp_d3object* o, tp_meshinstance* mi, uint32_t mesh, const tp_matrix* world, float light_size,
                      float lf, bool animated, const tp_matrix* point_m, const tp_matrix* dir_m, int mirrored,
                      int draw) {
  tp_stockobject* s = mi->stock;
  const bool faded = (o->flags_b & D3FB_TRANSPARENT) != 0;
  // With draw at 0 the loop is skipped, but the counters at the end still grow.
  const int n = draw ? s->texture_count : 0;  // not drawn: only counted
  bool first_now = true;
  Deferred* tail = nullptr;
  for (int i = 0; i < n; ++i) {
    // The second half of the texture array is the one in use. A missing texture counts as plain
    // opaque material, value 255.
    tp_texture* t = mi->textures ? mi->textures[n + i] : nullptr;
    const int32_t material = t ? t->material : 255;
    const uint8_t flags = static_cast<uint8_t>(((material & TS_GLOW) ? 1 : 0) | (t && (t->flags & TS_ENVMAP) ? 2 : 0));
    const uint32_t colour = static_cast<uint32_t>(t ? t->colour : 0) | mi->extra_colour;
    const int key = (material & TS_COLOURKEY) ? 1 : 0;
    const int two_sided = t && (t->flags & TS_TWOSIDED) ? 1 : 0;
    // A fading object takes its alpha from the instance and is drawn with
    // the transparent materials.
    const int32_t value = faded ? mi->transparency : material;
    // Drawn now if animated, or if the object is not fading and the material has full alpha
    // without glow. Everything else waits for the deferred pass.
    if (animated || (!faded && (material & 255) == 255 && !(material & TS_GLOW))) {
      // World matrix and lights are set only when the first immediate subset turns up, so an
      // object whose subsets are all deferred costs no state changes here.
      if (first_now) {
        if (d3_Svc.SetObjectLights) d3_Svc.SetObjectLights(light_size, lf, mi->light_points, point_m, dir_m);
        pl_gfx8_SetTransform(PL_TS_WORLD, world->m);
        first_now = false;
      }
      pl_gfx8_SetTexture(0, t ? t->device : 0);
      d3d_SetMaterialState(value, flags, colour, key, two_sided);
      pl_gfx8_MeshDrawSubset(mesh, static_cast<uint32_t>(i));
      continue;
    }
    auto* node = static_cast<Deferred*>(m_pool_alloc(&g_pool, sizeof(Deferred), 16));
    // If no node can be had, just this material is missing from the frame.
    if (!node) continue;
    node->next_entry = nullptr;
    node->next = nullptr;
    node->world = *world;
    node->points = mi->light_points;
    node->light_size = light_size;
    node->light_factor = lf;
    node->tex = t;
    node->mesh = mesh;
    node->subset = static_cast<uint32_t>(i) | (mirrored ? kMirrorMark : 0u);
    node->value = value;
    node->colour = colour;
    node->flags = flags;
    node->colour_key = static_cast<uint8_t>(key);
    node->two_sided = static_cast<uint8_t>(two_sided);
    // The object's first deferred node heads a new entry; its later ones hang behind it in
    // material order and share the entry's matrix and lights.
    if (!tail) {
      node->next_entry = g_deferred;
      g_deferred = node;
    } else {
      tail->next = node;
    }
    tail = node;
  }
  // Counts the whole instance once, whether its subsets were drawn, deferred or skipped.
  g_count.points_drawn += mi->point_count;
  g_count.polys_drawn += mi->poly_count;
}

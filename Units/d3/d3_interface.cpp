// Universes and the engine interface: selection, cameras, view and fog, day
// phases, creating, finding, showing, picking and moving objects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3_intern.h"
#include "d3_services.h"
#include "err.h"
#include "pl_gfx8.h"

// For the current universe, most of the record here is stale: d3_W and d3_Fog hold the live list
// ends, scenery, light and fog until SaveCurrent copies them back. Code that reads a record
// directly must first check whether it is the current one.
tp_universe d3_Universes[D3_MAX_UNIVERSES]{};
int d3_CurrentUniverse = 0;
// Has to match d3_CurrentUniverse; d3_SelectUniverse changes both together.
tp_universe* d3_Universe = &d3_Universes[0];
int d3_UniverseChanged = 0;

// An empty list has first on d3_ListEnd and last on d3_ListBegin, so the two sentinels are crossed
// over. DisposeTopLevel restores the same state.
d3_WorkState d3_W = {&d3_ListEnd, &d3_ListBegin, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, {}, {}, 0};
d3_ViewState d3_View{};
d3_FogState d3_Fog = {0.0f, 0.0f, 0u, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0};

namespace {

// Cameras made by InitRecord and d3_CreateCameras start at this z, with x, y and the angles at
// zero.
constexpr float kCameraZ = -256.0f;
constexpr float kAmbient = 200.0f;
constexpr int kLightMask = D3M_LIGHT | D3M_RLIGHT | D3M_PLIGHT | D3M_SLIGHT;

// ---- lists ---------------------------------------------------------------------

// The ends of a universe's top-level list: the working state while it is
// current, its record otherwise.
struct ListEnds {
  // These point at the variables that hold the ends, so a write through them changes the live list
  // wherever it is kept.
  tp_d3object** first;
  tp_d3object** last;
};

// The answer depends on d3_Universe at the time of the call, so it must not be kept across a
// universe switch.
ListEnds EndsOf(tp_universe* u) {
  if (u == d3_Universe) return {&d3_W.first, &d3_W.last};
  return {&u->first, &u->last};
}

bool InTable(const tp_universe* u) { return u >= d3_Universes && u < d3_Universes + D3_MAX_UNIVERSES; }

// Both tests are needed: child lists end in null, while a top-level list ends in the shared
// sentinel.
bool IsEnd(const tp_d3object* o) { return !o || o == &d3_ListEnd; }

// The group-head objects of a list, in order (collected first, so that
// disposing one never disturbs the walk).
std::vector<tp_d3object*> GroupHeads(tp_d3object* first) {
  std::vector<tp_d3object*> heads;
  // Objects without D3FA_GROUPHEAD belong to the head before them and are left out: a list of head
  // A, a, b, head B gives A and B.
  for (tp_d3object* p = first; !IsEnd(p) && p != &d3_ListBegin; p = p->next)
    if (p->flags_a & D3FA_GROUPHEAD) heads.push_back(p);
  return heads;
}

// Empties the current universe's list. The ends are reset afterwards so that d3_W keeps no pointer
// to a disposed object; d3_W.camera is not touched here, so the callers clear it themselves.
void DisposeTopLevel(void) {
  for (tp_d3object* o : GroupHeads(d3_W.first)) d3_DisposeObject(o);
  d3_W.first = &d3_ListEnd;
  d3_W.last = &d3_ListBegin;
}

// Applies f to o and every object below it (not to o's siblings).
template <class F>
void ForTree(tp_d3object* o, F&& f) {
  // f runs before o->child is read, so it may change o but must not free it.
  f(o);
  for (tp_d3object* c = o->child; c; c = c->next) ForTree(c, f);
}

// ---- universes -----------------------------------------------------------------

void BlankPresets(float ambient[3], float light_dir[3], d3_FogPreset fog[6], d3_PhasePreset phase[7],
                  uint32_t colour, float start, float end) {
  for (int i = 0; i < 3; ++i) {
    ambient[i] = kAmbient;
    light_dir[i] = 0.0f;
  }
  for (int i = 0; i < 6; ++i) fog[i] = {colour, start, end};
  // Each phase copies the ambient, direction and fog values written just above, so those loops
  // have to come first.
  for (int p = 0; p < 7; ++p) {
    for (int i = 0; i < 3; ++i) {
      phase[p].ambient[i] = ambient[i];
      phase[p].light_dir[i] = light_dir[i];
    }
    for (int i = 0; i < 6; ++i) phase[p].fog[i] = fog[i];
  }
}

// A record used for the first time: its own camera as the only object.
bool InitRecord(tp_universe* u) {
  // A record that already has a list is refused, so a repeated call cannot lose its objects or
  // give it a second camera.
  if (u->first || u->last || u->first_ps || u->last_ps) return false;
  tp_d3object* cam = SpawnObject(D3_CAMERA, "MegaCam");
  if (!cam) return false;
  // The record is not the current universe when this runs, so the owner and the list links are
  // written by hand instead of going through d3_LinkObjectToUniverse.
  cam->universe = u;
  cam->pos = {0.0f, 0.0f, kCameraZ};
  // The position was written directly, without d3_SetObjectPos, so the object is marked as moved
  // and its two VALID flags are cleared.
  cam->flags_a |= D3FA_GROUPHEAD | D3FA_LINKED | D3FA_MOVED;
  cam->flags_c &= static_cast<uint8_t>(~(D3FC_WORLDVALID | D3FC_CAMVALID));
  cam->prev = &d3_ListBegin;
  cam->next = &d3_ListEnd;
  u->first = cam;
  u->last = cam;
  u->camera = cam;
  // d3_SelectUniverse puts the camera back at cam_pos and cam_angles, so they must agree with the
  // camera from the start.
  u->cam_pos = cam->pos;
  u->cam_angles = {0.0f, 0.0f, 0.0f};
  u->floor = nullptr;
  u->walkgrid = nullptr;
  u->walkgrid_size = 0;
  u->sky = nullptr;
  u->fog_colour = 0;
  u->fog_start = 0.0f;
  u->fog_end = 0.0f;
  BlankPresets(u->ambient, u->light_dir, u->fog_preset, u->phase, 0, 0.0f, 0.0f);
  u->deflate = 0;
  return true;
}

// Copies the live state into the current record. It writes through d3_Universe, so it must run
// before that pointer moves to another universe.
void SaveCurrent(void) {
  tp_universe* u = d3_Universe;
  d3_StoreWorkingState();
  u->floor = d3_W.floor;
  u->sky = d3_W.sky;
  u->deflate = d3_W.deflate;
  std::memcpy(u->ambient, d3_W.ambient, sizeof u->ambient);
  std::memcpy(u->light_dir, d3_W.light_dir, sizeof u->light_dir);
  u->fog_colour = d3_Fog.colour;
  u->fog_start = d3_Fog.start;
  u->fog_end = d3_Fog.end;
  std::memcpy(u->fog_preset, d3_W.fog_preset, sizeof u->fog_preset);
  std::memcpy(u->phase, d3_W.phase, sizeof u->phase);
  u->camera = d3_W.camera;
  // The camera may have moved while its universe was current. Without a camera, the place saved
  // earlier stays in the record.
  if (d3_W.camera) {
    u->cam_pos = d3_W.camera->pos;
    u->cam_angles = d3_W.camera->angles;
  }
}

// Fills the working state and does nothing else: fog render states, the far plane, d3_Universe and
// the active camera are left to d3_SelectUniverse.
void LoadRecord(const tp_universe* u) {
  d3_W.first = u->first;
  d3_W.last = u->last;
  d3_W.first_ps = u->first_ps;
  d3_W.last_ps = u->last_ps;
  d3_W.floor = u->floor;
  d3_W.sky = u->sky;
  d3_W.deflate = u->deflate;
  std::memcpy(d3_W.ambient, u->ambient, sizeof d3_W.ambient);
  std::memcpy(d3_W.light_dir, u->light_dir, sizeof d3_W.light_dir);
  d3_Fog.colour = u->fog_colour;
  d3_Fog.start = u->fog_start;
  d3_Fog.end = u->fog_end;
  std::memcpy(d3_W.fog_preset, u->fog_preset, sizeof d3_W.fog_preset);
  std::memcpy(d3_W.phase, u->phase, sizeof d3_W.phase);
  d3_W.camera = u->camera;
}

// The pointers are cleared even when a service is not installed, so later tests of d3_W.floor and
// d3_W.sky see none.
void DestroyFloorAndSky(void) {
  if (d3_W.floor && d3_Svc.DestroyFloor) d3_Svc.DestroyFloor(d3_W.floor);
  d3_W.floor = nullptr;
  if (d3_W.sky && d3_Svc.DestroySky) d3_Svc.DestroySky(d3_W.sky);
  d3_W.sky = nullptr;
}

// Returns 1 so that the walk goes on, as the other step functions do; FindStep returns 0 once it
// has its object.
int8_t InvalidateShadowsStep(tp_d3object* o, void*) {
  if (d3_Svc.InvalidateShadows) d3_Svc.InvalidateShadows(o);
  return 1;
}

// ---- colours -------------------------------------------------------------------

// Blends the blue, green and red bytes of two packed colours, rounded down:
// as a + f (b - a), or as a (1 - f) + b f with weighted set.
uint32_t BlendColour(uint32_t a, uint32_t b, float f, bool weighted) {
  // The top byte of the inputs is ignored and comes out as 0. Blending a byte of 16 with one of 33
  // at 0.5 gives 24.5, which is stored as 24.
  uint32_t r = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFF);
    const float cb = static_cast<float>((b >> shift) & 0xFF);
    // The two forms are equal in exact arithmetic but can differ in the last float bit, and the
    // rounding down can turn that into a step of one. d3_BlendFog uses the first form,
    // d3_SetDayPhaseLighting the weighted one.
    const float v = std::floor(weighted ? ca * (1.0f - f) + cb * f : ca + f * (cb - ca));
    r |= static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f)) << shift;
  }
  return r;
}

float Lerp(float a, float b, float f) { return a + f * (b - a); }

// NaN fails both comparisons, so it is refused too.
bool FractionOk(float f) { return f >= 0.0f && f <= 1.0f; }

// ---- projection ----------------------------------------------------------------

void Project(const tp_vec& c, float* sx, float* sy) {
  *sx = d3_View.dist * c.x / c.z + d3_View.centre_x;
  *sy = d3_View.vscale * c.y / c.z + d3_View.centre_y;
}

// ---- names ---------------------------------------------------------------------

const char* PlainName(const tp_d3object* o) { return o->name[0] == '!' ? o->name + 1 : o->name; }

// Folds only the ASCII letters, whatever the locale; other bytes must be equal.
bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    const int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const int lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) return false;
    // ca and cb fold to the same value here, so a zero means that both strings end together.
    if (!ca) return true;
  }
}

// A null obj or name means that this test is left out; when both are given, an object must pass
// both.
struct FindState {
  tp_d3object* obj;
  const char* name;
  bool no_case;
  tp_d3object* found;
};

int8_t FindStep(tp_d3object* o, void* arg) {
  FindState* s = static_cast<FindState*>(arg);
  if (s->obj && o != s->obj) return 1;
  if (s->name) {
    // The leading '!' is dropped from the object's name but not from the name sought: "Lamp" finds
    // both "Lamp" and "!Lamp", while "!Lamp" finds neither.
    const char* n = PlainName(o);
    if (s->no_case ? !SameNoCase(n, s->name) : std::strcmp(n, s->name) != 0) return 1;
  }
  s->found = o;
  return 0;
}

tp_d3object* Find(tp_d3object* start, int mask, tp_d3object* obj, const char* name, bool no_case) {
  // With no criterion FindStep would accept the first object it was shown.
  if (!obj && !name) return nullptr;
  FindState s{obj, name, no_case, nullptr};
  // Bits outside D3M_ALL are dropped from the caller's mask; D3M_NOSIBLINGS is then added to keep
  // the search to the branch of the starting object.
  mask &= D3M_ALL;
  if (start) {
    // The walk uses the universe of start, which need not be the current one.
    d3_VisitObjects(start->universe, start, mask | D3M_NOSIBLINGS, FindStep, &s);
    return s.found;
  }
  // Without a start the current universe is searched head by head in list order, and the first
  // match ends the search.
  for (tp_d3object* head : GroupHeads(d3_W.first)) {
    d3_VisitObjects(d3_Universe, head, mask | D3M_NOSIBLINGS, FindStep, &s);
    if (s.found) break;
  }
  return s.found;
}

// ---- texture sets ----------------------------------------------------------------

// The flags and options ts_AddTexture takes to make an entry like t.
int AddFlagsOf(const tp_texture* t) {
  // Bit 0 is the environment map, bit 1 two-sided, bits 2 to 5 the speed and bit 6 the transparent
  // variant. Speed 3 with TS_ENVMAP gives 0x0C | 0x01 = 0x0D.
  int f = 0;
  if (t->flags & TS_ENVMAP) f |= 0x01;
  if (t->flags & TS_TWOSIDED) f |= 0x02;
  f |= (t->speed & 0x0F) << 2;
  if (t->flags & 0x10) f |= 0x40;  // transparent variant requested
  return f;
}
// option_a goes into the low four bits and option_b into the high four: 3 and 5 give 0x53.
int AddOptionsOf(const tp_texture* t) { return (t->option_a & 0x0F) | ((t->option_b & 0x0F) << 4); }

// ---- picking -------------------------------------------------------------------

struct PickState {
  float x, y;
  int group_mask;
  // One candidate for each object type, indexed by o->type. d3_PickObject must fill best_sq with a
  // large value first, because a zero would turn down every object.
  tp_d3object* best[9];
  float best_sq[9];
};

int8_t PickStep(tp_d3object* o, void* arg) {
  PickState* s = static_cast<PickState*>(arg);
  // The type indexes the nine-entry arrays of PickState, so values outside 0 to 8 must stop here.
  if (o->type < 0 || o->type > 8) return 1;
  // A group mask of 0 accepts every group; otherwise one shared bit is enough.
  if (s->group_mask && !(s->group_mask & o->group_mask)) return 1;
  if (o->draw && (o->draw->visibility & D3VIS_HIDDEN)) return 1;
  if (o->type == D3_MESH && !o->draw) return 1;
  tp_vec c;
  float r = 0.0f;
  if (!d3_GetObjectCentre(o, d3_ActiveCamera, &c, &r)) return 1;
  if (c.z <= 0.0f) return 1;  // behind the eye: no screen position
  float sx, sy;
  Project(c, &sx, &sy);
  // The object's radius scaled to its depth on screen: with dist 500, a radius of 10 at depth 100
  // covers 50 pixels, so a point 40 pixels from the centre hits and one 50 away does not.
  const float screen_r = d3_View.dist * r / c.z;
  const float dx = sx - s->x, dy = sy - s->y;
  const float sq = dx * dx + dy * dy;
  // Comparing squares first saves the square root for objects that could win. Depth plays no part:
  // the centre nearest to the point on screen wins, even if another object is nearer to the eye.
  if (sq < s->best_sq[o->type] && std::sqrt(sq) < screen_r) {
    s->best_sq[o->type] = sq;
    s->best[o->type] = o;
  }
  return 1;
}

// ---- screen point to texture ---------------------------------------------------

struct Extreme {
  // While set is false the first point is taken whatever its key, which matters because keys can
  // be negative.
  bool set;
  float key;
  float sx, sy;
  float u, v;
  // The same point in camera space, needed later to intersect the view ray with the surface.
  tp_vec cam;
};

struct TexState {
  tp_texture* t;
  Extreme ex[4];  // smallest x + y, largest x - y, largest y - x, largest x + y
  bool found;
};

// Keeps the point with the largest key. Equal keys leave the earlier point in place, so a vertex
// shared by several triangles is recorded once.
void Offer(Extreme& e, float key, float sx, float sy, float u, float v, const tp_vec& cam) {
  if (e.set && key <= e.key) return;
  e = {true, key, sx, sy, u, v, cam};
}

// Widens the four extremes in TexState by each triangle that carries the texture. They run on
// across objects, so they outline a single quad only if the texture lies on one four-cornered
// patch.
int8_t TextureStep(tp_d3object* o, void* arg) {
  TexState* s = static_cast<TexState*>(arg);
  tp_meshinstance* mi = o->cur_inst;
  if (!o->draw || !mi || !mi->stock || !mi->textures) return 1;
  const tp_stockobject* st = mi->stock;
  const int tc = st->texture_count;
  if (tc <= 0 || !st->positions || !st->indices || !st->poly_material || !st->poly_uv) return 1;
  bool uses = false;
  // mi->textures has two halves of tc entries: the plain textures first, then those in use, such
  // as a transparent variant. A match in either half counts.
  for (int m = 0; m < tc && !uses; ++m) uses = mi->textures[m] == s->t || mi->textures[tc + m] == s->t;
  if (!uses) return 1;
  // Brings o->draw->camera up to date before the vertices below are transformed with it.
  d3_CalcObjectMatrix(o, d3_ActiveCamera, 0);
  const tp_matrix& cm = o->draw->camera;
  // The model's own vertices: animated ones are the animation module's.
  for (int i = 0; i < st->poly_count; ++i) {
    const int m = st->poly_material[i];
    if (m < 0 || m >= tc || (mi->textures[m] != s->t && mi->textures[tc + m] != s->t)) continue;
    for (int k = 0; k < 3; ++k) {
      const int idx = st->indices[3 * i + k];
      if (idx >= st->point_count) continue;
      tp_vec c;
      pl_Vec3TransformCoord(&c, &st->positions[idx], &cm);
      if (c.z <= 0.0f) continue;  // behind the eye
      float sx, sy;
      Project(c, &sx, &sy);
      // poly_uv holds six floats for each triangle, a u and v pair per corner: corner 2 of
      // triangle 1 is at 10 and 11.
      const float u = st->poly_uv[6 * i + 2 * k], v = st->poly_uv[6 * i + 2 * k + 1];
      // Offer keeps the largest key, so the smallest x + y is sought through its negative: (10,
      // 10) with key -20 beats (30, 10) with key -40.
      Offer(s->ex[0], -(sx + sy), sx, sy, u, v, c);
      Offer(s->ex[1], sx - sy, sx, sy, u, v, c);
      Offer(s->ex[2], sy - sx, sx, sy, u, v, c);
      Offer(s->ex[3], sx + sy, sx, sy, u, v, c);
      s->found = true;
    }
  }
  return 1;
}

// The ray from the eye through direction d meets origin + s e1 + t e2.
bool RayHit(const tp_vec& d, const tp_vec& origin, const tp_vec& e1, const tp_vec& e2, float* s, float* t) {
  // Solve lambda d - s e1 - t e2 = origin (Cramer's rule).
  const tp_vec a{-e1.x, -e1.y, -e1.z}, b{-e2.x, -e2.y, -e2.z};
  // Determinant of the matrix whose columns are the three vectors.
  auto det3 = [](const tp_vec& c0, const tp_vec& c1, const tp_vec& c2) {
    return c0.x * (c1.y * c2.z - c1.z * c2.y) - c1.x * (c0.y * c2.z - c0.z * c2.y) + c2.x * (c0.y * c1.z - c0.z * c1.y);
  };
  const float det = det3(d, a, b);
  // A determinant near zero means that the ray runs along the plane or that the two edges do not
  // span one; s and t are then left unset. Lambda is not worked out, so the caller gets no depth.
  if (std::fabs(det) <= 1e-7f) return false;
  *s = det3(d, origin, b) / det;
  *t = det3(d, a, origin) / det;
  return true;
}

tp_vec Sub(const tp_vec& a, const tp_vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// ---- light keys ----------------------------------------------------------------

// The rotation-only matrix of angles placed in the parent chain above p.
tp_matrix RotationIn(const tp_vec& angles, const tp_d3object* parent) {
  tp_matrix m;
  d3_MatrixFromAngles(&angles, &m);
  if (parent) {
    tp_matrix pm;
    d3_GetObjectMatrix(parent, nullptr, 1, &pm);
    // Own rotation on the left, the parent's on the right. WorldToParent undoes this product by
    // multiplying with the parent's transpose on the right.
    pl_MatrixMultiply(&m, &m, &pm);
  }
  return m;
}

// World position and rotation into the space of parent (or none).
void WorldToParent(const tp_d3object* parent, const tp_vec& pos, const tp_matrix& rot, tp_vec* pos_out,
                   tp_matrix* rot_out) {
  // Without a parent, world space and the object's own space are the same.
  if (!parent) {
    *pos_out = pos;
    *rot_out = rot;
    return;
  }
  tp_matrix w, inv, r, rt;
  // The position needs the parent's full matrix. If that has no inverse, the world position is
  // passed on unchanged.
  d3_GetObjectMatrix(parent, nullptr, 0, &w);
  if (pl_MatrixInverse(&inv, nullptr, &w))
    pl_Vec3TransformCoord(pos_out, &pos, &inv);
  else
    *pos_out = pos;
  // The inverse of a pure rotation is its transpose, so this half needs no inversion that could
  // fail.
  d3_GetObjectMatrix(parent, nullptr, 1, &r);
  pl_MatrixTranspose(&rt, &r);
  pl_MatrixMultiply(rot_out, &rot, &rt);
}

// ---- preloading ----------------------------------------------------------------

int8_t PreloadStep(tp_d3object* o, void* arg) {
  // arg serves as a flag: null clears the marks, anything else sets them and loads the textures.
  const bool mark = arg != nullptr;
  tp_meshinstance* mi = o->cur_inst;
  if (!mi || !mi->stock || !mi->textures) return 1;
  const int tc = mi->stock->texture_count;
  for (int m = 0; m < tc; ++m) {
    // Takes the second half of the array, the textures in use.
    tp_texture* t = mi->textures[tc + m];
    if (!t) continue;
    if (!mark) {
      t->flags &= static_cast<uint8_t>(~TS_PRELOADED);
    } else if (!(t->flags & TS_PRELOADED)) {
      // The mark is set before loading, so a texture shared by several meshes is handed to
      // pl_gfx8_PreLoad once per run.
      t->flags |= TS_PRELOADED;
      if (t->device) pl_gfx8_PreLoad(t->device);
    }
  }
  return 1;
}

}  // namespace

// ---- working state ---------------------------------------------------------------

void d3_StoreWorkingState(void) {
  // Writes back the list ends alone; SaveCurrent calls this and then stores the rest.
  d3_Universe->first = d3_W.first;
  d3_Universe->last = d3_W.last;
  d3_Universe->first_ps = d3_W.first_ps;
  d3_Universe->last_ps = d3_W.last_ps;
}

// ---- universes -------------------------------------------------------------------

bool d3_SelectUniverse(int index, int quick) {
  if (index < 0 || index >= D3_MAX_UNIVERSES) return false;
  // Selecting the current universe again reloads nothing, but without quick it still reports a
  // change.
  if (index == d3_CurrentUniverse) {
    if (!quick) d3_UniverseChanged = 1;
    return true;
  }
  // Must come before LoadRecord, which overwrites the working state.
  SaveCurrent();
  tp_universe* u = &d3_Universes[index];
  // A null first marks a record that has not been set up yet.
  if (!u->first) InitRecord(u);
  LoadRecord(u);
  // Null ends are turned into the crossed sentinels, the form of an empty list that the walks and
  // appends expect.
  if (!d3_W.first || !d3_W.last) {
    d3_W.first = &d3_ListEnd;
    d3_W.last = &d3_ListBegin;
  }
  // The active camera belongs to the universe being left. It stays null if the new one has no
  // camera.
  d3_ActiveCamera = nullptr;
  d3_CurrentUniverse = index;
  d3_Universe = u;
  if (d3_W.camera) {
    // The place comes from the record and not from the camera object, so a move made to the camera
    // while its universe was in the background is undone here.
    d3_SetObjectPos(d3_W.camera, &u->cam_pos);
    d3_SetObjectAngle(d3_W.camera, &u->cam_angles);
    d3_ActivateCamera(d3_W.camera);
  }
  // A quick switch leaves out the height map, shadows, fog and change flag; d3_DeleteUniverse
  // relies on it to switch over and back.
  if (!quick) {
    if (!d3_W.floor) {
      if (d3_Svc.RebuildHeightMap) d3_Svc.RebuildHeightMap();
      if (d3_Svc.InvalidateShadows) d3_VisitObjects(u, nullptr, D3M_MESH | D3M_HIDDEN, InvalidateShadowsStep, nullptr);
    } else if (d3_Svc.DestroyHeightMap) {
      d3_Svc.DestroyHeightMap();
    }
    // LoadRecord copied just the fog numbers; this call passes them on to the render states and
    // the far plane.
    d3_SetFog(d3_Fog.start, d3_Fog.end, d3_Fog.colour);
    d3_UniverseChanged = 1;
  }
  return true;
}

// Resets the current universe in place: objects, particles, scenery and events go, the presets
// return to their defaults and a new camera becomes the one object created.
void d3_ClearUniverse(void) {
  DisposeTopLevel();
  if (d3_Svc.DeleteAllParticles) d3_Svc.DeleteAllParticles();
  DestroyFloorAndSky();
  d3e_FreeEvents(&d3_Universe->events);
  // The old camera went with the list, and d3_CreateCameras leaves this pointer alone if it cannot
  // spawn a new one.
  d3_W.camera = nullptr;
  BlankPresets(d3_W.ambient, d3_W.light_dir, d3_W.fog_preset, d3_W.phase, 0, 0.0f, 0.0f);
  d3_CreateCameras();
  d3_W.deflate = 0;
  // The new camera is held by the ends in d3_W. These nulls last until the next
  // d3_StoreWorkingState writes the live ends over them.
  d3_Universe->first = nullptr;
  d3_Universe->last = nullptr;
  d3_Universe->loaded = 0;
  d3_Universe->taken = 0;
  d3_Universe->name[0] = '\0';
}

bool d3_DeleteUniverse(int index) {
  if (index < 0 || index >= D3_MAX_UNIVERSES) return false;
  if (index == d3_CurrentUniverse) {
    d3_ClearUniverse();
    return true;
  }
  // A record that was not set up has nothing to dispose of, which counts as success.
  if (!d3_Universes[index].first) return true;
  const int previous = d3_CurrentUniverse;
  // The disposal helpers work on d3_W and d3_Universe, so the universe is made current for a
  // moment and the previous one is selected again at the end.
  d3_SelectUniverse(index, 1);
  DisposeTopLevel();
  if (d3_Svc.DeleteAllParticles) d3_Svc.DeleteAllParticles();
  DestroyFloorAndSky();
  d3e_FreeEvents(&d3_Universe->events);
  d3_W.deflate = 0;
  d3_W.camera = nullptr;
  d3_SelectUniverse(previous, 1);
  return true;
}

// Makes the camera the working state's own and links it, but does not activate it;
// d3_SelectUniverse does that on a switch.
void d3_CreateCameras(void) {
  tp_d3object* cam = SpawnObject(D3_CAMERA, "MegaCam");
  if (!cam) return;
  const tp_vec pos{0.0f, 0.0f, kCameraZ}, angles{0.0f, 0.0f, 0.0f};
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
  d3_W.camera = cam;
  d3_LinkObjectToUniverse(cam);
}

// For the current universe the floor is read from d3_W, because the record's copy dates from the
// last SaveCurrent.
tp_floor* d3_UniverseFloor(const tp_universe* u) {
  if (!u || !InTable(u)) return nullptr;
  return u == d3_Universe ? d3_W.floor : u->floor;
}

// Chooses between the live and the saved value as d3_UniverseFloor does; 0 also stands for a
// pointer outside the table.
int32_t d3_UniverseDeflate(const tp_universe* u) {
  if (!u || !InTable(u)) return 0;
  return u == d3_Universe ? d3_W.deflate : u->deflate;
}

// Cuts an object and its group out of one top-level list, hands them to the new universe and
// appends them to its list. Both lists may be live or saved, which EndsOf sorts out.
bool d3_MoveObjectToUniverse(tp_d3object* o, tp_universe* from, tp_universe* to) {
  // An object with a parent is refused, since its links belong to the parent's child list and not
  // to a universe.
  if (!o || !from || !to || o->parent || !InTable(from) || !InTable(to)) return false;
  ListEnds src = EndsOf(from);
  bool listed = false;
  // Membership is proved before any link changes: cutting o out through the wrong universe would
  // spoil the ends of both lists.
  for (tp_d3object* p = *src.first; !IsEnd(p) && p != &d3_ListBegin; p = p->next)
    if (p == o) {
      listed = true;
      break;
    }
  if (!listed) return false;
  if (from == to) return true;

  // The object goes with the non-head siblings of its group: they are its own.
  tp_d3object* tail = o;
  while (!IsEnd(tail->next) && !(tail->next->flags_a & D3FA_GROUPHEAD)) tail = tail->next;
  // Both neighbours are noted before the cut. In A, o, b, C with b no head, before is A, tail is b
  // and after is C, leaving A, C.
  tp_d3object* before = o->prev;
  tp_d3object* after = tail->next;
  if (before == &d3_ListBegin || !before)
    *src.first = IsEnd(after) ? &d3_ListEnd : after;
  else
    before->next = after;
  // The sentinels are shared by the universes, so their own links are not written; an emptied list
  // gets the crossed ends back.
  if (IsEnd(after))
    *src.last = (before && before != &d3_ListBegin) ? before : &d3_ListBegin;
  else
    after->prev = before;

  for (tp_d3object* g = o;; g = g->next) {
    ForTree(g, [&](tp_d3object* x) {
      // The active camera must not point to an object that has left the current universe.
      if (x == d3_ActiveCamera && from == d3_Universe) d3_ActiveCamera = nullptr;
      x->universe = to;
    });
    if (d3_Svc.DeleteBoundParticles) d3_Svc.DeleteBoundParticles(from, g);
    if (g == tail) break;
  }

  // An unused target gets its camera before the object is added. Afterwards its first would be
  // set, and InitRecord would refuse the record.
  if (to != d3_Universe && !to->first) InitRecord(to);
  ListEnds dst = EndsOf(to);
  tp_d3object* last = *dst.last;
  if (!last || last == &d3_ListBegin) {
    *dst.first = o;
    o->prev = &d3_ListBegin;
  } else {
    last->next = o;
    o->prev = last;
  }
  tail->next = &d3_ListEnd;
  *dst.last = tail;
  // o may have been a plain sibling. It now starts a group and must carry the head flag, or
  // GroupHeads would pass over it.
  o->flags_a |= D3FA_GROUPHEAD | D3FA_LINKED;
  return true;
}

// ---- view and fog ----------------------------------------------------------------

void d3_SetView(float view_w, float view_h, float view_left, float view_top, float near_plane, float far_plane,
                float proj_dist, float screen_w, float screen_h) {
  d3_ViewState& v = d3_View;
  // An unchanged view returns here, which spares the frustum, the device projection and
  // d3_InvalidateAll.
  if (view_w == v.w && view_h == v.h && view_left == static_cast<float>(v.vp_left) &&
      view_top == static_cast<float>(v.vp_top) && near_plane == v.near_plane && far_plane == v.far_plane &&
      proj_dist == v.dist && screen_w == v.screen_w && screen_h == v.screen_h)
    return;
  v.w = view_w;
  v.h = view_h;
  v.left = view_left;
  v.top = view_top;
  v.near_plane = near_plane;
  v.far_plane = far_plane;
  v.dist = proj_dist;
  v.screen_w = screen_w;
  v.screen_h = screen_h;
  v.half_w = view_w * 0.5f;
  v.half_h = view_h * 0.5f;
  v.centre_x = view_left + v.half_w;
  v.centre_y = view_top + v.half_h;
  v.inv_far = far_plane != 0.0f ? 1.0f / far_plane : 0.0f;
  // Corrects for pixels that are not square on a 4:3 picture: 640 x 480 gives 1, 1280 x 720 gives
  // 2880 / 3840 = 0.75.
  v.aspect_corr = screen_w != 0.0f ? 4.0f * screen_h / (3.0f * screen_w) : 1.0f;
  // Negative because y grows upwards in camera space and downwards on the screen.
  v.vscale = -proj_dist * v.aspect_corr;
  v.vp_left = static_cast<int32_t>(view_left + 0.5f);
  v.vp_top = static_cast<int32_t>(view_top + 0.5f);
  // Right and bottom lie one past the last pixel; d3_GetObjectScreenRect subtracts 1 from them.
  v.vp_right = static_cast<int32_t>(view_left + view_w);
  v.vp_bottom = static_cast<int32_t>(view_top + view_h);
  d3_CalcFrustum();
  // Half the vertical field of view, from the same scale that Project uses, so that the device and
  // the projection here agree. A half height of 240 at a corrected distance of 240 gives 45
  // degrees, 90 in full.
  const float half_v = std::atan2(v.half_h, proj_dist * v.aspect_corr);
  const float aspect = view_h != 0.0f ? view_w / view_h : 1.0f;
  d3d_SetViewportProjection(2.0f * half_v, aspect, view_left, view_top, view_w, view_h, near_plane, far_plane);
  d3_InvalidateAll(0);
}

// Changes the far plane alone. The values are passed by copy, so d3_SetView may rewrite d3_View
// while v still refers to it.
static void SetViewFar(float far_plane) {
  const d3_ViewState& v = d3_View;
  d3_SetView(v.w, v.h, v.left, v.top, v.near_plane, far_plane, v.dist, v.screen_w, v.screen_h);
}

void d3_SetFog(float start, float end, uint32_t colour) {
  // A start at or beyond the end means no fog, so the blank presets with 0 and 0 switch it off.
  if (start < end) {
    // Must run before d3_Fog.on is set: d3_SetFogRange saves the far plane only while fog is still
    // off.
    d3_SetFogRange(start, end);
    d3_Fog.start = start;
    d3_Fog.end = end;
    pl_gfx8_SetRenderState(PL_RS_FOGSTART, pl_gfx8_F2DW(start));
    pl_gfx8_SetRenderState(PL_RS_FOGEND, pl_gfx8_F2DW(end));
    d3_Fog.on = 1;
  } else {
    // The saved plane is put back only if fog was on.
    if (d3_Fog.on && d3_Fog.saved_far > 0.0f) SetViewFar(d3_Fog.saved_far);
    d3_Fog.on = 0;
    d3_Fog.start = start;
    d3_Fog.end = end;
  }
  d3_Fog.colour = colour;
}

void d3_SetFogRange(float start, float end) {
  if (start == d3_Fog.eff_start && end == d3_Fog.eff_end) return;
  d3_Fog.eff_start = start;
  d3_Fog.eff_end = end;
  // Fog steps per unit of distance: a range from 100 to 610 gives 255 / 510 = 0.5. An empty range
  // gives 0 and avoids the division by zero.
  d3_Fog.scale = end != start ? 255.0f / (end - start) : 0.0f;
  d3_Fog.start_sq = start * start;
  // With fog on, far_plane may already be the one pulled in for the fog, so it must not replace
  // the saved one.
  if (!d3_Fog.on) d3_Fog.saved_far = d3_View.far_plane;
  // The far plane follows the fog end but never goes beyond the plane saved
  // when fog came on: a fog end further out gives the saved plane back.
  const float want = end < d3_Fog.saved_far ? end : d3_Fog.saved_far;
  // With 1000 saved, a fog end of 400 brings the plane to 400, and a later end of 2000 takes it
  // back to 1000.
  if (want > 0.0f && want != d3_View.far_plane) SetViewFar(want);
  d3_InvalidateAll(0);
}

bool d3_BlendFog(int a, int b, float fraction) {
  if (a < 0 || b < 0 || a >= 6 || b >= 6 || !FractionOk(fraction)) return false;
  // d3_SetDayPhaseLighting rewrites these working presets, so fog has to be blended again after a
  // phase change to show it.
  const d3_FogPreset& pa = d3_W.fog_preset[a];
  const d3_FogPreset& pb = d3_W.fog_preset[b];
  // The distance factor scales the result and leaves the presets as they are.
  const float start = Lerp(pa.start, pb.start, fraction) * d3_Fog.distance_factor;
  const float end = Lerp(pa.end, pb.end, fraction) * d3_Fog.distance_factor;
  d3_SetFog(start, end, BlendColour(pa.colour, pb.colour, fraction, false));
  return true;
}

// ---- day phases ------------------------------------------------------------------

namespace {
struct PhaseArg {
  int phase;
  float fraction;
  float brightness;
};
int8_t LightPhaseStep(tp_d3object* o, void* arg) {
  const PhaseArg* p = static_cast<const PhaseArg*>(arg);
  d3_SetLightPhase(o, p->phase, p->fraction);
  return 1;
}
int8_t BrightnessStep(tp_d3object* o, void* arg) {
  // Multiplies in place, so it has to follow LightPhaseStep, which sets light[1] afresh from the
  // keys; repeated alone it would scale an already scaled value.
  if (o->type == D3_PLIGHT) o->light[1] *= static_cast<const PhaseArg*>(arg)->brightness;
  return 1;
}
}  // namespace

bool d3_SetDayPhaseLighting(int phase, float fraction, float brightness) {
  if (phase < 0 || phase >= 7 || !FractionOk(fraction)) return false;
  // Phase 2 with 0.25 stays 2 and 0.25; phase 6 with 1 adds up to 7 and is passed on as phase 0
  // with 0.
  const float whole = std::floor(static_cast<float>(phase) + fraction);
  // A fraction of 1 reaches the next phase: phase 6 goes on to phase 0.
  PhaseArg arg{static_cast<int>(whole) % 7, static_cast<float>(phase) + fraction - whole, brightness};
  d3_VisitObjects(d3_Universe, nullptr, kLightMask, LightPhaseStep, &arg);
  if (brightness != 1.0f) d3_VisitObjects(d3_Universe, nullptr, D3M_PLIGHT, BrightnessStep, &arg);

  // Ambient, direction and fog use the phase and fraction as given: a fraction of 1 simply yields
  // the next phase's preset in full.
  const int n = (phase + 1) % 7;
  const d3_PhasePreset& pa = d3_W.phase[phase];
  const d3_PhasePreset& pn = d3_W.phase[n];
  for (int i = 0; i < 3; ++i) {
    d3_W.ambient[i] = Lerp(pa.ambient[i], pn.ambient[i], fraction) * brightness;
    d3_W.light_dir[i] = Lerp(pa.light_dir[i], pn.light_dir[i], fraction);
  }
  for (int i = 0; i < 6; ++i) {
    d3_W.fog_preset[i].colour = BlendColour(pa.fog[i].colour, pn.fog[i].colour, fraction, true);
    d3_W.fog_preset[i].start = pa.fog[i].start * (1.0f - fraction) + pn.fog[i].start * fraction;
    d3_W.fog_preset[i].end = pa.fog[i].end * (1.0f - fraction) + pn.fog[i].end * fraction;
  }
  // Called after the lights and the ambient values are in place, so the update sees the new phase.
  if (d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
  if (d3_W.sky && d3_Svc.SetSkyPhase) d3_Svc.SetSkyPhase(phase, fraction);
  return true;
}

bool d3_SetLightPhase(tp_d3object* light, int phase, float fraction) {
  if (!light || phase < 0 || phase >= 7 || !FractionOk(fraction) || light->type < D3_LIGHT || !light->light_info)
    return false;
  const lightinfo* li = light->light_info;
  int a = phase;
  // The shift moves this light's clock against the day. Phase 2 at 0.8 with a shift of 0.5 becomes
  // phase 3 at 0.3; phase 2 at 0.1 with -0.3 becomes phase 1 at 0.8.
  float f = fraction + li->phase_shift;
  if (f > 1.0f) {
    a = (a + 1) % 7;
    f -= 1.0f;
  } else if (f < 0.0f) {
    // A negative shift reaches back into the previous phase (the fraction
    // would otherwise extrapolate the keys).
    a = (a + 6) % 7;
    f += 1.0f;
  }
  // The steps above carry over one phase at most; a larger shift is held at the end of the phase
  // it reached.
  f = std::clamp(f, 0.0f, 1.0f);
  const int p = (a + 6) % 7, n = (a + 1) % 7;
  const d3_LightKey& ka = li->key[a];
  const d3_LightKey& kn = li->key[n];
  // A D3_SLIGHT counts as lit even when its key has no intensity, so it is blended throughout.
  auto lit = [&](int k) { return light->type == D3_SLIGHT || li->key[k].intensity != 0.0f; };
  // Intensity is blended only if the previous, current and next keys are all lit. Otherwise it
  // switches halfway: going from 0 to 80 gives 0 at 0.4 and 80 at 0.6. The fields below are
  // blended in either case.
  float intensity = 0.0f;
  if (lit(p) && lit(a) && lit(n))
    intensity = Lerp(ka.intensity, kn.intensity, f);
  else if (lit(a) && f < 0.5f)
    intensity = ka.intensity;
  else if (lit(n) && f >= 0.5f)
    intensity = kn.intensity;
  // In light[], entry 0 is the range, 1 the intensity and 2 the attenuation.
  light->light[1] = intensity;
  light->light[0] = Lerp(ka.range, kn.range, f);
  light->light[2] = Lerp(ka.attenuation, kn.attenuation, f);
  for (int i = 0; i < 3; ++i) light->colour[i] = Lerp(ka.colour[i], kn.colour[i], f);
  tp_vec pos, angles;
  // Key positions and angles are relative to the light's parent, like those of the object;
  // d3_ReparentObject converts them when the parent changes.
  d3_VecLerp(&ka.pos, &kn.pos, f, &pos);
  d3_VecLerp(&ka.angles, &kn.angles, f, &angles);
  d3_SetObjectPos(light, &pos);
  d3_SetObjectAngle(light, &angles);
  return true;
}

// ---- objects ---------------------------------------------------------------------

tp_d3object* d3_CreateObject(tp_d3object* parent, const tp_vec* pos, const tp_vec* angles, const char* model) {
  if (!model) return nullptr;
  tp_d3object* o = SpawnObject(D3_MESH, model);
  if (!o) return nullptr;
  if (parent) d3_AttachChild(parent, o);
  // The model name serves as both arguments, and loading is left out if the stock object is
  // already there.
  if (!d3_FindStockObject(model)) d3_LoadStockModel(model, model);
  d3_AttachModel(o, nullptr, model);
  // Loading and attaching are judged here by their outcome. On failure the object is taken off its
  // parent before it is disposed of, so the parent keeps no pointer to it.
  if (!o->draw || !o->draw->inst[0].stock) {
    if (parent) d3_DetachObject(o);
    d3_DisposeObject(o);
    return nullptr;
  }
  for (int i = 0; i < o->draw->inst_count && i < 3; ++i) {
    const tp_meshinstance& mi = o->draw->inst[i];
    if (!mi.stock || !mi.textures) continue;
    for (int m = 0; m < mi.stock->texture_count; ++m)
      if (mi.textures[m] && d3_Svc.UploadTexture) d3_Svc.UploadTexture(mi.textures[m]);
  }
  if (pos) d3_SetObjectPos(o, pos);
  if (angles) d3_SetObjectAngle(o, angles);
  // Linked last, so a failure above does not have to take the object out of the universe's list.
  if (!parent) d3_LinkObjectToUniverse(o);
  return o;
}

bool d3_KillObject(tp_d3object* o) {
  if (!o) return false;
  // Unlinking comes first and disposal last, so neither the lists nor d3_ActiveCamera is left
  // pointing at o.
  d3_DetachObject(o);
  if (d3_ActiveCamera == o) d3_ActiveCamera = nullptr;
  d3_DisposeObject(o);
  return true;
}

// Replaces the textures of one mesh instance by those of another set, material by material. A
// texture that cannot be found is reported and the old one kept, while the remaining materials
// still go on.
bool SelectTextureSet(tp_d3object* o, tp_meshinstance* mi, int set, int upload) {
  if (!o || !o->draw || !mi) return false;
  if (set == mi->texture_set) return true;
  o->flags_a |= D3FA_MOVED;
  tp_stockobject* st = mi->stock;
  if (!st || set < 0 || set >= st->texset_count) return false;
  bool ok = true;
  const int tc = st->texture_count;
  for (int m = 0; m < tc; ++m) {
    mi->texture_set = static_cast<uint8_t>(set);
    if (!st->texture_names || !mi->textures) continue;
    char name[64];
    // The names are stored set by set: with 4 textures to a set, material 1 of set 2 is entry 2 *
    // 4 + 1 = 9. The last byte is forced to zero because the copy takes the whole field.
    std::memcpy(name, st->texture_names[set * tc + m], sizeof name);
    name[63] = '\0';
    tp_texture* old = mi->textures[m];
    // An empty name or an empty slot leaves this material as it is.
    if (!name[0] || !old) continue;
    // The new texture is fetched before the old one is released, since the fetch reads the old
    // one's settings and a failure has to leave it in place.
    tp_texture* nt =
        d3_Svc.AddTexture ? d3_Svc.AddTexture(name, old->material, AddFlagsOf(old), AddOptionsOf(old)) : nullptr;
    if (!nt) {
      char text[256];
      std::snprintf(text, sizeof text, "SelectTextureSet: cannot replace %s with %s (new not found) in %s", old->name,
                    name, o->name);
      err_Message(text);
      ok = false;
      continue;
    }
    if (upload && d3_Svc.UploadTexture) d3_Svc.UploadTexture(nt);
    // Noted before both halves are overwritten, because it may be a different texture that needs a
    // release of its own.
    tp_texture* in_use = mi->textures[tc + m];
    mi->textures[m] = nt;
    mi->textures[tc + m] = nt;
    if (d3_Svc.ReleaseTexture) {
      d3_Svc.ReleaseTexture(old);
      // A transparent variant in use holds a reference of its own.
      if (in_use && in_use != old) d3_Svc.ReleaseTexture(in_use);
    }
  }
  return ok;
}

bool d3_ReplaceObjectModel(tp_d3object* o, const char* model) {
  if (!o || !model) return false;
  // The link is cleared before disposal so that o does not point at a child that is gone.
  if (o->child) {
    tp_d3object* c = o->child;
    o->child = nullptr;
    d3_DisposeObject(c);
  }
  // The non-head siblings after a top-level object belong to its old model and go with it. For an
  // object with a parent, the siblings are other children and are left alone.
  if (!o->parent && !IsEnd(o->next) && !(o->next->flags_a & D3FA_GROUPHEAD)) {
    tp_d3object* rest = o->next;
    tp_d3object* tail = rest;
    while (!IsEnd(tail->next) && !(tail->next->flags_a & D3FA_GROUPHEAD)) tail = tail->next;
    tp_d3object* head = tail->next;
    o->next = head ? head : &d3_ListEnd;
    if (IsEnd(head)) {
      // If the group closed the list, o is now its last object. The ends are looked up through o's
      // own universe, which may not be the current one.
      ListEnds ends = EndsOf(o->universe ? o->universe : d3_Universe);
      if (*ends.last == tail) *ends.last = o;
    } else {
      head->prev = o;
    }
    // The cut-out chain is closed with null at both ends, so disposing of it cannot follow a link
    // back into the list.
    rest->prev = nullptr;
    tail->next = nullptr;
    d3_DisposeObject(rest);
  }
  // Shadow data is released while the draw data still exists; the next call frees that.
  if (o->draw && d3_Svc.ReleaseShadowData) d3_Svc.ReleaseShadowData(o);
  d3_FreeDrawData(o);
  d3_LoadStockModel(model, model);
  d3_AttachModel(o, nullptr, model);
  if (d3_Svc.UploadAllTextures) d3_Svc.UploadAllTextures(nullptr);
  // By now the old model is gone, so false means that o is left without one.
  return o->draw && o->draw->inst[0].stock;
}

namespace {
// Shows or hides one object; true when a plain light was shown.
bool ShowOne(tp_d3object* o, int show) {
  // Hiding swaps the type for D3_HIDDEN and keeps the real one in parked_type. The result is true
  // for an object of whatever type brought back from hiding, so the callers test for lights
  // themselves.
  if (show) {
    if (o->type != D3_HIDDEN) return false;
    // The old length equals the remaining characters plus the terminator: "!Ab" moves 3 bytes,
    // "Ab" and its zero.
    if (o->name[0] == '!') std::memmove(o->name, o->name + 1, std::strlen(o->name));
    o->type = o->parked_type;
    return true;
  }
  // An object already hidden is skipped, or parked_type would be overwritten with D3_HIDDEN and
  // the real type lost.
  if (o->type != D3_HIDDEN) {
    o->parked_type = o->type;
    o->type = D3_HIDDEN;
  }
  return false;
}
}  // namespace

bool d3_ShowObject(tp_d3object* o, int show) {
  if (!o) return false;
  // ShowOne has to run first: the type tested after it is the restored one.
  if (ShowOne(o, show) && (o->type == D3_LIGHT || o->type == D3_RLIGHT) && d3_Svc.UpdateLighting)
    d3_Svc.UpdateLighting();
  return true;
}

bool d3_ShowObjectTree(tp_d3object* o, int show) {
  if (!o) return false;
  // Gathers the need for new lighting over the tree, so it is worked out once at the end and not
  // for each light.
  bool relight = false;
  ForTree(o, [&](tp_d3object* x) {
    if (ShowOne(x, show) && x->type == D3_LIGHT) relight = true;
  });
  if (relight && d3_Svc.UpdateLighting) d3_Svc.UpdateLighting();
  return true;
}

// With obj given this tests whether that very object is in the branch of start, which
// d3_ReparentObject uses to detect a loop.
tp_d3object* d3_FindObject(tp_d3object* start, int mask, tp_d3object* obj, const char* name) {
  return Find(start, mask, obj, name, false);
}

tp_d3object* d3_FindObjectNoCase(tp_d3object* start, int mask, tp_d3object* obj, const char* name) {
  return Find(start, mask, obj, name, true);
}

tp_d3object* d3_PickObject(float x, float y, int type_mask, int group_mask) {
  PickState s{};
  s.x = x;
  s.y = y;
  s.group_mask = group_mask;
  for (float& b : s.best_sq) b = 1e10f;
  d3_VisitObjects(d3_Universe, nullptr, type_mask, PickStep, &s);
  tp_d3object* best = nullptr;
  float best_sq = 1e10f;
  // The winners of the types compete by screen distance; on a tie the lower type number stays.
  for (int t = 0; t < 9; ++t)
    if (s.best[t] && (!best || s.best_sq[t] < best_sq)) {
      best = s.best[t];
      best_sq = s.best_sq[t];
    }
  return best;
}

bool d3_GetObjectScreenRect(tp_d3object* o, int32_t rect[4]) {
  if (!o || !rect) return false;
  const d3_ViewState& v = d3_View;
  if (o->type == D3_DUMMY) {
    tp_vec c;
    d3_ObjectPointToCamera(o, d3_ActiveCamera, &o->pos, &c);
    if (c.z <= 0.0f) return false;  // behind the eye
    // Here the radius gives the full width of the square: radius 20 with dist 500 at depth 100
    // makes half 50, a square of 100 pixels. It is not cut to the viewport, unlike the mesh
    // rectangle below.
    const float half = v.dist * o->radius / c.z * 0.5f;
    float sx, sy;
    Project(c, &sx, &sy);
    rect[0] = static_cast<int32_t>(sx - half);
    rect[1] = static_cast<int32_t>(sy - half);
    rect[2] = static_cast<int32_t>(sx + half);
    rect[3] = static_cast<int32_t>(sy + half);
    return true;
  }
  tp_meshinstance* mi = o->cur_inst;
  if (!o->draw || (o->draw->visibility & D3VIS_HIDDEN) || !mi || !mi->stock) return false;
  // Objects with D3FA_NOCAMREF are transformed without the camera.
  d3_CalcObjectMatrix(o, (o->flags_a & D3FA_NOCAMREF) ? nullptr : d3_ActiveCamera, 0);
  const tp_vec* corners = mi->stock->corners ? mi->stock->corners(o, mi, &o->draw->camera)
                                             : d3_TransformBoxCorners(o, mi, &o->draw->camera);
  if (!corners) return false;
  // The limits start inside out, so the first corner sets all four.
  float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
  for (int i = 0; i < 8; ++i) {
    tp_vec c = corners[i];
    // Corners nearer than the near plane are projected on it.
    if (c.z < v.near_plane) c.z = v.near_plane > 0.0f ? v.near_plane : 1e-3f;
    float sx, sy;
    Project(c, &sx, &sy);
    lo_x = std::min(lo_x, sx);
    lo_y = std::min(lo_y, sy);
    hi_x = std::max(hi_x, sx);
    hi_y = std::max(hi_y, sy);
  }
  // Corners close to the eye can project very far out, and converting a float beyond the int32
  // range is undefined.
  auto to_int = [](float f) {
    return static_cast<int32_t>(std::clamp(f, -1e9f, 1e9f));
  };
  // Cut to the viewport with inclusive edges. For an object outside it the result can have left
  // beyond right or top beyond bottom and still return true, so callers must test for that.
  rect[0] = std::max(to_int(lo_x), v.vp_left);
  rect[1] = std::max(to_int(lo_y), v.vp_top);
  rect[2] = std::min(to_int(hi_x), v.vp_right - 1);
  rect[3] = std::min(to_int(hi_y), v.vp_bottom - 1);
  return true;
}

// Heading from the object's forward z axis to the point, in radians, with height ignored. Facing
// +z, a point towards +x gives -pi/2 and one straight ahead gives 0.
float d3_AngleToPoint(tp_d3object* o, const tp_vec* point) {
  const tp_vec ahead{0.0f, 0.0f, 1.0f};
  tp_vec front, here;
  d3_LocalPointToWorld(o, &ahead, &front);
  d3_ObjectPointToWorld(o, &o->pos, &here);
  tp_vec facing{front.x - here.x, 0.0f, front.z - here.z};
  tp_vec to{point->x - here.x, 0.0f, point->z - here.z};
  d3_VecNormalize(&facing);
  d3_VecNormalize(&to);
  // Rounding can push the product just past 1, where acos would return NaN.
  const float d = std::clamp(facing.x * to.x + facing.z * to.z, -1.0f, 1.0f);
  const float angle = std::acos(d);
  return facing.z * to.x - facing.x * to.z > 0.0f ? -angle : angle;
}

// Finds the texture coordinates under a screen point. The walk collects four extreme corners of
// the texture on screen, these are told apart by their coordinates, and the view ray is then
// intersected with the two triangles they form.
bool d3_ScreenPointToTexture(tp_texture* t, float x, float y, float* u, float* v) {
  if (!t || !u || !v) return false;
  TexState s{};
  s.t = t;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, TextureStep, &s);
  if (!s.found) return false;

  // Shift the texture coordinates to start at 0, flip v.
  float min_u = s.ex[0].u, min_v = s.ex[0].v;
  for (const Extreme& e : s.ex) {
    min_u = std::min(min_u, e.u);
    min_v = std::min(min_v, e.v);
  }
  float cu[4], cv[4];
  for (int i = 0; i < 4; ++i) {
    cu[i] = s.ex[i].u - min_u;
    cv[i] = 1.0f - (s.ex[i].v - min_v);
  }
  // With v flipped, c0 is the corner nearest (0, 0), c2 the one nearest (1, 1) and c1 the one with
  // v furthest above u. On a full texture these are (0, 0), (1, 1) and (0, 1).
  int c0 = 0, c1 = 0, c2 = 0;
  for (int i = 1; i < 4; ++i) {
    const float au = std::fabs(cu[i]), av = std::fabs(cv[i]);
    if (av - au > std::fabs(cv[c1]) - std::fabs(cu[c1])) c1 = i;
    if (au + av > std::fabs(cu[c2]) + std::fabs(cv[c2])) c2 = i;
    if (au + av < std::fabs(cu[c0]) + std::fabs(cv[c0])) c0 = i;
  }
  // If one point fills two roles, the extremes do not form a usable quad.
  if (c0 == c1 || c1 == c2 || c0 == c2) return false;
  // The four indices add up to 6, so the rest is the fourth corner: with 2, 0 and 3 taken it is 1.
  const int c3 = 6 - c0 - c1 - c2;

  // The view ray through (x, y) in camera space.
  const tp_vec dir{(x - d3_View.centre_x) / d3_View.dist, (y - d3_View.centre_y) / d3_View.vscale, 1.0f};
  const tp_vec& p0 = s.ex[c0].cam;
  const tp_vec& p1 = s.ex[c1].cam;
  const tp_vec& p2 = s.ex[c2].cam;
  const tp_vec& p3 = s.ex[c3].cam;
  float ps, pt;
  // From c1, ps runs along the edge to c2 and pt along the edge to c0.
  if (!RayHit(dir, p1, Sub(p2, p1), Sub(p0, p1), &ps, &pt)) return false;
  // A sum above 1 lies beyond the diagonal from c0 to c2, outside this triangle.
  if (ps + pt > 1.0f) {
    // The other triangle: from the fourth corner, both edges reversed.
    float qs, qt;
    if (!RayHit(dir, p3, Sub(p0, p3), Sub(p2, p3), &qs, &qt)) return false;
    // Turns the fractions back to count from c1: 0.2 from the fourth corner is 0.8 here.
    ps = 1.0f - qs;
    pt = 1.0f - qt;
  }
  if (ps < 0.0f || ps > 1.0f || pt < 0.0f || pt > 1.0f) return false;
  // u changes along c1 to c2 and v along c1 to c0. The second flip of v undoes the first, so both
  // results count from the smallest u and v found.
  const float u1 = std::fabs(cu[c1]), u2 = std::fabs(cu[c2]);
  const float v1 = std::fabs(cv[c1]), v0 = std::fabs(cv[c0]);
  *u = u1 + (u2 - u1) * ps;
  *v = 1.0f - (v1 + (v0 - v1) * pt);
  return true;
}

void d3_SetObjectWorldTransform(tp_d3object* o, const tp_vec* pos, const tp_matrix* rot) {
  if (!o || !pos || !rot) return;
  tp_vec p;
  tp_matrix r;
  // Objects store a position and angles relative to their parent, so the world values are
  // converted and the matrix is reduced to angles.
  WorldToParent(o->parent, *pos, *rot, &p, &r);
  tp_vec angles;
  d3_AnglesFromMatrix(&r, &angles);
  d3_SetObjectPos(o, &p);
  d3_SetObjectAngle(o, &angles);
}

bool d3_ReparentObject(tp_d3object* o, tp_d3object* parent) {
  if (!o || o == parent) return false;
  if (parent) {
    if (o->parent == parent) return true;
    // A new parent found below o would close the tree into a loop.
    if (d3_FindObject(o, D3M_ALL, parent, nullptr)) return false;
  }
  // A light's seven keys are relative to the parent as well. They are taken to world space here,
  // while the old parent is still linked.
  lightinfo* li = o->type >= D3_LIGHT ? o->light_info : nullptr;
  tp_vec key_pos[7];
  tp_matrix key_rot[7];
  if (li)
    for (int k = 0; k < 7; ++k) {
      d3_ObjectPointToWorld(o, &li->key[k].pos, &key_pos[k]);
      key_rot[k] = RotationIn(li->key[k].angles, o->parent);
    }
  tp_vec world_pos;
  d3_ObjectPointToWorld(o, &o->pos, &world_pos);
  // From the angles, so that a camera's stored inverse does not turn it round.
  const tp_matrix world_rot = RotationIn(o->angles, o->parent);

  // Every world value must have been read by now, because detaching changes what o->parent stands
  // for.
  d3_DetachObject(o);
  d3_AttachChild(parent, o);
  d3_SetObjectWorldTransform(o, &world_pos, &world_rot);

  if (li)
    for (int k = 0; k < 7; ++k) {
      tp_matrix r;
      // o->parent is the new parent now. Without this conversion the next d3_SetLightPhase would
      // move the light to places meant for the old one.
      WorldToParent(o->parent, key_pos[k], key_rot[k], &li->key[k].pos, &r);
      d3_AnglesFromMatrix(&r, &li->key[k].angles);
    }
  return true;
}

void d3_PreloadTextures(void) {
  // The first walk clears the marks on the textures in use, so the second loads them again even if
  // an earlier call had marked them.
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, PreloadStep, nullptr);
  int mark = 1;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, PreloadStep, &mark);
}

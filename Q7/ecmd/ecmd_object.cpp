// The object, scene and camera commands: creating, placing, moving and
// flying 3D objects, their animations and texture sets, light and fog,
// scenes and camera flights. Objects are held by scripts as handles only.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bio.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_intern.h"
#include "d3_lights.h"
#include "d3_scene.h"
#include "d3t.h"
#include "ecmd_intern.h"
#include "pl_sys.h"

namespace {

constexpr float kDegree = 0.017453292f;
// Lookups by name take mesh objects, group nodes and dummies: the named
// points of the scenes are dummies (type 0) as well as group nodes.
constexpr int kObjects = D3M_MESH | D3M_GROUP | D3M_DUMMY;
constexpr int kChildren = kObjects | D3M_NOSIBLINGS;
constexpr int kDummies = D3M_DUMMY | D3M_MESH | D3M_GROUP;  // camera and flight dummies
constexpr int kAnimated = D3M_MESH | D3M_HIDDEN;  // mesh objects, also hidden ones
constexpr int kRandomPick = 32;
constexpr int kFlightDummies = 5;
constexpr int kCameraFlightDummies = 6;

int32_t g_no_textures;

tp_d3object* Arg(void** args, int i) { return ecmd_ObjectOf(evt_ArgInt(args, i)); }

// The name cut to an object name's buffer.
struct Name {
  char text[64];
  explicit Name(const char* s) { ecmd_CopyName(text, sizeof text, s); }
};

tp_d3object* FindDummy(const char* name) {
  if (!d3_Universe || !name || !name[0]) return nullptr;
  return d3_FindObject(nullptr, kDummies, nullptr, Name(name).text);
}

void WorldPos(const tp_d3object* o, tp_vec* out) { d3_ObjectPointToWorld(o, &o->pos, out); }

// The orientation in the world, not relative to the camera.
void WorldAngles(const tp_d3object* o, tp_vec* out) {
  tp_matrix m;
  d3_GetObjectMatrix(o, nullptr, 1, &m);
  d3_AnglesFromMatrix(&m, out);
}

bool Contains(const tp_d3object* o, const char* part) { return std::strstr(o->name, part ? part : "") != nullptr; }

// The objects of the mask whose names contain the text, in walk order, at
// most `limit`: those below `start` (not the start itself), or without a
// start those of the whole current universe.
struct Collect {
  const char* part;
  tp_d3object* skip;
  size_t limit;
  std::vector<tp_d3object*> found;
};
int8_t CollectStep(tp_d3object* o, void* arg) {
  auto* c = static_cast<Collect*>(arg);
  if (o != c->skip && Contains(o, c->part)) c->found.push_back(o);
  return c->found.size() < c->limit ? 1 : 0;
}
std::vector<tp_d3object*> Matching(tp_d3object* start, int mask, const char* part, size_t limit = SIZE_MAX) {
  Collect c{part, start, limit, {}};
  if (d3_Universe && limit > 0) d3_VisitObjects(start ? start->universe : d3_Universe, start, mask, CollectStep, &c);
  return c.found;
}

int32_t RandomOf(const std::vector<tp_d3object*>& v) {
  if (v.empty()) return 0;
  return ecmd_ObjectHandle(v[static_cast<size_t>(pl_rand()) % v.size()]);  // local generator: cosmetic
}

// ---- animations

// Whether one of the object's three animation slots plays.
bool AnimPlaying(const tp_d3object* o) {
  if (!o || !o->draw) return false;
  for (const d3_AnimSlot& sl : o->draw->inst[0].anim)
    if (sl.stream && (sl.control & D3AC_RUNNING) && !(sl.mode & D3AM_ENDED)) return true;
  return false;
}

enum class Start { kNothing, kStarted, kFailed };

// The argument plus ".baf" is the file below the animation folder; its
// file part is the stream.
struct AnimName {
  char file[EVT_STRING_SIZE + 8];
  char stream[64];
  bool safe;
  explicit AnimName(const char* anim) : file{}, stream{}, safe(ecmd_NameIsSafe(anim)) {
    if (!safe) return;
    std::snprintf(file, sizeof file, "%s.baf", anim);
    char stem[sizeof file];
    std::memcpy(stem, file, sizeof stem);
    ecmd_CopyName(stream, sizeof stream, bio_strip_dir_ext(stem));
  }
  // The stream, loaded once.
  bool Load() const { return safe && (d3_FindAnimStream(stream) || d3_LoadAnimStream(file, stream, 0)); }
};

// Starts the animation in a free slot of the object's model.
Start StartAnim(tp_d3object* o, const char* anim, int32_t mode, d3_AnimSlot** slot = nullptr) {
  if (!o || !o->draw || !anim || !anim[0]) return Start::kNothing;
  const AnimName n(anim);
  if (!n.Load()) return Start::kFailed;
  d3_AnimSlot* sl = d3_AttachAnim(&o->draw->inst[0], n.stream, mode, 0, D3AC_RUNNING);
  if (slot) *slot = sl;
  return sl ? Start::kStarted : Start::kFailed;
}

int32_t LoopedMode(int32_t mode) { return (mode & 0xFF) | (mode == 1 ? 0x1000 : 0); }

// ---- flights

bool FlightRuns(const tp_d3object* o) {
  const tp_objanim* a = o ? o->objanim : nullptr;
  return a && (a->control & D3OA_RUNNING) && !(a->mode & D3AM_ENDED);
}

// A waiting command: on its first call in single-step mode, and on every
// repeat while its effect runs.
void WaitWhile(evt_Handler self, bool busy) {
  if (busy && (ecmd_Repeated(self) || ecmd_SingleStep())) evt_Wait(self);
}

// Every non-empty name of the camera dummies exists, and one at least is given.
bool CameraDummiesExist(const char* const* names, int n) {
  int given = 0;
  for (int i = 0; i < n; ++i) {
    if (!names[i] || !names[i][0]) continue;
    if (!FindDummy(names[i])) return false;
    ++given;
  }
  return given > 0;
}

// A camera flight through the first n named camera dummies of the
// arguments (empty names are left out); the milliseconds divided by the
// command's divisor.
void CameraPath(void** args, int n, int32_t divisor, bool report) {
  Name names[kCameraFlightDummies] = {Name(""), Name(""), Name(""), Name(""), Name(""), Name("")};
  const char* list[kCameraFlightDummies];
  for (int i = 0; i < n; ++i) {
    names[i] = Name(evt_ArgString(args, 1 + i));
    list[i] = names[i].text;
  }
  if (!CameraDummiesExist(list, n)) {
    if (report) ecmd_Error("CameraFlight(): Could not find one or few dummies");
    return;
  }
  d3t_CameraFlightPath(evt_ArgInt(args, 0) / divisor, n, list);
}

void FlyTo(tp_d3object* o, const tp_vec& pos, const tp_vec& angles, int32_t time) {
  d3t_FlyObjectTo(o, pos.x, pos.y, pos.z, angles.x, angles.y, angles.z, time, 0);
}

tp_vec Degrees(void** args, int first) {
  return tp_vec{static_cast<float>(evt_ArgInt(args, first)) * kDegree,
                static_cast<float>(evt_ArgInt(args, first + 1)) * kDegree,
                static_cast<float>(evt_ArgInt(args, first + 2)) * kDegree};
}
tp_vec Ints(void** args, int first) {
  return tp_vec{static_cast<float>(evt_ArgInt(args, first)), static_cast<float>(evt_ArgInt(args, first + 1)),
                static_cast<float>(evt_ArgInt(args, first + 2))};
}
tp_vec Plus(const tp_vec& a, const tp_vec& b) { return tp_vec{a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

int32_t ecmd_NoTextures(void) { return g_no_textures; }

// ---- creating and deleting

int32_t ecmd_CreateObject(void** args) {
  const char* model = evt_ArgString(args, 3);
  if (!d3_Universe || !ecmd_NameIsSafe(model)) return 0;
  const tp_vec pos{evt_ArgFloat(args, 0), evt_ArgFloat(args, 1), evt_ArgFloat(args, 2)};
  const tp_vec angles{0.0f, 0.0f, 0.0f};
  return ecmd_ObjectHandle(d3_CreateObject(nullptr, &pos, &angles, Name(model).text));
}

int32_t ecmd_CreateObjectAtDummy(void** args) {
  const char* model = evt_ArgString(args, 0);
  tp_d3object* d = Arg(args, 1);
  if (!d || !d3_Universe || !ecmd_NameIsSafe(model)) return 0;
  tp_vec pos;
  WorldPos(d, &pos);
  return ecmd_ObjectHandle(d3_CreateObject(nullptr, &pos, &d->angles, Name(model).text));
}

int32_t ecmd_CreateObjectGroupAtDummy(void** args) {
  const char* file = evt_ArgString(args, 0);
  tp_d3object* d = Arg(args, 1);
  if (!d || !d3_Universe || !ecmd_NameIsSafe(file)) return 0;
  tp_vec pos, angles;
  WorldPos(d, &pos);
  WorldAngles(d, &angles);
  tp_d3object* g = d3_LoadObjectGroup(file, nullptr, nullptr);
  if (!g) return 0;
  d3_SetObjectPos(g, &pos);
  d3_SetObjectAngle(g, &angles);
  return ecmd_ObjectHandle(g);
}

int32_t ecmd_KillObject(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_KillObject: Could not find object to kill..."), 0;
  d3_KillObject(o);
  return 0;
}

// ---- placing and moving

int32_t ecmd_SetPos(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_SetPos: Could not find object to set pos..."), 0;
  d3_SetObjectPosXYZ(o, evt_ArgFloat(args, 1), evt_ArgFloat(args, 2), evt_ArgFloat(args, 3));
  return 0;
}

int32_t ecmd_SetAngle(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_SetAngle: Could not find object to set the angle..."), 0;
  d3_SetObjectAngleXYZ(o, evt_ArgFloat(args, 1) * kDegree, evt_ArgFloat(args, 2) * kDegree,
                       evt_ArgFloat(args, 3) * kDegree);
  return 0;
}

int32_t ecmd_MoveObject(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_MoveObject: Could not find object to move..."), 0;
  FlyTo(o, Ints(args, 1), o->angles, evt_ArgInt(args, 4));
  return 0;
}

int32_t ecmd_RotateObject(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_RotateObject: Could not find object to rotate..."), 0;
  FlyTo(o, o->pos, Degrees(args, 1), evt_ArgInt(args, 4));
  return 0;
}

int32_t ecmd_MoveObjectRelative(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_MoveObjectRelative: Could not find object to move..."), 0;
  FlyTo(o, Plus(o->pos, Ints(args, 1)), o->angles, evt_ArgInt(args, 4));
  return 0;
}

int32_t ecmd_RotateObjectRelative(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_RotateObjectRelative: Could not find object to rotate..."), 0;
  FlyTo(o, o->pos, Plus(o->angles, Degrees(args, 1)), evt_ArgInt(args, 4));
  return 0;
}

// ---- light and fog

int32_t ecmd_SetAmbiente(void** args) {
  if (!d3_Universe) return 0;
  for (int i = 0; i < 3; ++i) d3_W.ambient[i] = static_cast<float>(evt_ArgInt(args, i));
  d3_UpdateLighting();
  return 0;
}

int32_t ecmd_LightCalc(void**) {
  if (d3_Universe) d3_UpdateLighting();
  return 0;
}

int32_t ecmd_SetNoTextures(void** args) {
  g_no_textures = evt_ArgInt(args, 0);
  return 0;
}

int32_t ecmd_SetLightSet(void** args) {
  if (d3_Universe) d3_SetDayPhaseLighting(evt_ArgInt(args, 0), 0.0f, 1.0f);
  return 0;
}

int32_t ecmd_SetFogSet(void** args) {
  float f = static_cast<float>(evt_ArgInt(args, 2)) / 100.0f;
  f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  if (d3_Universe) d3_BlendFog(evt_ArgInt(args, 0), evt_ArgInt(args, 1), f);
  return 0;
}

// ---- models and scenes

int32_t ecmd_ReplaceObject(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("ecmd_ReplaceObject: Could not find object to replace..."), 0;
  const char* model = evt_ArgString(args, 1);
  if (ecmd_NameIsSafe(model)) d3_ReplaceObjectModel(o, Name(model).text);
  return 1;
}

int32_t ecmd_LoadScene(void** args) {
  const char* file = evt_ArgString(args, 0);
  if (!d3_Universe || !ecmd_NameIsSafe(file) || !d3_LoadScene(file, nullptr, nullptr))
    ecmd_Error("ecmd_LoadScene: Could not find scene on disk...");
  return 0;
}

int32_t ecmd_SelectAllTextureSets(void** args) {
  const int set = evt_ArgInt(args, 1);
  for (tp_d3object* o : Matching(nullptr, D3M_MESH, evt_ArgString(args, 0))) {
    if (!o->draw) continue;
    for (int i = 0; i < o->draw->inst_count && i < 3; ++i)
      if (o->draw->inst[i].stock) SelectTextureSet(o, &o->draw->inst[i], set, 1);
  }
  return 0;
}

// ---- animations

int32_t ecmd_AttachAnim(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!ecmd_Repeated(ecmd_AttachAnim))
    StartAnim(o, evt_ArgString(args, 1), evt_ArgInt(args, 2) ? 0x1000 : 0x1800);
  WaitWhile(ecmd_AttachAnim, AnimPlaying(o));
  return 0;
}

// Loads the stream and prepares it for the model by starting it once; a
// slot that already plays it is left alone.
int32_t ecmd_PreloadAnim(void** args) {
  tp_d3object* o = Arg(args, 0);
  const char* anim = evt_ArgString(args, 1);
  if (!o || !o->draw || !anim || !anim[0]) return 0;
  const AnimName n(anim);
  if (!n.Load()) return 0;
  tp_meshinstance* mi = &o->draw->inst[0];
  for (const d3_AnimSlot& sl : mi->anim)
    if (sl.stream && strncasecmp(sl.stream->name, n.stream, sizeof n.stream) == 0) return 0;
  if (d3_AttachAnim(mi, n.stream, 0x1000, 0, D3AC_RUNNING)) d3_DetachAnim(mi, n.stream);
  return 0;
}

int32_t ecmd_AttachAnimLooped(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!ecmd_Repeated(ecmd_AttachAnimLooped) &&
      StartAnim(o, evt_ArgString(args, 1), LoopedMode(evt_ArgInt(args, 2))) == Start::kFailed)
    ecmd_Error("AttachAnimLooped(): Could not find animation-file...");
  WaitWhile(ecmd_AttachAnimLooped, AnimPlaying(o));
  return 0;
}

int32_t ecmd_AttachAnimLoopedToAll(void** args) {
  const char* anim = evt_ArgString(args, 1);
  const int32_t mode = LoopedMode(evt_ArgInt(args, 2));
  const bool random_start = evt_ArgInt(args, 3) != 0;
  bool failed = false;
  for (tp_d3object* o : Matching(nullptr, D3M_MESH, evt_ArgString(args, 0))) {
    d3_AnimSlot* sl = nullptr;
    const Start r = StartAnim(o, anim, mode, &sl);
    failed |= r == Start::kFailed;
    if (r == Start::kStarted && random_start && sl->stream->frame_count > 0)
      d3_SetAnimFrame(o, sl, pl_rand() % sl->stream->frame_count);  // local generator: cosmetic
  }
  // Once for the command, not once for each object.
  if (failed) ecmd_Error("AttachAnimLooped(): Could not find animation-file...");
  return 0;
}

int32_t ecmd_DetachAnimFromAll(void** args) {
  for (tp_d3object* o : Matching(nullptr, kAnimated, evt_ArgString(args, 0))) d3t_StopAllObjectAnims(o);
  return 0;
}

// ---- finding

int32_t ecmd_GetObjectHandle(void** args) {
  const Name name(evt_ArgString(args, 0));
  tp_d3object* o = d3_Universe ? d3_FindObject(nullptr, kObjects, nullptr, name.text) : nullptr;
  if (!o) ecmd_Errorf("GetObjectHandle: Could not find object '%s'", name.text);
  return ecmd_ObjectHandle(o);
}

int32_t ecmd_GetRndObjectHandle(void** args) {
  return RandomOf(Matching(nullptr, kObjects, evt_ArgString(args, 0), kRandomPick));
}

int32_t ecmd_GetRndSubObjectHandle(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return 0;
  return RandomOf(Matching(o, kChildren, evt_ArgString(args, 1), kRandomPick));
}

int32_t ecmd_GetSubObjectHandle(void** args) {
  tp_d3object* o = Arg(args, 0);
  const Name name(evt_ArgString(args, 1));
  tp_d3object* c = o ? d3_FindObject(o, kChildren, nullptr, name.text) : nullptr;
  if (!c) ecmd_Errorf("GetSubObjectHandle: Could not find object '%s'", name.text);
  return ecmd_ObjectHandle(c);
}

// ---- cameras and flights

int32_t ecmd_CameraFlight(void** args) {
  CameraPath(args, 2, 17, true);
  return 0;
}

int32_t ecmd_ZoomOnObject(void** args) {
  if (!ecmd_Repeated(ecmd_ZoomOnObject))
    if (tp_d3object* d = FindDummy(evt_ArgString(args, 1))) d3t_FlyCameraToDummy(d, evt_ArgInt(args, 0) / 17);
  WaitWhile(ecmd_ZoomOnObject, d3t_CameraFlightRunning() != 0);
  return 0;
}

int32_t ecmd_CameraFlightEnhanced(void** args) {
  if (!ecmd_Repeated(ecmd_CameraFlightEnhanced)) CameraPath(args, kCameraFlightDummies, 17, true);
  WaitWhile(ecmd_CameraFlightEnhanced, d3t_CameraFlightRunning() != 0);
  return 0;
}

int32_t ecmd_NewCameraFlight(void** args) {
  if (!ecmd_Repeated(ecmd_NewCameraFlight)) CameraPath(args, kCameraFlightDummies, 14, false);
  WaitWhile(ecmd_NewCameraFlight, d3t_CameraFlightRunning() != 0);
  return 0;
}

// Waits for the object's own flight: a camera flight has nothing to do
// with it.
int32_t ecmd_ObjectFlight(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!ecmd_Repeated(ecmd_ObjectFlight)) {
    if (!o) return ecmd_Error("ObjectFlight(): Could not find object"), 0;
    tp_d3object* dummies[kFlightDummies];
    int n = 0;
    for (int i = 0; i < kFlightDummies; ++i)
      if (tp_d3object* d = FindDummy(evt_ArgString(args, 2 + i))) dummies[n++] = d;
    if (n > 0) d3t_ObjectFlightPath(o, evt_ArgInt(args, 1) / 14, n, dummies);
  }
  WaitWhile(ecmd_ObjectFlight, FlightRuns(o));
  return 0;
}

// The view the dummy stores, else its own place in the world.
int32_t ecmd_SetCameraToDummy(void** args) {
  const Name name(evt_ArgString(args, 0));
  tp_d3object* d = FindDummy(name.text);
  if (!d) return ecmd_Errorf("SetCameraToDummy(): Could not find Cameradummy '%s'!", name.text), 0;
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam) return 0;
  tp_vec pos, angles;
  if (d->flags_a & D3FA_SAVEVALUES) {
    pos = tp_vec{d->colour[0], d->colour[1], d->colour[2]};
    angles = tp_vec{d->light[0], d->light[1], d->light[2]};
  } else {
    WorldPos(d, &pos);
    WorldAngles(d, &angles);
  }
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
  return 0;
}

int32_t ecmd_StopCameraFlight(void**) {
  if (d3_ActiveCamera && d3t_CameraFlightRunning()) d3_DeleteObjAnim(d3_ActiveCamera);
  return 0;
}

// ---- names and flags

int32_t ecmd_RenameObject(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return 0;
  ecmd_CopyName(o->name, sizeof o->name, evt_ArgString(args, 1));
  return 1;
}

// The blocked bit of the walk grid: bit 2 of flags C.
int32_t ecmd_SetBlocked(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("SetBlocked: Illegal object..."), 0;
  if (evt_ArgInt(args, 1) & 1)
    o->flags_c |= 0x04;
  else
    o->flags_c &= static_cast<uint8_t>(~0x04);
  return 1;
}

// The model options: bits 0 and 1 of flags C.
int32_t ecmd_SetTransient(void** args) {
  tp_d3object* o = Arg(args, 0);
  if (!o) return ecmd_Error("SetTransient: Illegal object..."), 0;
  o->flags_c = static_cast<uint8_t>((o->flags_c & ~0x03) | (evt_ArgInt(args, 1) & 0x03));
  return 1;
}

int ecmd_ImportObjectCommands(void) { return ecmd_ImportTable(ecmd_ObjectCommands, ECMD_OBJECT_COUNT); }

// An object's handle names the engine's handle of it, which dies with the
// object and is never given again.
int32_t ecmd_ObjectHandle(tp_d3object* o) {
  const uint32_t h = d3_ObjectHandle(o);
  return h ? ecmd_HandleOf(ECMD_OBJECT, reinterpret_cast<void*>(static_cast<uintptr_t>(h))) : 0;
}

tp_d3object* ecmd_ObjectOf(int32_t handle) {
  void* target = ecmd_Resolve(handle, ECMD_OBJECT);
  if (!target) return nullptr;
  tp_d3object* o = d3_HandleObject(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)));
  if (!o) ecmd_ForgetTarget(ECMD_OBJECT, target);  // disposed: the entry goes too
  return o;
}

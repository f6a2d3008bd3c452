// Animation streams: the .baf reader, the stream cache with its budget,
// normals and bounds for a model, and two-frame morph streams.
//
// A stream is three blocks: the record, the frame records, and one data
// block with every frame's quantised offsets and normals (and the float
// offsets of the frames that keep them) behind each other.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3_anim.h"
#include "d3_io.h"
#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

// Turns token-based animation files into streams whose points are stored as byte offsets from
// frame 0, and keeps loaded and morph streams in one doubly linked list searched by name. A
// release drops a reference and, once unreferenced streams exceed the budget, purges those with
// the lowest last_use. CalculateAnimNormals needs a model with the stream's point count and fills
// in normals and boxes once per stream. CreateMorphAnim builds a two-frame stream from existing
// frames or models. The list ends and the release markers are plain globals without locking.
int32_t d3_AnimCacheBudget = 4194304;

namespace {

// Limits of what a stream file may ask for; beyond them the file is refused.
constexpr int kMaxFrames = 65536;
// All tokens of a mesh are optional, so a mesh may consume no bytes and the file size does not
// bound the mesh loop; this limit does.
constexpr int kMaxMeshes = 256;                      // meshes per frame
// Compared with StreamBytes before anything is allocated. 65536 frames of 1000 points need 6192 *
// 65536 + 364 = 405799276 bytes, above the limit of 268435456, and are refused although the frame
// count alone is allowed.
constexpr int64_t kMaxStreamBytes = 256ll << 20;     // memory size of one stream
constexpr uint32_t kMaxVersion = 0xABCD0001u;

tp_animstream* g_first = nullptr;
tp_animstream* g_last = nullptr;
// The stream a release is purging for, and whether the purge freed it.
const tp_animstream* g_releasing = nullptr;
// Lets d3_ReleaseAnimStream learn that its own stream went during the purge without touching the
// pointer, which is dangling by then.
bool g_released_freed = false;

// The result is zero-filled and ends in a zero after at most 63 characters; a null source gives an
// empty name.
void CopyName(char dst[64], const char* src) {
  std::memset(dst, 0, 64);
  if (src) std::memcpy(dst, src, strnlen(src, 63));
}

// Both names are cut to 63 characters first, so a longer requested name still matches the
// shortened one a stream holds. Case is ignored.
bool SameName(const char* a, const char* b) {
  char x[64], y[64];
  CopyName(x, a);
  CopyName(y, b);
  return strcasecmp(x, y) == 0;
}

// The stream must not be in the list yet, because its links are overwritten. New streams go to the
// tail, so the list runs from oldest to newest.
void Append(tp_animstream* s) {
  s->next = nullptr;
  s->prev = g_last;
  if (g_last)
    g_last->next = s;
  else
    g_first = s;
  g_last = s;
}

bool Listed(const tp_animstream* s) {
  for (const tp_animstream* t = g_first; t; t = t->next)
    if (t == s) return true;
  return false;
}

// Streams from d3_LoadBinaryAnimStream are not listed, so this must do nothing for them. Without
// the test, a stream with null links would set both list ends to null and lose every other stream.
void Unlink(tp_animstream* s) {
  if (!Listed(s)) return;
  if (s->prev)
    s->prev->next = s->next;
  else
    g_first = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    g_last = s->prev;
  s->next = s->prev = nullptr;
}

void FreeStream(tp_animstream* s) {
  if (!s) return;
  if (s->frames) {
    // The data block starts with frame 0's offsets.
    m_free(s->frames[0].offsets);
    // Must come after the data block is freed, since the only pointer to that block is in frame 0.
    // The normals and float offsets lie in the same block and are never freed on their own.
    m_free(s->frames);
  }
  m_free(s);
}

void UnlinkAndFree(tp_animstream* s) {
  // Marked before the memory goes; the purge does not know which stream the release is about.
  if (s == g_releasing) g_released_freed = true;
  Unlink(s);
  FreeStream(s);
}

// Uses the same figures as d3_AnimStreamMemSize, so limit and budget count alike. 100 points in 10
// frames give (192 + 600) * 10 + 364 = 8284, or 20284 with floats. The 64-bit parameters keep the
// product from overflowing.
int64_t StreamBytes(int64_t points, int64_t frames, bool floats) {
  return (192 + (floats ? 12 * points : 0) + 6 * points) * frames + 364;
}

// A new stream: record, frames, and the data block (floats for the frames
// whose flag is set). Null without memory.
tp_animstream* NewStream(const char* name, int frames, int points, const bool* floats, const char* tag) {
  auto* s = static_cast<tp_animstream*>(m_alloc_debug(sizeof(tp_animstream), tag));
  if (!s) return nullptr;
  CopyName(s->name, name);
  s->frame_count = frames;
  s->point_count = points;
  s->loop_start = 0;
  s->loop_end = frames - 1;
  s->frames = static_cast<d3_AnimFrame*>(m_alloc_debug(sizeof(d3_AnimFrame) * static_cast<size_t>(frames), tag));
  if (!s->frames) {
    m_free(s);
    return nullptr;
  }
  if (points > 0) {
    size_t bytes = 6 * static_cast<size_t>(points) * static_cast<size_t>(frames);
    int with_floats = 0;
    // A null flag array means that no frame keeps floats.
    for (int i = 0; floats && i < frames; ++i) with_floats += floats[i] ? 1 : 0;
    bytes += 12 * static_cast<size_t>(points) * static_cast<size_t>(with_floats);
    auto* data = static_cast<uint8_t*>(m_alloc_debug(bytes, "d3_anim:FrameData"));
    if (!data) {
      m_free(s->frames);
      m_free(s);
      return nullptr;
    }
    // Offsets and normals alternate frame by frame, and the floats follow after the last frame.
    // With 10 points and 2 frames, the second with floats, the offsets start at 0 and 60, the
    // normals at 30 and 90, and the floats at 120 of 240 bytes.
    uint8_t* p = data;
    for (int i = 0; i < frames; ++i) {
      s->frames[i].offsets = p;
      s->frames[i].normals = p + 3 * static_cast<size_t>(points);
      p += 6 * static_cast<size_t>(points);
    }
    for (int i = 0; floats && i < frames; ++i) {
      if (!floats[i]) continue;
      s->frames[i].float_offsets = reinterpret_cast<float*>(p);
      p += 12 * static_cast<size_t>(points);
    }
  }
  return s;
}

// Quantises one frame's offsets (3 floats per point) into its bytes.
void Quantise(d3_AnimFrame& f, const float* off, int points) {
  float lo[3] = {1e10f, 1e10f, 1e10f}, hi[3] = {-1e10f, -1e10f, -1e10f};
  for (int k = 0; k < points; ++k)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], off[3 * k + a]);
      hi[a] = std::max(hi[a], off[3 * k + a]);
    }
  for (int a = 0; a < 3; ++a) {
    if (points <= 0) {
      // Without points lo and hi still hold their start values of 1e10 and -1e10, which must not
      // reach the frame.
      f.qmin[a] = f.qstep[a] = 0.0f;
      continue;
    }
    f.qmin[a] = lo[a];
    // The factor is about 1/255, the inverse of the scaling below. For offsets from -2 to 8, qmin
    // is -2 and qstep about 0.0392; an offset of 3 becomes 127.5, is cut to 127 and decodes to
    // about 2.98.
    f.qstep[a] = (hi[a] - lo[a]) * 0.003921569f;
  }
  for (int k = 0; k < points; ++k)
    for (int a = 0; a < 3; ++a) {
      const float range = hi[a] - lo[a];
      float q = 0.0f;
      // An axis without spread keeps q at 0, which avoids dividing by zero; its step is 0 too, so
      // decoding returns qmin itself.
      if (range > 0.0f) q = (off[3 * k + a] - lo[a]) * 255.0f / range;
      // Infinite or undefined values from a file give 0 or 255, never an overflow.
      if (!(q >= 0.0f)) q = 0.0f;
      f.offsets[3 * k + a] = static_cast<uint8_t>(std::min(q, 255.0f));
    }
}

tp_vec Sub(const tp_vec& a, const tp_vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// ---- the file reader ------------------------------------------------------------------

struct Reader {
  d3_Reader r;
  const char* path;
  // An optional token: taken when it stands next.
  bool Opt(int token) {
    // The position is tested first, so asking at the end of the data is a plain no and does not
    // mark the reader as failed.
    if (r.pos < r.size && r.p[r.pos] == token) {
      ++r.pos;
      return true;
    }
    return false;
  }
  size_t Left() const { return r.size - r.pos; }
  tp_vec Vec() {
    tp_vec v;
    v.x = r.Float();
    v.y = r.Float();
    v.z = r.Float();
    return v;
  }
};

void Report(const char* text) { err_Message(text); }

// Whether a token of a frame stands next (else the frame would read nothing).
bool FrameStarts(const d3_Reader& r, bool vertices, bool faces, int tracks) {
  if (r.pos >= r.size) return false;
  // Vertex, face and track tokens count only if the header switched them on, because the frame
  // loop would otherwise not consume them.
  switch (r.p[r.pos]) {
    case 24:
    case 49: return true;
    case 25:
    case 33: return vertices;
    case 26:
    case 34: return faces;
    case 56:
    case 57:
    case 58: return tracks > 0;
    default: return false;
  }
}

// A file that asks for more than it holds or than the engine allows.
tp_animstream* Refuse(tp_animstream* s, const char* path, const char* why) {
  char text[1200];
  std::snprintf(text, sizeof text, "d3_LoadBinaryAnimStream(): %s refused: %s", path ? path : "", why);
  Report(text);
  // Callers pass the half-built stream, or null before one exists, and return the result directly,
  // so no exit leaks it.
  FreeStream(s);
  return nullptr;
}

// Reads the header, then the frames, then turns times into durations. A file of another kind gives
// null silently, a damaged or oversized one gives null with a message. The returned stream is not
// in the list yet.
tp_animstream* ReadStream(const std::vector<uint8_t>& bytes, const char* path, const char* name, int root_motion) {
  Reader in{d3_Reader{bytes.data(), bytes.size(), 0, false}, path};
  d3_Reader& r = in.r;
  r.Skip(4);
  if (r.fail || d3_ReadToken(r) != 48) return nullptr;
  r.Int();
  if (r.fail) return nullptr;
  // The limit lies above the signed 32-bit range, so the comparison is unsigned: a stored -1
  // counts as 0xFFFFFFFF and is turned away.
  if (in.Opt(1) && static_cast<uint32_t>(r.Int()) > kMaxVersion) return nullptr;
  if (!in.Opt(35)) return nullptr;
  const int32_t n = r.Int();
  if (r.fail || n < 1) return nullptr;
  if (n > kMaxFrames) return Refuse(nullptr, path, "too many frames");
  // These values hold when a token is absent: vertices present, no faces, no tracks, one mesh, and
  // a vertex count taken from the first mesh.
  uint8_t vertices = 1, faces = 0;
  int32_t tracks = 0, meshes = 1, fixed = -1;
  // Each optional token is tried once and in this order. One that comes out of order stays unread,
  // and the first FrameStarts test then refuses the file.
  if (in.Opt(51)) vertices = r.Byte();
  if (in.Opt(36)) faces = r.Byte();
  if (in.Opt(55)) tracks = r.Int();
  if (in.Opt(54)) meshes = r.Int();
  bool fixed_given = false;
  if (in.Opt(52)) {
    fixed = r.Int();
    fixed_given = true;
  }
  if (in.Opt(53)) r.Int();
  int32_t loop_start = 0, loop_end = n - 1;
  if (in.Opt(41)) loop_start = r.Int();
  if (in.Opt(42)) loop_end = r.Int();
  if (r.fail) return Refuse(nullptr, path, "the file ends inside the header");
  if (loop_end < loop_start) std::swap(loop_start, loop_end);
  if (meshes > kMaxMeshes) return Refuse(nullptr, path, "too many meshes per frame");
  // Tracks beyond 4 are read and dropped, so the stream stays in step.
  const int kept_tracks = std::clamp(tracks, 0, 4);
  if (fixed > D3_MAX_MODEL_POINTS) return Refuse(nullptr, path, "too many vertices");
  // The flag tells a stored -1 from an absent token, as both leave fixed at -1.
  if (fixed_given && fixed < 0) return Refuse(nullptr, path, "negative vertex count");

  tp_animstream* s = nullptr;
  int32_t points = -1;  // not known yet
  // Creates the stream once the point count is known: here for a fixed count or a file without
  // vertices, else at the first mesh of frame 0. Lack of memory also returns false and is reported
  // as too large.
  auto make = [&](int32_t p) -> bool {
    if (StreamBytes(p, n, false) > kMaxStreamBytes) return false;
    s = NewStream(name, n, p, nullptr, "d3_anim:Stream");
    if (!s) return false;
    s->track_count = kept_tracks;
    s->root_motion = root_motion ? 1 : 0;
    points = p;
    return true;
  };
  if (fixed >= 0 || !vertices) {
    if (!make(fixed >= 0 ? fixed : 0)) return Refuse(nullptr, path, "too large");
  }
  std::vector<float> first, cur;  // frame 0's points and the frame being read
  tp_vec root0{0, 0, 0}, angles0{0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const size_t frame_start = r.pos;
    if (!FrameStarts(r, vertices, faces, tracks)) return Refuse(s, path, "frames beyond the end of the file");
    // Runs on across the meshes, so they fill one point array in turn: with a fixed count of 30,
    // three meshes of 10 land at 0, 10 and 20.
    size_t write = 0;
    int32_t time = 0;
    // Cleared for each frame, so points a short frame leaves out count as zero and do not keep the
    // previous frame's position.
    cur.assign(3 * static_cast<size_t>(std::max(points, 0)), 0.0f);
    for (int m = 0; m < meshes; ++m) {
      if (in.Opt(24)) time = r.Int();
      if (vertices) {
        int32_t count = 0;
        if (in.Opt(25)) count = r.Int();
        if (r.fail) return Refuse(s, path, "the file ends inside a frame");
        if (count < 0) return Refuse(s, path, "negative vertex count");
        if (!s) {
          if (count > D3_MAX_MODEL_POINTS) return Refuse(nullptr, path, "too many vertices");
          if (!make(count)) return Refuse(nullptr, path, "too large");
          // The assignment above ran while points was still -1 and left the array empty, so it is
          // sized again before the vertices are written.
          cur.assign(3 * static_cast<size_t>(points), 0.0f);
        } else if (fixed < 0 && count != points) {
          Report("Inconsistent number of vertices in d3_LoadBinaryAnimStream()");
        }
        if (in.Opt(33)) {
          // A vertex takes 12 bytes; with 100 bytes left, 8 pass and 9 are refused. Dividing the
          // remainder avoids a product that could overflow.
          if (static_cast<size_t>(count) > in.Left() / 12) return Refuse(s, path, "vertices beyond the end of the file");
          for (int32_t k = 0; k < count; ++k) {
            const tp_vec v = in.Vec();
            // Surplus vertices are still read, so the next token is found, but they are not
            // stored.
            if (write < static_cast<size_t>(points)) {
              cur[3 * write] = v.x;
              cur[3 * write + 1] = v.y;
              cur[3 * write + 2] = v.z;
            }
            ++write;
          }
          if (!in.Opt(40)) Report("Expected EXP_DONE in d3_LoadBinaryAnimStream(): ReadVertices");
        }
      }
      if (faces) {
        int32_t count = 0;
        if (in.Opt(26)) count = r.Int();
        if (r.fail) return Refuse(s, path, "the file ends inside a frame");
        if (count < 0) return Refuse(s, path, "negative face count");
        if (in.Opt(34)) {
          if (static_cast<size_t>(count) > in.Left() / 24) return Refuse(s, path, "faces beyond the end of the file");
          r.Skip(24 * static_cast<size_t>(count));
          if (!in.Opt(40)) Report("Expected EXP_DONE in d3_LoadBinaryAnimStream(): ReadUVFaces");
        }
      }
    }
    // Reached without a stream when vertices are on, no count was fixed and the mesh count is
    // below 1, so that no mesh was read.
    if (!s && !make(0)) return Refuse(nullptr, path, "too large");
    d3_AnimFrame& f = s->frames[i];
    f.time = time;
    if (in.Opt(49)) {
      f.root_pos = in.Vec();
      f.root_angles = in.Vec();
    }
    // The track count has no upper limit of its own; the break at the loop's end keeps a huge
    // count from spinning once the tokens run out.
    for (int t = 0; t < tracks; ++t) {
      const size_t start = r.pos;
      char track_name[64];
      if (in.Opt(56)) {
        r.String(track_name);
        if (t < 4) std::memcpy(s->track_name[t], track_name, 64);
      }
      if (in.Opt(57)) {
        const tp_vec v = in.Vec();
        if (t < 4) f.track[t].pos = v;
      }
      if (in.Opt(58)) {
        const tp_vec v = in.Vec();
        if (t < 4) f.track[t].angles = v;
      }
      // A track without any of its tokens: the later ones read nothing either.
      if (r.pos == start) break;
    }
    if (r.fail) return Refuse(s, path, "the file ends inside a frame");
    // A frame without a single token: the later ones are empty too, the
    // file holds fewer frames than it counts.
    if (r.pos == frame_start) return Refuse(s, path, "frames beyond the end of the file");
    // Root relative to frame 0; offsets relative to frame 0's points (and,
    // for root motion, to the frame's own root).
    if (i == 0) {
      root0 = f.root_pos;
      angles0 = f.root_angles;
      // Must be saved before the loop below overwrites cur with zeros for frame 0.
      first = cur;
    }
    f.root_pos = Sub(f.root_pos, root0);
    f.root_angles = Sub(f.root_angles, angles0);
    if (points > 0) {
      const float rx = s->root_motion ? f.root_pos.x : 0.0f, ry = s->root_motion ? f.root_pos.y : 0.0f,
                  rz = s->root_motion ? f.root_pos.z : 0.0f;
      for (int32_t k = 0; k < points; ++k) {
        if (i == 0) {
          cur[3 * k] = cur[3 * k + 1] = cur[3 * k + 2] = 0.0f;
          continue;
        }
        // With root motion the root's travel is taken out of the points. If a point goes from 12
        // to 17 while the root moves by 4, the stored offset is 1; without root motion it is 5.
        cur[3 * k] -= first[3 * k] + rx;
        cur[3 * k + 1] -= first[3 * k + 1] + ry;
        cur[3 * k + 2] -= first[3 * k + 2] + rz;
      }
      Quantise(f, cur.data(), points);
    }
    // Uses the root already made relative to frame 0, so it has to follow the subtraction above.
    if (s->root_motion)
      for (int t = 0; t < kept_tracks; ++t) f.track[t].pos = Sub(f.track[t].pos, f.root_pos);
  }
  if (in.Opt(50)) r.Skip(24);
  // A missing end token is only reported; by now all frames are complete and the stream is still
  // returned.
  if (r.fail || d3_ReadToken(r) != 47) Report("Expected EXP_EOCHUNK in d3_LoadBinaryAnimStream(): EndOfFrameLoop");

  // Both ends are clamped after they were put in order, so start stays at or before end: 5 to 99
  // in a 10-frame stream becomes 5 to 9.
  s->loop_start = std::clamp(loop_start, 0, n - 1);
  s->loop_end = std::clamp(loop_end, 0, n - 1);
  // Durations in engine ticks (3 per unit). The only frame of a one-frame
  // stream has no frame before it to take its length from: it lasts one
  // unit. A length of 0 or less (times that stand still or go back) would
  // never leave its frame: it lasts one tick.
  for (int i = 0; i < n; ++i) {
    // The last frame repeats the gap before it: times 0, 2 and 5 give durations 6, 9 and 9. 64
    // bits hold the difference of any two times and its triple.
    int64_t d;
    if (i + 1 < n)
      d = static_cast<int64_t>(s->frames[i + 1].time) - s->frames[i].time;
    else
      d = n > 1 ? static_cast<int64_t>(s->frames[i].time) - s->frames[i - 1].time : 1;
    d *= 3;
    s->frames[i].duration = static_cast<int32_t>(std::clamp<int64_t>(d, 1, 1000000000));
  }
  return s;
}

}  // namespace

// ---- loading and the cache ---------------------------------------------------------------

tp_animstream* d3_LoadBinaryAnimStream(const char* path, const char* name, int root_motion) {
  std::vector<uint8_t> bytes;
  if (!path || !d3_ReadWholeFile(path, bytes)) return nullptr;
  if (!name) {
    const char* slash = std::strrchr(path, '/');
    name = slash ? slash + 1 : path;
  }
  return ReadStream(bytes, path, name, root_motion);
}

// A stream already listed under the name is returned as it is: the file is not read again and
// root_motion has no effect then. The reference count is not changed here.
tp_animstream* d3_LoadAnimStream(const char* file, const char* name, int root_motion) {
  if (!file) return nullptr;
  if (tp_animstream* s = d3_FindAnimStream(name)) return s;
  char path[VFS_PATH_MAX];
  std::snprintf(path, sizeof path, "animations/%s", file);
  tp_animstream* s = d3_LoadBinaryAnimStream(path, name, root_motion);
  if (s) Append(s);
  return s;
}

tp_animstream* d3_FindAnimStream(const char* name) {
  if (!name) return nullptr;
  for (tp_animstream* s = g_first; s; s = s->next)
    if (SameName(s->name, name)) return s;
  return nullptr;
}

tp_animstream* d3_AnimStreams(void) { return g_first; }

int32_t d3_AnimStreamMemSize(const tp_animstream* s) {
  if (!s) return -1;
  int64_t n = 364;
  for (int i = 0; i < s->frame_count && s->frames; ++i)
    n += 192 + 6 * static_cast<int64_t>(s->point_count) +
         (s->frames[i].float_offsets ? 12 * static_cast<int64_t>(s->point_count) : 0);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Takes the bytes unreferenced streams may occupy and those they occupy now, and returns true once
// the second fits the first. With room 1000 and 2500 in use, purging 900 and then 800 leaves 800.
// A negative room can't be met, so it fails without freeing anything.
bool d3_PurgeAnimStreams(int32_t room, int32_t unreferenced) {
  int64_t u = unreferenced;
  while (u > room) {
    if (room < 0) return false;
    tp_animstream* pick = nullptr;
    // The lowest last_use is chosen; on a tie the <= prefers the stream nearer the tail. Streams
    // with references are never picked.
    for (tp_animstream* s = g_first; s; s = s->next)
      if (s->refs <= 0 && (!pick || s->last_use <= pick->last_use)) pick = s;
    if (!pick) return false;
    u -= d3_AnimStreamMemSize(pick);
    UnlinkAndFree(pick);
  }
  return true;
}

void d3_ReleaseAnimStream(tp_animstream* s, int force) {
  if (!s) return;
  if (s->refs > 0) --s->refs;
  if (s->refs > 0) return;
  if (force) {
    UnlinkAndFree(s);
    return;
  }
  int64_t u = 0;
  for (const tp_animstream* t = g_first; t; t = t->next)
    if (t->refs <= 0) u += d3_AnimStreamMemSize(t);
  // The loop has already counted a listed stream, whose refs are 0 by now; an unlisted one has to
  // be added by hand.
  if (!Listed(s)) u += d3_AnimStreamMemSize(s);
  const int64_t size = d3_AnimStreamMemSize(s);
  if (static_cast<int64_t>(d3_AnimCacheBudget) >= u + size) return;
  g_releasing = s;
  g_released_freed = false;
  // The room is the budget less this stream's size, which matches the test above. Both values are
  // clamped because the purge takes 32-bit arguments.
  const bool ok = d3_PurgeAnimStreams(static_cast<int32_t>(std::max<int64_t>(d3_AnimCacheBudget - size, INT32_MIN)),
                                      static_cast<int32_t>(std::min<int64_t>(u, INT32_MAX)));
  g_releasing = nullptr;
  if (g_released_freed || ok) return;
  // Reached when the purge failed and left this stream alone: it is larger than the whole budget,
  // in which case the others stay cached, or it is not in the list.
  UnlinkAndFree(s);
}

// Ignores reference counts, so any pointer to a listed stream is invalid afterwards.
void d3_ReleaseAllAnimStreams(void) {
  while (g_first) UnlinkAndFree(g_first);
}

// Float offsets take precedence over the quantised ones. The upper bound of k is the caller's
// duty, and on a null frame or negative k the output is left untouched.
void d3_DecodeAnimOffset(const d3_AnimFrame* f, int k, tp_vec* out) {
  if (!f || !out || k < 0) return;
  if (f->float_offsets) {
    *out = tp_vec{f->float_offsets[3 * k], f->float_offsets[3 * k + 1], f->float_offsets[3 * k + 2]};
    return;
  }
  if (!f->offsets) {
    *out = tp_vec{0, 0, 0};
    return;
  }
  const uint8_t* b = f->offsets + 3 * k;
  *out = tp_vec{b[0] * f->qstep[0] + f->qmin[0], b[1] * f->qstep[1] + f->qmin[1], b[2] * f->qstep[2] + f->qmin[2]};
}

// ---- normals and bounds --------------------------------------------------------------------

void CalculateAnimNormals(tp_animstream* s, tp_stockobject* model) {
  if (!s || !model || s->normals_made) return;
  // The flag is set only at the end, so a call with an unsuitable model changes nothing and a
  // later one with the right model still works.
  const int P = s->point_count;
  // The stream's points are the model's: another model is not measured.
  if (P != model->point_count || (P > 0 && !model->positions)) return;
  std::vector<tp_vec> abs(static_cast<size_t>(P)), sum(static_cast<size_t>(P));
  // Holds each frame's own box. Widening from the stored boxes instead would pass frame 0's extent
  // on to frame 2 by way of frame 1.
  std::vector<float> boxes(6 * static_cast<size_t>(s->frame_count));
  for (int i = 0; i < s->frame_count; ++i) {
    d3_AnimFrame& f = s->frames[i];
    float best = 0.0f;
    float lo[3] = {1e10f, 1e10f, 1e10f}, hi[3] = {-1e10f, -1e10f, -1e10f};
    for (int k = 0; k < P; ++k) {
      tp_vec o;
      d3_DecodeAnimOffset(&f, k, &o);
      const tp_vec& p = model->positions[k];
      abs[k] = tp_vec{p.x + o.x, p.y + o.y, p.z + o.z};
      best = std::max(best, abs[k].x * abs[k].x + abs[k].y * abs[k].y + abs[k].z * abs[k].z);
      const float c[3] = {abs[k].x, abs[k].y, abs[k].z};
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
      }
      sum[k] = tp_vec{0, 0, 0};
    }
    // Negative when the frame reaches beyond the model's radius: radius 10 and a farthest point at
    // 12 give -2. The root is taken once, from the largest squared distance.
    f.radius_diff = model->radius - std::sqrt(best);
    for (int t = 0; t < model->poly_count && model->indices; ++t) {
      const uint16_t* ix = model->indices + 3 * t;
      if (ix[0] >= P || ix[1] >= P || ix[2] >= P) continue;
      tp_vec n;
      d3_TriangleNormal(&abs[ix[0]], &abs[ix[1]], &abs[ix[2]], &n);
      // Each corner collects the normals of all triangles that use it; normalising the sum later
      // gives the smoothed vertex normal.
      for (int c = 0; c < 3; ++c) sum[ix[c]] = tp_vec{sum[ix[c]].x + n.x, sum[ix[c]].y + n.y, sum[ix[c]].z + n.z};
    }
    for (int k = 0; k < P && f.normals; ++k) {
      d3_VecNormalize(&sum[k]);
      const float c[3] = {sum[k].x, sum[k].y, sum[k].z};
      for (int a = 0; a < 3; ++a) {
        // Maps -1 to 1 onto 0 to 255: -1 gives 0, 0 gives 127 after the cut, and 1 gives 255.
        const float q = (c[a] + 1.0f) * 127.5f;
        f.normals[3 * k + a] = q >= 0.0f ? static_cast<uint8_t>(std::min(q, 255.0f)) : 0;  // NaN gives 0
      }
    }
    for (int a = 0; a < 3; ++a) {
      f.box[a] = lo[a];
      f.box[3 + a] = hi[a];
    }
    std::memcpy(&boxes[6 * static_cast<size_t>(i)], f.box, sizeof f.box);
  }
  // Each box also covers the frames before and after it.
  for (int i = 0; i < s->frame_count; ++i) {
    for (int j = i - 1; j <= i + 1; j += 2) {
      if (j < 0 || j >= s->frame_count) continue;
      const float* b = &boxes[6 * static_cast<size_t>(j)];
      for (int a = 0; a < 3; ++a) {
        s->frames[i].box[a] = std::min(s->frames[i].box[a], b[a]);
        s->frames[i].box[3 + a] = std::max(s->frames[i].box[3 + a], b[3 + a]);
      }
    }
  }
  s->normals_made = 1;
}

// ---- morph streams ----------------------------------------------------------------------------

tp_animstream* CreateMorphAnim(tp_stockobject* base, tp_animstream* source, int source_frame, tp_stockobject* target,
                               tp_animstream* other, int other_frame, const char* name, int duration) {
  // A target model takes precedence over the other stream, which is checked only when there is no
  // target.
  if (!base || !source || source_frame < 0 || source_frame >= source->frame_count || duration <= 1) return nullptr;
  if (!target && (!other || other_frame < 0 || other_frame >= other->frame_count)) return nullptr;
  const int P = base->point_count;
  // Every stream and model involved must have the base model's points, or
  // the frames would be copied past their ends.
  if (source->point_count != P) return nullptr;
  if (target && (target->point_count != P || (P > 0 && (!target->positions || !base->positions)))) return nullptr;
  if (!target && other->point_count != P) return nullptr;
  const d3_AnimFrame& src = source->frames[source_frame];
  const d3_AnimFrame* oth = target ? nullptr : &other->frames[other_frame];
  const bool floats[2] = {src.float_offsets != nullptr,
                          target ? src.float_offsets != nullptr : oth->float_offsets != nullptr};
  tp_animstream* s = NewStream(name, 2, P, floats, "d3_anim:Morph");
  if (!s) return nullptr;
  s->root_motion = source->root_motion;
  s->track_count = source->track_count;
  std::memcpy(s->track_name, source->track_name, sizeof s->track_name);
  const size_t P3 = 3 * static_cast<size_t>(std::max(P, 0));
  auto copy = [&](d3_AnimFrame& dst, const d3_AnimFrame& from) {
    uint8_t* off = dst.offsets;
    uint8_t* nor = dst.normals;
    float* fl = dst.float_offsets;
    // The assignment also overwrites the three data pointers, so they are saved and put back;
    // otherwise both streams would share one data block and freeing one would break the other.
    dst = from;
    dst.offsets = off;
    dst.normals = nor;
    dst.float_offsets = fl;
    if (P > 0) {
      std::memcpy(off, from.offsets, P3);
      std::memcpy(nor, from.normals, P3);
      if (fl && from.float_offsets) std::memcpy(fl, from.float_offsets, P3 * sizeof(float));
    }
  };
  d3_AnimFrame& f0 = s->frames[0];
  d3_AnimFrame& f1 = s->frames[1];
  copy(f0, src);
  if (target) {
    // Starts as the source frame, so root, normals and tracks without a matching link keep the
    // source's values; the offsets are replaced below.
    copy(f1, src);
    std::vector<float> diff(P3);
    for (int k = 0; k < P; ++k) {
      // Offsets are relative to the base model's points, so the difference of the two models
      // places each point on the target.
      diff[3 * k] = target->positions[k].x - base->positions[k].x;
      diff[3 * k + 1] = target->positions[k].y - base->positions[k].y;
      diff[3 * k + 2] = target->positions[k].z - base->positions[k].z;
    }
    if (f1.float_offsets)
      std::memcpy(f1.float_offsets, diff.data(), P3 * sizeof(float));
    else if (P > 0)
      Quantise(f1, diff.data(), P);
    for (int t = 0; t < s->track_count; ++t)
      for (int l = 0; l < target->link_count && l < 4; ++l)
        if (std::strncmp(target->link[l].name, s->track_name[t], 64) == 0) {
          f1.track[t].pos = target->link[l].pos;
          f1.track[t].angles = target->link[l].angles;
          break;
        }
  } else {
    copy(f1, *oth);
    // Tracks by name; a track the other stream lacks stays where frame 0 has it.
    for (int t = 0; t < s->track_count; ++t) {
      // Track slots may be ordered differently in the two streams, so frame 0's value is set first
      // and replaced only on a name match.
      f1.track[t] = f0.track[t];
      for (int j = 0; j < other->track_count; ++j)
        if (std::strncmp(other->track_name[j], s->track_name[t], 64) == 0) {
          f1.track[t] = oth->track[j];
          break;
        }
    }
  }
  f0.time = 0;
  f1.time = duration;
  f0.duration = f1.duration = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(duration) * 3, 1000000000));
  // No search for the name comes first; an older stream with the same name stays ahead in the list
  // and is the one d3_FindAnimStream returns.
  Append(s);
  return s;
}

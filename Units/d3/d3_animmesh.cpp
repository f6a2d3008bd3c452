// Vertices of animated meshes: the frame weights of a slot, the blended
// points and normals of an instance, and the expanded device mesh they are
// drawn from.
#include <algorithm>
#include <cmath>
#include <vector>

#include "d3_anim.h"
#include "pl_gfx8.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
// The vertex buffers are written through this struct directly, so its field order and size must
// match kFVF: position, normal, then one UV pair.
static_assert(sizeof(Vertex) == 32, "position, normal, one UV pair");

constexpr uint32_t kFVF = PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1;

// An index outside the stream or a stored duration below 1 gives 1, so d3_FrameWeights never
// divides by zero.
int Dur(const tp_animstream* s, int f) {
  if (f < 0 || f >= s->frame_count) return 1;
  return std::max(s->frames[f].duration, 1);
}

// The index is clamped, so -1 reads frame 0. The stream needs at least one frame, as the clamp
// range is empty otherwise.
const d3_AnimFrame& Frame(const tp_animstream* s, int f) { return s->frames[std::clamp(f, 0, s->frame_count - 1)]; }

// Per-slot, per-frame decoding factors, computed once per composition.
struct Term {
  const d3_AnimFrame* f;
  float w;         // slot weight x frame weight
  float scale[3];  // w x step
  float add[3];    // w x minimum
};

// Scratch of the composition (main thread only).
std::vector<tp_vec> g_pos, g_normal;

}  // namespace

// The two weights sum to 1 in both directions; without a slot or stream the result is 1 and 0.
// Playing forward, tick 5 of a duration of 20 gives current 0.75 and next 0.25.
void d3_FrameWeights(const d3_AnimSlot* sl, float* current, float* next) {
  float wc = 1.0f, wn = 0.0f;
  if (sl && sl->stream) {
    const tp_animstream* s = sl->stream;
    const int c = s->frame_count;
    const bool smooth = (sl->mode & D3AM_SMOOTH) != 0;
    if (!(sl->mode & D3AM_BACKWARDS)) {
      const float d = static_cast<float>(Dur(s, sl->frame));
      float u = static_cast<float>(sl->tick) / d;
      if (smooth) {
        // Smoothing eases only the ends of the clip; the segments between stay linear. A two-frame
        // clip eases at both ends (0.25 becomes about 0.15), the last segment slows into its end
        // (0.5 becomes about 0.71) and the first starts slowly (0.5 becomes about 0.29).
        if (c <= 2 && sl->frame + 1 >= c - 1)
          u = (1.0f - std::cos(u * kPi)) / 2.0f;
        else if (sl->next_frame >= c - 1)
          u = 1.0f - (std::cos((u + 1.0f) * kPi / 2.0f) + 1.0f);
        else if (sl->frame == 0)
          u = 1.0f - std::cos(u * kPi / 2.0f);
      }
      u += sl->fraction / d;
      wc = 1.0f - u;
      wn = u;
    } else {
      // A duration belongs to the segment that starts at its frame, so going back from frame 3 to
      // 2 uses the duration of frame 2. The tick falls here: 15 of 20 still leaves 0.75 on the
      // current frame.
      const float d = static_cast<float>(Dur(s, sl->next_frame));
      float u = static_cast<float>(sl->tick) / d;
      if (smooth) {
        // These are the forward curves for the same segments, so a given tick shows the same pose
        // in either direction.
        if (sl->next_frame == 0)
          u = c > 2 ? 1.0f - std::cos(u * kPi / 2.0f) : (1.0f - std::cos(u * kPi)) / 2.0f;
        else if (sl->frame >= c - 1)
          u = std::sin(u * kPi / 2.0f);
      }
      u -= sl->fraction / d;
      wc = u;
      wn = 1.0f - u;
    }
  }
  if (current) *current = wc;
  if (next) *next = wn;
}

// The highest positive weight wins, and a tie goes to the later slot: 0.5, 0.5, 0 picks the
// second. Returns null when no slot with a stream has a positive weight.
d3_AnimSlot* d3_DominantSlot(tp_meshinstance* mi) {
  if (!mi) return nullptr;
  d3_AnimSlot* best = nullptr;
  for (d3_AnimSlot& sl : mi->anim)
    if (sl.stream && sl.weight > 0.0f && (!best || sl.weight >= best->weight)) best = &sl;
  return best;
}

// Starts from the rest pose and adds the weighted offsets of both frames of each contributing
// slot. Slot weights are not normalised, so two slots at 1 add their full offsets. Either output
// may be null.
void d3_ComposeAnimPoints(const tp_meshinstance* mi, tp_vec* pos, tp_vec* normal) {
  if (!mi || !mi->stock) return;
  const tp_stockobject* model = mi->stock;
  const int P = mi->point_count;
  for (int k = 0; k < P; ++k) {
    if (pos) pos[k] = model->positions ? model->positions[k] : tp_vec{0, 0, 0};
    if (normal) normal[k] = tp_vec{0, 0, 0};
  }
  // d3_DominantSlot takes a non-const instance but only reads it.
  auto* inst = const_cast<tp_meshinstance*>(mi);
  const d3_AnimSlot* dom = d3_DominantSlot(inst);
  // The dominant slot first, then the others with a weight.
  const d3_AnimSlot* order[3];
  int n = 0;
  if (dom) order[n++] = dom;
  for (const d3_AnimSlot& sl : mi->anim)
    if (&sl != dom && sl.stream && sl.weight != 0.0f) order[n++] = &sl;
  // Three slots with two frames each.
  Term terms[6];
  int nt = 0;
  for (int i = 0; i < n; ++i) {
    const d3_AnimSlot& sl = *order[i];
    if (sl.stream->point_count != P) continue;  // never attached so
    float wf[2];
    d3_FrameWeights(&sl, &wf[0], &wf[1]);
    const int fr[2] = {sl.frame, sl.next_frame};
    for (int j = 0; j < 2; ++j) {
      Term& t = terms[nt++];
      t.f = &Frame(sl.stream, fr[j]);
      t.w = sl.weight * wf[j];
      // Folding the weight into step and minimum leaves one multiply and one add per axis and
      // point. With weight 0.5, step 0.1 and minimum -2, byte 40 gives 40 * 0.05 - 1 = 1, the same
      // as 0.5 * (4 - 2).
      for (int a = 0; a < 3; ++a) {
        t.scale[a] = t.w * t.f->qstep[a];
        t.add[a] = t.w * t.f->qmin[a];
      }
    }
  }
  if (pos) {
    for (int i = 0; i < nt; ++i) {
      const Term& t = terms[i];
      // Float offsets take precedence over the bytes and are already in model units, so only the
      // weight applies.
      if (t.f->float_offsets) {
        const float* o = t.f->float_offsets;
        for (int k = 0; k < P; ++k)
          pos[k] = tp_vec{pos[k].x + o[3 * k] * t.w, pos[k].y + o[3 * k + 1] * t.w, pos[k].z + o[3 * k + 2] * t.w};
      } else if (const uint8_t* b = t.f->offsets) {
        for (int k = 0; k < P; ++k)
          pos[k] = tp_vec{pos[k].x + b[3 * k] * t.scale[0] + t.add[0], pos[k].y + b[3 * k + 1] * t.scale[1] + t.add[1],
                          pos[k].z + b[3 * k + 2] * t.scale[2] + t.add[2]};
      }
    }
  }
  // Normals come from the dominant slot alone and ignore its slot weight. They stay zero when
  // there is no such slot or either frame lacks normals.
  if (normal && dom && dom->stream->point_count == P) {
    float wc, wn;
    d3_FrameWeights(dom, &wc, &wn);
    const uint8_t* a = Frame(dom->stream, dom->frame).normals;
    const uint8_t* b = Frame(dom->stream, dom->next_frame).normals;
    if (a && b)
      for (int k = 0; k < P; ++k) {
        float c[3];
        // Byte 128 decodes to 0 and 255 to about 0.996. The blend is not renormalised, so
        // differing normals give a vector shorter than 1.
        for (int x = 0; x < 3; ++x) c[x] = ((a[3 * k + x] - 128) * wc + (b[3 * k + x] - 128) * wn) / 127.5f;
        normal[k] = tp_vec{c[0], c[1], c[2]};
      }
  }
}

// The mesh is kept in the model, so it is built once and shared by all its instances.
uint32_t d3_CreateAnimMesh(tp_stockobject* s) {
  if (!s) return 0;
  if (s->expanded_mesh) return s->expanded_mesh;
  const int N = s->poly_count, E = s->expanded_count;
  // Indices are 16 bits wide, so 65536 vertices is the most they can address.
  if (N <= 0 || E <= 0 || E > 65536 || !s->expanded_indices || !s->expanded_uv || !s->repeat_counts) return 0;
  for (int i = 0; i < 3 * N; ++i)
    if (s->expanded_indices[i] >= E) return 0;
  // Refilled at every draw, yet managed: a mesh of the default pool would
  // keep the device from being reset after a loss.
  const uint32_t m = pl_gfx8_CreateMeshFVF(static_cast<unsigned>(N), static_cast<unsigned>(E),
                                           PL_MESH_MANAGED | PL_MESH_WRITEONLY, kFVF);
  if (!m) return 0;
  auto* vb = static_cast<Vertex*>(pl_gfx8_MeshLockVB(m, 0));
  uint16_t* ib = pl_gfx8_MeshLockIB(m, 0);
  uint32_t* at = pl_gfx8_MeshLockAttr(m, 0);
  // expanded_mesh stays 0 on failure, so a later call tries again.
  if (!vb || !ib || !at) {
    pl_gfx8_MeshUnlock(m);
    pl_gfx8_Release(m);
    return 0;
  }
  for (int i = 0; i < 3 * N; ++i) ib[i] = s->expanded_indices[i];
  for (int f = 0; f < N; ++f) at[f] = s->poly_material ? static_cast<uint32_t>(s->poly_material[f]) : 0u;
  // The rest pose until the first draw fills it.
  int e = 0;
  // The copies of a point lie next to each other: counts 2, 1, 3 put point 0 at vertices 0-1,
  // point 1 at 2 and point 2 at 3-5. d3_GetDrawMesh must walk them in this same order, which is
  // also that of expanded_uv.
  for (int k = 0; k < s->point_count; ++k)
    for (int r = 0; r < s->repeat_counts[k] && e < E; ++r, ++e) {
      const tp_vec p = s->positions ? s->positions[k] : tp_vec{0, 0, 0};
      vb[e] = Vertex{p.x, p.y, p.z, 0, 0, 0, s->expanded_uv[2 * e], s->expanded_uv[2 * e + 1]};
    }
  pl_gfx8_MeshUnlock(m);
  s->expanded_mesh = m;
  return m;
}

// Instances of one model share the expanded mesh, so draw the result before calling this for
// another of them; that call overwrites the vertices.
uint32_t d3_GetDrawMesh(tp_meshinstance* mi, float* radius_diff) {
  if (radius_diff) *radius_diff = 0.0f;
  if (!mi || !mi->stock) return 0;
  tp_stockobject* s = mi->stock;
  if (!mi->animated || !(s->flags & D3SO_EXPANDED)) return s->mesh;
  if (!s->expanded_mesh) d3_CreateAnimMesh(s);
  const d3_AnimSlot* dom = d3_DominantSlot(mi);
  // Without an expanded mesh, or with every weight at 0 (the rest pose),
  // the static mesh shows it.
  if (!s->expanded_mesh || !dom) return s->mesh;
  // The first radius is taken as it is, so negative differences survive: -3 and -1 give -1, not 0.
  // Slots with weight 0 count too.
  bool any = false;
  float best = 0.0f;
  for (const d3_AnimSlot& sl : mi->anim) {
    if (!sl.stream) continue;
    for (int f : {sl.frame, sl.next_frame}) {
      const float r = Frame(sl.stream, f).radius_diff;
      best = any ? std::max(best, r) : r;
      any = true;
    }
  }
  if (radius_diff && any) *radius_diff = best;
  const int P = mi->point_count;
  g_pos.resize(static_cast<size_t>(std::max(P, 1)));
  g_normal.resize(static_cast<size_t>(std::max(P, 1)));
  d3_ComposeAnimPoints(mi, g_pos.data(), g_normal.data());
  // Discarding leaves the old contents undefined, so every vertex has to be written again,
  // including the UVs that never change.
  auto* vb = static_cast<Vertex*>(pl_gfx8_MeshLockVB(s->expanded_mesh, PL_LOCK_DISCARD));
  if (!vb) return s->mesh;
  const int E = s->expanded_count;
  int e = 0;
  for (int k = 0; k < P && k < s->point_count; ++k)
    for (int r = 0; r < s->repeat_counts[k] && e < E; ++r, ++e) {
      const tp_vec& p = g_pos[k];
      const tp_vec& n = g_normal[k];
      vb[e] = Vertex{p.x, p.y, p.z, n.x, n.y, n.z, s->expanded_uv[2 * e], s->expanded_uv[2 * e + 1]};
    }
  // Vertices not covered by the repeat counts collapse to the origin instead of keeping undefined
  // data.
  for (; e < E; ++e) vb[e] = Vertex{0, 0, 0, 0, 0, 0, s->expanded_uv[2 * e], s->expanded_uv[2 * e + 1]};
  pl_gfx8_MeshUnlock(s->expanded_mesh);
  return s->expanded_mesh;
}

// Animation slots and the per-object animation update: starting, stopping
// and seeking streams on mesh instances, frame stepping, root motion,
// stopping at a target, carrying, and the children that follow tracks.
//
// Playing forward a slot blends its frame into the next one over the
// frame's duration. Playing backwards it blends from the frame into the
// one before it over that one's duration, the tick counting down: at tick 0
// the slot shows the frame before.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3_anim.h"
#include "d3_services.h"
#include "tb.h"
#include "ts.h"

namespace {

tp_vec Add(const tp_vec& a, const tp_vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
tp_vec Sub(const tp_vec& a, const tp_vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
tp_vec Scale(const tp_vec& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
// v x the rotation of m (row vector).
tp_vec Rotate(const tp_vec& v, const tp_matrix& m) {
  return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
          v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

// The top bit is dropped so the value stays non-negative as an int32_t; d3_AnimateObject cuts its
// times to the same 31 bits, so the two can be subtracted.
int32_t Now() { return static_cast<int32_t>(tb_Ticks.load() & 0x7FFFFFFFu); }

// Never below 1, even for a frame outside the stream: the result is used as a divisor, and
// StepFrames needs each frame to use up at least one tick or its loop would not end.
int Dur(const tp_animstream* s, int f) {
  if (f < 0 || f >= s->frame_count) return 1;
  return std::max(s->frames[f].duration, 1);
}

int ClampFrame(const tp_animstream* s, int f) { return std::clamp(f, 0, s->frame_count - 1); }

// The last pass runs on past loop_end to the stream's last frame, so the range end moves as soon
// as D3AM_LASTPASS is set.
int RangeEnd(const d3_AnimSlot& sl) {
  return (sl.mode & D3AM_LASTPASS) ? sl.stream->frame_count - 1 : sl.stream->loop_end;
}

// The frame after f as the slot plays; always a frame of the stream (a
// one-frame stream, or a range at its edge, gives no frame -1 or n).
int NextFrame(const d3_AnimSlot& sl, int f) {
  const tp_animstream* s = sl.stream;
  return ClampFrame(s, d3_NextKey(sl.mode, 0, 0, f, s->loop_start, RangeEnd(sl), s->frame_count));
}

// Linear weights of the current and next frame (tick / duration).
void LinearWeights(const d3_AnimSlot& sl, float* wc, float* wn) {
  const tp_animstream* s = sl.stream;
  if (sl.mode & D3AM_BACKWARDS) {
    const float u = static_cast<float>(sl.tick) / static_cast<float>(Dur(s, sl.next_frame));
    *wc = u;
    *wn = 1.0f - u;
  } else {
    const float u = static_cast<float>(sl.tick) / static_cast<float>(Dur(s, sl.frame));
    *wc = 1.0f - u;
    *wn = u;
  }
}

const tp_vec& Root(const tp_animstream* s, int f) { return s->frames[ClampFrame(s, f)].root_pos; }

// Where the root stands at a frame and tick, for continuous root motion.
// The closing segment of a loop (from the range end back to the loop
// start) continues with the step to the stream's next frame instead of
// running back, and the stream's last frame has no step.
tp_vec RootAt(const d3_AnimSlot& sl, int frame, int tick) {
  const tp_animstream* s = sl.stream;
  frame = ClampFrame(s, frame);
  const int next = NextFrame(sl, frame);
  if (sl.mode & D3AM_BACKWARDS) {
    const tp_vec a = Root(s, next), b = Root(s, frame);
    return Add(a, Scale(Sub(b, a), static_cast<float>(tick) / static_cast<float>(Dur(s, next))));
  }
  const tp_vec a = Root(s, frame);
  tp_vec b = Root(s, next);
  // In ping-pong play the way back is real movement, so only a plain loop has its target replaced.
  // For a loop from 2 to 5 in an 8-frame stream, frame 5 moves by the step from 5 to 6, not by the
  // long run back to 2.
  if (next < frame && !(sl.mode & D3AM_PINGPONG)) b = frame + 1 < s->frame_count ? Root(s, frame + 1) : a;
  return Add(a, Scale(Sub(b, a), static_cast<float>(tick) / static_cast<float>(Dur(s, frame))));
}

// The displacement is given along the object's own axes and turned by its rotation, so a walk goes
// where the object faces.
void MoveBy(tp_d3object* o, const tp_vec& local) {
  const tp_vec p = Add(o->pos, Rotate(local, o->rot));
  d3_SetObjectPos(o, &p);
}

// A count of 0 means endless play and is left alone. Going from 2 to 1 sets D3AM_LASTPASS, so a
// count of 3 runs 3, 2, then 1 as the last pass. Call it only while D3AM_LASTPASS is clear, as
// StepFrames does: counting 1 down to 0 would turn a finishing animation into an endless one.
void CountPass(d3_AnimSlot& sl) {
  const int passes = sl.mode & D3AM_PASSES;
  if (passes == 0) return;
  sl.mode = (sl.mode & ~D3AM_PASSES) | (passes - 1);
  if (passes == 2) sl.mode |= D3AM_LASTPASS;
}

// Stream names compare without case; link and track names elsewhere in this file compare exactly.
bool SameName(const char* a, const char* b) { return strncasecmp(a, b, 64) == 0; }

const d3_LinkPoint* FindLink(const tp_stockobject* s, const char* name) {
  if (!s || !name || !name[0]) return nullptr;
  for (int i = 0; i < s->link_count && i < 4; ++i)
    if (std::strncmp(s->link[i].name, name, 64) == 0) return &s->link[i];
  return nullptr;
}

// The children of o, in order.
template <class F>
void ForChildren(tp_d3object* o, F f) {
  for (tp_d3object* c = o->child; c && c->parent == o; c = c->next) f(c);
}

const char* LinkName(const tp_d3object* c) { return c->draw && c->draw->link_name[0] ? c->draw->link_name : nullptr; }

void PlaceAtLink(tp_d3object* c, const d3_LinkPoint* l) {
  d3_SetObjectPos(c, &l->pos);
  d3_SetObjectAngle(c, &l->angles);
}

// Stepping over frame boundaries. Root motion up to a jump (wrap, turn,
// end) is applied before the jump and measured afresh after it.
bool StepFrames(tp_d3object* o, d3_AnimSlot& sl) {
  tp_animstream* s = sl.stream;
  const bool rm = s->root_motion != 0;
  auto jump_from = [&](int tick) {
    if (rm) d3_ApplyRootMotion(o, &sl, tick, sl.frame, sl.root_mask);
  };
  auto measure_from_here = [&] {
    sl.ref_frame = sl.frame;
    sl.ref_tick = sl.tick;
  };
  for (;;) {
    // Read before CountPass can set D3AM_LASTPASS and move the range end: the wrap below still
    // needs the end of the pass that has just finished.
    const int range_end = RangeEnd(sl);
    if (!(sl.mode & D3AM_BACKWARDS)) {
      const int d = Dur(s, sl.frame);
      if (sl.tick < d) return false;
      if (sl.frame < range_end) {
        sl.tick -= d;
        ++sl.frame;
      } else if (sl.mode & D3AM_LASTPASS) {
        // The tick is held at the full duration, so a long update cannot run past the end and the
        // caller's root motion covers the whole last frame.
        sl.tick = d;
        return true;
      } else if (sl.mode & D3AM_PINGPONG) {
        // The range end's frame already blended back into the frame before
        // it: play on backwards from there.
        jump_from(d);
        CountPass(sl);
        sl.mode |= D3AM_BACKWARDS;
        // The overshoot becomes a negative tick for the backward branch to use up. With d = 4 and
        // tick 5 the result is -1, one tick past the point where the frame before is shown.
        sl.tick = d - sl.tick;
        sl.next_frame = NextFrame(sl, sl.frame);
        if (rm) {
          sl.ref_frame = sl.frame;
          sl.ref_tick = 0;
        }
        continue;
      } else {
        jump_from(d);
        CountPass(sl);
        // Without root motion the pose carries the movement, and going back to loop_start would
        // pull the figure back. The object takes over the distance instead: if the root's x is 0
        // at the reference frame and 10 at the range end, the object moves 10 along its own x
        // axis, as far as the mask allows.
        if (!rm) d3_ApplyAnimFrameDelta(o, &sl, sl.ref_frame, range_end, sl.root_mask);
        sl.tick -= d;
        sl.frame = s->loop_start;
        if (rm) {
          sl.ref_frame = sl.frame;
          sl.ref_tick = 0;
        }
      }
      sl.next_frame = NextFrame(sl, sl.frame);
    } else {
      // Tick 0 still belongs to this blend and shows the frame before; only a negative tick moves
      // on. With tick -1 and a next frame of duration 4, the slot steps down one frame and
      // continues at tick 3.
      if (sl.tick >= 0) return false;
      if (sl.frame - 1 > s->loop_start) {
        --sl.frame;
        sl.next_frame = NextFrame(sl, sl.frame);
        sl.tick += Dur(s, sl.next_frame);
        continue;
      }
      // The blend into the loop start is done.
      jump_from(0);
      if (sl.mode & D3AM_LASTPASS) {
        sl.frame = sl.next_frame = s->loop_start;
        sl.tick = 0;
        // The motion up to the loop start was applied just above. Resetting the reference makes
        // the caller's own d3_ApplyRootMotion come out as zero.
        if (rm) measure_from_here();
        return true;
      }
      CountPass(sl);
      if (sl.mode & D3AM_PINGPONG) {
        sl.mode &= ~D3AM_BACKWARDS;
        sl.frame = s->loop_start;
        // The overshoot below zero becomes ticks already played forward from the loop start: -2
        // turns into 2.
        sl.tick = -sl.tick;
        sl.next_frame = NextFrame(sl, sl.frame);
      } else {
        const int over = sl.tick;
        // Taken after CountPass on purpose: when the pass now starting is the last one, it begins
        // at the stream's last frame, not at loop_end.
        sl.frame = RangeEnd(sl);
        sl.next_frame = NextFrame(sl, sl.frame);
        sl.tick = Dur(s, sl.next_frame) + over;
        if (rm) {
          sl.ref_frame = sl.frame;
          // A backward blend starts at its full duration, so the reference is set there and the
          // overshoot in sl.tick counts as movement of the new pass.
          sl.ref_tick = Dur(s, sl.next_frame);
          continue;
        }
      }
      if (rm) {
        sl.ref_frame = sl.frame;
        sl.ref_tick = 0;
      }
    }
  }
}

// The tick within the current frame at which the predicted position comes
// nearest to the target (x and z); half the frame when it lies outside.
int TargetTick(tp_d3object* o, d3_AnimSlot& sl) {
  const int d = (sl.mode & D3AM_BACKWARDS) ? Dur(sl.stream, sl.next_frame) : Dur(sl.stream, sl.frame);
  const tp_vec a = d3_PredictAnimPosition(o, &sl, sl.frame, 0);
  const tp_vec b = d3_PredictAnimPosition(o, &sl, sl.frame, d);
  const float dx = b.x - a.x, dz = b.z - a.z, len = dx * dx + dz * dz;
  if (len <= 0.0f) return d / 2;
  const float t = static_cast<float>(d) * ((sl.target.x - a.x) * dx + (sl.target.z - a.z) * dz) / len;
  if (!(t >= 0.0f && t < static_cast<float>(d))) return d / 2;
  return static_cast<int>(t);
}

// Moves another object along with a track of this slot while the frame lies from carry_start up
// to, but not including, carry_end. The carried object's position is noted once on entry, and each
// update sets a position computed from that base, so rounding does not build up. Reaching
// carry_end clears the set-up and lets go of the object where it stands.
void Carry(tp_d3object* o, d3_AnimSlot& sl) {
  const tp_animstream* s = sl.stream;
  const bool set_up = sl.carried && sl.carry_start >= 0 && sl.carry_track >= 0 && sl.carry_track < s->track_count;
  if (!set_up) return;
  if (sl.frame >= sl.carry_end) {
    sl.control &= ~D3AC_CARRYING;
    sl.carry_start = sl.carry_end = sl.carry_track = -1;
    sl.carried = nullptr;
    return;
  }
  if (sl.frame < sl.carry_start) return;
  if (!(sl.control & D3AC_CARRYING)) {
    sl.control |= D3AC_CARRYING;
    sl.carry_base = sl.carried->pos;
  }
  float wc, wn;
  LinearWeights(sl, &wc, &wn);
  const int t = sl.carry_track;
  const tp_vec at = Add(Scale(s->frames[sl.frame].track[t].pos, wc), Scale(s->frames[sl.next_frame].track[t].pos, wn));
  const tp_vec diff = Sub(s->frames[ClampFrame(s, sl.carry_start)].track[t].pos, at);
  tp_vec world;
  d3_LocalDirToWorld(o, &diff, &world);
  const tp_vec p = Add(sl.carry_base, Rotate(world, sl.carried->rot));
  d3_SetObjectPos(sl.carried, &p);
}

// One running slot's update; a finished slot ends or is stopped here.
void UpdateSlot(tp_d3object* o, tp_meshinstance* mi, d3_AnimSlot& sl, int32_t now, int32_t elapsed) {
  tp_animstream* s = sl.stream;
  if (sl.mode & D3AM_LASTPASS) {
    // The displacement handed to the object when the slot is detached is measured from frame 0 in
    // the last pass, not from the loop start that the wraps use.
    if (!s->root_motion) sl.ref_frame = 0;
  }
  sl.mode &= ~D3AM_ENDED;
  s->last_use = static_cast<uint32_t>(d3_FrameCounter);
  bool finished = false;
  // Weight fade.
  if (sl.fade_start != sl.fade_end) {
    if (now - sl.fade_end >= 0) {
      sl.fade_start = sl.fade_end = 0;
      sl.weight = sl.fade_to;
      if (sl.fade_to == 0.0f) finished = true;
    } else {
      sl.weight = sl.fade_from + static_cast<float>(now - sl.fade_start) /
                                     static_cast<float>(sl.fade_end - sl.fade_start) * (sl.fade_to - sl.fade_from);
    }
  }
  if (!finished) {
    // Only whole ticks are played and the rest waits in fraction: speed 0.5 over 5 time units
    // gives 2.5, so 2 ticks now and 0.5 kept. Without it, slow speeds at high frame rates would
    // never advance.
    float v = sl.speed * static_cast<float>(elapsed) + sl.fraction;
    // Converting a NaN, an infinity or a value too large for the integer type is undefined, so
    // such values are cut here. The sum below is made in 64 bits and clamped to fit the 32-bit
    // tick.
    if (!std::isfinite(v)) v = 0.0f;
    v = std::clamp(v, -1.0e9f, 1.0e9f);
    const float whole = std::trunc(v);
    sl.fraction = v - whole;
    const int64_t t = static_cast<int64_t>(sl.tick) +
                      ((sl.mode & D3AM_BACKWARDS) ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole));
    sl.tick = static_cast<int32_t>(std::clamp<int64_t>(t, -2000000000, 2000000000));
    finished = StepFrames(o, sl);
    if (!finished && (sl.control & D3AC_STOPATTARGET)) {
      const tp_vec p = d3_PredictAnimPosition(o, &sl, sl.frame, sl.tick);
      // Height is ignored: the target counts as reached inside a square of the tolerance in x and
      // z. The tick is then set to the nearest point within the frame, before the root motion
      // below moves the object there.
      if (std::fabs(p.x - sl.target.x) < sl.tolerance && std::fabs(p.z - sl.target.z) < sl.tolerance) {
        sl.tick = TargetTick(o, sl);
        sl.control |= D3AC_REACHED;
        finished = true;
      }
    }
    if (s->root_motion) d3_ApplyRootMotion(o, &sl, sl.tick, sl.frame, sl.root_mask);
    Carry(o, sl);
  }
  if (!finished) return;
  sl.control &= ~D3AC_RUNNING;
  // A kept slot stays attached in its final pose with D3AM_ENDED set, and its stream reference
  // stays held until d3_DetachAnim.
  if (sl.mode & D3AM_KEEP) {
    sl.mode |= D3AM_ENDED;
    return;
  }
  // Must come before the detach, which clears the slot. The pose's displacement passes to the
  // object so that it stays where the animation took it.
  if (!s->root_motion) d3_ApplyAnimFrameDelta(o, &sl, sl.ref_frame, RangeEnd(sl), sl.root_mask);
  d3_DetachAnim(mi, s->name);
}

}  // namespace

// ---- starting and stopping ------------------------------------------------------------------------

d3_AnimSlot* d3_AttachAnim(tp_meshinstance* mi, const char* name, int32_t mode, int32_t root_mask, int32_t control) {
  if (!mi) return nullptr;
  tp_animstream* s = d3_FindAnimStream(name);
  if (!s || s->frame_count < 1 || s->point_count != mi->point_count) return nullptr;
  d3_AnimSlot* sl = nullptr;
  for (d3_AnimSlot& x : mi->anim)
    if (!x.stream) {
      sl = &x;
      break;
    }
  if (!sl) return nullptr;
  ++d3_FrameBusy;
  tp_d3object* o = mi->owner;
  // Time before this call must not be played, so the object's clock restarts here; all slots of
  // the object share it.
  if (o) o->update_time = static_cast<uint32_t>(Now());
  mi->animated = 1;
  *sl = d3_AnimSlot{};
  sl->stream = s;
  ++s->refs;
  s->last_use = static_cast<uint32_t>(d3_FrameCounter);
  sl->weight = sl->fade_from = sl->fade_to = 1.0f;
  sl->speed = 1.0f;
  sl->unused_b = 100;
  sl->carry_start = sl->carry_end = sl->carry_track = -1;
  sl->mode = mode & ~D3AM_ENDED;
  // CountPass sets the flag only when it goes from 2 to 1, so a request for a single pass needs it
  // from the start.
  if ((sl->mode & D3AM_PASSES) == 1) sl->mode |= D3AM_LASTPASS;
  sl->root_mask = root_mask;
  // These two flags are results written by the update, so the caller's values for them are
  // dropped.
  sl->control = (control & ~(D3AC_REACHED | D3AC_CARRYING)) | D3AC_STARTED;
  // Without root motion the reference is the frame a wrap returns to, because the wrap hands the
  // object the distance from there to the range end.
  sl->ref_frame = s->root_motion ? 0 : s->loop_start;
  for (uint8_t& m : sl->track_map) m = 255;
  if (sl->mode & D3AM_BACKWARDS) {
    sl->frame = s->frame_count - 1;
    sl->tick = Dur(s, sl->frame) - 1;
    sl->next_frame = NextFrame(*sl, sl->frame);
  } else {
    // Play begins at frame 0 even when loop_start is later: the frames before it run once as a
    // lead-in, since wraps return to loop_start.
    sl->frame = 0;
    sl->next_frame = std::min(1, s->frame_count - 1);
    sl->tick = 0;
  }
  if (tp_stockobject* model = mi->stock) {
    CalculateAnimNormals(s, model);
    if ((model->flags & D3SO_EXPANDED) && !model->expanded_mesh) d3_CreateAnimMesh(model);
  }
  if (o) {
    // The mapping must come first: the new slot's track_map holds only 255, and the placement
    // finds its tracks through it.
    d3_MapAnimTracks(o);
    d3_UpdateAnimSubObjects(o);
  }
  --d3_FrameBusy;
  return sl;
}

// Ends every slot of the instance that plays the named stream and gives back one reference for
// each. Afterwards the children are mapped and placed again, so those that no track drives any
// more return to the model's link points.
void d3_DetachAnim(tp_meshinstance* mi, const char* name) {
  if (!mi || !name) return;
  // The name may be the stream's own, which the release can free.
  char key[64];
  std::memset(key, 0, sizeof key);
  std::memcpy(key, name, strnlen(name, 63));
  for (d3_AnimSlot& sl : mi->anim) {
    if (!sl.stream || !SameName(sl.stream->name, key)) continue;
    sl.control &= ~D3AC_RUNNING;
    tp_animstream* s = sl.stream;
    // The slot is emptied before the release, so it never points to a stream that may be freed.
    sl = d3_AnimSlot{};
    d3_ReleaseAnimStream(s, 0);
  }
  bool any = false;
  for (const d3_AnimSlot& sl : mi->anim) any = any || sl.stream;
  if (!any) mi->animated = 0;
  if (tp_d3object* o = mi->owner) {
    d3_MapAnimTracks(o);
    d3_UpdateAnimSubObjects(o);
  }
}

// Frame, tick and stream reference stay as they are. A fade is not stopped: it is measured against
// the clock, so after a resume the weight jumps to where the time has got to.
void d3_PauseAnim(tp_meshinstance* mi, const char* name) {
  if (!mi || !name) return;
  for (d3_AnimSlot& sl : mi->anim)
    if (sl.stream && SameName(sl.stream->name, name)) sl.control &= ~D3AC_RUNNING;
}

// Only bit 0 of value counts: 1 lets the slots run, 0 pauses them. The object's clock is set to
// now so that time before the call is not played.
void d3_ResumeAnim(tp_meshinstance* mi, const char* name, int value) {
  if (!mi || !name) return;
  for (d3_AnimSlot& sl : mi->anim)
    if (sl.stream && SameName(sl.stream->name, name))
      sl.control = (sl.control & ~D3AC_RUNNING) | ((value & 1) ? D3AC_RUNNING : 0);
  if (mi->owner) mi->owner->update_time = static_cast<uint32_t>(Now());
}

// A frame outside 0 to loop_end - 1 becomes the last one, which is shown at its final tick: with
// loop_end 6, both -1 and 9 give frame 5. The reference point for root motion is not reset, so the
// next root motion step also covers the distance skipped here.
void d3_SetAnimFrame(tp_d3object* o, d3_AnimSlot* sl, int frame) {
  if (!sl || !sl->stream) return;
  const tp_animstream* s = sl->stream;
  // A one-frame loop has no frame loop end - 1: it stays on frame 0.
  const int last = std::max(s->loop_end - 1, 0);
  if (frame >= s->loop_end || frame < 0) frame = last;
  frame = ClampFrame(s, frame);
  sl->frame = frame;
  sl->tick = frame == last ? Dur(s, frame) - 1 : 0;
  sl->next_frame = NextFrame(*sl, frame);
  if (o) d3_InvalidateObject(o, 1);
}

// ---- root motion ------------------------------------------------------------------------------------

void d3_ApplyAnimFrameDelta(tp_d3object* o, d3_AnimSlot* sl, int from, int to, int mask) {
  if (!o || !sl || !sl->stream) return;
  const tp_animstream* s = sl->stream;
  const d3_AnimFrame& a = s->frames[ClampFrame(s, from)];
  const d3_AnimFrame& b = s->frames[ClampFrame(s, to)];
  if (mask & 1) MoveBy(o, Sub(b.root_pos, a.root_pos));
  if (mask & 2) {
    const tp_vec ang = Add(o->angles, Sub(b.root_angles, a.root_angles));
    d3_SetObjectAngle(o, &ang);
  }
}

// Moves the object by the root's path between the stored reference and the given point, then makes
// that point the reference, so a second call with the same values moves nothing. The reference
// advances even with mask bit 0 clear; otherwise the ignored distance would be made up in one jump
// when the bit is set again.
void d3_ApplyRootMotion(tp_d3object* o, d3_AnimSlot* sl, int tick, int frame, int mask) {
  if (!o || !sl || !sl->stream) return;
  if (mask & 1) {
    const tp_vec d = Sub(RootAt(*sl, frame, tick), RootAt(*sl, sl->ref_frame, sl->ref_tick));
    if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) MoveBy(o, d);
  }
  sl->ref_frame = frame;
  sl->ref_tick = tick;
}

// Works out a position without changing the object or the slot. With root motion, object position
// and offset are joined by the part not yet applied since the reference; without it, by the root
// position blended at that frame and tick.
tp_vec d3_PredictAnimPosition(tp_d3object* o, d3_AnimSlot* sl, int frame, int tick) {
  if (!o) return tp_vec{0, 0, 0};
  tp_vec p = Add(o->pos, o->offset);
  if (!sl || !sl->stream) return p;
  const tp_animstream* s = sl->stream;
  if (s->root_motion) {
    const tp_vec d = Sub(RootAt(*sl, frame, tick), RootAt(*sl, sl->ref_frame, sl->ref_tick));
    return Add(p, Rotate(d, o->rot));
  }
  frame = ClampFrame(s, frame);
  const int next = NextFrame(*sl, frame);
  tp_vec r;
  if (sl->mode & D3AM_BACKWARDS) {
    const float u = static_cast<float>(tick) / static_cast<float>(Dur(s, next));
    r = Add(Root(s, next), Scale(Sub(Root(s, frame), Root(s, next)), u));
  } else {
    const float u = static_cast<float>(tick) / static_cast<float>(Dur(s, frame));
    r = Add(Root(s, frame), Scale(Sub(Root(s, next), Root(s, frame)), u));
  }
  return Add(p, Rotate(r, o->rot));
}

// ---- tracks and children -------------------------------------------------------------------------------

void d3_MapAnimTracks(tp_d3object* o) {
  if (!o || !o->draw) return;
  for (d3_AnimSlot& sl : o->draw->inst[0].anim) {
    for (uint8_t& m : sl.track_map) m = 255;
    if (!sl.stream) continue;
    int used = 0;
    for (int t = 0; t < sl.stream->track_count && t < 4; ++t)
      ForChildren(o, [&](tp_d3object* c) {
        const char* ln = LinkName(c);
        if (used < 4 && ln && std::strncmp(ln, sl.stream->track_name[t], 64) == 0)
          sl.track_map[used++] = static_cast<uint8_t>(t);
      });
  }
}

// Gathers a place for each followed track name over all slots of the first instance, then sets the
// children with that link name. The first slot blends from the model's link point to the track by
// its weight: link x 0, track x 8 and weight 0.25 give 2. Further slots add their weighted value
// and the sum is divided by their number, so x 2 and x 4 at full weight give 3.
void d3_UpdateAnimSubObjects(tp_d3object* o) {
  if (!o || !o->draw || !o->child) return;
  tp_meshinstance* mi = &o->draw->inst[0];
  const tp_stockobject* model = mi->stock;
  struct Place {
    const char* name;
    tp_vec pos;
    float m[3][3];
    int count;
  };
  Place place[4];
  int places = 0;
  if (mi->animated) {
    for (const d3_AnimSlot& sl : mi->anim) {
      const tp_animstream* s = sl.stream;
      if (!s) continue;
      float wc, wn;
      LinearWeights(sl, &wc, &wn);
      for (int j = 0; j < 4; ++j) {
        const int t = sl.track_map[j];
        bool seen = t >= s->track_count;
        for (int k = 0; k < j && !seen; ++k) seen = sl.track_map[k] == t;
        // 255 marks an unused entry. A track already taken from this slot must not count again, or
        // it would distort the average.
        if (t == 255 || seen) continue;
        const d3_AnimTrack& a = s->frames[sl.frame].track[t];
        const d3_AnimTrack& b = s->frames[sl.next_frame].track[t];
        const tp_vec pos = Add(Scale(a.pos, wc), Scale(b.pos, wn));
        tp_matrix ma, mb;
        d3_MatrixFromAngles(&a.angles, &ma);
        d3_MatrixFromAngles(&b.angles, &mb);
        float m[3][3];
        // The matrices are blended instead of the angles, since angles on either side of a full
        // turn would blend the long way round.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m[r][c] = ma.m[4 * r + c] * wc + mb.m[4 * r + c] * wn;
        const char* name = s->track_name[t];
        Place* p = nullptr;
        for (int k = 0; k < places && !p; ++k)
          if (std::strncmp(place[k].name, name, 64) == 0) p = &place[k];
        const float w = sl.weight;
        if (p) {
          p->pos = Add(p->pos, Scale(pos, w));
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) p->m[r][c] += w * m[r][c];
          ++p->count;
          continue;
        }
        if (places >= 4) continue;
        p = &place[places++];
        p->name = name;
        p->count = 1;
        const d3_LinkPoint* l = FindLink(model, name);
        const tp_vec lpos = l ? l->pos : tp_vec{0, 0, 0};
        tp_matrix lm;
        const tp_vec zero{0, 0, 0};
        d3_MatrixFromAngles(l ? &l->angles : &zero, &lm);
        p->pos = Add(lpos, Scale(Sub(pos, lpos), w));
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) p->m[r][c] = lm.m[4 * r + c] + w * (m[r][c] - lm.m[4 * r + c]);
      }
    }
  }
  ForChildren(o, [&](tp_d3object* c) {
    const char* ln = LinkName(c);
    if (!ln) return;
    for (int k = 0; k < places; ++k) {
      if (std::strncmp(place[k].name, ln, 64) != 0) continue;
      const float n = static_cast<float>(place[k].count);
      const tp_vec pos = Scale(place[k].pos, 1.0f / n);
      tp_matrix m;
      pl_MatrixIdentity(&m);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) m.m[4 * r + col] = place[k].m[r][col] / n;
      tp_vec ang;
      d3_AnglesFromMatrix(&m, &ang);
      d3_SetObjectPos(c, &pos);
      d3_SetObjectAngle(c, &ang);
      return;
    }
    // Not driven by a track (or no animation): at the model's link point.
    if (const d3_LinkPoint* l = FindLink(model, ln)) PlaceAtLink(c, l);
  });
}

// ---- the per-object update ----------------------------------------------------------------------------

void d3_AnimateObject(tp_d3object* o, uint32_t time) {
  if (!o) return;
  const int32_t now = static_cast<int32_t>(time & 0x7FFFFFFFu);
  const int32_t elapsed = now - static_cast<int32_t>(o->update_time & 0x7FFFFFFFu);
  o->update_time = static_cast<uint32_t>(now);
  if (elapsed <= 0) return;
  if (!(time & 0x80000000u) && o->type == D3_MESH && o->cur_inst && o->draw) ts_AnimateMaterials(o, static_cast<uint32_t>(now));
  if (o->draw) {
    bool moved = false;
    for (tp_meshinstance& mi : o->draw->inst) {
      if (!mi.animated) continue;
      for (d3_AnimSlot& sl : mi.anim) {
        if (!sl.stream || !(sl.control & D3AC_RUNNING)) continue;
        // The object is invalidated once, and only when some slot really runs.
        if (!moved) {
          d3_InvalidateObject(o, 1);
          moved = true;
        }
        UpdateSlot(o, &mi, sl, now, elapsed);
      }
    }
    // Runs after all slots are stepped, since a child's place averages over them.
    d3_UpdateAnimSubObjects(o);
  }
  if (o->objanim) d3_PlayObjAnim(o, static_cast<uint32_t>(elapsed));
}

// ---- the services ----------------------------------------------------------------------------------------

namespace {

void ReleaseStream(tp_animstream* s) { d3_ReleaseAnimStream(s, 0); }

// The time travels inside the pointer argument itself. Returning 1 lets the visit go on into the
// children.
int8_t AnimateVisit(tp_d3object* o, void* now) {
  d3_AnimateObject(o, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(now)));
  return 1;
}

uint32_t AnimMesh(tp_d3object*, tp_meshinstance* mi, float* light_size) {
  if (!mi || !mi->animated || !mi->stock || !(mi->stock->flags & D3SO_EXPANDED)) return 0;
  return d3_GetDrawMesh(mi, light_size);
}

// Children linked after the animation started are mapped too.
void PlaceLinked(tp_d3object* parent) {
  d3_MapAnimTracks(parent);
  d3_UpdateAnimSubObjects(parent);
}

// Several slots can share a stream, so with count_once its size is reported the first time and is
// 0 afterwards, until ClearMarks resets the marks.
int32_t StreamSize(tp_animstream* s, int count_once) {
  if (!s) return 0;
  if (count_once) {
    if (s->counted) return 0;
    s->counted = 1;
  }
  return d3_AnimStreamMemSize(s);
}

void ClearMarks() {
  for (tp_animstream* s = d3_AnimStreams(); s; s = s->next) s->counted = 0;
}

// Joins the boxes of the current and next frame of every slot, whatever its weight. Slots whose
// stream has no normals made are passed over. The start values are an inside-out box, so false is
// returned when no slot contributed and lo and hi stay untouched.
bool FrameBox(tp_d3object*, tp_meshinstance* mi, tp_vec* lo, tp_vec* hi) {
  if (!mi || !lo || !hi) return false;
  bool any = false;
  float b[6] = {1e10f, 1e10f, 1e10f, -1e10f, -1e10f, -1e10f};
  for (const d3_AnimSlot& sl : mi->anim) {
    const tp_animstream* s = sl.stream;
    if (!s || !s->normals_made) continue;
    for (int f : {sl.frame, sl.next_frame}) {
      const float* x = s->frames[ClampFrame(s, f)].box;
      for (int a = 0; a < 3; ++a) {
        b[a] = std::min(b[a], x[a]);
        b[3 + a] = std::max(b[3 + a], x[3 + a]);
      }
    }
    any = true;
  }
  if (!any) return false;
  *lo = tp_vec{b[0], b[1], b[2]};
  *hi = tp_vec{b[3], b[4], b[5]};
  return true;
}

int32_t ObjAnimSize(tp_objanim* a) { return d3_ObjAnimMemSize(a); }

}  // namespace

// Connects this module to the engine's service table; the small functions above adapt signatures
// and fixed arguments to what the table expects.
void d3an_Install(d3_Services* svc) {
  if (!svc) return;
  svc->ReleaseAnimStream = ReleaseStream;
  svc->DeleteObjAnim = d3_DeleteObjAnim;
  svc->AnimateObject = AnimateVisit;
  svc->AnimMesh = AnimMesh;
  svc->PlaceLinkedChildren = PlaceLinked;
  svc->AnimStreamMemSize = StreamSize;
  svc->ClearAnimStreamMarks = ClearMarks;
  svc->AnimFrameBox = FrameBox;
  svc->ObjAnimMemSize = ObjAnimSize;
  svc->ReleaseAllAnimStreams = d3_ReleaseAllAnimStreams;
}

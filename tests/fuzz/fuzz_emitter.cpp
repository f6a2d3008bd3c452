// Emitters from random descriptions: the input gives each system's count,
// kind, base size, texture and the bytes of its description, then a run of
// steps: ticks forward (short, long or backwards), the particle pass, field
// writes as scripts make them, triggers, turns, a universe switch and the
// disposal of the object the systems hang below. No particle count, texture
// frame or buffer position may leave its range. The engine runs on the
// offscreen device opened once (updates only when there is none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "d3.h"
#include "d3_bmp_write.h"
#include "d3_intern.h"
#include "d3_shapes.h"
#include "d3par.h"
#include "d8_vesa.h"
#include "fuzz_support.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T Take() {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    if (k) std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  bool Empty() const { return n == 0; }
};

bool g_device = false;

bool Engine() {
  static const bool ok = [] {
    namespace fs = std::filesystem;
    const fs::path t = fs::current_path() / "emitroot" / "gfx" / "textures";
    fs::create_directories(t);
    WriteBmp(t / "PUNKT.BMP", 8, 8, 0xFFFFFF);
    WriteBmp(t / "FLAMME_A0.BMP", 8, 8, 0xFF0000);
    WriteBmp(t / "FLAMME_A1.BMP", 8, 8, 0x00FF00);
    WriteBmp(t / "FLAMME_A2.BMP", 8, 8, 0x0000FF);
    if (vfs_init(((fs::current_path() / "emitroot").string() + "/").c_str(), 0) != 1) return false;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    g_device = pl_WindowCreate("fuzz_emitter", 320, 240, 0) == 1 && dd_EnumAdapters(320, 240, 1) > 0 &&
               dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
    dd_FreeAdapters();
    if (!g_device) std::fprintf(stderr, "fuzz_emitter: no display device; systems are updated only\n");
    const tp_d3openparams p = d3s_OpenParams(320, 240);
    if (!d3_Open(&p)) {
      InitTextures(64, 0);
      d3_InitParticles();
    }
    ts_SetTexturePath("gfx/textures");
    d3_CreateCameras();
    d3_ActivateCamera(d3_W.camera);
    return true;
  }();
  return ok;
}

void Check() {
  d3par_BufferInfo b{};
  d3par_GetBufferInfo(&b);
  if (b.offset < 0 || b.offset > D3P_BUFFER_VERTICES) __builtin_trap();
  for (tp_particlesystem* ps = d3_W.first_ps; ps; ps = ps->next) {
    if (ps->count < 1 || ps->count > D3P_MAX_COUNT) __builtin_trap();
    const int frames = ps->texture && ps->texture->frame_count > 1 ? ps->texture->frame_count : 1;
    for (int i = 0; i < ps->count; ++i)
      if (ps->particles[i].frame >= frames) __builtin_trap();
  }
}

void Pass(uint32_t now) {
  tb_Ticks = now;
  d3d_BeginScene(0, 0, 1);
  d3_RenderParticles();
  d3d_EndScene();
  Check();
}

const char* const kTextures[] = {"PUNKT", "FLAMME_A0", "NICHTDA", "FLAMME_A1"};
const int kOptions[] = {0, TS_GLOW, TS_COLOURKEY, TS_GLOW | TS_COLOURKEY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  if (!Engine()) return 0;
  Reader in{data, size};
  pl_srand(in.Take<uint16_t>());
  uint32_t now = 1000 + in.Take<uint16_t>();
  tb_Ticks = now;

  tp_d3object* holder = SpawnObject(D3_DUMMY, "halter");
  if (!holder) return 0;
  d3_LinkObjectToUniverse(holder);
  bool holder_live = true;

  tp_particlesystem* made[4] = {};
  const int systems = 1 + (in.Take<uint8_t>() & 3);
  for (int s = 0; s < systems && !in.Empty(); ++s) {
    const uint8_t shape = in.Take<uint8_t>();
    int32_t count = in.Take<int32_t>();
    // Mostly small counts (quick runs); now and then the raw value.
    if (!(shape & 0x80)) count = static_cast<int32_t>(static_cast<uint32_t>(count) % 3000u);
    tp_emitter e{};
    const size_t k = in.n < sizeof e ? in.n : sizeof e;
    if (k) std::memcpy(&e, in.p, k);
    in.p += k;
    in.n -= k;
    if (shape & 0x40) e.kind &= 3;
    const float base = in.Take<float>();
    const tp_vec pos{in.Take<float>(), in.Take<float>(), in.Take<float>()};
    tp_d3object* bound = (shape & 0x20) ? holder : nullptr;
    made[s] = d3_CreateEmitter(bound, pos, count, kTextures[shape & 3], kOptions[(shape >> 2) & 3], base, &e);
  }
  Check();

  for (int step = 0; step < 48 && !in.Empty(); ++step) {
    const uint8_t op = in.Take<uint8_t>();
    tp_particlesystem* ps = made[(op >> 4) & 3];
    // A system may have ended: only the listed ones are touched.
    bool listed = false;
    for (tp_particlesystem* x = d3_W.first_ps; x; x = x->next) listed |= x == ps;
    if (!listed) ps = nullptr;
    switch (op & 15) {
      case 0: case 1: case 2: case 3:
        now += in.Take<uint8_t>();
        Pass(now);
        break;
      case 4:
        now += in.Take<uint16_t>();  // a long gap
        Pass(now);
        break;
      case 5:
        now -= in.Take<uint8_t>();  // the clock going back
        Pass(now);
        break;
      case 6:
      case 7:
        if (ps) {
          const size_t at = in.Take<uint8_t>() % (sizeof(tp_emitter) - 3);
          const uint32_t v = in.Take<uint32_t>();
          std::memcpy(reinterpret_cast<uint8_t*>(&ps->emitter) + at, &v, 4);
        }
        break;
      case 8:
        if (ps) ps->emitter.flags2 |= D3E_TRIGGERED;
        break;
      case 9:
        if (ps) {
          const tp_vec d{in.Take<float>(), in.Take<float>(), in.Take<float>()};
          d3_SetParticleSystemDir(ps, d, in.Take<float>());
          d3_SetParticleSystemPos(ps, d);
        }
        break;
      case 10:
        if (holder_live) {
          d3_DisposeObject(holder);
          holder_live = false;
        }
        break;
      case 11:
        // Away to another universe for a while: nothing there is drawn.
        d3_SelectUniverse(1, 1);
        now += in.Take<uint16_t>();
        Pass(now);
        d3_SelectUniverse(0, 1);
        break;
      case 12:
        if (ps) {
          const int i = static_cast<int>(in.Take<uint16_t>() % static_cast<unsigned>(ps->count));
          const float v = in.Take<float>();
          ps->particles[i].size = v;
          ps->particles[i].pos.x = v;
          ps->particles[i].colour[3] = in.Take<uint8_t>();
        }
        break;
      case 13:
        if (ps) {
          d3_DeleteParticleSystem(ps);
          for (tp_particlesystem*& m : made)
            if (m == ps) m = nullptr;
        }
        break;
      default:
        if (ps) ps->update(ps, now + in.Take<uint8_t>());
        Check();
        break;
    }
  }
  if (holder_live) d3_DisposeObject(holder);
  d3_DeleteAllParticles();
  if (d3_W.first_ps || d3_W.last_ps) __builtin_trap();
  return 0;
}

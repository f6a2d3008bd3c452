// chrprobe: the characters on the sample data, headless.
//
//   chrprobe walk [GAMEDATA]
//
// Loads the sample town into universe 0 and the cottage's interior into
// universe 1, opens the characters, the town animals and the footstep bank,
// and runs frames of 2 ticks: a person walks from the market through the
// cottage's door into the interior, to its waiting place, and through the
// interior's gate back into the town; a figure pulls a cart from the smithy
// down to the road out; animals spawn at their places and wander. The view
// follows the person (universe and viewed location), as the player's would.
// It prints a line per event:
//   spawn <name> <x> <z>       a character appeared (the probe's or an animal)
//   arrived <name> <x> <z>     a walk ended there
//   gate <name> <universe>     the character now lives in that universe
//   step <sample>              a footstep played
//   report <text>              the error reporter's message
// and at the end the cart's distance to its figure and a summary line:
//   done frames <n> arrivals <n> gates <n> steps <n> animals <n>
// The exit code is 0 when the person came back through both gates, the cart
// arrived and an animal walked; 1 otherwise. The run lasts until animals of
// a door's kind and of a place's kind have come out, as the kinds are drawn.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "anm.h"
#include "ch.h"
#include "ch_intern.h"
#include "ch_walk.h"
#include "d3.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3_shapes.h"
#include "d3sm.h"
#include "d8_vesa.h"
#include "err.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "tb.h"
#include "term_text.h"
#include "ts.h"
#include "vfs.h"

namespace {

constexpr int kTown = 0, kInterior = 1;
constexpr int kMaxFrames = 30000;
constexpr uint32_t kTicksPerFrame = 2;
constexpr unsigned kSeed = 4711;
constexpr int kAnimalWalksWanted = 3;

void NoExit(void) {}

int Report(const char* text, const char*, unsigned) {
  std::printf("report %s\n", term_Text(text).c_str());
  return PL_IDOK;
}

int g_steps = 0;
void OnStep(ch_t*, const char* sample) {
  ++g_steps;
  const bool known = ch_StepBank && sb_FindEntry(static_cast<Samplebank*>(ch_StepBank), sample);
  std::printf("step %s%s\n", sample, known ? "" : " (not in the bank)");
}

tp_vec WorldPos(tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

// The first object of the current universe of that name.
tp_d3object* Find(const char* name) { return d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, name); }

bool LoadInto(int universe, const char* scene) {
  d3_SelectUniverse(universe, 1);
  d3_ClearUniverse();
  if (!d3_LoadScene(scene, nullptr, nullptr)) return std::fprintf(stderr, "chrprobe: cannot load %s\n", scene), false;
  // The walk grid from the scene's own objects while it is the current universe.
  if (!ch_GetUniverseSuperMap(d3_Universe))
    return std::fprintf(stderr, "chrprobe: %s has no walk grid\n", scene), false;
  return true;
}

// A building of the model for every "gb_<PROTOTYPE>" object of the town, with
// its 3D object: the dogs and cats come out of their doors. The one of the
// wanted object, or null.
GebaeudeINST* AddBuildings(const char* wanted) {
  GebaeudeINST* found = nullptr;
  for (tp_d3object* o = d3_W.first; o && o != &d3_ListEnd; o = o->next) {
    if (std::strncmp(o->name, "gb_", 3) != 0) continue;
    for (int p = 1; p < GM_MAX_GEB_PROT; ++p) {
      if (strcasecmp(lpGebaeudePROT[p].name, o->name + 3) != 0) continue;
      if (GebaeudeINST* g = gm_AllocGebaeude(p, 0)) {
        g->d3obj = d3_ObjectHandle(o);
        if (std::strcmp(o->name, wanted) == 0) found = g;
      }
      break;
    }
  }
  return found;
}

struct Seen {
  ch_t* c = nullptr;
  int universe = -1;
  bool walking = false;
};

const char* NameOf(const ch_t* c) { return c->object ? c->object->name : c->name; }

bool Walking(const ch_t* c) { return c->queue && c->queue->id == CH_ACT_WALK; }

struct Counts {
  int arrivals = 0, gates = 0, animal_arrivals = 0, animals = 0;
  int door_animals = 0;  // the kinds that come out of doors (dogs and cats)
};

// The events of this frame: new characters, ended walks, universe changes.
void Watch(std::vector<Seen>& seen, Counts* n) {
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    ch_t* c = ch_Table[i];
    Seen& s = seen[i];
    if (!c) {
      s = Seen{};
      continue;
    }
    const int u = ch_UniverseIndex(c->universe);
    if (s.c != c) {
      s = Seen{c, u, false};
      std::printf("spawn %s %d %d\n", NameOf(c), static_cast<int>(std::lround(c->object->pos.x)),
                  static_cast<int>(std::lround(c->object->pos.z)));
      if (c->kind_flags & CH_KIND_ANIMAL) {
        ++n->animals;
        const char* name = NameOf(c);
        if (!strcasecmp(name, "hund_HUND") || !strcasecmp(name, "katze_KATZE")) ++n->door_animals;
      }
    }
    const bool walking = Walking(c);
    if (s.walking && !walking) {
      std::printf("arrived %s %d %d\n", NameOf(c), static_cast<int>(std::lround(c->object->pos.x)),
                  static_cast<int>(std::lround(c->object->pos.z)));
      ++n->arrivals;
      if (c->kind_flags & CH_KIND_ANIMAL) ++n->animal_arrivals;
    }
    if (u != s.universe) {
      std::printf("gate %s %d\n", NameOf(c), u);
      ++n->gates;
    }
    s.walking = walking;
    s.universe = u;
  }
}

void Frame() {
  tb_Ticks.fetch_add(kTicksPerFrame);
  ch_CommitOffsets();
  ch_Update();
  ch_ShowOffsets();
  anm_Update();
  d3_Update(D3M_MESH, 1, 1, 1);
}

// The persons' and the cart's parts of the run; true once all are done.
struct Probe {
  ch_t* person = nullptr;
  ch_t* carter = nullptr;
  int32_t cottage = CH_ID_NONE, room = -1;
  int phase = 0;  // 0 to the cottage, 1 inside, 2 back out, 3 done
  bool cart_arrived = false;
};

bool Setup(Probe* p) {
  if (!LoadInto(kInterior, "scenes/gb_KATE.ed3") || !LoadInto(kTown, "scenes/stadt_Augsburg.ed3")) return false;
  GebaeudeINST* kate = AddBuildings("gb_KATE");
  if (!kate) return std::fprintf(stderr, "chrprobe: the town has no cottage gb_KATE\n"), false;
  p->cottage = kate->id;
  if (const ObjekteINST* r = gm_GetGebaeudeHauptraum(kate)) p->room = r->id;
  tp_d3object* market = Find("dummy_WAIT");
  tp_d3object* yard = Find("dummy_TRANSPORTER");
  tp_d3object* out = Find("dummy_AUSGANG");
  if (!market || !yard || !out) return std::fprintf(stderr, "chrprobe: the town lacks its dummies\n"), false;
  const tp_vec m = WorldPos(market), y = WorldPos(yard);
  p->person = ch_CreateWithMesh("handwerker_MANN", &m);
  p->carter = ch_CreateWithMesh("arbeiter_KARREN", &y);
  if (!p->person || !p->carter) return std::fprintf(stderr, "chrprobe: the figures could not be made\n"), false;
  // A person of the game model is named by its id.
  std::snprintf(p->person->object->name, sizeof p->person->object->name, "sp_%d", 1001);
  const tp_vec zero{0, 0, 0};
  tp_d3object* cart = d3_CreateObject(nullptr, &y, &zero, "ob_KARREN_mittel");
  if (!cart || !ch_AttachTransport(p->carter, cart))
    return std::fprintf(stderr, "chrprobe: no cart ob_KARREN_mittel\n"), false;
  ch_WalkToObject(p->carter, out);
  // Into the cottage through its door, onto its entrance dummy inside.
  ch_UseGate(p->person, "dummy_EINGANG", "dummy_TUER", kInterior, p->cottage, p->room);
  return true;
}

// Runs the person through its phases; the view follows it.
void Drive(Probe* p) {
  ch_t* c = p->person;
  const int u = ch_UniverseIndex(c->universe);
  if (u != d3_CurrentUniverse) d3_SelectUniverse(u, 1);
  if (ch_ViewedBuilding != c->building_id || ch_ViewedRoom != c->room_id)
    ch_SetViewedLocation(c->building_id, c->room_id);
  if (!p->cart_arrived && !p->carter->queue) p->cart_arrived = true;
  if (c->queue) return;
  if (p->phase == 0 && u == kInterior) {
    // To the waiting place, then out through the gate onto the town's entrance.
    ch_WalkToObject(c, Find("dummy_WAIT"));
    ch_UseGate(c, "dummy_EINGANG", "dummy_gate_ob_AUSSEN_RAUM", kTown, CH_ID_NONE, -1);
    p->phase = 1;
  } else if (p->phase == 1 && u == kTown) {
    p->phase = 3;
  }
}

int Walk(const std::string& gamedata) {
  const std::string gfx = gamedata + "/gfx/";
  if (!vfs_init(gfx.c_str(), 0)) return std::fprintf(stderr, "chrprobe: no graphics folder %s\n", gfx.c_str()), 1;
  if (gm_Open((gamedata + "/game/data/").c_str()) != 0)
    return std::fprintf(stderr, "chrprobe: no sample model in %s/game/data/\n", gamedata.c_str()), 1;
  gm_CurrentTime = GameTime{0, 8, 0, 0};  // spring: the animals are out
  if (!pl_WindowCreate("chrprobe", 320, 240, 0) || !dd_EnumAdapters(320, 240, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0))
    return std::fprintf(stderr, "chrprobe: no display device\n"), 1;
  dd_FreeAdapters();
  const tp_d3openparams op = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&op)) return std::fprintf(stderr, "chrprobe: the engine did not open\n"), 1;
  d3_CreateCameras();
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  sfx_Startup();
  const bool sound = sb_Init(4000000, 16, 2, 16, 44100) == 0;
  if (sound) {
    sb_SetSoundPath((gamedata + "/game/sfx/").c_str());
    ch_StepBank = sb_LoadSampleBank(CH_STEP_BANK, 0);
  }
  if (!ch_StepBank) std::fprintf(stderr, "chrprobe: no footstep bank %s: no steps\n", CH_STEP_BANK);
  ch_OnStepSound = OnStep;
  pl_srand(kSeed);
  tb_Ticks.store(1000);
  int code = 1;
  if (ch_Open()) {
    ch_ResetGameState();
    anm_SetDetail(1);
    anm_Open();
    Probe p;
    if (Setup(&p)) {
      std::vector<Seen> seen(CH_MAX_CHARACTERS);
      Counts n;
      int frames = 0;
      for (; frames < kMaxFrames; ++frames) {
        Drive(&p);
        Frame();
        Watch(seen, &n);
        // The animals' kinds are drawn: the run goes on until both a door's
        // kind and a place's kind have come out.
        if (p.phase == 3 && p.cart_arrived && n.animal_arrivals >= kAnimalWalksWanted && n.door_animals > 0 &&
            n.animals > n.door_animals)
          break;
      }
      const tp_d3object* cart = p.carter->cart ? p.carter->cart->object : nullptr;
      if (cart) {
        const float dx = cart->pos.x - p.carter->object->pos.x, dz = cart->pos.z - p.carter->object->pos.z;
        std::printf("cart %s %.1f\n", NameOf(p.carter), std::sqrt(dx * dx + dz * dz));
      }
      std::printf("done frames %d arrivals %d gates %d steps %d animals %d\n", frames, n.arrivals, n.gates, g_steps,
                  n.animals);
      code = p.phase == 3 && p.cart_arrived && n.animal_arrivals >= kAnimalWalksWanted ? 0 : 1;
    }
    anm_Close();
    ch_Close();
  } else {
    std::fprintf(stderr, "chrprobe: the characters did not open\n");
  }
  ch_OnStepSound = nullptr;
  ch_StepBank = nullptr;
  if (sound) sb_Exit();
  sfx_Shutdown();
  // The walk grids are the characters' to free; the engine keeps only the slot.
  for (int u : {kInterior, kTown}) {
    d3_SelectUniverse(u, 1);
    d3_ClearUniverse();
    if (d3_Universes[u].walkgrid) d3sm_Destroy(d3_Universes[u].walkgrid);
    d3_Universes[u].walkgrid = nullptr;
  }
  d3_Close();
  dd_Close();
  pl_WindowDestroy();
  gm_Close();
  vfs_exit(0);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "walk") != 0) {
    std::fprintf(stderr, "usage: chrprobe walk [GAMEDATA]\n");
    return 2;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  m_init(1 << 18);  // the town scene and the model's tables book many blocks
  pl_SetMessageBoxHook(Report);
  err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  const int code = Walk(argc > 2 ? argv[2] : DefaultGameData());
  m_shutdown();
  err_Close();
  pl_SetMessageBoxHook(nullptr);
  return code;
}

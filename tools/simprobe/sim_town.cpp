// The persons' sample town.
#include "sim_town.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amt.h"
#include "ch.h"
#include "ch_cmd.h"
#include "cm.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3_shapes.h"
#include "d3sm.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "plt.h"
#include "request_run.h"
#include "sim.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace {

void NoExit() {}

enum : int { kKate = 1, kPflanzhof = 30, kAmtshaus = 36, kSchmiede = 41, kWirtshaus = 54, kTanne = 439, kWaffe = 340 };
enum : int { kLagerflaeche = 42, kStadtkasse = 277, kSchankraum = 288, kDunkleEcke = 300, kStammtisch = 301 };


bool g_open = false;
int32_t g_farm = -1;  // the farm's id
// What the characters opened, closed in reverse.
bool g_vfs = false, g_window = false, g_device = false, g_engine = false, g_characters = false;

// The model's character services over the character module.
void InstallCharacterServices() {
  ch_InstallModelServices();
  ch_InstallCommandHooks();
  cm_ChrHk.sim_CreateSpielerFigur = sim_CreateSpielerFigur;
  cm_ChrHk.sim_SelectChrTextur = sim_SelectChrTextur;
}

// The engine on an offscreen window, the town scene in universe 0 with its
// walk grid, and the characters.
bool OpenCharacters(const std::string& gamedata) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const std::string gfx = gamedata + "/gfx/";
  if (!(g_vfs = vfs_init(gfx.c_str(), 0))) return std::fprintf(stderr, "no graphics folder %s\n", gfx.c_str()), false;
  if (!(g_window = pl_WindowCreate("simprobe", 320, 240, 0))) return false;
  if (!dd_EnumAdapters(320, 240, 1) || !(g_device = dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)))
    return std::fprintf(stderr, "no display device\n"), false;
  dd_FreeAdapters();
  const tp_d3openparams op = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!(g_engine = d3_Open(&op))) return std::fprintf(stderr, "the engine did not open\n"), false;
  d3_CreateCameras();
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  tb_Ticks.store(1000);
  if (!(g_characters = ch_Open())) return std::fprintf(stderr, "the characters did not open\n"), false;
  ch_ResetGameState();
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  if (!d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr) || !ch_GetUniverseSuperMap(d3_Universe))
    return std::fprintf(stderr, "no town scene with a walk grid\n"), false;
  InstallCharacterServices();
  return true;
}

void CloseCharacters() {
  cm_ChrHk = cm_ChrHooks{};
  if (g_characters) ch_Close();
  if (g_engine) {
    // The walk grid is the characters' to free; the engine keeps only the slot.
    d3_SelectUniverse(0, 1);
    d3_ClearUniverse();
    if (d3_Universes[0].walkgrid) d3sm_Destroy(d3_Universes[0].walkgrid);
    d3_Universes[0].walkgrid = nullptr;
    d3_Close();
  }
  if (g_device) dd_Close();
  if (g_window) pl_WindowDestroy();
  if (g_vfs) vfs_exit(0);
  g_vfs = g_window = g_device = g_engine = g_characters = false;
}

}  // namespace

bool stp_OpenModel(const std::string& gamedata, bool characters) {
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(characters ? 1 << 18 : 1 << 16);  // the town scene books many blocks
  const std::string daten = gamedata + "/game/data/";
  if (gm_Open(daten.c_str()) != 0) return false;
  g_open = true;
  gm_Svc = gm_Services{};
  sim_InstallServices();
  cm_Open();
  amt_InitAemter();
  return !characters || OpenCharacters(gamedata);
}

void stp_CloseModel() {
  CloseCharacters();
  if (g_open) gm_Close();
  g_open = false;
  m_shutdown();
  err_Close();
}

int stp_Characters() {
  int n = 0;
  if (g_characters)
    for (int i = 0; i < CH_MAX_CHARACTERS; ++i)
      if (ch_Table[i]) ++n;
  return n;
}

Spieler& stp_MakeStadt() {
  std::memset(gm_Staedte, 0, sizeof gm_Staedte);
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Probestadt");
  gm_Staedte[0].waehrung = GM_WAEHRUNG_ERSTE;
  gm_InitMarktBloecke();
  gm_AktStadt = 0;
  gm_LocalPlayerSlot = -1;
  gm_CurrentTime = GameTime{0, 8, 0, 0};
  cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;

  // The town's own person comes with the town, not by a command.
  Spieler& stadt = gm_Spieler[0];
  stadt = Spieler{};
  stadt.slot = 0;
  stadt.id = gm_IdCounter++;
  stadt.playermode = 10;
  stadt.vitalitaet = 100;
  stadt.ref = -1;
  for (int32_t& v : stadt.verwandte) v = -1;
  gm_Stadtspieler = &stadt;
  ++gm_PlayerCount;
  return stadt;
}

bool stp_BuildTown(unsigned seed, int residents) {
  gm_srnd(seed);
  pl_srand(seed);
  sim_ResetPersonen();
  sim_InitStadt();
  Spieler& stadt = stp_MakeStadt();

  Spieler* spieler = rq_MadePerson(cm_RequestAllocClientSpieler(-1, -1, 24, 0, 1342, 0, 0, "Konrad", "Probe"));
  if (!spieler) return false;
  gm_LocalPlayerSlot = spieler->slot;

  // Residences of the town with room for the residents, workshops and a farm.
  sim_GebKapazitaet k{};
  if (!sim_GetGebKapazitaet(kKate, &k) || k.wohnplaetze == 0) return false;
  std::vector<GebaeudeINST*> katen;
  for (int i = 0; i < (residents + k.wohnplaetze - 1) / k.wohnplaetze; ++i) {
    GebaeudeINST* g = rq_MadeGeb(cm_RequestAllocObjekt(kKate, stadt.id, 0, nullptr));
    if (!g) return false;
    katen.push_back(g);
  }
  GebaeudeINST* schmiede[2];
  for (GebaeudeINST*& g : schmiede)
    if (!(g = rq_MadeGeb(cm_RequestAllocObjekt(kSchmiede, spieler->id, 0, nullptr)))) return false;
  GebaeudeINST* farm = rq_MadeGeb(cm_RequestAllocObjekt(kPflanzhof, spieler->id, 0, nullptr));
  // The town hall with its treasury, the receiver of taxes and fees.
  GebaeudeINST* rathaus = rq_MadeGeb(cm_RequestAllocObjekt(kAmtshaus, stadt.id, 0, nullptr));
  if (!rathaus || gm_GetStadtGebaeude(1) != rathaus || !gm_FindObjektTief(rathaus->inhalt, kStadtkasse)) return false;
  // An inn on its site, with its road: its dark corner comes with it, its
  // regulars' table is a fitting bought for the taproom.
  const float pos[4] = {300, 0, -1600, 1};
  const float angles[3] = {0, 1.5f, 0};
  GebaeudeINST* schenke = rq_MadeGeb(cm_RequestCreateGeb(spieler->id, kWirtshaus, pos, angles));
  if (farm) g_farm = farm->id;
  if (!farm || !schenke || !gm_FindObjektTief(schenke->inhalt, kDunkleEcke)) return false;
  const ObjekteINST* schankraum = gm_FindObjektTief(schenke->inhalt, kSchankraum);
  if (!schankraum || rq_Run(cm_RequestSellObjekt(schankraum->id, -1, kStammtisch, 0, 1, 0)) != 1 ||
      !gm_FindObjektTief(schenke->inhalt, kStammtisch))
    return false;

  // Residents of every age, each moved into a residence with room.
  uint32_t z = seed * 2654435761u + 1;
  auto next = [&z](uint32_t bound) {
    z = z * 1103515245u + 12345u;
    return (z >> 16) % bound;
  };
  size_t kate = 0;
  const int32_t gebuehr = gm_Waehrung2Credits(12, gm_AktStadt);
  for (int i = 0; i < residents; ++i) {
    // One draw after the other: the order of a call's arguments is the compiler's.
    const int age = 1 + static_cast<int>(next(60));
    const int beruf = static_cast<int>(next(8));
    const int sex = static_cast<int>(next(2));
    Spieler* p = rq_MadePerson(cm_RequestAllocSpieler(0, -1, -1, age, -1, beruf, 0, sex));
    if (!p) return false;
    while (kate < katen.size() && rq_Run(cm_RequestSetWohnsitz(katen[kate]->id, p->id)) != 1) ++kate;
    if (kate == katen.size()) return false;
    // Savings for some rounds of the dwelling fee.
    if (rq_Run(cm_RequestMoveCreditsUnchecked(p->id, -1, gm_AktStadt, 8 * gebuehr)) != 1) return false;
  }
  // Workers for the workshops, picked among the citizens.
  for (GebaeudeINST* g : schmiede)
    for (int i = 0; i < 2; ++i) rq_Run(cm_RequestEmployWorker(g->id, 1, 0, 0));
  // Characters in the inn, one with a weapon. Outside a network game their
  // command seeds the model's random numbers from the clock: the town's own
  // draws start from the probe's seed again after them.
  for (int i = 0; i < 3; ++i)
    if (rq_Run(cm_RequestAllocCharacter(4, schenke->id, -1, 0, 0, i == 0 ? kWaffe : 0)) != 1) return false;
  gm_srnd(seed + 1);
  // The farm's plants, some refused as too close to another.
  for (int i = 0; i < 8; ++i) rq_Run(cm_RequestSetPlantMap(farm->id, 4 + 6 * i, 4 + static_cast<int>(next(40)), kTanne, 0, -1));
  return true;
}

int stp_SellHarvest(int menge, int preis) {
  const GebaeudeINST* farm = gm_GetGebaeudeByID(g_farm);
  const ObjekteINST* lager = farm ? gm_FindObjektTief(farm->inhalt, kLagerflaeche) : nullptr;
  if (!lager || rq_Run(cm_RequestProdObjekt(lager->id, kTanne, menge)) != 1) return 0;
  return rq_Run(cm_RequestSellObjekt(-1, lager->id, kTanne, gm_AktStadt, menge, preis)) == 1 ? menge : 0;
}

int stp_Stadtkasse() {
  const ObjekteINST* kasse = gm_GetStadtGebaeudeKasse(1);
  return kasse ? gm_GetStadtGeld(gm_Obj(kasse->first_child), gm_AktStadt) : 0;
}

int stp_Persons() {
  int n = 0;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.vitalitaet > 0) ++n;
  return n;
}

void stp_Round() {
  sim_UpdatePersonen();
  for (int i = 0; i < 4; ++i) cm_CommandPass();
}

bool stp_StartTownRounds(float basis, float zufall, float schwelle) {
  if (rq_Run(sim_RequestInitEventGenerator(1, basis, zufall, schwelle)) != 1) return false;
  sim_EventGenerator g{};
  sim_GetEventGenerator(&g);
  return g.enabled == 1;
}

void stp_TownRound() {
  // The next round starts at eight in the morning.
  GameTime t = gm_CurrentTime;
  ++t.round;
  t.hour = 8;
  t.minute = t.second = 0;
  rq_Run(cm_RequestGameTick(&t));
  auto pass = [] { cm_CommandPass(); };
  if (lpGebaeudeINST)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
      if (lpGebaeudeINST[i].prot)
        if (PlantMap* map = gm_GetPlantMap(&lpGebaeudeINST[i])) plt_GrowPlants(map);
  pass();
  sim_CalcDistrictValues();
  pass();
  sim_RundenStatistik();
  pass();
  sim_CalcStadtStatistik();
  pass();
  sim_RunEventGenerator();
  pass();
  sim_UpdatePersonen();
  pass();
  sim_UpdatePersonenRunde();
  pass();
  sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
  pass();
  sim_CollectSteuern();
  pass();
  sim_PayAllAmtsgehaelter();
  for (int i = 0; i < 4; ++i) pass();
}

std::string stp_StateHash() {
  struct Table {
    const void* data;
    size_t size;
  };
  // A character's person (kind 13) counts by its slot, id, kind, residence,
  // workplace and belongings: the rest was drawn from the clock. The
  // character and 3D handles are this machine's own and read 0.
  static Spieler personen[GM_MAX_SPIELER];
  static ObjekteINST objekte[GM_MAX_OBJEKTE];
  static GebaeudeINST gebaeude[GM_MAX_GEBAEUDE];
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    objekte[i] = lpObjekteINST[i];
    objekte[i].character = 0;
  }
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    gebaeude[i] = lpGebaeudeINST[i];
    gebaeude[i].d3obj = 0;
  }
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    const Spieler& p = gm_Spieler[s];
    if (p.slot == GM_FREE_SLOT || p.playermode != 13) {
      personen[s] = p;
      personen[s].character = 0;
      continue;
    }
    Spieler& q = personen[s];
    q = Spieler{};
    q.slot = p.slot;
    q.id = p.id;
    q.playermode = p.playermode;
    q.wohnsitz = p.wohnsitz;
    q.arbeitsplatz = p.arbeitsplatz;
    q.inventar = p.inventar;
  }
  const Table tables[] = {
      {objekte, sizeof objekte},
      {gebaeude, sizeof gebaeude},
      {personen, sizeof personen},
      {gm_Dynastien, sizeof gm_Dynastien},
      {gm_Staedte, sizeof gm_Staedte},
      {&gm_IdCounter, sizeof gm_IdCounter},
      {&gm_ObjectCount, sizeof gm_ObjectCount},
  };
  // The town simulation as its savegame section writes it.
  static uint8_t stadt[4096];
  size_t stadt_bytes = 0;
  if (t_vfs_file* f = vfs_OpenMemFile(stadt, sizeof stadt, "WN")) {
    const bool ok = ls_SaveStadtSim(f) != 0;
    const int n = vfs_fclose(f);
    if (ok && n > 0) stadt_bytes = static_cast<size_t>(n);
  }
  if (stadt_bytes == 0) return "";
  AVSHA* sha = av_sha_alloc();
  if (!sha || av_sha_init(sha, 256) < 0) {
    av_free(sha);
    return "";
  }
  for (const Table& t : tables) av_sha_update(sha, static_cast<const uint8_t*>(t.data), t.size);
  av_sha_update(sha, stadt, stadt_bytes);
  uint8_t digest[32];
  av_sha_final(sha, digest);
  av_free(sha);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// townview's game: the town scene with its buildings marked, the player, the
// smithy's workers inside it, a rival and a carter.
#include "townview_setup.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ch.h"
#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3sm.h"
#include "gm.h"
#include "init_tag.h"
#include "init_city.h"
#include "lc_location.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "png_io.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_hud.h"
#include "sv_pick.h"
#include "sv_weather.h"
#include "tb.h"

namespace {

constexpr int kPlayer = 0, kRival = 1, kFirstWorker = 2, kWorkers = 3, kCarter = 5;
constexpr int32_t kFirstId = 5001;
constexpr int kKindWorker = 4;

struct Name {
  const char* first;
  const char* last;
};
constexpr Name kNames[] = {{"Jakob", "Hammer"}, {"Ulrich", "Brenner"}, {"Hans", "Esser"}, {"Konrad", "Amboss"},
                           {"Peter", "Funke"},  {"Martin", "Karrer"}};

Spieler* Person(int slot, int mode) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(mode);
  p.id = kFirstId + slot;
  p.vitalitaet = 1;
  p.alter = 30;
  p.gesundheit = p.gesundheit_max = 100.0f;  // in full health
  for (int32_t& v : p.verwandte) v = -1;
  std::snprintf(p.vorname, sizeof p.vorname, "%s", kNames[slot].first);
  std::snprintf(p.name, sizeof p.name, "%s", kNames[slot].last);
  return &p;
}

tp_vec WorldPos(tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

// A character for the person at the object of the current universe; its
// object is named after the person's id as the characters name theirs.
ch_t* Figure(Spieler* p, const char* model, const char* at, float dx) {
  tp_d3object* o = d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, at);
  if (!o) return nullptr;
  tp_vec pos = WorldPos(o);
  pos.x += dx;
  ch_t* c = ch_CreateWithMesh(model, &pos);
  if (!c) return nullptr;
  std::snprintf(c->object->name, sizeof c->object->name, "sp_%d", p->id);
  p->character = ch_Handle(c);
  sv_TagObject(c->object, SV_TAG_PERSON, p);
  return c;
}

// A building of the model for every town object tagged as one, attached to
// it; what lies below (doors, dummies) shows the building too. The smithy is
// the player's, the tavern the rival's.
GebaeudeINST* AddBuildings() {
  GebaeudeINST* smithy = nullptr;
  for (tp_d3object* o = d3_W.first; o && o != &d3_ListEnd; o = o->next) {
    if (o->parent || !init_TagSceneObject(o) || init_TagClass(o->game_tag) != INIT_TAG_GEBAEUDE) continue;
    const int prot = init_TagProt(o->game_tag);
    if (prot <= 0) continue;
    const bool mine = std::strcmp(o->name, "gb_SCHMIEDE") == 0;
    const bool rival = std::strcmp(o->name, "gb_WIRTSHAUS") == 0;
    GebaeudeINST* g = gm_AllocGebaeude(prot, mine ? kPlayer : rival ? kRival : 0xFFFF);
    if (!g) continue;
    init_AttachSceneObject(o, g, INIT_TAG_GEBAEUDE);
    for (tp_d3object* c = o->child; c; c = c->next) sv_TagObjectTree(c, SV_TAG_BUILDING, g);
    if (mine) smithy = g;
  }
  return smithy;
}

}  // namespace

bool tv_SetUpGame(const tv_Options& opt, std::string* why) {
  pl_srand(opt.seed);
  gm_CurrentTime = GameTime{opt.round, static_cast<uint16_t>(opt.hour), opt.minute, 0};
  gm_AktStadt = 0;
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Augsburg");
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  if (!d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr)) return *why = "no scene stadt_Augsburg", false;
  if (!ch_GetUniverseSuperMap(d3_Universe)) return *why = "the town has no walk grid", false;

  // The player heads a founded dynasty, which keeps its last town view.
  Person(kPlayer, 6)->familie = 0x8000;
  gm_Dynastien[0] = Dynastie{};
  gm_Dynastien[0].familie = 0x8000;
  std::snprintf(gm_Dynastien[0].name, sizeof gm_Dynastien[0].name, "%s", kNames[kPlayer].last);
  gm_Dynastien[0].f128 = -1.0f;
  Person(kRival, 6);
  gm_LocalPlayerSlot = kPlayer;
  GebaeudeINST* smithy = AddBuildings();
  if (!smithy) return *why = "the town has no smithy gb_SCHMIEDE", false;

  // The carter with its cart in the town.
  Spieler* carter = Person(kCarter, kKindWorker);
  carter->arbeitsplatz = gm_GebHandle(smithy);
  if (ch_t* c = Figure(carter, "arbeiter_KARREN", "dummy_TRANSPORTER", 0)) {
    const tp_vec at = c->object->pos, zero{0, 0, 0};
    if (tp_d3object* cart = d3_CreateObject(nullptr, &at, &zero, "ob_KARREN_mittel")) ch_AttachTransport(c, cart);
  }

  // The workers stand in the smithy's interior, loaded as it is entered.
  lc_EnterGebaeude(smithy);
  if (!lc_Loc.entered || d3_CurrentUniverse == 0) return *why = "the smithy's interior did not load", false;
  if (!ch_GetUniverseSuperMap(d3_Universe)) return *why = "the smithy has no walk grid", false;
  const ObjekteINST* room = gm_GetGebaeudeHauptraum(smithy);
  for (int i = 0; i < kWorkers; ++i) {
    Spieler* w = Person(kFirstWorker + i, kKindWorker);
    w->arbeitsplatz = gm_GebHandle(smithy);
    w->portrait = 1222;
    w->ausbildung = lpGebaeudePROT[smithy->prot].ausbildung[0];  // the smithy's own trade: the bar lists them
    ch_t* c = Figure(w, "handwerker_MANN", "dummy_WAIT", -120.0f * i);
    if (!c) return *why = "the workers could not be made", false;
    c->building_id = smithy->id;
    c->room_id = room ? room->id : -1;
  }
  lc_LeaveGebaeude();
  lc_Loc = lc_LocationT{};

  sv_ClearPersonTables();
  // The camera looks down on the smithy from half way up.
  sv_SetCameraZoom(0.5f);
  if (d3_ActiveCamera) d3_ActiveCamera->pos.z = -1500.0f;
  sv_StoreCameraRecord();
  sv_OpenHUD(sv_GetHUDGfx());
  sv_SetViewRect(0);
  tv_SetUpWeather(opt);
  return true;
}

// The sample town's rain and snow chances per season (spring, summer,
// autumn, winter), from its city description.
void tv_SetUpWeather(const tv_Options& opt) {
  int32_t r[4], s[4];
  if (!init_ReadWeatherChances("Augsburg", r, s)) std::fprintf(stderr, "townview: no city description of Augsburg\n");
  const int rain[4] = {r[0], r[1], r[2], r[3]}, snow[4] = {s[0], s[1], s[2], s[3]};
  sv_SetWeatherChances(rain, snow);
  sv_SetupWeather(&gm_CurrentTime, 1);
  if (opt.weather_intensity < 0) return;
  sv_WeatherRec* w = sv_GetWeather();
  for (int h = 0; h < SV_WEATHER_HOURS; ++h) {
    w->intensity[h] = opt.weather_intensity;
    w->thunder[h] = opt.weather_thunder;
  }
  // The emitters and the sky for the forced day.
  sv_SetupWeather(&gm_CurrentTime, 0);
}

void tv_WeatherFrame(const tv_Options& opt) {
  static uint32_t start;  // the tick of the game's first frame
  const uint32_t now = tb_Ticks.load();
  if (!start) start = now;
  if (!opt.flash_tick) return;
  const uint32_t at = start + opt.flash_tick;
  sv_WeatherRec* w = sv_GetWeather();
  if (now >= at && now < at + 15) {
    w->lightning_start = at;
    w->lightning_duration = 15;
  }
}

void tv_EndGame(void) {
  sv_ResetWeather();
  // The characters' objects go before the universes that hold them.
  ch_DeleteAll();
  sv_CloseHUD();
  lc_Reset();
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  if (d3_Universes[0].walkgrid) d3sm_Destroy(d3_Universes[0].walkgrid);
  d3_Universes[0].walkgrid = nullptr;
}

bool tv_Capture(const char* path, std::string* why) {
  const uint32_t back = pl_gfx8_GetBackBuffer();
  unsigned w = 0, h = 0;
  uint32_t format = 0;
  if (pl_gfx8_SurfaceDesc(back, &w, &h, &format) != PL_GFX8_OK || !w || !h) return *why = "no frame", false;
  png_Image img;
  img.w = static_cast<int>(w);
  img.h = static_cast<int>(h);
  img.argb.resize(static_cast<size_t>(w) * h);
  if (pl_gfx8_ReadSurface(back, img.argb.data(), img.argb.size()) != PL_GFX8_OK) return *why = "unreadable frame", false;
  for (uint32_t& px : img.argb) px |= 0xFF000000u;
  return png_Write(path, img, why);
}

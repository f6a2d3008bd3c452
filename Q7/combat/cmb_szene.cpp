// The shown combat's scene: its choice, set-up (banks, walk grid, flags and
// markers, fighters, carts and goods displays), the start places, intro and
// outro, and the clean-up that writes the fight's damage back.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3sm.h"
#include "d3_scene.h"
#include "d3sky.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "main_state.h"
#include "sb.h"
#include "sim.h"
#include "snd_ambience.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "sv_weather.h"

namespace {

enum : int {
  kSoldier = 11,
  kBorder = 10,
  kBorderCamp = 15,
  // Written into the rim of the grid. It differs from kWalkClass, the class asked for when a start
  // place is searched.
  kBorderClass = 13,
  kCartLoad = 477,       // a cart's load container
  kCartSmall = 308, kCartMiddle = 309, kCartLarge = 310,
  kDaggerProt = 340,     // what the master requests for each ambushed cart
  kDummyMask = 0x100,
  kWalkClass = 2,
  kRings = 8,
  kFittingsDefense = 6,
};
enum : uint32_t { kScriptFlags = 0x7D6C6 };

const char* const kSamples[6] = {"kampf.sbf", "kampf\\armbrust.sbf", "kampf\\bombeundtopf.sbf",
                                 "kampf\\dolche.sbf", "kampf\\pistole.sbf", "kampf\\schwerter.sbf"};
// Completed with the side's kind word, for example K_C2C_HOHN_ and RAEUBER to
// K_C2C_HOHN_RAEUBER.sbf. The position here is the index in cmb_Z.voices.
const char* const kVoices[5] = {"ARBEITER_KOMMENTARE_KLICK_", "K_C2C_ANGRIFF_", "K_C2C_BEFEHL_ERHALTEN_",
                                "K_C2C_HOHN_", "K_C2C_SCHMERZ_"};
const char* const kKindWord[3] = {"SOELDNER", "RAEUBER", "DIEBE"};

// What the set-up changes and the clean-up has to undo. cmb_InitSzene resets it as a whole, so a
// second set-up before cmb_ExitSzene would lose the saved camera and the held boot.
struct Scene {
  int loaded = 0;                 // a scene of its own was loaded
  tp_stockobject* boot = nullptr; // "ub_STIEFEL" held while the combat runs
  float scroll = 1.0f;            // the camera's saved settings
  int follow = 1;
  int intro = 0;                  // intro or outro running
  tp_d3object* tagged[12] = {};   // cart models and goods displays marked for the view
  int tagged_n = 0;
};
Scene g;

Spieler* Person(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }
bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }
// True on a machine playing alone, and in a network game only on the cutscene's master.
bool Master() { return !NetGame() || cut_IsMaster(); }
GebaeudeINST* Building(int32_t id) {
  GebaeudeINST* b = id == -1 ? nullptr : gm_GetGebaeudeByID(id);
  // An entry whose prototype is 0 counts as no building, so callers may index the prototype table
  // with what they get.
  return b && b->prot ? b : nullptr;
}
// The lists hold 32-bit ids, hence four bytes for each index.
int32_t ListId(const uint8_t* rec, int offense, int i) {
  return cut_Get32(rec, (offense ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i);
}

// The service is used when one is installed, otherwise the simulation is called directly.
void ChangeHealth(int slot, float amount) {
  if (gm_Svc.sim_ChangeHealth)
    gm_Svc.sim_ChangeHealth(slot, amount);
  else
    sim_ChangeHealth(slot, amount);
}

tp_d3object* FindNamed(int mask, const char* name) {
  return d3_Universe ? d3_FindObjectNoCase(nullptr, mask, nullptr, name) : nullptr;
}

// An object's own place in the world: its position carried through the
// groups above it (a point at its origin would give the group's place).
void WorldPos(const tp_d3object* o, tp_vec* out) { d3_ObjectPointToWorld(o, &o->pos, out); }

// An object's heading in the world: the turn about the vertical from the
// world's forward (+z) to its own forward. (Its world angles are the
// camera's view of it and carry the camera's pitch.)
float Heading(const tp_d3object* o) {
  const tp_vec ahead{0.0f, 0.0f, 1.0f};
  tp_vec d{};
  d3_LocalDirToWorld(o, &ahead, &d);
  // A forward of (0, 0, 1) gives 0, and one of (-1, 0, 0) gives a quarter turn, pi / 2. The minus
  // sign sets the direction of turning.
  return std::atan2(-d.x, d.z);
}

// ---- flags and markers ---------------------------------------------------------------

struct Found {
  tp_d3object* obj[CMB_MARKS];
  uint8_t marker[CMB_MARKS];
  int n;
};
int8_t Visit(tp_d3object* o, void* arg) {
  Found* f = static_cast<Found*>(arg);
  // The arrays hold CMB_MARKS entries, so the walk is stopped once they are full.
  if (f->n >= CMB_MARKS) return 0;
  // The name only has to contain the word, so numbered dummies match too.
  if (std::strstr(o->name, "dummy_sp_ESCAPE")) {
    f->obj[f->n] = o;
    f->marker[f->n++] = 0;
  } else if (std::strstr(o->name, "dummy_CONQUER")) {
    f->obj[f->n] = o;
    f->marker[f->n++] = 1;
  }
  return 1;
}

void Name(tp_d3object* o, const char* name) { std::snprintf(o->name, sizeof o->name, "%s", name); }

void FindMarks(void) {
  cmb_Z.mark_count = 0;
  if (!d3_Universe) return;
  Found f{};
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, Visit, &f);
  for (int i = 0; i < f.n; ++i) {
    tp_vec at{};
    // The flags are created without a parent, so they need the dummy's world position and not the
    // one within its group.
    WorldPos(f.obj[i], &at);
    const tp_vec zero{0.0f, 0.0f, 0.0f};
    cmb_Mark& m = cmb_Z.marks[cmb_Z.mark_count];
    m = cmb_Mark{};
    m.marker = f.marker[i];
    m.obj = d3_CreateObject(nullptr, &at, &zero, m.marker ? "ub_CONQUER" : "ub_FLUCHTFLAGGE");
    // The count has not moved yet, so the next marker takes over this entry and the list has no
    // holes.
    if (!m.obj) continue;
    if (m.marker) {
      char name[32];
      // The number is the index among all marks, not among the conquest ones: with one escape flag
      // before it, the first is sp_CONQUER_1.
      std::snprintf(name, sizeof name, "sp_CONQUER_%i", cmb_Z.mark_count);
      Name(m.obj, name);
      SelectTextureSet(m.obj, nullptr, 1, 1);
    } else {
      Name(m.obj, "sp_ESCAPE");
      d3_LoadObjectAnim("sonstiges/anim_FLUCHTFLAGGE.baf", m.obj, 1);
    }
    ++cmb_Z.mark_count;
  }
}

// ---- banks -----------------------------------------------------------------------------

void LoadBanks(void) {
  // With sound effects off the entries are set to null, which UnloadBanks skips.
  for (int i = 0; i < 6; ++i) cmb_Z.samples[i] = main_SfxOn ? sb_LoadSampleBank(kSamples[i], 1) : nullptr;
  for (int side = 0; side < 2; ++side) {
    const int kind = cmb_Z.kind[side];
    // Side 0 is loaded first, so its pointers are ready to be copied here.
    if (side == 1 && kind == cmb_Z.kind[0]) {
      // Both sides of one kind share the offense's banks.
      for (int v = 0; v < 5; ++v) cmb_Z.voices[1][v] = cmb_Z.voices[0][v];
      continue;
    }
    for (int v = 0; v < 5; ++v) {
      char name[64];
      // A kind outside 0 to 2 falls back to the first word, so the table is not read past its end.
      std::snprintf(name, sizeof name, "%s%s.sbf", kVoices[v], kKindWord[kind >= 0 && kind < 3 ? kind : 0]);
      cmb_Z.voices[side][v] = cut_LoadSpeechBank(name, 1);
    }
  }
}

void UnloadBanks(void) {
  for (Samplebank*& b : cmb_Z.samples) {
    if (b) sb_UnloadSampleBank(b);
    b = nullptr;
  }
  // The same comparison as in LoadBanks. Shared banks are released once, through side 0, so the
  // kinds must not change between loading and unloading.
  const bool shared = cmb_Z.kind[0] == cmb_Z.kind[1];
  for (int v = 0; v < 5; ++v) {
    cut_UnloadSampleBank(cmb_Z.voices[0][v]);
    if (!shared) cut_UnloadSampleBank(cmb_Z.voices[1][v]);
    cmb_Z.voices[0][v] = cmb_Z.voices[1][v] = nullptr;
  }
}

// ---- carts --------------------------------------------------------------------------------

// A scene object marked as showing a game object until the clean-up.
void Tag(tp_d3object* o, ObjekteINST* what) {
  // With the list full the object is not tagged at all, so no tag can be left that the clean-up
  // does not know of.
  if (g.tagged_n >= static_cast<int>(sizeof g.tagged / sizeof g.tagged[0])) return;
  sv_TagObjectTree(o, SV_TAG_ITEM, what);
  g.tagged[g.tagged_n++] = o;
}

const char* CartModel(int prot) {
  switch (prot) {
    case kCartSmall: return "objects/*ob_KARREN_KLEIN_KAMPF.ogr";
    case kCartMiddle: return "objects/*ob_KARREN_MITTEL_KAMPF.ogr";
    case kCartLarge: return "objects/*ob_KARREN_GROSS_KAMPF.ogr";
    default: return nullptr;
  }
}

void SetUpCarts(uint8_t* rec) {
  for (int i = 1; i <= 9; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "WARE_0%i", i);
    // The nine goods displays start hidden; only those given to an item below are shown again.
    if (tp_d3object* w = FindNamed(D3M_ALL, name)) d3_ShowObject(w, 0);
  }
  // Without a defense leader the goods get -1 as their owner.
  const int owner = cmb_Z.defense ? cmb_Z.defense->slot : -1;
  for (int i = 1; i <= CMB_CARTS; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "dummy_KARREN_0%i", i);
    tp_d3object* dummy = FindNamed(kDummyMask, name);
    // Dummies are numbered from 1 and record entries from 0: cart 3 is read 8 bytes into the list.
    const int off = CMB_REC_CARTS + 4 * (i - 1);
    const int32_t id = cut_Get32(rec, off);
    if (id == -1) {
      if (dummy) d3_ShowObjectTree(dummy, 0);
      continue;
    }
    ObjekteINST* cart = gm_GetObjektByID(id);
    if (!cart) {
      // A cart that no longer exists is struck from the record, so later readers see an empty
      // entry instead of an id that finds nothing.
      cut_Set32(rec, off, -1);
      continue;
    }
    ObjekteINST* goods[3] = {};
    int k = 0;
    // Only the first three items of a load are displayed, and only these get their owner set here.
    if (ObjekteINST* load = gm_FindObjektTief(cart->first_child, kCartLoad))
      for (ObjekteINST* w = gm_Obj(load->first_child); w && k < 3; w = gm_Obj(w->next)) goods[k++] = w;
    // The goods are the defense leader's until the fight decides: written
    // alike on every showing machine, and requested by the master so that
    // the machines outside the combat agree.
    for (int n = 0; n < k; ++n) {
      cmb_SetWarenBesitzer(goods[n], owner);
      if (!Master()) continue;
      const uint32_t v = static_cast<uint32_t>(owner);
      if (cm_BeginAttributeChange(goods[n], goods[n]->id) &&
          cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(ObjekteINST, unbenutzt)), &v) == 0)
        cm_RequestSetAttribute();
    }
    // Every machine shuffles alike: the synchronised generator, in order.
    uint8_t digits[9];
    for (int n = 0; n < 9; ++n) digits[n] = static_cast<uint8_t>(n);
    // Swaps each place from the last down with one at or below it, which takes eight draws for
    // each cart and leaves every digit in the list once.
    for (int n = 8; n > 0; --n) {
      const int j = static_cast<int>(cut_rnd(static_cast<uint32_t>(n + 1)));
      const uint8_t t = digits[n];
      digits[n] = digits[j];
      digits[j] = t;
    }
    // This test has to stay behind the shuffle: a machine without the dummy or a universe must
    // still make the same draws, or its generator would drift from the others.
    if (!dummy || !d3_Universe) continue;
    tp_vec at{};
    WorldPos(dummy, &at);
    // Only the heading is taken over, so the cart stands upright whatever tilt the dummy has.
    const tp_vec angles{0.0f, Heading(dummy), 0.0f};
    if (const char* model = CartModel(cart->prot))
      if (tp_d3object* o = d3_LoadObjectGroup(model, nullptr, nullptr)) {
        d3_SetObjectPos(o, &at);
        d3_SetObjectAngle(o, &angles);
        Tag(o, cart);
      }
    for (int n = 0; n < 3 && n < k; ++n) {
      char wname[16];
      // The shuffled digits pick the displays: a digit of 4 shows WARE_05.
      std::snprintf(wname, sizeof wname, "WARE_0%i", digits[n] + 1);
      tp_d3object* w = FindNamed(D3M_ALL, wname);
      if (!w) continue;
      d3_ShowObject(w, 1);
      Tag(w, goods[n]);
      // Links the display to the item it stands for, beside the tag that serves the view.
      cmb_SetWareOf(w, goods[n]);
    }
  }
}

// ---- the grid -----------------------------------------------------------------------------

void MarkBorder(tp_supermap* m, int b) {
  if (!m || !m->cells) return;
  const int n = m->n;
  // On a grid of 128 with a border of 10, columns and rows 0 to 9 and 118 to 127 are marked.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (x < b || y < b || x >= n - b || y >= n - b) m->cells[y * n + x].klass = kBorderClass;
}

// Waits for the master's request group of an ambush.
void AmbushRequests(const uint8_t* rec) {
  // Only the master sends the requests, one for each filled cart entry. It then goes on processing
  // commands until the group is answered, the network aborts or the program quits.
  if (!Master() || !(rec[CMB_REC_FLAGS] & CMBF_AMBUSH)) return;
  cm_BeginRequestGroup();
  for (int i = 0; i < CMB_CARTS; ++i)
    if (cut_Get32(rec, CMB_REC_CARTS + 4 * i) != -1) cm_RequestSellObjekt(-2, -1, kDaggerProt, gm_AktStadt, 1, 0);
  cm_EndRequestGroup();
  while (cm_GetRequestGroupStatus() == 0 && !cm_IsAbort() && !main_Quit) sv_ProcessCommands();
}

void CreateSide(const uint8_t* rec, int offense) {
  for (int i = 0; i < CMB_SIDE; ++i) {
    const int32_t id = ListId(rec, offense, i);
    if (id == -1) continue;
    cmb_KaempferRec* f = cmb_CreateKaempfer(id, offense ? "dummy_OFFENSE_ENTRY" : "dummy_DEFENSE_ENTRY");
    if (!f) continue;
    // Set before the figure is tested, so a fighter without one still knows its leader.
    f->leader = offense ? cmb_Z.offense : cmb_Z.defense;
    if (!f->ch) continue;
    // Defenders move a fifth faster than attackers.
    if (!offense) f->ch->speed_factor *= 1.2f;
    if (f->ch->object) SelectTextureSet(f->ch->object, nullptr, offense ? 5 : 4, 1);
  }
}

// An id of 0 or less means no script was started, which counts as ended, so nobody waits for it.
bool Ended(int id) { return id <= 0 || !evt_FindScriptById(id); }

}  // namespace

// ---- the scene choice ---------------------------------------------------------------------------

const char* cmb_SzenenName(const uint8_t* rec, int* border) {
  if (border) *border = kBorder;
  if (!rec) return nullptr;
  const uint8_t flags = rec[CMB_REC_FLAGS];
  // An ambush is tested first, then a patrol, so a record with several flags takes the earlier
  // scene. Only a raid looks at the building.
  if (flags & CMBF_AMBUSH)
    return (flags & CMBF_IN_TOWN) ? "Kampfszenario_STADT.ed3" : "Kampfszenario_BERGPASS.ed3";
  if (flags & CMBF_PATROL) return "Kampfszenario_BERGPASS.ed3";
  if (!(flags & CMBF_RAID)) return nullptr;
  const GebaeudeINST* b = Building(cut_Get32(rec, CMB_REC_DEFENSE));
  if (!b) return nullptr;
  const GebaeudePROT& p = lpGebaeudePROT[b->prot];
  const int level = p.stufe;
  switch (p.kind) {
    case 16:
    case 12:
    case 11:
    case 13:
      // For these four kinds a scene exists only if the building has no rooms.
      if (!gm_IsOhneRaeume(b)) return nullptr;
      if (p.kind == 16) {
        // The camp's scene gets the wider rim of 15 cells instead of 10.
        if (border) *border = kBorderCamp;
        return "Kampfszenario_RAEUBERLAGER.ed3";
      }
      return p.kind == 12 ? "Kampfszenario_STEINBRUCH.ed3"
             : p.kind == 11 ? "Kampfszenario_WALDSTUECK.ed3"
                            : "Kampfszenario_MINE.ed3";
    case 4:
      return level == 1 ? "Kampfszenario_SCHMUGGLERLOCH.ed3"
             : level == 2 ? "Kampfszenario_UNTERSCHLUPF.ed3"
             : level == 3 ? "Kampfszenario_DIEBESGILDE.ed3"
                          : nullptr;
    case 19:
      return level == 1 ? "Kampfszenario_STADTWACHE_KLEIN.ed3"
             : level == 2 ? "Kampfszenario_STADTWACHE_MITTEL.ed3"
             : level == 3 ? "Kampfszenario_STADTWACHE_GROSS.ed3"
                          : nullptr;
    default:
      return nullptr;
  }
}

// ---- set-up -------------------------------------------------------------------------------------------

void cmb_InitSzene(uint8_t* rec) {
  if (!rec) return;
  int border = kBorder;
  const char* scene = cmb_SzenenName(rec, &border);
  // Read before the scene is loaded, because loading brings in another universe and the present
  // sky has to be carried over to it.
  tp_sky* sky = d3sky_CurrentSky();
  g = Scene{};
  // The combat shows its own screens: the cutscene's announcement frame
  // would lie under the fighters' panel.
  if (cut_Run.form >= 0 && d2_Obj) d2_ShowForm(cut_Run.form, 0);
  if (scene) {
    cut_LoadScene(scene);
    g.loaded = 1;
  }
  // The sky goes on over the combat's universe.
  if (sky && d3_Universe) {
    d3_Universe->sky = sky;
    d3sky_SetCurrentSky(sky);
  }
  cmb_ResetForm();
  cmb_ResetEffekte();
  cmb_ResetKaempfer();
  // The leaders have to be set before the fighters and carts are made, since CreateSide copies
  // them into the records and SetUpCarts takes the goods' owner from them.
  cmb_Z.offense = Person(cut_Get32(rec, CMB_REC_OFFENSE_LEADER));
  cmb_Z.defense = Person(cut_Get32(rec, CMB_REC_DEFENSE_LEADER));
  GebaeudeINST* base = Building(cut_Get32(rec, CMB_REC_BASE));
  GebaeudeINST* def = Building(cut_Get32(rec, CMB_REC_DEFENSE));
  // LoadBanks picks the voices by these kinds, so they come first.
  cmb_Z.kind[0] = cmb_GetKaempferTyp(base);
  cmb_Z.kind[1] = cmb_GetKaempferTyp(def);
  LoadBanks();
  if (d3_Universe) g.boot = d3_LoadStockObject("ub_STIEFEL", "ub_STIEFEL");
  cmb_Z.grid = nullptr;
  if (d3_Universe) {
    // A grid the universe already has is kept, otherwise one of 128 is created. Either way it is
    // built anew further down.
    if (!d3_Universe->walkgrid)
      d3_Universe->walkgrid = d3sm_Create(d3_UniverseFloor(d3_Universe), 128, D3SM_MASK_WALK);
    cmb_Z.grid = d3_Universe->walkgrid;
  }
  // A tenth larger than a real cell; without a grid the size is simply 1.
  cmb_Z.cell_size = cmb_Z.grid ? cmb_Z.grid->cell_x * 1.1f : 1.0f;
  // Saved before the two lines below overwrite them; cmb_ExitSzene puts them back.
  g.scroll = sv_Cam.scroll_factor;
  g.follow = sv_Cam.height_follow;
  sv_Cam.scroll_factor = 0.15f;
  sv_Cam.height_follow = 0;
  cmb_Z.rec = rec;
  cmb_Z.invisible = 0;
  FindMarks();
  AmbushRequests(rec);
  CreateSide(rec, 1);
  CreateSide(rec, 0);
  cmb_CollectKaempfer();
  SetUpCarts(rec);
  if (cmb_Z.grid && d3_Universe) {
    // Built once the carts stand in the scene. The border comes last because it overwrites classes
    // that the build has just set.
    d3sm_Build(cmb_Z.grid, d3_UniverseFloor(d3_Universe));
    MarkBorder(cmb_Z.grid, border);
  }
  cmb_Z.hit_factor =
      def ? static_cast<float>(gm_SumGebaeudeAusstattung(def, kFittingsDefense, 1)) + 1.4f : 1.0f;
}

// ---- start places ---------------------------------------------------------------------------------------

void cmb_PlatziereKaempfer(const int32_t* ids16, const char* side) {
  if (!ids16 || !side) return;
  // Each group has its own count from 1: melee, ranged, melee on one side gives NAHK_01, FERN_01,
  // NAHK_02. Ids without a fighter use up no number.
  int melee = 1, ranged = 1;
  for (int i = 0; i < CMB_SIDE; ++i) {
    cmb_KaempferRec* f = cmb_GetKaempfer(ids16[i]);
    if (!f) continue;
    const cmb_Waffe* w = cmb_GetKaempferWaffe(&f->p);
    // No weapon counts as the fist, which puts the fighter among the melee places.
    const int key = w ? static_cast<int>(w->key) : static_cast<int>(CMB_FAUST);
    const bool far = key == CMB_PISTOLE || key == CMB_ARMBRUST || key == CMB_BOMBE || key == CMB_TOPF;
    char name[32];
    std::snprintf(name, sizeof name, "dummy_%s_%s_%02i", side, far ? "FERN" : "NAHK", far ? ranged : melee);
    (far ? ranged : melee) += 1;
    tp_d3object* dummy = FindNamed(kDummyMask, name);
    if (!dummy || !f->ch || !cmb_Z.grid) continue;
    tp_vec at{};
    WorldPos(dummy, &at);
    int cx = 0, cy = 0;
    float h = 0.0f;
    if (!d3sm_3D2SuperMap(cmb_Z.grid, &at, &cx, &cy, &h)) return;
    int ox = cx, oy = cy;
    tp_vec pos{};
    // The dummy may stand on a blocked cell, so the nearest usable one is searched around it. If
    // none is found the fighter stays where he is but is still turned.
    if (ch_FindWalkableCell(cmb_Z.grid, &at, &at, cx, cy, &ox, &oy, kRings, kWalkClass) &&
        d3sm_SuperMap23D(cmb_Z.grid, ox, oy, &pos))
      ch_SetPos(f->ch, &pos);
    if (f->ch->object) {
      tp_vec angles = f->ch->object->angles;
      // Only the turn about the vertical is replaced; the figure's other angles are kept.
      angles.y = Heading(dummy);
      d3_SetObjectAngle(f->ch->object, &angles);
    }
  }
}

// ---- intro and outro ------------------------------------------------------------------------------------

namespace {

// Runs frames until the script ends, a key is pressed or the program quits;
// nothing is waited for unseen.
void WarteAufSkript(int id) {
  if (cut_Invisible() || id <= 0) return;
  // Cleared so that a key pressed earlier does not skip the flight at once.
  inp_state.lastkey = 0;
  while (!Ended(id) && cut_RunFrame(kScriptFlags)) {
    if (inp_state.lastkey) break;
  }
  inp_state.lastkey = 0;
  // After a key press the script is still running and has to be stopped, or it would go on
  // steering during what follows.
  if (!Ended(id)) cut_StopScript(id);
  inp_ResetMouseButtons();
}

}  // namespace

void cmb_Intro(uint8_t*) {
  g.intro = 1;
  // Drawn before the music setting is looked at, so the generator advances the same with music
  // off. Each title covers 20 of the 100 values: 45 plays the third.
  const int r = ch_rnd(100);
  if (main_MsxOn)
    snd_BeginCutsceneMusic(r < 20   ? "cd2\\Krieg.mp3"
                           : r < 40 ? "cd1\\RuestetEuch.mp3"
                           : r < 60 ? "cd1\\Flucht.mp3"
                           : r < 80 ? "cd2\\DerSeuchenzug.mp3"
                                    : "cd2\\AmKuehlenGrabe.mp3");
  cut_Run.frame_flags = kScriptFlags;
  if (!cut_Invisible()) {
    sv_UpdateWeather();
    sv_UpdateDaylight(&gm_CurrentTime);
  }
  WarteAufSkript(cut_RunScript("cutscenes\\kampf\\Kampf_Intro_Fluege.esc"));
  g.intro = 0;
}

// Starts no music of its own: what the intro began goes on until cmb_ExitSzene ends it.
void cmb_Outro(uint8_t*) {
  g.intro = 1;
  cut_Run.frame_flags = kScriptFlags;
  WarteAufSkript(cut_RunScript("cutscenes\\kampf\\Kampf_outro_flug.esc"));
  g.intro = 0;
}

// ---- clean-up ----------------------------------------------------------------------------------------------

void cmb_ExitSzene(uint8_t* rec) {
  UnloadBanks();
  for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i) {
    cmb_Mark& m = cmb_Z.marks[i];
    if (m.flag) d3_KillObject(m.flag);
    if (m.obj) d3_KillObject(m.obj);
    m = cmb_Mark{};
  }
  cmb_Z.mark_count = 0;
  // The tags hold pointers to game objects, so they are taken off while the tagged scene objects
  // still exist.
  for (int i = 0; i < g.tagged_n; ++i) sv_TagObjectTree(g.tagged[i], SV_TAG_NONE, nullptr);
  g.tagged_n = 0;
  if (g.boot) d3_ReleaseStockObject(g.boot);
  g.boot = nullptr;
  // The master's machine (or this one alone) hands the fight's damage to
  // the persons; hired soldiers keep theirs.
  const bool master = !NetGame() || (rec && cut_Get32(rec, CMB_REC_MASTER) != -1 && cut_IsMaster());
  for (cmb_KaempferRec& f : cmb_Kaempfer) {
    if (f.p.slot == GM_FREE_SLOT) continue;
    Spieler* p = gm_GetSpielerByID(f.p.id);
    // Only the difference is applied: a fighter at -30 whose person stands at -10 costs that
    // person another 20.
    if (master && p && p->playermode != kSoldier)
      ChangeHealth(p->slot, static_cast<float>(f.p.gesundheit_mod - p->gesundheit_mod));
    // The figures belong to the combat's universe, so they are deleted before the scene is
    // unloaded below.
    if (f.ch) ch_Delete(f.ch);
    f.ch = nullptr;
  }
  sv_Cam.scroll_factor = g.scroll;
  sv_Cam.height_follow = g.follow;
  if (main_MsxOn) snd_EndCutsceneMusic();
  if (d2_Obj) d2_SetCursorText("");
  // Only a scene that the set-up loaded is unloaded; a combat fought in the present scene leaves
  // it standing.
  if (g.loaded) cut_UnloadScene();
  g.loaded = 0;
  // The grid belongs to the universe, so the pointer is dropped here and not freed.
  cmb_Z.grid = nullptr;
}

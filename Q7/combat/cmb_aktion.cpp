// Combat actions and their effects: the executors of the seven actions, the
// master's hit and damage rolls, blows, falls, poison, invisibility, bombs,
// pots and the floating damage numbers, and the peer checks of the combat
// commands. The master alone draws what decides the fight (ch_rnd) and
// sends it; what only shows (voices, blood, pools) is drawn locally on each
// machine, so the shared cutscene generator is not stepped by frame timing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ch.h"
#include "ch_intern.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "d2.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3t_fx.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "sb.h"
#include "sim.h"
#include "snd_sound.h"
#include "sv_panel.h"
#include "tb.h"

namespace {

// Carries out combat orders on fighters and keeps their short-lived effects: damage numbers,
// burning bombs, flying pots and flags for requests under way. The cmb_Ex functions queue
// animations through the replaceable stage cmb_AktStg, and at an animation's event frame a handler
// such as Blow, LayBomb or Taken does the rest. A fall goes round by message: the master's Verdict
// requests it, and cmb_ExHit applies it when it arrives. cmb_UpdateKaempfer, cmb_UpdateBomben and
// cmb_UpdateToepfe move the timed parts on. cmb_InstallAktionen has to come before
// cmb_ResetEffekte, because it puts the number slots into their empty state.
enum : int { kSchaden = 16, kBomben = 32, kToepfe = 32 };
enum : uint32_t { kZuender = 350, kFlug = 70 };  // ticks: fuse; flight of a pot without a model
enum : int32_t {
  kTextTot = 3556, kTextKo = 3557, kTextGift = 3563, kTextFlagge = 3611,
};
// Health ratio under which a fighter goes down; a ratio of exactly 0.05 still stands.
constexpr float kDown = 0.05f;
// The factor is one over the radius, so a blast's strength falls evenly from full at its centre to
// nothing at its edge. Change the two together, here and for the pot.
constexpr float kBombRadius = 170.0f, kBombFactor = 0.005882353f;
constexpr float kPotRadius = 100.0f, kPotFactor = 0.01f;
// A number starts at height 64 and loses 0.5 with each draw, so it lasts 128 draws.
constexpr float kSchadenStart = 64.0f, kSchadenStep = 0.5f;
constexpr char kBombBank[] = "kampf\\bombeundtopf.sbf";

// One floating number. Either f or person names its owner. As pct 0 marks a free slot, a hit worth
// less than one percent cannot be stored.
struct Schaden {
  float height;
  int32_t pct;       // 0: free
  int row;           // text row, -1 none
  cmb_KaempferRec* f;
  int32_t person;    // a person who is no fighter (the duel), -1 none
  int kind;
};
// Models are kept by engine handle: a scene unloaded under them leaves
// handles that resolve to none.
struct Bombe {
  int used;
  uint32_t obj;
  // The fuse runs from this tick and the blast uses pos, so a bomb goes off even when its model is
  // gone.
  uint32_t laid;
  float pos[3];
};
struct Topf {
  int used;
  // 0 when the pot flies without a model; its landing is then told by the time since thrown
  // instead of by the animation.
  uint32_t obj;
  uint32_t thrown;
  int x, y;
  float target[3];
};

Schaden g_schaden[kSchaden];
Bombe g_bomben[kBomben];
Topf g_toepfe[kToepfe];
uint32_t g_pending_goods[CMB_KAEMPFER];  // picked up, not yet in the hand (handles)
uint8_t g_fall_sent[CMB_KAEMPFER];           // the master asked for the verdict
uint8_t g_poison_sent[CMB_KAEMPFER];         // the state the master asked for, 0 none
uint32_t g_poison_tick = 0;
uint32_t g_local_seed = 0x2545F491u;

// Draws for what only shows.
uint32_t Lrnd(uint32_t n) {
  if (n == 0) return 0;
  g_local_seed = g_local_seed * 1103515245u + 12345u;
  // The upper half is used because the low bits of a generator of this kind repeat after short
  // periods.
  return (g_local_seed >> 16) % n;
}

uint32_t Now() { return tb_Ticks.load(); }

int32_t Get32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

bool Used(const cmb_KaempferRec* f) { return f && f->p.slot != GM_FREE_SLOT; }
// A fighter whose life state is 0 still holds its slot, so Used accepts it while TakesPart refuses
// it. Hits are applied to the first kind, orders to the second.
bool TakesPart(const cmb_KaempferRec* f) { return Used(f) && f->p.vitalitaet != 0; }
int Index(const cmb_KaempferRec* f) { return f ? static_cast<int>(f - cmb_Kaempfer) : -1; }
// Event data carries fighter indexes rather than pointers. The lookup happens when the event
// fires, so an index of -1, or one whose slot was freed in the meantime, gives null.
cmb_KaempferRec* Slot(int32_t i) { return i >= 0 && i < CMB_KAEMPFER && Used(&cmb_Kaempfer[i]) ? &cmb_Kaempfer[i] : nullptr; }

cmb_KaempferRec* ById(int32_t id) {
  if (id == -1) return nullptr;
  for (cmb_KaempferRec& f : cmb_Kaempfer)
    if (Used(&f) && f.p.id == id) return &f;
  return nullptr;
}

// Accepts either a player record that cmb_FighterOf can match or the address of a fighter's own
// embedded copy; the second is found by comparing addresses.
cmb_KaempferRec* FromCopy(const Spieler* p) {
  if (cmb_KaempferRec* f = cmb_FighterOf(p)) return f;
  for (cmb_KaempferRec& f : cmb_Kaempfer)
    if (&f.p == p) return Used(&f) ? &f : nullptr;
  return nullptr;
}

bool Offense(const cmb_KaempferRec* f) {
  return f && f->leader && cmb_Z.offense && f->leader->id == cmb_Z.offense->id;
}
// Sides are told apart by the leaders' ids. Fighters without a leader are nobody's enemy, and
// neither is a fighter its own.
bool Enemies(const cmb_KaempferRec* a, const cmb_KaempferRec* b) {
  return a && b && a != b && a->leader && b->leader && a->leader->id != b->leader->id;
}

int32_t LocalId() {
  const int s = gm_LocalPlayerSlot;
  return s >= 0 && s < GM_MAX_SPIELER && gm_Spieler[s].slot != GM_FREE_SLOT ? gm_Spieler[s].id : -1;
}

// The master decides; alone the local machine is the master.
bool Master() {
  if (cut_Running()) return cut_IsMaster() != 0;
  // Without a running cutscene the record's master id is compared with the local player. The test
  // for -1 keeps a machine without a local player from matching a record that holds -1.
  return cmb_Z.rec && LocalId() != -1 && Get32(cmb_Z.rec, CUT_MASTER) == LocalId();
}

int Key(const cmb_Waffe* w) { return w ? static_cast<int>(w->key) : static_cast<int>(CMB_FAUST); }

bool Position(const cmb_KaempferRec* f, float out[3]) {
  return f && cmb_AktStg.position && cmb_AktStg.position(f, out);
}

float Distanz(const float a[3], const float b[3]) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Between two fighters; 0 when either has no place (nothing tells them apart).
float Distanz(const cmb_KaempferRec* a, const cmb_KaempferRec* b) {
  float pa[3], pb[3];
  if (!Position(a, pa) || !Position(b, pb)) return 0.0f;
  return Distanz(pa, pb);
}

int Action(const cmb_KaempferRec* f) { return cmb_AktStg.action ? cmb_AktStg.action(f) : -1; }
// Walking counts as idle, so an attack may be queued on a walking fighter, while one in the middle
// of another animation is left to finish it.
bool Idle(const cmb_KaempferRec* f) {
  const int a = Action(f);
  return a < 0 || a == CH_ACT_WALK || a == CH_ACT_WALKONPATH;
}
bool IdleOrWaiting(const cmb_KaempferRec* f) { return Idle(f) || Action(f) == CH_ACT_WAIT; }

void Stop(cmb_KaempferRec* f) {
  if (cmb_AktStg.stop) cmb_AktStg.stop(f);
}
void Play(cmb_KaempferRec* f, const char* anim, float speed) {
  if (cmb_AktStg.play) cmb_AktStg.play(f, anim, speed);
}
int Queue(cmb_KaempferRec* f, int action, const char* anim, float speed, int frame, void (*fn)(const int32_t*),
          std::initializer_list<int32_t> data) {
  // Unused places stay -1, which Slot turns into null; values after the sixth are dropped.
  int32_t d[6] = {-1, -1, -1, -1, -1, -1};
  int i = 0;
  for (int32_t v : data)
    if (i < 6) d[i++] = v;
  return cmb_AktStg.queue ? cmb_AktStg.queue(f, action, anim, speed, frame, fn, d) : 0;
}
void Sound(const char* bank, const char* sample, int loops = 1) {
  if (cmb_AktStg.sound) cmb_AktStg.sound(bank, sample, loops);
}
void Status(intptr_t text, std::initializer_list<int32_t> args) {
  if (cmb_AktStg.status) cmb_AktStg.status(text, static_cast<int>(args.size()), args.begin());
}

// The participant's stored entry of the fighter ends (freed).
void FreeEntry(cmb_KaempferRec* f) {
  if (uint8_t* e = cmb_FindBefehl(f)) {
    Set32(e, CMB_B_FIGHTER, -1);
    e[CMB_B_KIND] = CMB_ORDER_NONE;
  }
}

// The goods owner field, written here and, from the master, requested so
// that machines outside the combat agree.
void SetOwner(ObjekteINST* ware, int slot) {
  if (!ware) return;
  cmb_SetWarenBesitzer(ware, slot);
  if (!Master()) return;
  const uint32_t v = static_cast<uint32_t>(slot);
  // The request goes out only after the change was opened and the value was accepted.
  if (cm_BeginAttributeChange(ware, ware->id) &&
      cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(ObjekteINST, unbenutzt)), &v) == 0)
    cm_RequestSetAttribute();
}

float Adult(const cmb_KaempferRec* f) { return f->p.gesundheit; }
// The two values a fallen fighter's health modifier can end on: with gesundheit 100 a knock-out is
// -90 and death -120. Fall tells them apart by whether the modifier is at or above the knock-out
// value.
int32_t KoModifier(const cmb_KaempferRec* f) { return static_cast<int32_t>(10.0f - Adult(f)); }
int32_t DeadModifier(const cmb_KaempferRec* f) { return static_cast<int32_t>(-Adult(f) - 20.0f); }

int32_t Roll(int key) {
  const cmb_Waffe* w = cmb_GetWaffe(key);
  if (!w) return 0;
  // A maximum not above the minimum gives a span of 0 instead of a negative number, which the
  // unsigned cast would turn into a huge one. The draw steps ch_rnd, so Blast and StepPoison test
  // for the master before they come here.
  const int span = w->max_pct > w->min_pct ? w->max_pct - w->min_pct : 0;
  return static_cast<int32_t>(ch_rnd(static_cast<uint32_t>(span))) + w->min_pct;
}

// The master's verdict on a fighter at the given modifier: 1 it goes down
// (the fall requested once), 0 it stands.
int Verdict(cmb_KaempferRec* f, int32_t modifier) {
  // The ratio is taken from a copy, so trying out a modifier leaves the fighter as it is.
  Spieler probe = f->p;
  probe.gesundheit_mod = modifier;
  if (sim_GetHealthRatio(&probe) >= kDown) return 0;
  const int i = Index(f);
  // The request takes time to come back. The flag keeps a second verdict from being drawn
  // meanwhile, and cmb_ExHit clears it when the fall arrives.
  if (!g_fall_sent[i]) {
    g_fall_sent[i] = 1;
    const int32_t final_mod = ch_rnd(100) < 51 ? KoModifier(f) : DeadModifier(f);
    // The damage is the way from the fighter's present modifier to the final one, as cmb_ExHit
    // will subtract it: from -80 to a knock-out at -90 it sends 10. It starts from f's own
    // modifier, not from the one tested, because the tested damage has not been applied.
    cm_RequestKampfHit(f->p.id, f->p.gesundheit_mod - final_mod, CMB_DOWN);
  }
  return 1;
}

// A blast's damage to a fighter, from the master: as a hit, or the fall.
void BlastHit(cmb_KaempferRec* f, int32_t damage) {
  if (damage <= 0 || g_fall_sent[Index(f)]) return;
  Spieler probe = f->p;
  probe.gesundheit_mod -= damage;
  // A deadly blast sends only the verdict; a plain hit beside it would be subtracted a second
  // time.
  if (sim_GetHealthRatio(&probe) < kDown) {
    Verdict(f, probe.gesundheit_mod);
    return;
  }
  // The life state is sent back unchanged, which is how cmb_ExHit tells a blast from a poison
  // step.
  cm_RequestKampfHit(f->p.id, damage, f->p.vitalitaet);
}

void Blast(const float pos[3], int key, float radius, float factor) {
  if (!Master()) return;
  // One roll serves the whole blast; each fighter then takes its share by its own health and
  // distance. With a roll of 40, gesundheit 100 and 25 units from a pot, the full 40 becomes 30.
  // There is no test for sides, so the thrower's own people are hit as well.
  const int32_t roll = Roll(key);
  for (cmb_KaempferRec& f : cmb_Kaempfer) {
    float at[3];
    if (!TakesPart(&f) || !Position(&f, at)) continue;
    const float d = Distanz(pos, at);
    if (d >= radius) continue;
    const int32_t full = static_cast<int32_t>(static_cast<float>(roll) * Adult(&f) * 0.01f);
    BlastHit(&f, static_cast<int32_t>(static_cast<float>(full) * (1.0f - d * factor)));
  }
}

void Remove(uint32_t handle) {
  tp_d3object* o = d3_HandleObject(handle);
  if (o && cmb_AktStg.remove) cmb_AktStg.remove(o);
}

// ---- events (every machine) --------------------------------------------------------------

void Vanish(const int32_t* d) {
  if (cmb_KaempferRec* f = Slot(d[0]))
    if (cmb_AktStg.vanish) cmb_AktStg.vanish(f);
}

void HitSound(int key, int32_t damage) {
  // A null bank lets the stage search the loaded banks for the sample. The fist sounds the same
  // whether it hits or misses, and a crossbow's miss makes no sound here.
  switch (key) {
    case CMB_DOLCH: case CMB_GIFTDOLCH: case CMB_TARNDOLCH:
      damage > 0 ? Sound(nullptr, "Treffer") : Sound("kampf\\dolche.sbf", "Daneben_s");
      break;
    case CMB_FAUST: Sound(nullptr, "Treffer"); break;
    case CMB_SCHWERT: case CMB_AXT:
      damage > 0 ? Sound(nullptr, "Treffer") : Sound("kampf\\schwerter.sbf", "Daneben_s");
      break;
    case CMB_PISTOLE: Sound("kampf\\pistole.sbf", "schuss_s"); break;
    case CMB_ARMBRUST:
      if (damage > 0) Sound(nullptr, "Treffer");
      break;
    default: break;
  }
}

// The blow at the attack's hit frame: target, attacker, damage, leader.
void Blow(const int32_t* d) {
  cmb_KaempferRec* target = Slot(d[0]);
  cmb_KaempferRec* attacker = Slot(d[1]);
  // This damage was already taken off by cmb_ExAngriff when the order arrived. Here it only
  // decides what is shown and heard, so subtracting it again would count the blow twice.
  int32_t damage = d[2];
  const cmb_Waffe* w = attacker ? cmb_GetKaempferWaffe(&attacker->p) : nullptr;
  bool in_range = true;
  if (!w || !target || Distanz(attacker, target) > w->range) {
    damage = 0;
    in_range = false;
  }
  // Ammunition goes with the shot, whether it hit or not, and so stands before the returns below.
  // Only the master requests it, or each machine would take one away.
  if (Master() && w && (w->munition == CMB_MUN_SCHUSS || w->munition == CMB_MUN_WURF) && cmb_AktStg.spend)
    cmb_AktStg.spend(attacker);
  if (damage > 0 && target) {
    cmb_ShowSchaden(target, damage, Offense(target) ? 1 : 2);
    const uint32_t f = Lrnd(10);
    // Of ten equal draws, 9 brings a spoken cry, 6 to 8 a scream, and 0 to 5 nothing.
    if (f > 8) {
      if (cmb_AktStg.voice) cmb_AktStg.voice(Offense(target), CMB_VOICE_SCHMERZ, "_K_C2C_SCHMERZ");
    } else if (f > 5) {
      Sound(nullptr, "Schmerzschrei");
    }
  }
  if (!TakesPart(attacker) || !TakesPart(target) || !in_range) return;
  const int key = Key(w);
  HitSound(key, damage);
  // A target that is going down gets no flinch; its fall comes with the master's message.
  if (cmb_PruefeTod(target)) return;
  if (damage > 0) {
    if (cmb_AktStg.blood) cmb_AktStg.blood(target, 0);
    // The flinch replaces the target's current action, so it is limited to idle, walking or
    // waiting targets; otherwise each blow would break off the target's own attack.
    if (IdleOrWaiting(target)) {
      Stop(target);
      Play(target, Lrnd(2) ? "kampf/bauch_greifen" : "kampf/arm_greifen", 1.4f);
    }
  } else if (IdleOrWaiting(target)) {
    Stop(target);
    Play(target, key == CMB_PISTOLE || key == CMB_ARMBRUST ? "kampf/ausweichen_seite" : "kampf/stich_abwehr", 1.4f);
  }
}

void Fallen(const int32_t* d) {
  cmb_KaempferRec* f = Slot(d[0]);
  if (!f) return;
  Sound(nullptr, "Koerperfaellt");
  if (cmb_AktStg.pool) cmb_AktStg.pool(f, static_cast<int>(Lrnd(360)));
}

void LayBomb(const int32_t* d) {
  // cmb_ExAngriff lists the target first and the bomber second, so the bomber is d[1].
  cmb_KaempferRec* f = Slot(d[1]);
  if (!f) return;
  if (Master() && cmb_AktStg.spend) cmb_AktStg.spend(f);
  float pos[3] = {0, 0, 0};
  Position(f, pos);
  if (cmb_LegeBombe(pos)) Sound(kBombBank, "ZuendschnurBrennt_l_01", 3);
}

void ThrowPot(const int32_t* d) {
  cmb_KaempferRec* f = Slot(d[0]);
  if (!f) return;
  if (Master() && cmb_AktStg.spend) cmb_AktStg.spend(f);
  float pos[3] = {0, 0, 0};
  Position(f, pos);
  cmb_WirfTopf(pos, d[1], d[2]);
}

void Taken(const int32_t* d) {
  cmb_KaempferRec* f = Slot(d[0]);
  if (!f) return;
  // The goods were noted as a handle when the order came, so goods removed before the hand reached
  // them resolve to null. The note is cleared in either case, which leaves the fighter free for
  // another order.
  tp_d3object* goods = d3_HandleObject(g_pending_goods[Index(f)]);
  g_pending_goods[Index(f)] = 0;
  if (!goods) return;
  if (cmb_Z.offense) SetOwner(cmb_WareOf(goods), cmb_Z.offense->slot);
  f->carried = goods;
  d3_ShowObjectTree(goods, 0);
}

// The fall, from the master's verdict: blood, the fall and its pool, the
// goods it carried dropped for the defense, the text.
void Fall(cmb_KaempferRec* f) {
  if (cmb_AktStg.blood) cmb_AktStg.blood(f, 1);
  Stop(f);
  Queue(f, CH_ACT_HOLDANIM, "kampf/todumfallen", 1.0f, 20, Fallen, {Index(f)});
  if (cmb_AktStg.unselectable) cmb_AktStg.unselectable(f);
  Sound(nullptr, "Schmerzschrei");
  // cmb_ExHit has to settle the modifier on one of the two end values before Fall is called,
  // because this comparison chooses the text.
  const bool ko = f->p.gesundheit_mod >= KoModifier(f);
  if (f->carried) {
    // The goods were hidden where they lay when they were picked up, so they are moved to the
    // fighter before they are shown again.
    tp_d3object* goods = f->carried;
    f->carried = nullptr;
    float pos[3];
    if (Position(f, pos)) d3_SetObjectPosXYZ(goods, pos[0], pos[1], pos[2]);
    d3_ShowObjectTree(goods, 1);
    if (cmb_Z.defense) SetOwner(cmb_WareOf(goods), cmb_Z.defense->slot);
  }
  Status(ko ? kTextKo : kTextTot, {f->p.slot});
  cmb_Notef("down %d %s", f->p.id, ko ? "ko" : "dead");
}

// ---- damage numbers ------------------------------------------------------------------------

ch_t* PersonChr(int32_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "sp_%d", id);
  ch_t* any = nullptr;
  for (ch_t* c : ch_Table) {
    if (!c || !c->object || std::strcmp(c->object->name, name) != 0) continue;
    // A person may have a character in more than one universe. The one in the current universe
    // wins; otherwise the first match found serves.
    if (c->universe == d3_Universe) return c;
    if (!any) any = c;
  }
  return any;
}

tp_d3object* SchadenObj(const Schaden& s) {
  if (s.f) return s.f->ch ? s.f->ch->object : nullptr;
  ch_t* c = PersonChr(s.person);
  return c ? c->object : nullptr;
}

void FreeSchaden(Schaden& s) {
  // The text row is closed before the slot is overwritten, since the slot holds the only note of
  // its row.
  if (s.row >= 0) d2_CloseObj(s.row);
  s = Schaden{0.0f, 0, -1, nullptr, -1, 0};
}

int AddSchaden(cmb_KaempferRec* f, int32_t person, float adult, int32_t damage, int kind) {
  if (!(adult > 0.0f)) return 0;  // no health to take a share of
  // The number shown is the percentage of full health, cut to a whole number: 25 damage at
  // gesundheit 200 shows as 12. A share below one percent shows nothing, and neither does a hit
  // that finds all 16 slots taken.
  const int32_t pct = static_cast<int32_t>(static_cast<float>(damage) / (adult * 0.01f));
  if (pct <= 0) return 0;
  for (Schaden& s : g_schaden) {
    if (s.pct != 0) continue;
    s = Schaden{kSchadenStart, pct, -1, f, person, kind};
    return 1;
  }
  return 0;
}

void DrawSchaden() {
  for (Schaden& s : g_schaden) {
    if (s.pct == 0) continue;
    tp_d3object* o = SchadenObj(s);
    int32_t r[4];
    if (!o || !d3_GetObjectScreenRect(o, r)) {
      // A fighter out of sight hides its number, which runs out all the
      // same: a slot held by it would otherwise stop the ones after it.
      if (s.row >= 0) d2_SetObjText(s.row, "");
      s.height -= kSchadenStep;
      if (s.height <= 0.0f) FreeSchaden(s);
      continue;
    }
    // The 2D layer's free text rows draw their text as it stands, without
    // the window markup: side colour codes around the number would show as
    // characters, so every kind shows the bare number.
    char text[32];
    std::snprintf(text, sizeof text, "-%i", static_cast<int>(s.pct));
    // The number climbs as its height runs down, from 16 below the rectangle's r[1] to 48 above
    // it.
    const int x = r[0] + 16, y = r[1] - 48 + static_cast<int>(s.height);
    if (s.row < 0) {
      s.row = d2_ShowTxt(x, y, text);
    } else {
      d2_SetObjText(s.row, text);
      d2_SetObjPos(x, y, s.row);
    }
    s.height -= kSchadenStep;
    if (s.height <= 0.0f) FreeSchaden(s);
  }
}

void ShowPersonSchaden(Spieler* p, int32_t damage) {
  if (!p) return;
  if (cmb_KaempferRec* f = FromCopy(p)) {
    cmb_ShowSchaden(f, damage, 0);
    return;
  }
  // Someone who is no fighter has the share taken from the maximum health, or from gesundheit when
  // that maximum is not positive.
  const float base = sim_GetMaxHealth(p);
  AddSchaden(nullptr, p->id, base > 0.0f ? base : p->gesundheit, damage, 0);
}

// ---- per-frame fighter work ----------------------------------------------------------------

void StepPoison() {
  const uint32_t now = Now();
  // Counts the 350-tick boundaries passed since the last call, so that a slow frame loses no step:
  // from tick 690 to 710 the quotient goes from 1 to 2, one step. All poisoned fighters step at
  // the same boundaries, so the first step may follow the poisoning at once.
  uint32_t steps = now / kZuender - g_poison_tick / kZuender;
  // Kept up to date on every machine, so one that becomes master later does not make up for old
  // boundaries.
  g_poison_tick = now;
  if (!Master() || steps == 0) return;
  if (steps > 4) steps = 4;  // more boundaries than poison states cannot matter
  for (uint32_t n = 0; n < steps; ++n)
    for (cmb_KaempferRec& f : cmb_Kaempfer) {
      if (!Used(&f) || g_fall_sent[Index(&f)]) continue;
      const int i = Index(&f);
      // State 1 is no poison state of this combat: it is left alone.
      const uint8_t s = g_poison_sent[i] ? g_poison_sent[i] : f.p.vitalitaet;
      if (s < 2 || s > CMB_GIFT) continue;
      if (s == 2) {
        g_poison_sent[i] = CMB_LEBT;
        cm_RequestKampfHit(f.p.id, 0, CMB_LEBT);
        continue;
      }
      // Above state 2, each step rolls new damage from the poisoned dagger and asks for the next
      // lower state. State 2 ends the poison with CMB_LEBT and no damage, above.
      g_poison_sent[i] = static_cast<uint8_t>(s - 1);
      const int32_t damage = static_cast<int32_t>(static_cast<float>(Roll(CMB_GIFTDOLCH)) * Adult(&f) * 0.01f);
      cm_RequestKampfHit(f.p.id, damage, s - 1);
    }
}

void Invisibility(cmb_KaempferRec& f) {
  tp_d3object* o = f.ch ? f.ch->object : nullptr;
  if (!o || Key(cmb_GetKaempferWaffe(&f.p)) != CMB_TARNDOLCH) return;
  // The local player sees the own cloaked fighter half transparent, however near the enemies are.
  if (cmb_IsEigenerKaempfer(gm_LocalPlayerSlot, &f)) {
    d3_ShowObjectTree(o, 1);
    ChangeObjectTransparency(o, nullptr, 128);
    return;
  }
  float nearest = -1.0f;
  for (cmb_KaempferRec& e : cmb_Kaempfer) {
    // Enemies without an object are passed over, because Distanz gives 0 for a missing place and
    // would uncover the fighter completely.
    if (!TakesPart(&e) || !Enemies(&f, &e) || !e.ch || !e.ch->object) continue;
    const float d = Distanz(&f, &e);
    if (d < 100.0f && (nearest < 0.0f || d < nearest)) nearest = d;
  }
  if (nearest < 0.0f) {
    d3_ShowObjectTree(o, 0);
    return;
  }
  d3_ShowObjectTree(o, 1);
  // The nearer the closest enemy, the more solid the fighter: 255 at no distance, 153 at 40 units,
  // close to 0 at 100. Without an enemy inside 100 units it is hidden altogether.
  ChangeObjectTransparency(o, nullptr, static_cast<int32_t>(255.0f - nearest * 2.55f));
}

void Facing(cmb_KaempferRec& f) {
  tp_d3object* o = f.ch ? f.ch->object : nullptr;
  if (!o) return;
  const uint8_t* e = cmb_FindBefehl(&f);
  if (!e || e[CMB_B_KIND] != CMB_ORDER_ATTACK || !e[CMB_B_IN_RANGE]) return;
  cmb_KaempferRec* t = ById(Get32(e, CMB_B_TARGET));
  if (!t || !t->ch || !t->ch->object) return;
  const int a = Action(&f);
  // While walking, the walk sets the direction; within 10 units the angle to the target would
  // swing with each small movement.
  if (a == CH_ACT_WALK || a == CH_ACT_WALKONPATH || Distanz(&f, t) <= 10.0f) return;
  const float angle = d3_AngleToPoint(o, &t->ch->object->pos);
  if (std::fabs(angle) <= 0.08f) return;
  tp_vec ang = o->angles;
  // Turns a quarter of what is left per call: an angle of 0.4 turns by 0.1 and leaves 0.3. The
  // turning ends once 0.08 or less is left.
  ang.y += angle * 0.25f;
  d3_SetObjectAngle(o, &ang);
}

// ---- the scene stage ----------------------------------------------------------------------

ch_t* Chr(const cmb_KaempferRec* f) { return f ? f->ch : nullptr; }

int ScenePosition(const cmb_KaempferRec* f, float out[3]) {
  const ch_t* c = Chr(f);
  if (!c || !c->object) return 0;
  out[0] = c->object->pos.x;
  out[1] = c->object->pos.y;
  out[2] = c->object->pos.z;
  return 1;
}
int SceneAction(const cmb_KaempferRec* f) {
  const ch_t* c = Chr(f);
  return c && c->queue ? c->queue->id : -1;
}
void SceneStop(cmb_KaempferRec* f) {
  if (ch_t* c = Chr(f)) ch_StopActions(c);
}
void ScenePlay(cmb_KaempferRec* f, const char* anim, float speed) {
  if (ch_t* c = Chr(f)) ch_PlayAnimationSpeed(c, anim, 1, speed);
}

using EventFn = void (*)(const int32_t*);
// An action's data holds 32-bit numbers, which cannot carry a function pointer on every platform.
// The handler's index in this table is stored instead.
EventFn g_events[8];

void Trampoline(ch_ActionEntry* a) {
  // An action may still be queued when the combat's record is gone; its event then does nothing.
  if (!a || !cmb_Z.rec) return;
  const int32_t k = a->data[0];
  if (k >= 0 && k < 8 && g_events[k]) g_events[k](a->data + 1);
}

int SceneQueue(cmb_KaempferRec* f, int action, const char* anim, float speed, int frame, EventFn fn,
               const int32_t* data6) {
  ch_t* c = Chr(f);
  if (!c) return 0;
  int k = 0;
  while (k < 8 && g_events[k] && g_events[k] != fn) ++k;
  // A handler keeps its place once entered and is found there again. With eight others in the
  // table the action is not queued at all, so a new kind of event needs a look at this size.
  if (k == 8) return 0;
  g_events[k] = fn;
  ch_ActionEntry* a = ch_AddActionEvent(c, Trampoline, static_cast<uint8_t>(frame), action, 1);
  if (!a) return 0;
  std::snprintf(a->anim_name, sizeof a->anim_name, "%s", anim);
  a->speed = speed;
  a->data[0] = k;
  for (int i = 0; i < 6; ++i) a->data[1 + i] = data6[i];
  return 1;
}
void SceneWait(cmb_KaempferRec* f, int ms) {
  if (ch_t* c = Chr(f)) ch_AddAction(c, CH_ACT_WAIT, ms);
}

bool EndsWith(const char* path, const char* name) {
  const size_t a = std::strlen(path), b = std::strlen(name);
  if (b > a) return false;
  for (size_t i = 0; i < b; ++i) {
    char x = path[a - b + i], y = name[i];
    // Both kinds of slash count as the same, and setting bit 0x20 on both sides removes the
    // difference between capital and small letters.
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if ((x | 0x20) != (y | 0x20)) return false;
  }
  return true;
}

void SceneSound(const char* bank, const char* sample, int loops) {
  if (!main_SfxOn) return;
  for (Samplebank* b : cmb_Z.samples) {
    if (!b || (bank && !EndsWith(b->path, bank))) continue;
    // Without a bank name the first loaded bank that has the sample plays it; with a name, the
    // first bank whose path ends in it. Either way only one bank plays.
    if (!bank && !sb_HasSample(b, sample)) continue;
    sb_PlaySample(b, sample, loops, 63, 127, 0, 0);
    return;
  }
}
void SceneVoice(int offense, int voice, const char* label) {
  Samplebank* b = cmb_Z.voices[offense ? 0 : 1][voice];
  if (b) snd_QueueVoice(0, b, label, 0, 500);
}
void SceneBlood(cmb_KaempferRec* f, int fall) {
  ch_t* c = Chr(f);
  if (!c || !c->object) return;
  // The fall's heavy bleeding: 64 drops (0.25, 0.1, 0.14, spread 55).
  if (fall)
    d3t_CreateBlood(c->object, 64, 0.25f, 0.1f, 0.14f, 55.0f);
  else
    d3t_CreateBlood(c->object, 16, 0.0f, 1.0f, 0.0f, 1.0f);
}
void ScenePool(cmb_KaempferRec* f, int angle) {
  ch_t* c = Chr(f);
  if (!c || !c->object) return;
  const tp_vec pos = c->object->pos;
  // The angle comes in degrees and the engine takes radians: 180 becomes about 3.14.
  const tp_vec angles{0.0f, static_cast<float>(angle) * 0.017453292f, 0.0f};
  tp_d3object* o = d3_CreateObject(nullptr, &pos, &angles, "ub_Blutlache");
  if (!o || !o->draw) return;
  // The stream is loaded for the first pool and found by name for later ones.
  if (!d3_FindAnimStream("ub_Blutlache") && !d3_LoadAnimStream("sonstiges\\ub_Blutlache.baf", "ub_Blutlache", 0))
    return;
  d3_AttachAnim(&o->draw->inst[0], "ub_Blutlache", 1, 0, D3AC_RUNNING);
}
void SceneExplosion(const float p[3], const float s[4]) {
  if (!d3_Universe) return;
  const tp_vec pos{p[0], p[1], p[2]};
  d3t_CreateSmoke(nullptr, pos, 24, s[1] * 0.5f, 0.5f, 60.0f, 120.0f, 0.8f, s[0], pos, 2000, 2, 0x404040u);
  d3t_CreateDirt(nullptr, pos, 32, 4.0f, 3.0f, 0.4f, 0.02f, p[1], s[2] * 0.1f, 6.0f, 3.0f, 0x503820u);
  d3t_CreateExplosion(nullptr, pos, 40, s[0], s[1], s[2], s[3], 700);
}
void SceneStatus(intptr_t text, int argc, const int32_t* args) {
  io_Arg a[4];
  int n = 0;
  for (; n < argc && n < 4; ++n) a[n] = io_I(args[n]);
  char out[IO_TEXT_BUFFER];
  out[0] = 0;
  io_TextToString(out, text, a, n);
  sv_SetStatusLine(out);
}
void SceneVanish(cmb_KaempferRec* f) {
  if (ch_t* c = Chr(f)) ch_SetVisible(c, 0);
}
void SceneUnselectable(cmb_KaempferRec* f) {
  ch_t* c = Chr(f);
  if (c && c->object) c->object->klass = 0;
}
tp_d3object* SceneModel(const char* name, const float p[3]) {
  if (!d3_Universe) return nullptr;
  const tp_vec pos{p[0], p[1], p[2]};
  const tp_vec ang{0, 0, 0};
  return d3_CreateObject(nullptr, &pos, &ang, name);
}
void SceneRemove(tp_d3object* o) {
  if (o) d3_KillObject(o);
}
// A spinning arc to the cell: the start velocity is half the way in x and z
// and half the height difference plus 50.
int SceneFly(tp_d3object* o, const float from[3], const float to[3]) {
  if (!o) return 0;
  d3_ObjAnimKey keys[3] = {};
  const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  // The two halves add up to 70, the number kFlug also gives a pot without a model. Change them
  // together, or the two kinds of pot land at different times.
  keys[0].duration = 35;
  keys[1].duration = 35;
  keys[1].pos[0] = dx * 0.5f;
  // Keys are offsets from the start. A pot thrown from 60 to a cell at height 0 has dy -60, so its
  // middle key lies 20 above the start.
  keys[1].pos[1] = dy * 0.5f + 50.0f;
  keys[1].pos[2] = dz * 0.5f;
  keys[1].angles[0] = 3.14159f;
  keys[2].pos[0] = dx;
  keys[2].pos[1] = dy;
  keys[2].pos[2] = dz;
  keys[2].angles[0] = 6.28318f;
  keys[0].pos_tan[0] = dx * 0.5f;
  keys[0].pos_tan[1] = dy * 0.5f + 50.0f;
  keys[0].pos_tan[2] = dz * 0.5f;
  return CreateObjAnim(o, 1 | D3AM_KEEP | D3AM_SMOOTH, nullptr, D3OA_RUNNING, 3, keys) ? 1 : 0;
}
// A model without an animation counts as landed, so the pot still explodes if the flight is lost.
int SceneLanded(tp_d3object* o) { return !o || !o->objanim || (o->objanim->mode & D3AM_ENDED); }
void SceneSpend(cmb_KaempferRec* f) {
  ObjekteINST* w = f ? cmb_GetWaffenObjekt(&f->p) : nullptr;
  if (!w) return;
  // Sends a change of -1 rather than a new count, so the request does not depend on the count this
  // machine holds.
  const int32_t d = -1;
  if (cm_BeginAttributeChange(w, w->id) &&
      cm_AddAttributeDelta(4, 1, static_cast<int>(offsetof(ObjekteINST, menge)), &d) == 0)
    cm_RequestChangeAttribute();
}
int SceneCrater(const float p[3]) {
  tp_floor* fl = d3_Universe ? d3_UniverseFloor(d3_Universe) : nullptr;
  if (!cmb_Krater(fl, p[0], p[2])) return 0;
  // The floor is rebuilt only when a height really changed, and lit afterwards because the light
  // follows the new shape.
  d3fl_RebuildFloor(fl);
  d3fl_CalcFloorLight(fl);
  return 1;
}

// The world position of a walk-grid cell.
void CellPos(int x, int y, float out[3]) {
  const tp_supermap* g = cmb_Z.grid;
  if (!g) {
    out[0] = static_cast<float>(x);
    out[1] = 0.0f;
    out[2] = static_cast<float>(y);
    return;
  }
  // Cells outside the grid, and grids without heights, take height step 0.
  const int h = g->heights && x >= 0 && y >= 0 && x < g->n && y < g->n ? g->heights[y * g->n + x] : 0;
  out[0] = g->origin.x + static_cast<float>(x) * g->cell_x;
  out[1] = g->origin.y + static_cast<float>(h) * g->step_h;
  out[2] = g->origin.z + static_cast<float>(y) * g->cell_z;
}

tp_d3object* MarkerFlag(cmb_Mark& m, cmb_KaempferRec* f) {
  tp_vec at{};
  d3_ObjectPointToWorld(m.obj, &m.obj->pos, &at);
  const float p[3] = {at.x, at.y, at.z};
  tp_d3object* o = cmb_AktStg.model ? cmb_AktStg.model("ub_FLUCHTFLAGGE", p) : nullptr;
  if (!o) return nullptr;
  if (o->draw && (d3_FindAnimStream("anim_FLUCHTFLAGGE") ||
                  d3_LoadAnimStream("sonstiges/anim_FLUCHTFLAGGE.baf", "anim_FLUCHTFLAGGE", 0)))
    d3_AttachAnim(&o->draw->inst[0], "anim_FLUCHTFLAGGE", 0, 0, D3AC_RUNNING);
  const Spieler* l = f->leader;
  if (l && l->playermode >= 5 && l->playermode <= 7 && l->farbe != 61)
    SelectTextureSet(o, nullptr, l->farbe - 61, 1);
  std::snprintf(o->name, sizeof o->name, "%s", "CONQUER_FLAG");
  o->klass = 4;
  o->scene_value = 1;
  o->flags_c = static_cast<uint8_t>((o->flags_c | 0x11) & ~0x02);
  return o;
}

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool InGrid(int32_t x, int32_t y) {
  // Without a grid the limit is 256 cells a side.
  const int32_t n = cmb_Z.grid ? cmb_Z.grid->n : 256;
  return x >= 0 && y >= 0 && x < n && y < n;
}

bool InScene(const float p[3]) {
  if (!Finite(p, 3) || std::fabs(p[1]) > 1.0e5f) return false;
  const tp_supermap* g = cmb_Z.grid;
  if (!g) return std::fabs(p[0]) < 1.0e6f && std::fabs(p[2]) < 1.0e6f;
  // The grid's extent with a quarter of it around (walks end beside it).
  const float n = static_cast<float>(g->n);
  const float x0 = g->origin.x - 0.25f * n * g->cell_x, x1 = g->origin.x + 1.25f * n * g->cell_x;
  const float z0 = g->origin.z - 0.25f * n * g->cell_z, z1 = g->origin.z + 1.25f * n * g->cell_z;
  // With 64 cells of 20 units, positions from 320 before the origin to 1600 after it pass. The
  // smaller and larger ends are sorted out here, so a grid with negative cell sizes works as well.
  return p[0] >= std::fmin(x0, x1) && p[0] <= std::fmax(x0, x1) && p[2] >= std::fmin(z0, z1) &&
         p[2] <= std::fmax(z0, z1);
}

// A health modifier a fighter may be given: from death's value to its
// set-up value or a knock-out's, whichever is higher.
bool HealthOk(const cmb_KaempferRec* f, int32_t hp) {
  const float adult = Adult(f);
  if (!std::isfinite(adult)) return false;
  const Spieler* live = gm_GetSpielerByID(f->p.id);
  const int32_t setup = live ? live->gesundheit_mod : f->p.gesundheit_mod;
  const int64_t lo = static_cast<int64_t>(-(adult + 20.0f));
  // With gesundheit 100 and a set-up modifier of 0, values from -120 to 0 pass. With a set-up of
  // -95 the upper end is the knock-out's -90, so a fighter who began lower can still be knocked
  // out.
  const int64_t hi = std::max<int64_t>(setup, static_cast<int64_t>(10.0f - adult));
  return hp >= lo && hp <= hi;
}

// The name has to end within its 16 bytes, or whoever reads it as text would run on into the
// fields behind it.
bool Named(const uint8_t* e) { return std::memchr(e + CMB_B_NAME, 0, 16) != nullptr; }

bool Participant(int32_t id) {
  const uint8_t* r = cmb_Z.rec;
  // The count comes from the record and is held to the 16 places read here. The two leaders pass
  // even when they are not in the list.
  const int n = r[CUT_COUNT] < 16 ? r[CUT_COUNT] : 16;
  for (int i = 0; i < n; ++i)
    if (id != -1 && Get32(r, CUT_PERSONS + 4 * i) == id) return true;
  return (cmb_Z.offense && cmb_Z.offense->id == id) || (cmb_Z.defense && cmb_Z.defense->id == id);
}

// ---- gm_Svc wrappers ---------------------------------------------------------------------

template <void (*Ex)(cmb_KaempferRec*, const uint8_t*)>
void Order(Spieler* p, const uint8_t* entry, int32_t) {
  // Adapts a cmb_Ex function to gm_Svc's signature. An order for a player who is no fighter is
  // dropped, unlike in SvcHit.
  if (cmb_KaempferRec* f = FromCopy(p)) Ex(f, entry);
}
void SvcSchaden(Spieler* p, int32_t damage, int kind) {
  if (cmb_KaempferRec* f = FromCopy(p)) cmb_ShowSchaden(f, damage, kind);
}
void SvcHit(Spieler* p, int32_t damage, int32_t state) {
  if (cmb_KaempferRec* f = FromCopy(p)) {
    cmb_ExHit(f, damage, state);
    return;
  }
  // Someone who is no fighter has no fall, number or flinch here; only the modifier and the life
  // state change.
  p->gesundheit_mod -= damage;
  p->vitalitaet = static_cast<uint8_t>(state);
}

}  // namespace

// The functions are matched to cmb_AktionStage's fields by position alone, so both have to keep
// the same order. cmb_AktStg starts as a copy; calls through it test for null, so a replacement
// stage may leave entries empty.
const cmb_AktionStage cmb_AktionSceneStage = {
    ScenePosition, SceneAction, SceneStop,    ScenePlay,         SceneQueue,  SceneWait,   SceneSound,
    SceneVoice,    SceneBlood,  ScenePool,    SceneExplosion,    SceneStatus, SceneVanish, SceneUnselectable,
    SceneModel,    SceneRemove, SceneFly,     SceneLanded,       SceneSpend,  SceneCrater,
};
cmb_AktionStage cmb_AktStg = cmb_AktionSceneStage;

// ---- the actions ---------------------------------------------------------------------------

void cmb_ExJubeln(cmb_KaempferRec* f, const uint8_t*) {
  if (!TakesPart(f)) return;
  Queue(f, CH_ACT_PLAYANIM, "gestik/jubeln", 1.0f, 5, Vanish, {Index(f)});
}

void cmb_ExAngriff(cmb_KaempferRec* f, const uint8_t* entry) {
  if (!TakesPart(f) || !entry) return;
  cmb_KaempferRec* target = ById(Get32(entry, CMB_B_TARGET));
  // The target's modifier is first set to the sender's value, so that machines that had drifted
  // apart subtract from the same number: -20 with 15 damage gives -35 on each.
  if (target) target->p.gesundheit_mod = Get32(entry, CMB_B_TARGET_HP);
  const cmb_Waffe* w = cmb_GetKaempferWaffe(&f->p);
  const int key = Key(w);
  const bool hit = Get32(entry, CMB_B_HIT) != 0;
  const int32_t damage = hit ? Get32(entry, CMB_B_DAMAGE) : 0;
  const bool in_range = entry[CMB_B_IN_RANGE] != 0;
  const int32_t leader = f->leader ? f->leader->id : -1;
  if (key == CMB_BOMBE) {
    if (!hit) return;
    Queue(f, CH_ACT_PLAYANIM, "spezial/einhaendig_vom_boden_nehmen", 1.0f, 6, LayBomb,
          {Index(target), Index(f), Get32(entry, CMB_B_X), Get32(entry, CMB_B_Y)});
    int x, y, ox, oy;
    // Only the master looks for a quiet cell and sends the bomber there, so one move is requested
    // instead of one per machine.
    if (Master() && cmb_Zelle(f, &x, &y) && cmb_FindRuhigeZelle(f, x, y, 8, &ox, &oy)) {
      char name[32];
      std::snprintf(name, sizeof name, "cmb_%d", f->p.id);
      cm_RequestKampfMove(name, ox, oy, nullptr);
    }
    // The stored order ends here, so one order lays one bomb.
    FreeEntry(f);
    return;
  }
  if (key == CMB_TOPF) {
    // The hit flag plays no part for a pot: the damage is rolled when it lands and depends on who
    // stands near it then.
    if (!in_range) return;
    Queue(f, CH_ACT_PLAYANIM, w ? w->anim : "kampf/werfen", 1.0f, 5, ThrowPot,
          {Index(f), Get32(entry, CMB_B_X), Get32(entry, CMB_B_Y), leader});
    if (cmb_AktStg.wait) cmb_AktStg.wait(f, 140 + static_cast<int>(Lrnd(30)));
    Sound(kBombBank, "topfwerfen_s");
    FreeEntry(f);
    return;
  }
  if (!in_range) return;
  // The hit's damage comes off on every machine alike, whatever this
  // machine's animation of the attacker is doing, and the master tests the
  // fall at once: a target that walks out of range before the blow's frame
  // would otherwise keep fighting past its death, and machines would differ.
  if (hit && target && damage != 0 && TakesPart(target)) {
    target->p.gesundheit_mod -= damage;
    cmb_Notef("hit %d %d", target->p.id, damage);
    // The poison takes with the hit too, not at the blow's frame.
    if (!cmb_PruefeTod(target) && key == CMB_GIFTDOLCH && damage > 0) {
      target->p.vitalitaet = CMB_GIFT;
      const cmb_Waffe* own = cmb_GetKaempferWaffe(&target->p);
      Status(kTextGift, {own ? static_cast<int32_t>(own->text) : 0, target->p.slot});
    }
  }
  // A busy fighter starts no second blow animation. The damage is already taken off at this point;
  // Blow, queued below, shows it and spends the ammunition.
  if (!Idle(f)) return;
  if (Lrnd(10) > 8 && cmb_AktStg.voice) cmb_AktStg.voice(Offense(f), CMB_VOICE_ANGRIFF, "_K_C2C_ANGRIFF");
  const int frame = !hit ? 2 : key == CMB_FAUST ? 8 : 6;
  const char* anim = key == CMB_FAUST || !w ? "kampf/schlagen1" : w->anim;
  Queue(f, CH_ACT_PLAYANIM, anim, 1.4f, frame, Blow, {Index(target), Index(f), damage, leader});
  // A hit with one of these two daggers ends the order; with other blades it stays and the fighter
  // goes on striking.
  if (hit && (key == CMB_GIFTDOLCH || key == CMB_TARNDOLCH)) FreeEntry(f);
  if (cmb_AktStg.wait) cmb_AktStg.wait(f, 140 + static_cast<int>(Lrnd(30)));
}

void cmb_ExFlagge(cmb_KaempferRec* f, const uint8_t* entry) {
  if (!entry || !Named(entry)) return;
  char name[17] = {};
  std::memcpy(name, entry + CMB_B_NAME, 16);
  cmb_Mark* m = nullptr;
  for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i)
    if (cmb_Z.marks[i].marker && cmb_Z.marks[i].obj && std::strncmp(cmb_Z.marks[i].obj->name, name, 16) == 0)
      m = &cmb_Z.marks[i];
  // A fighter who no longer takes part leaves the holder null, which takes the flag off the marker
  // below.
  cmb_KaempferRec* holder = TakesPart(f) ? f : nullptr;
  if (holder) {
    holder->p.flags |= 0x0400;  // bit 4 of the second flag byte
    Status(kTextFlagge, {holder->p.slot});
  }
  // The same holder keeps the flag that stands; otherwise each repeated order would remove the
  // model and build it again.
  if (!m || m->holder == holder) return;
  if (m->flag && cmb_AktStg.remove) cmb_AktStg.remove(m->flag);
  m->flag = holder ? MarkerFlag(*m, holder) : nullptr;
  m->holder = holder;
}

void cmb_ExAufheben(cmb_KaempferRec* f, const uint8_t* entry) {
  if (!TakesPart(f) || !entry || !Named(entry)) return;
  Stop(f);
  char name[17] = {};
  std::memcpy(name, entry + CMB_B_NAME, 16);
  tp_d3object* goods = d3_Universe ? d3_FindObject(nullptr, D3M_ALL, nullptr, name) : nullptr;
  if (!goods) return;
  if (f->leader) SetOwner(cmb_WareOf(goods), f->leader->slot);
  // The goods stay visible until frame 5 of the animation, when Taken resolves this handle and
  // puts them into the fighter's hand.
  g_pending_goods[Index(f)] = d3_ObjectHandle(goods);
  Queue(f, CH_ACT_PLAYANIM, "spezial/einhaendig_vom_boden_nehmen", 1.0f, 5, Taken, {Index(f)});
}

void cmb_ExAblegen(cmb_KaempferRec* f, const uint8_t*) {
  if (!TakesPart(f)) return;
  Stop(f);
  // Goods put down lie at the fighter's place with its angles. Unlike in Fall, their owner stays
  // as it is.
  if (f->carried) {
    tp_d3object* goods = f->carried;
    f->carried = nullptr;
    if (f->ch && f->ch->object) {
      d3_SetObjectPos(goods, &f->ch->object->pos);
      d3_SetObjectAngle(goods, &f->ch->object->angles);
    }
    d3_ShowObjectTree(goods, 1);
  }
  Play(f, "spezial/einhaendig_vom_boden_nehmen", 1.0f);
}

void cmb_ExStop(cmb_KaempferRec* f, const uint8_t*) {
  if (TakesPart(f)) Stop(f);
}

void cmb_RolleTreffer(const cmb_KaempferRec* attacker, const cmb_KaempferRec* target, int use_factor,
                      uint8_t* entry) {
  if (!entry) return;
  const cmb_Waffe* w = attacker ? cmb_GetKaempferWaffe(&attacker->p) : nullptr;
  int hit = 0;
  if (w && w->munition == CMB_MUN_WURF) {
    hit = 1;
  } else if (w) {
    const int r = ch_rnd(255);
    float chance = std::trunc(static_cast<float>(w->accuracy) * 0.01f * static_cast<float>(attacker->p.talente[3]));
    if (use_factor && entry[CMB_B_KIND] == CMB_ORDER_ATTACK && cmb_Z.defense) chance *= cmb_Z.hit_factor;
    // With accuracy 50 and a talent of 200 the chance is 100 out of 255, so a draw above 155 hits.
    // The factor is applied after the rounding, and only for attack orders when the caller wants
    // it.
    hit = static_cast<float>(r) > 255.0f - chance ? 1 : 0;
  }
  int32_t damage = 0;
  if (hit) {
    const int32_t roll = Roll(w->key);
    damage = target ? static_cast<int32_t>(static_cast<float>(roll) * Adult(target) * 0.01f) : roll * 9;
  }
  // Both fields are written on a miss too, so that no values of an earlier roll stay in the entry.
  Set32(entry, CMB_B_HIT, hit);
  Set32(entry, CMB_B_DAMAGE, damage);
}

int cmb_PruefeTod(cmb_KaempferRec* f) {
  if (!TakesPart(f)) return 0;
  if (sim_GetHealthRatio(&f->p) >= kDown) return 0;
  // Every machine learns from the result that the fighter is going down, but only the master asks
  // for the fall. Callers can skip flinches and poison at once.
  if (Master()) Verdict(f, f->p.gesundheit_mod);
  return 1;
}

void cmb_ExHit(cmb_KaempferRec* f, int32_t damage, int32_t state) {
  if (!Used(f)) return;
  const int i = Index(f);
  const uint8_t was = f->p.vitalitaet;
  // The old state was read before anything changed. A second message for a fighter already down
  // therefore starts no second fall.
  const bool falls = state == CMB_DOWN && was != CMB_DOWN;
  if (state == CMB_DOWN) g_fall_sent[i] = 0;
  // The awaited poison state has arrived, so StepPoison may read the live one again.
  if (g_poison_sent[i] == state) g_poison_sent[i] = 0;
  // A blast keeps the life state and shows the side's colours; poison steps
  // change it and show a neutral number.
  const bool blast = damage > 0 && state == was && state != CMB_DOWN;
  // A fall's damage is only the way to the end value, not a blow's strength, and would show a
  // misleading number.
  if (damage != 0 && !falls) {
    cmb_ShowSchaden(f, damage, blast ? (Offense(f) ? 1 : 2) : 0);
    cmb_Notef("hit %d %d", f->p.id, damage);
  }
  f->p.gesundheit_mod -= damage;
  if (falls) {
    // The verdict is the master's knock-out or death value; a machine whose
    // modifier drifted from the master's (a blow it refused) lands on the
    // nearer of the two, 30 apart.
    const int32_t ko = KoModifier(f), dead = DeadModifier(f);
    const int64_t m = f->p.gesundheit_mod;
    // With gesundheit 100, a modifier arriving at -101 is 11 from -90 and 19 from -120, so it
    // becomes the knock-out. An exact middle goes to the knock-out too.
    f->p.gesundheit_mod = std::llabs(m - ko) <= std::llabs(m - dead) ? ko : dead;
  }
  f->p.vitalitaet = static_cast<uint8_t>(state);
  if (falls) {
    Fall(f);
  } else if (blast && IdleOrWaiting(f)) {
    Stop(f);
    Play(f, "kampf/bauch_greifen", 1.4f);
  }
}

void cmb_ShowSchaden(cmb_KaempferRec* f, int32_t damage, int kind) {
  if (!Used(f)) return;
  AddSchaden(f, -1, Adult(f), damage, kind);
}

int cmb_CountSchaden(void) {
  int n = 0;
  for (const Schaden& s : g_schaden) n += s.pct != 0;
  return n;
}
int cmb_CountBomben(void) {
  int n = 0;
  for (const Bombe& b : g_bomben) n += b.used;
  return n;
}
int cmb_CountToepfe(void) {
  int n = 0;
  for (const Topf& t : g_toepfe) n += t.used;
  return n;
}

int cmb_LegeBombe(const float pos[3]) {
  for (Bombe& b : g_bomben) {
    if (b.used) continue;
    b.used = 1;
    b.laid = Now();
    std::memcpy(b.pos, pos, sizeof b.pos);
    b.obj = d3_ObjectHandle(cmb_AktStg.model ? cmb_AktStg.model("ob_BOMBE", pos) : nullptr);
    return 1;
  }
  // With 32 bombs burning no further one is laid; the 0 keeps LayBomb from playing a fuse sound.
  return 0;
}

int cmb_WirfTopf(const float pos[3], int x, int y) {
  for (Topf& t : g_toepfe) {
    if (t.used) continue;
    t = Topf{1, 0, Now(), x, y, {0, 0, 0}};
    CellPos(x, y, t.target);
    const float from[3] = {pos[0], pos[1] + 60.0f, pos[2]};
    tp_d3object* o = cmb_AktStg.model ? cmb_AktStg.model("ob_BOMBE", from) : nullptr;
    if (o && !(cmb_AktStg.fly && cmb_AktStg.fly(o, from, t.target))) {
      if (cmb_AktStg.remove) cmb_AktStg.remove(o);
      o = nullptr;  // lands after the flight time
    }
    t.obj = d3_ObjectHandle(o);
    return 1;
  }
  return 0;
}

void cmb_UpdateBomben(void) {
  const uint32_t now = Now();
  for (Bombe& b : g_bomben) {
    // The unsigned difference stays right when the tick counter wraps: laid at 0xFFFFFFF0 and now
    // 0x10 gives 32.
    if (!b.used || now - b.laid < kZuender) continue;
    Sound(kBombBank, "Explosion_s");
    static const float kSizes[4] = {120.0f, 80.0f, 20.0f, 60.0f};
    if (cmb_AktStg.explosion) cmb_AktStg.explosion(b.pos, kSizes);
    // Every machine shows the explosion, but Blast returns at once unless this one is the master.
    Blast(b.pos, CMB_BOMBE, kBombRadius, kBombFactor);
    Remove(b.obj);
    b = Bombe{};
  }
}

void cmb_UpdateToepfe(void) {
  const uint32_t now = Now();
  for (Topf& t : g_toepfe) {
    if (!t.used) continue;
    tp_d3object* o = d3_HandleObject(t.obj);
    // With a model, the pot has landed when the stage says so or when the model no longer exists;
    // without one, after 70 ticks.
    const bool landed = t.obj ? !o || (cmb_AktStg.landed && cmb_AktStg.landed(o)) : now - t.thrown >= kFlug;
    if (!landed) continue;
    static const float kSizes[4] = {70.0f, 50.0f, 20.0f, 60.0f};
    if (cmb_AktStg.explosion) cmb_AktStg.explosion(t.target, kSizes);
    if (cmb_AktStg.crater) cmb_AktStg.crater(t.target);
    Sound(kBombBank, "Explosion_s");
    Blast(t.target, CMB_TOPF, kPotRadius, kPotFactor);
    Remove(t.obj);
    t = Topf{};
  }
}

int cmb_Krater(tp_floor* floor, float x, float z) {
  if (!floor || !floor->height || floor->n <= 0 || floor->col_axis.x == 0.0f || floor->row_axis.z == 0.0f)
    return 0;
  // The nearest floor point is lowered: with an origin of 0 and a spacing of 50, x 130 gives 2.6
  // and so column 3.
  const float fc = std::round((x - floor->origin.x) / floor->col_axis.x);
  const float fr = std::round((z - floor->origin.z) / floor->row_axis.z);
  // Written as a negated test so that a position that is not a number is refused as well, before
  // the cast to int.
  if (!(fc >= 0.0f && fr >= 0.0f && fc < static_cast<float>(floor->n) && fr < static_cast<float>(floor->n))) return 0;
  uint8_t& h = floor->height[static_cast<int>(fr) * floor->n + static_cast<int>(fc)];
  // Only odd heights of at least 5 can sink. Taking 5 off makes the height even, 41 to 36, so a
  // second explosion leaves the same point alone.
  if (!(h & 1) || h < 5) return 0;
  h = static_cast<uint8_t>(h - 5);
  return 1;
}

void cmb_UpdateKaempfer(void) {
  StepPoison();
  for (cmb_KaempferRec& f : cmb_Kaempfer) {
    if (!Used(&f)) continue;
    Invisibility(f);
    if (TakesPart(&f)) Facing(f);
  }
  DrawSchaden();
}

void cmb_ClearSchaden(void) {
  for (Schaden& s : g_schaden) FreeSchaden(s);
}

void cmb_ResetEffekte(void) {
  // Rows and models are released before their slots are cleared, because the slots hold the only
  // notes of them.
  cmb_ClearSchaden();
  for (Bombe& b : g_bomben) {
    Remove(b.obj);
    b = Bombe{};
  }
  for (Topf& t : g_toepfe) {
    Remove(t.obj);
    t = Topf{};
  }
  std::memset(g_pending_goods, 0, sizeof g_pending_goods);
  std::memset(g_fall_sent, 0, sizeof g_fall_sent);
  std::memset(g_poison_sent, 0, sizeof g_poison_sent);
  // Poison counts from now on; an old tick would make the first call see boundaries from before
  // the reset.
  g_poison_tick = Now();
}

void cmb_InstallAktionen(void) {
  // Static memory starts with row 0, which FreeSchaden would take for a real text row and close.
  // The slots are therefore assigned directly, and row -1 marks them as having none.
  for (Schaden& s : g_schaden) s = Schaden{0.0f, 0, -1, nullptr, -1, 0};
  gm_Svc.cmb_ExOrder[0] = Order<cmb_ExJubeln>;
  gm_Svc.cmb_ExOrder[1] = Order<cmb_ExAngriff>;
  gm_Svc.cmb_ExOrder[2] = Order<cmb_ExFlagge>;
  gm_Svc.cmb_ExOrder[3] = Order<cmb_ExAufheben>;
  gm_Svc.cmb_ExOrder[4] = Order<cmb_ExAblegen>;
  gm_Svc.cmb_ExOrder[5] = Order<cmb_ExStop>;
  gm_Svc.cmb_ShowSchaden = SvcSchaden;
  gm_Svc.cmb_ExHit = SvcHit;
  gm_Svc.cmb_CheckBefehl = cmb_CheckBefehl;
  gm_Svc.cmb_CheckAktion = cmb_CheckAktion;
  gm_Svc.cmb_CheckHit = cmb_CheckHit;
  cut_ShowSchaden = ShowPersonSchaden;
  // DrawSchaden also makes the numbers older, so a frame that reached it both here and through
  // cmb_UpdateKaempfer would run them out twice as fast.
  cut_UpdateDamageNumbers = DrawSchaden;
}

int cmb_SendAktion(cmb_KaempferRec* f, int action, const uint8_t* entry) {
  if (!Used(f) || !entry) return -1;
  float pos[3] = {0, 0, 0}, ang[3] = {0, 0, 0};
  if (f->ch && f->ch->object) {
    const tp_d3object* o = f->ch->object;
    pos[0] = o->pos.x, pos[1] = o->pos.y, pos[2] = o->pos.z;
    ang[0] = o->angles.x, ang[1] = o->angles.y, ang[2] = o->angles.z;
  }
  uint8_t e[CMB_BEFEHL_BYTES];
  // The target's health is written into a copy, which leaves the caller's entry untouched.
  std::memcpy(e, entry, sizeof e);
  int32_t target_hp = 0;
  if (action == CMB_ACT_ATTACK) {
    const cmb_KaempferRec* t = ById(Get32(e, CMB_B_TARGET));
    target_hp = t ? t->p.gesundheit_mod : Get32(e, CMB_B_TARGET_HP);
    Set32(e, CMB_B_TARGET_HP, target_hp);
  }
  return cm_RequestKampfAktion(cmb_RunningId(), action, pos, 0, ang, f->p.gesundheit_mod, e, target_hp);
}

// ---- peer checks ---------------------------------------------------------------------------

const char* cmb_CheckBefehl(int32_t participant, const uint8_t* e) {
  if (!cmb_Z.rec) return "no combat running";
  if (!e) return "no order entry";
  if (!Participant(participant)) return "not a participant of the combat";
  const uint8_t kind = e[CMB_B_KIND];
  if (kind > CMB_ORDER_HOLD) return "order kind";
  const int32_t id = Get32(e, CMB_B_FIGHTER);
  // Here the id is a leader's and not a fighter's, so this case has to come before the fighter
  // lookup.
  if (kind == CMB_ORDER_GIVE_UP) {
    if (!((cmb_Z.offense && cmb_Z.offense->id == id) || (cmb_Z.defense && cmb_Z.defense->id == id)))
      return "give-up not by a side leader";
    return nullptr;
  }
  if (!ById(id)) return "not a listed fighter";
  switch (kind) {
    case CMB_ORDER_MOVE: case CMB_ORDER_ESCAPE: case CMB_ORDER_RETREAT:
      // Orders share the entry's fields, and the cell lies elsewhere for each kind: in target and
      // x for moves, in x and y for an attack on the ground, in hit and damage for a conquest.
      if (!InGrid(Get32(e, CMB_B_TARGET), Get32(e, CMB_B_X))) return "cell outside the grid";
      break;
    case CMB_ORDER_ATTACK: {
      const int32_t t = Get32(e, CMB_B_TARGET);
      // Target 0 means an attack on a cell instead of a fighter.
      if (t == 0) {
        if (!InGrid(Get32(e, CMB_B_X), Get32(e, CMB_B_Y))) return "cell outside the grid";
      } else if (!ById(t)) {
        return "target not a listed fighter";
      }
      break;
    }
    case CMB_ORDER_CONQUER:
      if (!Named(e)) return "marker name not terminated";
      if (!InGrid(Get32(e, CMB_B_HIT), Get32(e, CMB_B_DAMAGE))) return "cell outside the grid";
      break;
    case CMB_ORDER_GOODS:
      if (!Named(e)) return "goods name not terminated";
      if (!InGrid(e[CMB_B_GOODS_X], e[CMB_B_GOODS_Y])) return "cell outside the grid";
      if (e[CMB_B_PHASE] > 2) return "goods phase";
      break;
    default: break;
  }
  return nullptr;
}

const char* cmb_CheckAktion(int32_t cut_id, int action, const float pos[3], const float ang[3], int32_t hp,
                            const uint8_t* e, int32_t target_hp) {
  if (!cmb_Z.rec) return "no combat running";
  if (cut_id != Get32(cmb_Z.rec, CMB_REC_ID)) return "not the running combat";
  if (action < CMB_ACT_ESCAPE || action > CMB_ACT_GIVE_UP) return "combat action";
  if (!pos || !ang || !e) return "no payload";
  if (!Finite(pos, 3) || !Finite(ang, 3)) return "position or angles not finite";
  // A give-up comes from a leader, who need not stand in the scene.
  if (action == CMB_ACT_GIVE_UP) return nullptr;
  if (!InScene(pos)) return "position outside the scene";
  if (std::fabs(ang[0]) > 1000.0f || std::fabs(ang[1]) > 1000.0f || std::fabs(ang[2]) > 1000.0f) return "angles";
  const cmb_KaempferRec* f = ById(Get32(e, CMB_B_FIGHTER));
  if (!f) return "not a listed fighter";
  if (!HealthOk(f, hp)) return "health modifier";
  if ((action == CMB_ACT_MARKER || action == CMB_ACT_PICK_UP || action == CMB_ACT_PUT_DOWN) && !Named(e))
    return "name not terminated";
  if (action == CMB_ACT_ATTACK) {
    const int32_t t = Get32(e, CMB_B_TARGET);
    if (t != 0) {
      const cmb_KaempferRec* target = ById(t);
      if (!target) return "target not a listed fighter";
      if (!HealthOk(target, target_hp)) return "target health modifier";
    } else if (!InGrid(Get32(e, CMB_B_X), Get32(e, CMB_B_Y))) {
      return "cell outside the grid";
    }
  }
  return nullptr;
}

const char* cmb_CheckHit(int32_t fighter, int32_t damage, int32_t state) {
  const cmb_KaempferRec* f = ById(fighter);
  if (!f) return "not a listed fighter";
  if (state != 0 && state != 2 && state != 3 && state != 4 && state != CMB_LEBT) return "life state";
  const float limit = 2.0f * (Adult(f) + 20.0f);
  // With gesundheit 100 up to 240 passes in either direction, as a fall's damage can be negative.
  // The negated test also refuses a limit that is not a number.
  if (!(std::fabs(static_cast<float>(damage)) <= limit)) return "damage";
  return nullptr;
}

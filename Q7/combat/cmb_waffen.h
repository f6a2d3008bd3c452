// Combat's constant tables and what may be asked of a person's weapons
// without the 3D engine (the host links this too): the weapon table, the
// attack factors, the computer side's action table, and the little-endian
// views of the combat record and of an order entry.
#pragma once
#include <cstdint>

#include "gm_types.h"

// ---- weapons -------------------------------------------------------------------
enum : int {
  CMB_WAFFEN = 10,
  CMB_FAUST = 0,         // key of the bare-hands record
  CMB_DOLCH = 340,
  CMB_SCHWERT = 342,
  CMB_AXT = 344,
  CMB_PISTOLE = 350,
  CMB_ARMBRUST = 352,
  CMB_GIFTDOLCH = 366,   // poisons whoever it hits
  CMB_TARNDOLCH = 370,   // its bearer is unseen unless an enemy is close
  CMB_BOMBE = 372,       // explodes where it lies
  CMB_TOPF = 374,        // thrown at a cell, bursts there
};
enum : uint8_t { CMB_MUN_KEINE = 0, CMB_MUN_SCHUSS = 1, CMB_MUN_WURF = 2 };

struct cmb_Waffe {
  uint16_t key;          // object prototype, 0 bare hands
  uint8_t accuracy;      // factor of the hit chance
  uint8_t min_pct;       // damage in percent of the target's adult health
  uint8_t max_pct;
  uint8_t speed;         // walking speed factor = speed x 2/7
  float range;           // world units
  char anim[67];         // the attacker's animation
  uint32_t text;         // the weapon's text id
  uint8_t munition;      // CMB_MUN_*
};
extern const cmb_Waffe cmb_Waffen[CMB_WAFFEN];

const cmb_Waffe* cmb_GetWaffe(int prot);  // null when the prototype is no weapon
const cmb_Waffe* cmb_Faust(void);         // the bare-hands record
// The first inventory object with a weapon record (ammunition not checked);
// else bare hands.
const cmb_Waffe* cmb_GetErsteWaffe(const Spieler* p);
// The same first weapon, but bare hands when it needs ammunition and has none.
const cmb_Waffe* cmb_GetKaempferWaffe(const Spieler* p);
// That first weapon object (its count is the ammunition), null when there is
// none or it needs ammunition and has none.
ObjekteINST* cmb_GetWaffenObjekt(const Spieler* p);
float cmb_WaffenFaktor(int key);
// Attribute 3 x health ratio x the weapon's factor.
float cmb_GetAngriffswert(const Spieler* p);
// gm_Svc's weapon entries (cmb_IsWaffe).
void cmb_InstallWaffen(void);

// ---- the computer side's action table ------------------------------------------------
enum : int { CMB_SITUATIONEN = 6, CMB_KLASSEN = 5, CMB_AKTIONEN = 6 };
// Cumulative, later equal entries zeroed (cmb_FillAktionstabelle).
extern float cmb_Aktionstabelle[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN];
extern const uint8_t cmb_AktionProzent[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN];
void cmb_FillAktionstabelle(void);

// ---- the combat record: a cutscene record of type 3 (276 bytes) ---------------------
enum : int {
  CMB_TYPE = 3,
  CMB_REC_ID = 0,
  CMB_REC_MASTER = 12,
  CMB_REC_DEFENSE = 20,   // i32 the raided building or the defenders' base, -1 none
  CMB_REC_COUNT = 48,     // u8 participants (2)
  CMB_REC_OFFENSE_LEADER = 52,
  CMB_REC_DEFENSE_LEADER = 56,
  CMB_REC_FLAGS = 124,    // u8 CMBF_*
  CMB_REC_DEF = 128,      // 16 x i32 defense fighters, -1 empty
  CMB_REC_OFF = 192,      // 16 x i32 offense fighters
  CMB_REC_CARTS = 256,    // 3 x i32 cart object ids, -1 none
  CMB_REC_BASE = 268,     // i32 the offense base building
  CMB_REC_ESCORT = 272,   // i32 escort level
  CMB_SIDE = 16,
  CMB_CARTS = 3,
};
enum : uint8_t { CMBF_AMBUSH = 0x01, CMBF_RAID = 0x02, CMBF_PATROL = 0x04, CMBF_IN_TOWN = 0x08 };
int32_t cmb_RecGet(const uint8_t* rec, int off);
void cmb_RecSet(uint8_t* rec, int off, int32_t v);
int32_t cmb_RecFighter(const uint8_t* rec, int offense, int i);  // -1 outside 0..15
void cmb_RecSetFighter(uint8_t* rec, int offense, int i, int32_t id);
int32_t cmb_RecCart(const uint8_t* rec, int i);

// ---- an order entry (44 bytes, little-endian; commands 80, 81 and 85) ------------------
enum : int {
  CMB_BEFEHLE = 16,       // entries per participant
  CMB_BEFEHL_BYTES = 44,
  CMB_INFO_BEFEHLE = 148, // first entry in a participant's decision record
  CMB_INFO_RESULT = 852,  // i32 first-round result (0 ended before it began, 1 fight)
  CMB_INFO_SPOILS = 856,  // i32 the ransom's value
  CMB_B_FIGHTER = 0,      // i32 fighter (kind 5: a leader) person id, -1 free
  CMB_B_KIND = 4,         // u8 CMB_ORDER_*
  CMB_B_REQUEST = 8,      // i32 last request filed, -1 none
  CMB_B_STARTED = 12,     // u8
  CMB_B_TARGET = 16,      // i32 kind 2 target fighter id (0 a cell); kinds 1, 3, 7 cell x
  CMB_B_NAME = 16,        // char[16] kinds 4 and 6: the marker's or goods' object name
  CMB_B_X = 20,           // i32 kind 2 cell x; kinds 1, 3, 7 cell y
  CMB_B_Y = 24,           // i32 kind 2 cell y
  CMB_B_NO_PURSUIT = 28,  // u8 kind 2
  CMB_B_IN_RANGE = 29,    // u8 kind 2
  CMB_B_HIT = 32,         // i32 kind 2; kind 4 marker cell x
  CMB_B_GOODS_X = 32,     // u8 kind 6 (then y and the phase)
  CMB_B_GOODS_Y = 33,
  CMB_B_PHASE = 34,       // u8 kind 6: 0 fetch, 1 carry home, 2 put down
  CMB_B_DAMAGE = 36,      // i32 kind 2; kind 4 marker cell y
  CMB_B_TARGET_HP = 40,   // i32 kind 2 in command 85: the target's health modifier
};
enum : uint8_t {
  CMB_ORDER_NONE = 0, CMB_ORDER_MOVE = 1, CMB_ORDER_ATTACK = 2, CMB_ORDER_ESCAPE = 3, CMB_ORDER_CONQUER = 4,
  CMB_ORDER_GIVE_UP = 5, CMB_ORDER_GOODS = 6, CMB_ORDER_RETREAT = 7, CMB_ORDER_HOLD = 8,
};
// A participant's entry i (0..15) in its 860-byte decision record.
uint8_t* cmb_Befehl(uint8_t* info, int i);
void cmb_BefehlFrei(uint8_t* e);  // fighter -1, kind 0

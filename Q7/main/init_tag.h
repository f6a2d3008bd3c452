// Scene object tagging: what a scene object's name says it shows
// ("gb_<building prototype>", "ob_<object prototype>"), the links between
// scene objects and game records, the per-kind interior universe maps and
// the two lighting presets.
//
// The tag lives in tp_d3object::game_tag (-1 none, else class << 24 |
// prototype); the game link is the view's object mark (sv_TagObject), which
// the picking reads.
#pragma once
#include <cstdint>

struct tp_d3object;
struct d3_QuadNode;
struct ObjekteINST;

constexpr int INIT_GEB_KINDS = 72;
constexpr int INIT_OBJ_KINDS = 731;
constexpr int INIT_KONTOR_PROT = 71;  // what an unknown "gb_...KONTOR..." becomes

// Tag classes (the top byte of a tag) and attach kinds.
enum : int { INIT_TAG_OBJEKT = 1, INIT_TAG_GEBAEUDE = 2 };

inline int init_TagClass(int32_t tag) { return tag < 0 ? 0 : tag >> 24; }
inline int init_TagProt(int32_t tag) { return tag < 0 ? -1 : tag & 0xFFFFFF; }

// Interior universe of each building / object kind (0..63), -1 none.
extern int8_t init_GebaeudeUniverse[INIT_GEB_KINDS];
extern int8_t init_ObjektUniverse[INIT_OBJ_KINDS];
// The room object whose interior is shown, null none.
extern ObjekteINST* init_CurrentRoomObject;
// The town's object quad tree (built by the town set-up), null none; a
// deleted tagged object leaves it.
extern d3_QuadNode* init_ObjectTree;
// Removes the activity icons shown at a scene object; null: none are shown.
extern void (*init_KillGfxInfo)(tp_d3object* object);

// Reads the name into the tag: 1 when recognised, else 0 with the tag kept.
int init_TagSceneObject(tp_d3object* object);
// Names the object after the record's prototype, links both ways and tags
// it; kind INIT_TAG_OBJEKT (ObjekteINST) or INIT_TAG_GEBAEUDE (GebaeudeINST).
// The tagging result; 0 for a null object or record or another kind.
int init_AttachSceneObject(tp_d3object* object, void* record, int kind);
// The delete hook attach installs on objects with draw data.
void init_OnSceneObjectDelete(tp_d3object* object);

// Every map entry -1 and no current room object.
void init_ResetSceneMaps(void);

// The engine's light settings for a room object's interior / for building
// interiors and the town; nothing in the DirectDraw build (menu_DDrawBuild).
void init_SetRoomLighting(void);
void init_SetDefaultLighting(void);
// The engine's own start values again, once a game has ended: the menus'
// scenes are lit as before the first game.
void init_SetEngineLighting(void);

// ---- tables (init_tables.cpp) ----------------------------------------------
// Material diffuse scale (red, green, blue), then the light factors in the
// engine's order: attenuation bases 0-2, attenuation per factor 0-2,
// parallel scale, point scale.
struct init_LightPreset {
  float diffuse[3];
  float factor[8];
};
extern const init_LightPreset init_RoomLighting;
extern const init_LightPreset init_DefaultLighting;
extern const init_LightPreset init_EngineLighting;
// Variant suffixes cut off before a name is compared ("_A" .. "_H").
constexpr int INIT_VARIANT_SUFFIXES = 8;
extern const char* const init_VariantSuffix[INIT_VARIANT_SUFFIXES];

// Fills gm_Svc.init_AttachSceneObject and, where empty, gm_Svc.d3_SetObjectName.
void init_InstallTag(void);

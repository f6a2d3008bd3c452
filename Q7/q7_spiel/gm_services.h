// What the game model needs of the subsystems built on top of it (3D engine,
// view, town set-up, characters, activities, computer players, offices).
// Each subsystem fills its entries when it starts; an empty entry is skipped
// (a void call does nothing, a lookup finds nothing). Handles are opaque here.
#pragma once
#include <cstdint>

#include "gm_types.h"

struct gm_Vec3 {
  float x, y, z;
};

struct gm_Services {
  // 3D engine
  int (*d3_CurrentUniverse)(void);
  void (*d3_SelectUniverse)(int universe);
  int (*d3_UniverseOfObject)(gm_handle obj3d);
  // Named object below root (0 = the whole current universe); 0 when none.
  gm_handle (*d3_FindObject)(const char* name, gm_handle root);
  int (*d3_ObjectPointToWorld)(gm_handle obj3d, const gm_Vec3* point, gm_Vec3* out);
  int (*d3_GetObjectPosition)(gm_handle obj3d, gm_Vec3* out);  // the object's own position field
  // Model object at a position: flags C bit 0 set, bit 1 clear, flags A bit 7 clear, group mask 1.
  gm_handle (*d3_CreateObject)(const char* name, const gm_Vec3* pos);
  void (*d3_SelectTextureSet)(gm_handle obj3d, int set);
  // Objects below root (the shown room's scene when root is 0); count written.
  int (*d3_CollectObjects)(gm_handle root, gm_handle* out, int max);
  const char* (*d3_ObjectName)(gm_handle obj3d);
  void (*d3_ShowObjectTree)(gm_handle obj3d, int show);

  // view and menus
  int (*sv_RemoveBanners)(GebaeudeINST* g);
  void (*sv_AttachBanners)(GebaeudeINST* g);
  void (*sv_ForgetGebaeude)(GebaeudeINST* g);  // building bookmarks that name it become none
  ObjekteINST* (*sv_CurrentRoom)(void);
  void (*sv_ChangePlayerHE)(GebaeudeINST* g, int value, int slot, void* none);
  int (*io_GetLanguage)(void);
  void (*io_GetPersonName)(int slot, int form, int name_form, char* out);

  // main program and town set-up
  uint8_t (*main_GetGameMode)(void);
  // Building-name table: index -1 the default name, 0..11 the candidates; null or "" when none.
  const char* (*init_GetGebaeudeName)(int prot, int index);
  // Name lists: 0 first names of sex 0, 1 of sex 1, 2 family names.
  int (*init_NameCount)(int list);
  const char* (*init_Name)(int list, int index);
  int (*init_GetGebaeudeUniverse)(GebaeudeINST* g);
  void (*init_AttachSceneObject)(gm_handle obj3d, void* game_object, int kind);

  // characters and combat
  gm_handle (*ch_CreateWithMesh)(const char* kind_name, const gm_Vec3* pos);
  void (*ch_LoadAnimations)(gm_handle ch, int count, const char* const* names);
  void (*ch_AttachTransport)(gm_handle ch, gm_handle cart3d);
  void (*ch_SetVisible)(gm_handle ch, int visible);
  void (*ch_SetWaypoints)(gm_handle ch, int32_t building_id, int32_t room_id);
  gm_handle (*ch_Get3DObject)(gm_handle ch);
  void (*ch_Delete)(gm_handle ch);
  int (*cmb_IsWaffe)(int prot);  // the prototype has a record in the weapon table

  // activities and events
  void (*he_CancelHandlungen)(Spieler* p);
  void (*he_CancelKredite)(Spieler* p);
  // Clears the crime records naming the id with their evidence and tells the
  // local player when its evidence became worthless.
  void (*gs_RemovePersonCrimes)(int32_t id);

  // computer players
  void (*ai_ResetMeister)(Spieler* p);

  // offices and the town simulation
  int (*amt_GetAmtsStufe)(int amtsart);  // level byte of an office kind's record
  void (*amt_RemoveSpieler)(Spieler* p);
  void (*sim_SetChrKopf)(Spieler* p);

  // buildings
  gm_handle (*ch_GetTransport)(gm_handle ch);  // the cart model a character pulls, 0 none

  // objects
  void (*d3_SetObjectName)(gm_handle obj3d, const char* name);  // renames a scene object

  // markets
  // The town value of the town statistics (StadtStatistik) that the stock
  // targets of town 0 read: the town's actual population. Null: 0.
  float (*sim_GetStadtWert)(void);

  // money
  // A law's record of nine ints (the seventh, index 6, its current setting);
  // 1, or 0 for a law past 25. Null: no law table, every law reads 0 (no
  // default setting is given for the laws read here).
  int (*gs_GetGesetz)(int law, int32_t* out9);
  // Raises an amount from a debtor for the receiver (cash first, then its
  // goods) and appends the text of the proceeds to text (size bytes); the
  // amount raised. Null: nothing is raised.
  int32_t (*ob_CollectDebt)(int32_t receiver_id, Spieler* debtor, int32_t amount, char* text, int size);
  // Health / base health. Null: 1.0, every worker counts as healthy.
  float (*sim_GetHealthRatio)(const Spieler* p);
  // Average favour (0..1) of person slot a towards the listed person ids.
  // Null: 0.5, the value of an empty list.
  float (*gm_CalcMittlereGunst)(int a, int count, const int32_t* ids);
  // Formats a text id (or a format at 18432 and above) with 32-bit arguments
  // (ids, slots, amounts, in the order of the text's codes) into out.
  // Null: out stays empty.
  void (*io_TextToString)(char* out, int size, intptr_t text, int argc, const int32_t* args);
  // A message box for a person of kind 6 or 7 as an activity; the value it
  // shows is the index of the interface graphics entry named kategorie.
  // The request's result, -1 when the person is no human player. Null: nobody is told.
  int (*he_MessageBox)(int32_t person_id, int32_t second, const char* text, int flags, const char* kategorie,
                       const char* picture);
  // The same with a target (a building id) for the view to jump to.
  int (*he_MessageBoxQuickjump)(int32_t person_id, int32_t second, const char* text, int flags,
                                const char* kategorie, const char* picture, int32_t target_id);
  // The flag word of a live activity (bits 0-1 running, bit 2 a cart
  // transport that may be ended); -1 when none has that handle. Null: none.
  int32_t (*he_GetHandlungFlags)(gm_handle activity);
  // A live activity as a type-29 command carries it, with the given state
  // and wake time: the payload from offset 16 (79 bytes: id, state fields,
  // type name) and its 160-byte state area; 1, or 0 when none has that
  // handle. Null: none.
  int (*he_GetSetHE)(gm_handle activity, uint8_t state, const GameTime* wake, uint8_t* payload79,
                     uint8_t* area160);
};

extern gm_Services gm_Svc;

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

// Appearance record of the town simulation: a key (profession or training,
// 0 in closing rows), the character model name and four head numbers (255 none).
struct gm_Aussehen {
  int32_t key;
  char model[32];
  uint8_t heads[4];
};

// What the game model reads of a running activity.
struct gm_HandlungRef {
  gm_handle handle;
  int32_t type;
  int32_t slot;               // person slot
  int32_t geb_id;             // building id (type 2, 12); lender building (type 35)
  int32_t raum_id;            // room id (type 2)
  int32_t prot;               // object prototype made (type 2) or built (type 12)
  int32_t borrower_id;        // type 35
  uint8_t talente[2];         // type 130
  GameTime start;
  GameTime ende;
};

// One modifier event of a person (the activities' event table).
struct gm_ApEvent {
  int32_t slot;               // person slot
  int32_t first;              // the event's first int
  const void* record;
  const char* text;
  int32_t value;
  int32_t flag;
  GameTime time;
};

// The trial's context, which the trial cutscene fills and the computer
// players' trial functions read (and, for a torture, write).
struct ProzessKontext {
  int32_t stage;          // 0 plea, 1 torture demand, 2 instrument, 3 mercy, 4 vote, 5 sentence
  float guilt;            // weight of the accusation, 0 or more
  int32_t pleaded_guilty;
  float health;           // the defendant's health value sent with its plea
  uint8_t ten;            // 10
  uint8_t crimes;         // bound crimes
  int32_t accuser, defendant, judge, assessor1, assessor2, torturer;
  int32_t fee, torture_fee;
  int32_t instrument;     // 0..6
  int32_t instrument_value;  // rounds of torture
  int32_t mercy;
  int32_t confessed;
  float damage;           // health damage of the torture, 0 or negative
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
  void (*sv_RebuildBanners)(void);  // every player building's banners anew (after a load)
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
  int (*init_GetObjektUniverse)(ObjekteINST* room);  // the room's universe, -1 none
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
  void (*sim_SetChrKopf)(Spieler* p);
  // The persons' simulation forgets its machine-local search state (the
  // persons are reset: a new town or a load). Null: nothing.
  void (*sim_ResetPersonen)(void);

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

  // ---- professions, favour, heirs, technology tree and offices ----------
  // Town simulation: changes a person's health by the amount; the new
  // health, -1 for a free slot, kind 10 or a dead person. Null: -1.
  float (*sim_ChangeHealth)(int slot, float amount);
  // The appearance record for sex 0/1 and profession 1..75; null when none.
  // Null: none.
  const gm_Aussehen* (*sim_GetAussehen)(int sex, int beruf);
  // Sets the person's mission start to now and clears its counters; the
  // mission record, null when the person has none. Null: none.
  void* (*mis_RestartMission)(Spieler* p);
  // Ends every activity of the person's slot whose owner vanished. Null: nothing.
  void (*he_CheckPersonHandlungen)(Spieler* p);
  // The running activities of a type (up to max, in table order); the count.
  // Null: none runs.
  int (*he_GetHandlungen)(int type, gm_HandlungRef* out, int max);
  // The modifier event table (256 records): 1 and the record for a used
  // index, else 0. Null: no events.
  int (*he_GetApEvent)(int index, gm_ApEvent* out);
  // 1 when the person id is the culprit of an open crime record. Null: none.
  int (*gs_HasOpenStraftat)(int32_t culprit_id);
  // News of an office exchange (initiator, holders a and b) and of an
  // appointment (setter, new holder); person ids. Null: no news.
  void (*news_AmtTausch)(int32_t initiator, int32_t a, int32_t b);
  void (*news_AmtVergabe)(int32_t setter, int32_t holder);
  // Modal message box of the view (flag 16 a bigger form). Null: nothing shown.
  void (*sv_MessageBox)(const char* text, int flags);
  // Writes a formatted text id (or a format at 18432 and above) into the
  // current window of the current form. Null: nothing written.
  void (*io_Text)(intptr_t text, int argc, const int32_t* args);
  // 1 when the person holds an active usable item of the prototype. Null: 0.
  int (*ob_IsUseObjActive)(const Spieler* p, int prot);
  // Runs a privilege's handler (0..45) for the person with a request block of
  // 136 ints; 64 for a bad index or no person. Null: 64 (nothing granted).
  int (*prv_HandlePrivileg)(int privileg, Spieler* p, int32_t* block136);
  // Computer players' votes. A deposition: 1 for the holder, 0 for the
  // accuser, 2 neither; an election: the candidate id chosen from four ids
  // (-1 unused), -1 none. Null: no vote (3, -1).
  int (*ai_CompareCandidates)(Spieler* voter, Spieler* holder, Spieler* accuser, int32_t* out);
  int32_t (*ai_VoteForOffice)(int office_id, Spieler* voter, const int32_t* candidates4, int32_t* out);
  // Building sites of the town scene: the site class name of a building
  // prototype (1, or 0 when it has none), the free sites of a class (up to
  // max, count written) and a site's orientation. Null: no sites.
  int (*lc_GetBKName)(int geb_prot, char* out, int size);
  int (*lc_FindFreeBauplaetze)(const char* prefix, gm_handle* out, int max);
  void (*lc_GetBauplatzAngle)(gm_Vec3* out, gm_handle site);

  // ---- technology tree (the 2D layer fills these in the game) -----------
  // Forms: a form handle or -1; window numbers count from 0 within a form.
  int (*d2_LoadForm)(int x, int y, const char* name);
  void (*d2_CenterForm)(int form);
  // Makes the form's window the current one (text and lines go there).
  int (*d2_SetForm)(int form, int win_number);
  int (*d2_CloseForm)(int form);
  // Window index of a form's window number, -1 when none.
  int (*d2_GetFormWin)(int form, int win_number);
  // Width and height of an open window; 1, or 0 when it is not open.
  int (*d2_GetWindowSize)(int window, int* w, int* h);
  // Window and object handles, -1 when none could be made.
  int (*d2_OpenWindowInWin)(int x, int y, int w, int h, int flags, int parent);
  int (*d2_OpenObjInWin)(int x, int y, int entry, int window);
  int (*d2_CloseWindow)(int window);
  // A line in the current window.
  void (*d2_DrawLine)(int x1, int y1, int x2, int y2, int red, int green, int blue);
  // The two pointer flags of an object (0 or 1 each).
  void (*d2_SetObjPointer)(int handle, int first, int second);
  // The progress share (0..1) an object shows.
  void (*d2_SetObjProgress)(int handle, float value);

  // ---- plants (farm plant maps; the engine glue fills these in the game) --
  // The models' handles are the glue's own (plt_* entries only).
  // Loads an object group file (a path below the graphics folder) into the
  // current universe; its first object, 0 when it cannot be read. Null: none.
  gm_handle (*plt_LoadObjectGroup)(const char* file);
  // Disposes of a model with its children. Null: nothing.
  void (*plt_KillObject)(gm_handle obj3d);
  // Sets the group mask of a model and its children. Null: nothing.
  void (*plt_SetGroupMask)(gm_handle obj3d, int32_t mask);
  // World position of the town floor's point; 1, or 0 without a town floor.
  // Null: no town floor.
  int (*plt_FloorPoint)(int column, int row, gm_Vec3* out);
  // Places a model. Null: nothing.
  void (*plt_SetObjectPos)(gm_handle obj3d, const gm_Vec3* pos);
  // A model's name (null for none) and a new one (up to 63 characters).
  const char* (*plt_ObjectName)(gm_handle obj3d);
  void (*plt_SetObjectName)(gm_handle obj3d, const char* name);
  // Shows (1) or hides (0) a model with its children. Null: nothing.
  void (*plt_ShowObjectTree)(gm_handle obj3d, int show);

  // ---- roads (roads to new buildings; the engine glue fills these) -------
  // The objects' handles are the glue's own (rd_* entries only).
  // The current universe's floor. Null: no floor.
  struct tp_floor* (*rd_CurrentFloor)(void);
  // A walk map of the floor's side for the road painter, whose cell (column,
  // row) lies on the floor's point (column, row); null when none can be
  // made. Null: none.
  struct tp_supermap* (*rd_CreateWalkMap)(struct tp_floor* floor);
  void (*rd_DestroyWalkMap)(struct tp_supermap* map);
  // The town scene's objects of a visitor type mask (up to max, in scene
  // order); the count. Null: none.
  int (*rd_SceneObjects)(int mask, gm_handle* out, int max);
  const char* (*rd_ObjectName)(gm_handle obj3d);
  // An object's bounding box in world coordinates; 1, or 0 when it has none.
  int (*rd_ObjectBox)(gm_handle obj3d, gm_Vec3* lo, gm_Vec3* hi);
  // A point of the object's own space in world coordinates; 1, or 0.
  int (*rd_PointToWorld)(gm_handle obj3d, const gm_Vec3* point, gm_Vec3* out);
  // The object's descendant of that name, 0 when none.
  gm_handle (*rd_FindChild)(gm_handle obj3d, const char* name);

  // ---- person and building commands (the view, the town set-up, the
  // engine glue, scripts and combat fill these) ----------------------------
  // Resets the view's object pick when it is the building. Null: nothing.
  void (*sv_ResetObjectPick)(const GebaeudeINST* g);
  // Starts the chimney smoke of a building with a model and rooms. Null: none.
  void (*sv_StartChimneySmoke)(GebaeudeINST* g);
  // Loads an object group (a path below the graphics folder) into the
  // current universe; its first object, 0 when the file is missing or cannot
  // be read (nothing is reported). Null: none.
  gm_handle (*d3_LoadObjectGroup)(const char* file);
  // Takes a scene object out of its universe's quad tree and disposes of it
  // with its children. Null: nothing.
  void (*d3_RemoveObject)(gm_handle obj3d);
  // A model's position and the angles of its direction vector; 1, or 0.
  int (*d3_GetObjectPlacement)(gm_handle obj3d, gm_Vec3* pos, gm_Vec3* angles);
  // A model's bounding sphere in world coordinates; 1, or 0 when it has none.
  int (*d3_GetBoundingSphere)(gm_handle obj3d, gm_Vec3* centre, float* radius);
  // Places a building's model at the position and angles and settles it on
  // the town floor. Null: the model stays where it was loaded.
  void (*lc_SetGebaeudePos)(gm_handle obj3d, const gm_Vec3* pos, const gm_Vec3* angles);
  // The building site of a site class that lies under the position (0 none),
  // and its marker objects (up to max; the count). Null: no sites.
  gm_handle (*lc_GetGebaeudeBauplatz)(const char* bk_name, const gm_Vec3* pos);
  int (*lc_GetBauplatzMarker)(gm_handle site, gm_handle* out, int max);
  // The season's textures (0..3) and the town's scene settings for a model's
  // objects. Null: the model keeps what it was loaded with.
  void (*init_SelectSeasonTextures)(gm_handle obj3d, int season);
  void (*init_ApplySceneSettings)(gm_handle obj3d);
  // Runs an effect script (a path below the game folder) at a point with a
  // radius. Null: no effect.
  void (*evt_RunEffect)(const char* file, const gm_Vec3* pos, float radius);
  // Stops a running script by its id, and the script running on a character.
  void (*evt_StopScript)(int32_t script);
  void (*ch_StopScript)(gm_handle ch);
  // Shows the weapon a person carries on its character (none: hides it).
  void (*cmb_ShowWaffe)(Spieler* p);

  // ---- town statistics (the crimes' module fills these) -----------------
  // An active crime record (index 0..511): its building id, law and
  // severity; 1, or 0 for a free or inactive record. Null: no crimes.
  int (*gs_GetAktiveStraftat)(int index, int32_t* geb_id, int* law, int* schwere);

  // ---- the town's round economy (taxes, rent, religion) ------------------
  // Tests an act of the culprit against a law: a crime record when the law
  // makes the act value one (victim and place ids, -1 none). Null: no
  // crime is recorded.
  void (*gs_CheckStraftat)(int law, int32_t wert, int32_t culprit_id, int32_t victim_id, int32_t place_id);

  // ---- activity, cutscene and combat commands (the activities, the
  // cutscene queue and combat fill these; empty: none) ---------------------
  // Creates an activity from its 248-byte creation record (the counter gives
  // its serial); its handle, 0 when none (type or person invalid, 1024 live).
  gm_handle (*he_AllocHandlung)(const uint8_t* info248);
  // The serial the next activity takes.
  void (*he_SetIdCounter)(int32_t next);
  // The live activity of a serial (he_ff_Handlung by serial); 0 none.
  gm_handle (*he_FindHandlungById)(int32_t serial);
  // The activity takes a type-29 payload (79 bytes from offset 16: serial,
  // three times, new state, type name) and its 160-byte state area; 1, or 0
  // when none has that handle.
  int (*he_SetSetHE)(gm_handle activity, const uint8_t* payload79, const uint8_t* area160);
  // A message activity's text block (its texts, each with its terminator)
  // and the block's length; the activity keeps its own copy ("messagebox").
  void (*he_SetMessageText)(gm_handle activity, const char* block, int length);
  // Cutscene queue (96 entries of 276-byte records). Entries are handles of
  // the queue, 0 none; cut_Record gives an entry's record (null for none).
  // A new entry copies the record and takes the id counter's value.
  gm_handle (*cut_AllocCutscene)(const uint8_t* record276);
  gm_handle (*cut_GetCutscene)(int32_t id);  // a live (queued) entry by id
  uint8_t* (*cut_Record)(gm_handle entry);
  void (*cut_FreeCutscene)(int32_t id);
  // 1 when added (at most 16 participants, no duplicates) or removed.
  int (*cut_AddParticipant)(int32_t id, int32_t person_id);
  int (*cut_RemoveParticipant)(int32_t id, int32_t person_id);
  int32_t (*cut_GetIdCounter)(void);
  void (*cut_SetIdCounter)(int32_t next);
  // The running cutscene's entry (0 none) and its 16 information records
  // (CutInfo, 860 bytes each, the player's person id in the int at 16).
  gm_handle (*cut_GetRunning)(void);
  uint8_t* (*cut_GetCutInfo)(int index);
  // Combat. The fighter of a person: the copy of its record that takes the
  // blows (vitalitaet the life state, gesundheit_mod the health modifier),
  // null when it fights in none.
  Spieler* (*cmb_GetKaempfer)(int32_t person_id);
  // The 44-byte fighter entry of a person in an information record: a
  // zeroed new one (its person id set) when absent, null when full.
  uint8_t* (*cmb_FindOrAddKaempfer)(uint8_t* cutinfo860, int32_t person_id);
  void (*cmb_ShowSchaden)(Spieler* fighter, int32_t damage, int kind);
  // Combat orders 1..7 (cheer, attack, take the flag, pick up, put down,
  // stop, select) with the sent 44-byte fighter entry and, for an attack,
  // the target's hit points.
  void (*cmb_ExOrder[7])(Spieler* fighter, const uint8_t* entry44, int32_t target_hp);
  // The fighter's 3D character: its position and angles (1, or 0 without a
  // character) and a move to a position and angles.
  int (*cmb_GetPlacement)(const Spieler* fighter, gm_Vec3* pos, gm_Vec3* angles);
  void (*cmb_SetPlacement)(Spieler* fighter, const gm_Vec3* pos, const gm_Vec3* angles);
  // Peer checks of the combat commands (80/81 entry, 85 action, 82 hit):
  // null when the payload may be taken, else the reason. Null entry: taken.
  const char* (*cmb_CheckBefehl)(int32_t participant, const uint8_t* entry44);
  const char* (*cmb_CheckAktion)(int32_t cut_id, int action, const float pos[3], const float angles[3],
                                 int32_t hit_points, const uint8_t* entry44, int32_t target_hp);
  const char* (*cmb_CheckHit)(int32_t fighter, int32_t damage, int32_t state);
  // Command 82 played out on the fighter (damage number, health, state, a
  // fall); null: the executor subtracts and sets the state itself.
  void (*cmb_ExHit)(Spieler* fighter, int32_t damage, int32_t state);

  // ---- crimes, evidence, laws and tavern news (the activities and the
  // missions fill these) -----------------------------------------------------
  // First free of the 512 crime records, -1 when full. Null: -1 (no table).
  int (*gs_GetFreeStraftatSlot)(void);
  // The 45-byte crime record of a slot (0..511; its first int the crime id,
  // -1 free), null past the table. Null: none.
  uint8_t* (*gs_GetStraftat)(int slot);
  // Lowers a crime's lifetime, ends it at 0 or when forced: 0 done, 1 to 3
  // refusals. Null: 1 (no such crime).
  int (*gs_AgeStraftat)(int32_t crime_id, int32_t force);
  // Binds or releases a culprit's crimes for a trial (the four ints of a
  // type-60 record in their order); 0 or less a failure. Null: 0.
  int (*gs_SetProzessStraftaten)(int32_t a, int32_t b, int32_t c, int32_t d);
  // Stores a law's new level from a type-70 payload (i32 law, i32 level,
  // u8) and tells the person concerned; non-zero on success. Null: 0.
  int (*gs_ApplyGesetz)(const uint8_t* payload9);
  // A free evidence slot (0..2047) for owner and crime, -2 when the owner
  // holds that evidence, -1 when the table is full. Null: -1.
  int (*gs_FindBeweisSlot)(int32_t owner_id, int32_t crime_id);
  // Evidence entry i (0..2047): owner id and crime id, both -1 when free;
  // null past the table. Null: none.
  int32_t* (*gs_GetBeweis)(int index);
  // Adds evidence of a crime for an owner; 0 when the table is full. Null: 0.
  int (*gs_AddBeweis)(int32_t crime_id, int32_t owner_id);
  // The target person id of a live activity (a spy's target), -1 when it
  // has none or no activity has that handle. Null: none.
  int32_t (*he_GetHandlungZiel)(gm_handle activity);
  // Runs a regulars'-table event: messages to the members and the owner
  // (the command word, the tavern, its table object, a person id). Null: none.
  void (*he_ExecStammtisch)(uint32_t word, GebaeudeINST* tavern, ObjekteINST* table, int32_t person_id);
  // News: evidence gained against the spied person by the spy's owner, and
  // a purchase in a tavern's dark corner for its possessor (person and
  // building ids). Null: no news.
  void (*news_BeweisErhalten)(int32_t spied_id, int32_t owner_id);
  void (*news_Stammtisch)(int32_t buyer_id, int32_t owner_id, int32_t tavern_id, int32_t value);
  // Counts an event for a player's mission. Null: not counted.
  void (*mis_CountMissionEvent)(Spieler* p, int event);

  // ---- what the cutscene types ask of the activities, the computer players
  // and the panels (their subsystems fill these) ------------------------------
  // Up to 32 crime-table indexes of the crimes bound to a trial serial.
  int (*gs_GetProzessStraftaten)(int32_t serial, int* out32);
  // A crime's description (mode below 2: the second text of each pair) into
  // text (size bytes); 0 when its law has no text.
  int (*gs_TextStraftat)(char* text, int size, const uint8_t* record45, int mode);
  // 0 when the punishment type is allowed for the person, below 0 not.
  int (*gs_CheckStrafe)(Spieler* p, int type);
  void (*gs_TextStrafe)(Spieler* p, int type, char* text, int size);
  void (*gs_StrafeAusfuehren)(Spieler* p, int type, Spieler* judge, Spieler* assessor1, Spieler* assessor2);
  int (*gs_TilgeStraftatListe)(int32_t person_id, int count, const int32_t* crime_ids);
  // The computer players' trial answers (stage 0 .. 5), the three values
  // the trial computes on every machine, and the fees.
  int (*ai_ProzessVoteByEvidence)(ProzessKontext* k);
  int (*ai_ProzessRandomVote)(ProzessKontext* k);
  int (*ai_ProzessRandomFolter)(ProzessKontext* k);
  int (*ai_ProzessVoteBySympathy)(ProzessKontext* k);
  int (*ai_ProzessJudgeDecision)(Spieler* voter, ProzessKontext* k);
  int (*ai_ProzessSentence)(Spieler* judge, ProzessKontext* k);
  int (*ai_ProzessPunishmentLevel)(ProzessKontext* k);
  int (*ai_ProzessSeverity)(ProzessKontext* k);
  int (*ai_ProzessTorture)(ProzessKontext* k);  // synchronised draws only
  int32_t (*ai_ProzessWealthFee)(Spieler* a, Spieler* b);
  int32_t (*ai_ProzessWealthFeeHalf)(Spieler* a, Spieler* b);
  // The family tree panel for the local player's heir choice.
  void (*ob_HandleStammbaum)(Spieler* deceased);
  // Upper bound of a money slider from minimum, available and steps.
  int32_t (*ob_GetMoneySliderMax)(int32_t minimum, int32_t available, int32_t steps);
  // A person card in a form's window (name lines, frame).
  void (*ob_DrawPersonCard)(int form, int window, Spieler* p);
  // A game event for the tutorial. Null: no tutorial runs.
  void (*FTEvent)(int id, int data, int kind, int value);
  // The current town's hired soldiers (person kind 11), index 0..15 in slot
  // order. Null: none.
  Spieler* (*init_GetSoeldner)(int index);
  // The thieves' guild equipment panel for a building. Null: nothing.
  void (*ob_HandleDiebesgildeEquipment)(GebaeudeINST* g);
};

extern gm_Services gm_Svc;

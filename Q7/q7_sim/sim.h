// The persons' simulation: health and life cycle, appearance and characters
// of the persons, homes and workplaces, and the building prototypes'
// capacity rows. Every change of the game state goes through a command.
// Main thread only. The host's build has no characters and no 3D: the
// character steps do nothing there and the character results are 0.
#pragma once
#include <cstdint>

#include "gm_services.h"
#include "gm_types.h"

// ---- services ---------------------------------------------------------------
// Fills the model's entries of this module (gm_Svc.sim_*) and forgets the
// workplace cursor; the programs and the host call it once the model is open.
void sim_InstallServices(void);
// A new town or a loaded game: the workplace cursor starts at slot 0 again.
void sim_ResetPersonen(void);

// ---- building prototypes' capacity -----------------------------------------
#define SIM_KAPAZITAET_PROTS 68  // prototypes 0..67 have a row
struct sim_GebKapazitaet {
  uint16_t wohnplaetze;   // residence places
  uint16_t einwohner;     // population weight
  uint16_t arbeiter;      // worker weight
  uint16_t stufe;         // level weight
};
// 1 and the row (out may be null), 0 and an empty row for a prototype from 68 on.
int sim_GetGebKapazitaet(int prot, sim_GebKapazitaet* out);

// ---- health -------------------------------------------------------------------
// Health: base health (rising from the health at birth to the grown health
// until the age of full health) plus the modifier, at least 0; -1 for no
// person, a free slot or a dead person.
float sim_GetHealth(const Spieler* p);
float sim_GetMaxHealth(const Spieler* p);     // base health; -1 likewise
float sim_GetHealthRatio(const Spieler* p);   // health / base health; 0 likewise
float sim_GetFitness(int slot);
int sim_GetLebenserwartung(const Spieler* p);
// Adds the amount (type 22) or lets the person die at 0 (type 23, then the
// death activity); the new health, -1 for a free slot, kind 10 or a dead person.
float sim_ChangeHealth(int slot, float amount);
int sim_IsChild(int slot);
// Grown health (type 26) then the age (type 22).
void sim_SetAlter(Spieler* p, int age);
// Not a human player's partner, father or mother, nor one of its children
// while it has fewer than five.
int sim_IsEntbehrlich(const Spieler* p);

// ---- appearance, characters and heads ---------------------------------------
#define SIM_HEAD_NONE 255
const gm_Aussehen* sim_GetAussehen(int sex, int beruf);  // null for sex or profession out of range
const gm_Aussehen* sim_GetSpielerAussehen(int slot);     // null for a free slot
void sim_SelectChrTextur(Spieler* p);
void sim_SetChrKopf(Spieler* p);
// The person's character (a character handle, 0 when none was made) in the
// universe: at the dummy of the scene object (a 3D object handle) when both
// are given, else at the position; turned by the angles (both may be null).
gm_handle sim_CreateChrFigur(Spieler* p, int universe, const gm_Vec3* pos, const gm_Vec3* angles,
                             gm_handle scene_obj, const char* dummy);
// The character in the room object's universe at the building's entrance,
// walking; 0 when the person, building or object is missing.
gm_handle sim_CreateSpielerFigur(int32_t person_id, int32_t geb_id, int32_t objekt_id);

// ---- residences and workplaces ----------------------------------------------
// Moves the person into the building while it has free residence places; 1
// moved, 0 full (or no person or building).
int sim_SetWohnsitz(Spieler* p, GebaeudeINST* g);
ObjekteINST* sim_GetArbeitsplatzObjekt(GebaeudeINST* g);
// The person's workplace: its residence with its work object, else the next
// building of kind 3, 15 or 22 after the cursor (object id -1).
GebaeudeINST* sim_FindArbeitsplatz(Spieler* p, int32_t* geb_id, int32_t* objekt_id);
GebaeudeINST* sim_FindWohnsitz(int kind, GebaeudeINST* ref);
// A free citizen for the building, reserved (bit 0x2000 of flags); null when none.
Spieler* sim_FindArbeiter(GebaeudeINST* g, int ausbildung, int beruf);
// Flags: bit 0 a newcomer with parents (sim_FindEltern), bit 1 its profession
// and training from the two values, bit 2 its character at the building's
// work object. Null when no slot was free.
enum : int { SIM_CITIZEN_ELTERN = 1, SIM_CITIZEN_BERUF = 2, SIM_CITIZEN_FIGUR = 4 };
Spieler* sim_CreateCitizen(int flags, int kind, int age, int wert1, int wert2, GebaeudeINST* g);
// A newcomer of the age (kind 0) with a mother and a father drawn from the
// persons; null when no slot was free.
Spieler* sim_FindEltern(int age);

// ---- the persons' round ------------------------------------------------------
void sim_UpdatePersonen(void);
void sim_UpdateGesundheit(Spieler* p);
void sim_UpdateSchwangerschaft(Spieler* p);
void sim_RegelBevoelkerung(void);

// Professions, talents and illnesses, building rights, the technology tree
// and the person dump. Included by gm.h.
#pragma once
#include <cstdint>

#include "gm_types.h"

// ---- professions ---------------------------------------------------------
int gm_GetBerufsKlasse(int beruf);
int gm_GetBerufsStufe(int beruf);
int gm_GetBerufsKlasseForAusbildung(int ausbildung);
int gm_GetGebTypForBerufsKlasse(int klasse);
int gm_GetGebTypForBeruf(int beruf);
int gm_GetBerufsKlasseForGebTyp(int kind);
int gm_GetStartGebaeudeForBeruf(int beruf);
int gm_GetBerufFromKlasseStufe(int klasse, int stufe);
int gm_GetZunftIndexForBeruf(int beruf);
int gm_GetGeschlechtForBeruf(int beruf);
int gm_GetGeschlechtForAusbildung(int ausbildung);
// The two talents a profession class trains.
void gm_GetBerufsAttribute(int klasse, int* erstes, int* zweites);
int gm_GetBerufInKlasse(int slot, int klasse);
void gm_SetBeruf(int slot, int beruf);
void gm_SenkeAusbildung(Spieler* p);
float gm_GetBefoerderungsFortschritt(int slot, GameTime* out);
void gm_GetAttributVorlage(int beruf, uint8_t* out6);
void gm_GetAusbildungsVorlage(int ausbildung, uint8_t* out6);

// ---- talents -------------------------------------------------------------
float gm_GetAttributWert(const Spieler* p, int index);
float gm_GetAttributPunkte(const Spieler* p, int index);
float gm_GetAttributBonus(int slot);
float gm_VergleicheAttribut(const Spieler* a, const Spieler* b, int index);
float gm_VergleicheWerte(float a, float b);

// ---- illnesses -----------------------------------------------------------
#pragma pack(push, 1)
struct Krankheit {
  int32_t kind;
  float schaden;               // damage per severity point
  int32_t max;                 // maximum severity
};
#pragma pack(pop)
static_assert(sizeof(Krankheit) == 12);
extern const Krankheit gm_Krankheiten[10];
// Severity of illness kind 1..9 in a person's illness word (0 for other kinds).
int gm_GetKrankheit(const Spieler* p, int kind);
// The illness word with the kind's field set to the severity.
uint32_t gm_SetKrankheitBits(uint32_t wort, int kind, int schwere);
int gm_GetKrankheitsDaten(int kind, Krankheit* out);
int gm_AddZufallsKrankheit(Spieler* p, int* kind_out, float* gesundheit_out);
float gm_InfectPest(Spieler* p);
int gm_AddKrankheitGruppe1(Spieler* p);
int gm_AddKrankheitGruppe2(Spieler* p);
int gm_HeileZufallsKrankheit(Spieler* p);
int gm_HeileKrankheitGruppe1(Spieler* p);
int gm_HeileKrankheitGruppe2(Spieler* p);

// ---- building rights -----------------------------------------------------
// raum: the chosen room or object, person: a person record (both may be null).
int gm_GetGebaeudeRechte(int slot, const GebaeudeINST* g, const ObjekteINST* raum, const Spieler* person);
int gm_CheckGebaeudeBerechtigung(int geb_prot, int slot);

// ---- technology tree -----------------------------------------------------
int gm_OpenTechTree(const char* form, GebaeudeINST* g, ObjekteINST* raum);
void gm_DrawTechTree(GebaeudeINST* g, ObjekteINST* raum);
void gm_CloseTechTree(void);
int gm_LayoutTechTree(GebaeudeINST* g, ObjekteINST* raum, int breite, int hoehe);
// Depth of a node of the laid-out tree (computed once); -1 for no such node.
int gm_GetTechTiefe(int node);

// A node of the tree (memory only); handles of the 2D layer, -1 none.
#define GM_TECH_MAX_NODES 64
struct gm_TechNode {
  int32_t prot;
  int32_t voraussetzung[2];   // object prototypes, 0 none
  uint16_t tiefe;             // 0xFFFF not computed
  int32_t x, y;               // in window 3 of the form
  int32_t fenster, rahmen, icon, fortschritt, label;
  uint8_t zustand;            // shown: 0 locked, 1 present, 2 available, 3 in production; 255 not yet
};
int gm_GetTechNodeCount(void);
const gm_TechNode* gm_GetTechNode(int i);   // null outside the count
int gm_GetTechLevels(void);

// ---- person dump ---------------------------------------------------------
#define GM_DUMP_SIZE 8120
// Appends the person's line to the buffer (GM_DUMP_SIZE bytes, zero-terminated); 0 for none.
int gm_DumpSpieler(const Spieler* p, char* buffer);

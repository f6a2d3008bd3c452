// Favour, indulgence ranking and player scores; heirs, confiscation,
// credits and the round summary. Included by gm.h.
#pragma once
#include <cstdint>

#include "gm_types.h"

// ---- favour --------------------------------------------------------------
// Persons are named by slot (a towards b); lists of persons by id.
int gm_GetGunst(int a, int b);
float gm_CalcGunst(int a, int b, int flag);
float gm_CalcMittlereGunst(int a, int count, const int32_t* ids);
// Requests the change (mode 1) of the person's favour towards every person
// whose kind is not 0; the commands name both by id.
void gm_ChangeGunstAlle(int slot, int amount);
int gm_CheckGunstChance(int a, int b, float c, float d);
int gm_GetAblassRang(int slot, int zusatz);
// The five persons below kind 10 with the most indulgence points, highest
// first (on equal points the lower slot first); empty places hold the id
// GM_ABLASS_LEER and 0 points.
#define GM_ABLASS_LEER 0xFFFF
void gm_GetAblassTop5(int32_t* ids_out5, int32_t* punkte_out5);

struct gm_Wertung {
  uint16_t slot;
  int32_t vermoegen;
  float trend;
  float stand;
  float amt;
  float ansehen;
  float talente;
  float summe;
  int32_t punkte;
};
void gm_CalcSpielerWertung(int* count, gm_Wertung* rows8);

// ---- heirs, confiscation, credits and the round summary -------------------
// Runs inside the type-13 executor: the player's slot (it keeps slot and id),
// -1 for an unknown old person, -2 for an unknown new one or the same person.
int gm_ChangePlayerIdentity(int32_t old_id, int32_t new_id);
void gm_VererbeBesitz(Spieler* p, Spieler* empfaenger);
// The report goes into text (size bytes, cut to fit); the number of
// buildings taken.
int gm_EnteigneSpieler(Spieler* p, char* text, int size, int flag);
int gm_IsEntbehrlich(const Spieler* p);
int gm_GetKredite(int slot, const GebaeudeINST* bank, gm_handle* out9);
int gm_GetVergebeneKredite(int slot, const GebaeudeINST* bank, int borrower_slot, gm_handle* out9);

struct gm_KreditAngebot {
  int32_t betrag;              // -1: the bank cannot pay it
  int32_t laufzeit;            // rounds
  int32_t zins;
};
static_assert(sizeof(gm_KreditAngebot) == 12);
// out holds count offers; stored offers are returned as three (fewer when
// count is smaller). 3, or 0 when nothing can be offered.
int gm_CalcKreditAngebot(GebaeudeINST* bank, Spieler* p, int count, gm_KreditAngebot* out);

struct gm_RundenEintrag {
  int32_t first;
  const void* record;
  const char* text;
  int32_t value;
  GameTime time;
};
struct gm_RundenBilanz {
  int32_t stunden[2];
  gm_RundenEintrag eintrag[16];
  int32_t summe;
  int32_t anzahl;
};
int gm_CollectRundenBilanz(int slot, gm_RundenBilanz* out);
int gm_ChangeAP(int32_t id, int change);

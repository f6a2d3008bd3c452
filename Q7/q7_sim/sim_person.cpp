// Health, life cycle and population of the persons.
#include "sim_intern.h"

float sim_GetHealth(const Spieler*) { return -1.0f; }
float sim_GetMaxHealth(const Spieler*) { return -1.0f; }
float sim_GetHealthRatio(const Spieler*) { return 0.0f; }
float sim_GetFitness(int) { return 0.0f; }
int sim_GetLebenserwartung(const Spieler*) { return 0; }
float sim_ChangeHealth(int, float) { return -1.0f; }
int sim_IsChild(int) { return 0; }
void sim_SetAlter(Spieler*, int) {}
int sim_IsEntbehrlich(const Spieler*) { return 0; }
void sim_UpdatePersonen(void) {}
void sim_UpdateGesundheit(Spieler*) {}
void sim_UpdateSchwangerschaft(Spieler*) {}
void sim_RegelBevoelkerung(void) {}
Spieler* sim_FindEltern(int) { return nullptr; }
Spieler* sim_CreateCitizen(int, int, int, int, int, GebaeudeINST*) { return nullptr; }

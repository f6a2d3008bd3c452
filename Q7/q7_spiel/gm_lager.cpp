#include "gm_intern.h"

// Temporary stubs until the functions are written.
int gm_GetSlotKapazitaet(const ObjekteINST*) { return {}; }
int gm_GetLagerMenge(const ObjekteINST*, const ObjekteINST*) { return {}; }
int gm_GetLagerMengeVon(const ObjekteINST*, int) { return {}; }
int gm_eval_SlotVoll(const ObjekteINST*, int, int) { return {}; }
int gm_CalcLagerPlatz(const ObjekteINST*, int, int) { return {}; }
int gm_GetLagerBestand(GebaeudeINST*, gm_LagerListe*, int) { return {}; }
int gm_GetLagerBestandRoh(GebaeudeINST*, gm_LagerListe*, int) { return {}; }
int gm_GetKarrenLadung(ObjekteINST*, gm_LagerListe*) { return {}; }
int gm_CalcTragbareMenge(const Spieler*, int, int) { return {}; }

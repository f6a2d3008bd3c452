// A person's current activity (HE): its worker slots and the one place
// where a person's activity changes. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

struct Handlung;

// Worker slots of an activity (person ids, -1 free). A person already in a
// slot, or a ninth one, is not added; removal frees the first slot of the id.
void sv_AddHEWorker(int slot, Handlung* he);
void sv_RemoveHEWorker(int slot, Handlung* he);
int sv_GetHEWorkerCount(const Handlung* he);  // 0..8
// Recounts the workers by kind: a worker whose training value is the first
// (second) worker training of its workplace's prototype counts as kind 1 (2).
void sv_CountHEWorkers(Handlung* he);

// Gives the person of the slot the activity he (0: releases it from its
// activity). building null: the person's workplace; room null: the person's
// character stays where it is, else it moves into the room's scene.
void sv_ChangePlayerHE(GebaeudeINST* building, ObjekteINST* room, int slot, gm_handle he);

// Fills gm_Svc.sv_ChangePlayerHE: its int is an activity handle, its last
// argument a room object (null none).
void sv_InstallHE(void);

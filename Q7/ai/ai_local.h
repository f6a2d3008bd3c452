// Stand-in for the computer players until their subsystem exists: only the
// split of the persons between the machines of a network game, which the
// round work asks. Alone this machine computes every person. Main thread only.
#pragma once

struct Spieler;

// This machine computes the person: always alone or for a human player of
// this machine (kind 6), otherwise when the person's id modulo the machine
// count is this machine's index. 0 for null.
int ai_IsLocalPerson(const Spieler* p);
// A computer-run person: the id rule alone (alone: always).
int ai_IsLocalNpc(const Spieler* p);
// The master of a building (kinds 1 and 2), judged by its possessor: never
// for a possessor of kind 7, always alone or for a possessor of kind 6,
// otherwise by the possessor's id. 0 without a possessor.
int ai_IsLocalMeister(const Spieler* possessor);

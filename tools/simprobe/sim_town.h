// The persons' sample town: the sample model opened headless and a town made
// through the person and building commands, for simprobe and the persons'
// benchmark.
#pragma once
#include <cstdint>
#include <string>

// Error handler, memory, model (GAMEDATA/game/data/), commands, offices and
// the persons' services; with `characters` also the engine on an offscreen
// window, the town scene and the characters, so the person commands make
// figures. False when any of them cannot be opened.
bool stp_OpenModel(const std::string& gamedata, bool characters);
// Closes what stp_OpenModel opened, also after it failed.
void stp_CloseModel();
// Characters that exist; 0 without the characters.
int stp_Characters();
// Seeds the model's and the program's random numbers and makes the town:
// the town's own person, a player (type 12), residences, workshops and a
// farm (type 10), an inn on its site with its road (76), residents (11, 57),
// workers (61), characters (73) and the farm's plants (44). `residents`
// persons live in the residences. False when a command failed.
bool stp_BuildTown(unsigned seed, int residents);
// Persons alive (used slots that are not dead).
int stp_Persons();
// One persons' round with its command passes.
void stp_Round();
// SHA-256 of the model's records, in hex.
std::string stp_StateHash();

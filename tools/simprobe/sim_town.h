// The sample town: the sample model opened headless and a town made through
// the person and building commands, for simprobe and the persons' and the
// town's benchmarks.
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
// The town record "Probestadt" (home currency, market blocks, 8:00 of round
// 0) and its own person in slot 0, made directly, not by a command.
struct Spieler;
Spieler& stp_MakeStadt();
// Seeds the model's and the program's random numbers and makes the town:
// the town's own person, a player (type 12), residences, workshops and a
// farm (type 10), the town hall with its treasury (10), a tavern on its site
// with its road (76) holding its dark corner and a bought regulars' table
// (17), residents (11, 57) with savings (16), workers (61), characters (73) and the farm's
// plants (44). `residents` persons live in the residences. The town
// simulation starts from the reset town. False when a command failed.
bool stp_BuildTown(unsigned seed, int residents);
// The player's harvest: the farm's storage takes the amount of wood (type
// 18) and sells it to the market at the price a unit (type 17). The amount
// sold, 0 when nothing was.
int stp_SellHarvest(int menge, int preis);
// The money in the town hall's treasury.
int stp_Stadtkasse();
// Persons alive (used slots that are not dead).
int stp_Persons();
// One persons' round with its command passes.
void stp_Round();
// Turns the town's event generator on (type 86) with its base and random
// increments and its threshold; false when the request failed.
bool stp_StartTownRounds(float basis, float zufall, float schwelle);
// The next round (type 30 at 8:00) and its start's town steps, as the
// simulating machine runs them, with a command pass after each: the farms'
// plants, districts, statistics history, statistics (65), event generator
// (86), persons, wealth, taxes, dwelling fees, salaries.
void stp_TownRound();
// SHA-256 of the model's records and the town simulation's savegame
// section, in hex.
std::string stp_StateHash();

// The sample town of the savegame tools: the sample model opened without a
// display device, and a town of thousands of objects built on it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Error handler, memory, model (GAMEDATA/game/data/), commands, offices and
// an engine without a device that the scene section can use; false when the
// model cannot be opened.
bool st_OpenModel(const std::string& gamedata);
// Universe 0 cleared, file tree and model closed.
void st_CloseModel();
// The sample town's scene into universe 0, when the game data hold it.
bool st_LoadTownScene(const std::string& gamedata);
// Persons, a building of every prototype with a kind, plants, and goods in
// the buildings' main rooms until the town holds `objects` objects.
bool st_BuildTown(int objects);
// The named file of the file tree, inflated; empty when it cannot be read.
std::vector<uint8_t> st_Inflated(const char* name);

// The universes the viewer builds in memory, by name.
#pragma once
#include <string>
#include <vector>

// Builds the named scene into the current universe; false for an unknown name.
bool viewer_BuildScene(const std::string& name);
// Frees what the scene made outside the engine (textures), after d3_Close.
void viewer_FreeScene(void);
std::vector<std::string> viewer_SceneNames(void);

// The universes the viewer builds, by name: plain shapes made in memory,
// sample models of the data set, and the sample scene file with its
// animations.
#pragma once
#include <string>
#include <vector>

// Builds the named scene into the current universe (the model and texture
// folders already set); false for an unknown name. time: the engine ticks
// after the scene's animations start, or < 0 for none; a time for a scene
// without animations is refused.
bool viewer_BuildScene(const std::string& name, long time);
// Frees what the scene made outside the engine (textures), after d3_Close.
void viewer_FreeScene(void);
std::vector<std::string> viewer_SceneNames(void);

// The universes the viewer builds, by name: plain shapes made in memory,
// sample models of the data set, and the sample scene file with its
// animations.
#pragma once
#include <string>
#include <vector>

// Builds the named scene into the current universe (the model and texture
// folders already set); false for an unknown name. time: the engine ticks
// after the scene's animations or effects start, or < 0 for the scene's
// default; a time for a scene without animations is refused. seed: the
// run-time generator's seed for a scene with effects, or < 0 for the
// default; a seed for a scene without effects is refused.
bool viewer_BuildScene(const std::string& name, long time, long seed);
// Renders the frame shown: the engine frame, and for a scene with effects
// the effects, the 3D sounds and the weather with it.
void viewer_SceneFrame(void);
// Takes the scene's effects and weather away (before d3_Close).
void viewer_EndScene(void);
// Frees what the scene made outside the engine (textures), after d3_Close.
void viewer_FreeScene(void);
std::vector<std::string> viewer_SceneNames(void);

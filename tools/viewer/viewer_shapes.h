// The viewer's 2D scene: shape banks of the sample interface catalogue drawn
// through the quad batch over a plain background.
#pragma once
#include <string>

// Draws the scene into the back buffer (the display device open). data: the
// game data folder holding "game/gfx/zarne.gfx". false with a reason.
bool viewer_DrawShapes(const std::string& data, std::string* err);

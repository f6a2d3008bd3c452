// The sample town at noon with characters walking: persons between the
// figures' idle places, a figure pulling a cart to the road out, and animals
// at their places wandering near them. The viewer's town_walk scene.
#pragma once

// Builds the town, opens the characters, places them, seeds the run-time
// generator and runs frames of 2 ticks up to `time` ticks after the walks
// start; false when the town or a character cannot be made.
bool viewer_TownWalk(long time, unsigned seed);
// Closes the characters and frees the walk grid (before d3_Close).
void viewer_EndTownWalk(void);

// The sample town as the player sees it: the scene file stadt_Augsburg.ed3
// with its floor and water, the buildings' ground shadows, a clear sky and
// the lighting of a day phase. Shared by the viewer and the benchmarks.
#pragma once

// Builds the town into the current universe (the engine open, the model and
// texture folders set) at day phase 0..6 and renders the frames the floor
// and the shadow cache need before a frame shows them; false when the scene
// or the sky cannot be made.
bool viewer_BuildTown(int phase);
// What the last frame drew of the town: floor tiles in view, those of them
// with water, objects whose ground shadow was drawn, sky triangles.
struct viewer_TownDrawn {
  int floor_tiles, water_tiles, shadows, sky_triangles;
};
viewer_TownDrawn viewer_CountTown(void);
// Takes the floor with its water, the sky and the shadows away again.
void viewer_StripTown(void);

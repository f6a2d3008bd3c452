// The interface scenes uiview draws: each opens windows and objects on the
// open 2D layer and says where the mouse is in each frame.
#pragma once
#include <string>
#include <vector>

struct uiv_Step {
  int frame;        // from this frame on
  int x, y;         // mouse position
  int left;         // left button held
  int key;          // scan code typed in that frame, 0 none
};

struct uiv_Scene {
  int frames = 3;                // frames drawn before the picture is taken
  std::vector<uiv_Step> steps;   // in frame order
};

std::vector<std::string> uiv_SceneNames(void);
// Opens the scene's windows and objects; false with the reason.
bool uiv_BuildScene(const std::string& name, uiv_Scene* scene, std::string* why);
// Feeds the input state for frame f (before d2_HandleMouse).
void uiv_StepInput(uiv_Scene* scene, int f);
void uiv_FreeScene(uiv_Scene* scene);

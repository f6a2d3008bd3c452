// The game program with the DirectDraw renderer.
#include <string>

#include "game_script.h"
#include "main.h"
#include "menu_options.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  if (!game_StartScript()) return 1;
  // The second build: no gamma, only the modes the device lists.
  menu_DDrawBuild = 1;
  const int code = main_OpenEngine(line.c_str());
  game_EndScript();
  return code;
}

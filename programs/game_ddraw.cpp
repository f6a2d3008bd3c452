// The game program with the DirectDraw renderer.
#include <string>

#include "main.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return main_OpenEngine(line.c_str());
}

// Folders of the build a test program belongs to. They are found at run time
// from the program's own place (<build>/bin/<program>), so no build folder is
// compiled into a test and a build in another folder compiles the same code.
#pragma once
#include <string>

// <build>/gamedata followed by SUB ("/gfx", ...).
std::string zt_GameData(const char* sub = "");
// <build> followed by SUB.
std::string zt_Build(const char* sub = "");
// The test data of the source tree (tests/data), followed by SUB.
std::string zt_TestData(const char* sub = "");
// A program of the build: <build>/bin/NAME.
std::string zt_Tool(const char* name);

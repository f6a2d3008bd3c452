// Main of every test program. CTest runs each test in its own process with
// --gtest_filter; each such run gets a fresh scratch folder of its own below the
// program's working folder, so tests that run side by side never share files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  // Headless: pictures render offscreen, sound mixes without a device.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // Sockets of test programs reach nothing outside 127.0.0.0/8.
  setenv("ZARNE_NET_LOOPBACK_ONLY", "1", 1);
  for (int i = 1; i < argc; ++i) {
    const char* opt = "--gtest_filter=";
    if (std::strncmp(argv[i], opt, std::strlen(opt)) != 0) continue;
    std::string name = argv[i] + std::strlen(opt);
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    std::filesystem::path dir = std::filesystem::current_path() / ("run_" + name.substr(0, 120));
    std::filesystem::remove_all(dir);  // every run starts empty
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  // Settings kept in the user's folder (the display choice) stay in the
  // scratch folder: a test never reads what another run or a player left.
  setenv("XDG_CONFIG_HOME", std::filesystem::current_path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

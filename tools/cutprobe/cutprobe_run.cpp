/*
 * Gives a headless run a private settings file and turns its back buffer into a PNG.
 * probe_Settings takes the data folders from game.ini beside the program, or from the caller's
 * folder, and writes them into a copy whose path goes to main_SetSettingsFile. g_own keeps that
 * copy's folder between calls, so a later call reuses it. probe_Capture shares no state with this
 * and needs a back buffer that already holds the frame.
 */
#include "cutprobe_run.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "main.h"
#include "pl_gfx8.h"
#include "pl_profile.h"
#include "pl_sys.h"
#include "png_io.h"
#include "work_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFpsW = 64, kFpsH = 16;  // the frame rate's corner

// The settings' folder: the game writes its options back at shutdown, so the
// folder stays to the program's end.
WorkDir g_own;

// A folder of the settings beside the program, absolute.
std::string SettingPath(const char* key, const char* def, const fs::path& program, const std::string& ini) {
  char value[512];
  pl_GetProfileString("General", key, def, value, sizeof value, ini.c_str());
  std::string v = value;
  for (char& c : v)
    if (c == '\\') c = '/';
  fs::path p = v;
  // Relative to the program, not the current directory: "../gamedata/gfx/" for a program in /a/bin
  // leads to /a/gamedata/gfx.
  if (p.is_relative()) p = program / p;
  std::error_code ec;
  // The weak form accepts a path whose tail does not exist, so a missing folder raises no error
  // here.
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p : c).string() + "/";
}

}  // namespace

bool probe_Settings(const std::string& data, const char* tool, std::string* why) {
  char module[1024];
  pl_ModulePath(module, sizeof module);
  const fs::path program = fs::path(module).parent_path();
  const std::string ini = (program / "game.ini").string();
  std::string gfx = SettingPath("GfxPath", "../gamedata/gfx/", program, ini);
  std::string game = SettingPath("GamePath", "../gamedata/game/", program, ini);
  if (!data.empty()) {
    // Unlike the paths from the settings, a relative `data` is resolved against the current
    // directory.
    const fs::path d = fs::absolute(data);
    gfx = (d / "gfx").string() + "/";
    game = (d / "game").string() + "/";
  }
  if (g_own.path().empty() && !g_own.MakeTemp(tool, why)) return false;
  const std::string own = g_own.path() + "/" + tool + ".ini";
  std::error_code ec;
  fs::copy_file(ini, own, fs::copy_options::overwrite_existing, ec);
  if (ec) return *why = work_Why("cannot copy the settings file", ini, ec) + " to " + own, false;
  pl_WriteProfileString("General", "GfxPath", gfx.c_str(), own.c_str());
  pl_WriteProfileString("General", "GamePath", game.c_str(), own.c_str());
  pl_WriteProfileString("Gfx", "details", "0", own.c_str());  // no town animals
  main_SetSettingsFile(own.c_str());
  return true;
}

bool probe_Capture(const std::string& path, std::string* why) {
  const uint32_t back = pl_gfx8_GetBackBuffer();
  unsigned w = 0, h = 0;
  uint32_t format = 0;
  if (pl_gfx8_SurfaceDesc(back, &w, &h, &format) != PL_GFX8_OK || !w || !h) return *why = "no frame", false;
  png_Image img;
  img.w = static_cast<int>(w);
  img.h = static_cast<int>(h);
  img.argb.resize(static_cast<size_t>(w) * h);
  if (pl_gfx8_ReadSurface(back, img.argb.data(), img.argb.size()) != PL_GFX8_OK)
    return *why = "unreadable frame", false;
  // Sets only the alpha byte: 0x00123456 becomes 0xFF123456.
  for (uint32_t& px : img.argb) px |= 0xFF000000u;
  // Both loops also stop at the picture's edge, since a frame may be smaller than the corner.
  for (int y = 0; y < kFpsH && y < img.h; ++y)
    for (int x = 0; x < kFpsW && x < img.w; ++x) img.argb[static_cast<size_t>(y) * img.w + x] = 0xFF000000u;
  return png_Write(path.c_str(), img, why);
}

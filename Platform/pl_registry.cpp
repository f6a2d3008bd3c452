/*
 * Keeps string values in one settings file below the user's config folder, with the key path as
 * section and the value name as key. Each call builds the file's path afresh from the environment,
 * so nothing is remembered between calls. Reads and writes go through the profile functions, while
 * the existence test scans the section headers itself, because it must also find a key that exists
 * only as the front part of a deeper one.
 */
#include "pl_registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pl_file.h"
#include "pl_profile.h"

namespace {

// The config folder: XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
bool pl_ConfigHome(std::string* out) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    *out = xdg;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return false;
  *out = std::string(home) + "/.config";
  return true;
}

bool pl_RegPath(std::string* path) {
  std::string home;
  if (!pl_ConfigHome(&home)) return false;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  *path = home + "/zarne/registry.ini";
  return true;
}

// Makes every missing folder above the file.
bool pl_MakeFolders(const std::string& file) {
  // The search starts at 1 to skip the root slash. For /home/u/.config/zarne/registry.ini it
  // visits /home, /home/u, /home/u/.config and /home/u/.config/zarne, parents first; the file name
  // has no slash after it and is left alone.
  for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    const std::string folder = file.substr(0, pos);
    if (!pl_IsDir(folder.c_str()) && pl_MakeDir(folder.c_str()) != 0) return false;
  }
  return true;
}

std::string pl_Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

}  // namespace

bool pl_RegistryFile(char* out, size_t size) {
  std::string path;
  if (!out || size == 0 || !pl_RegPath(&path) || path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

int pl_RegKeyExists(const char* key) {
  std::string path;
  if (!key || !*key || !pl_RegPath(&path)) return 0;
  FILE* f = pl_fopen(path.c_str(), "rb");
  if (!f) return 0;
  const size_t n = std::strlen(key);
  int found = 0;
  char line[1024];
  while (!found && std::fgets(line, sizeof line, f)) {
    std::string s = pl_Trimmed(line);
    // The line feed kept by fgets shields blanks and a carriage return before it from the first
    // trim, so the line is trimmed again without it.
    if (!s.empty() && s.back() == '\n') s = pl_Trimmed(s.substr(0, s.size() - 1));
    if (s.size() < 2 || s[0] != '[') continue;
    size_t end = s.find(']');
    std::string name = pl_Trimmed(s.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    if (name.size() < n || strncasecmp(name.c_str(), key, n) != 0) continue;
    // A front part counts only up to a separator: the section Software\Maker\module makes the key
    // Software\Maker exist, but not Software\Mak.
    found = name.size() == n || name[n] == '\\';
  }
  std::fclose(f);
  return found;
}

int pl_RegGetString(const char* key, const char* value, char* out, size_t size) {
  std::string path;
  if (!key || !value || !pl_RegPath(&path)) return -1;
  // A value never holds a line break, so "\n" as the default marks a missing one.
  std::string buf(65536, '\0');
  int n = pl_GetProfileString(key, value, "\n", buf.data(), static_cast<int>(buf.size()), path.c_str());
  if (n == 1 && buf[0] == '\n') return -1;
  if (out && size > 0) {
    size_t c = std::min(static_cast<size_t>(n), size - 1);
    std::memcpy(out, buf.data(), c);
    out[c] = 0;
  }
  return n;
}

int pl_RegSetString(const char* key, const char* value, const char* text) {
  std::string path;
  if (!key || !*key || !value || !*value || !text || !pl_RegPath(&path)) return 0;
  // Tested before the folders are made, so a text that cannot be stored leaves nothing new on
  // disk.
  if (std::strpbrk(text, "\r\n")) return 0;
  if (!pl_MakeFolders(path)) return 0;
  // Quoted, so that blanks and quotes at either end read back as stored.
  const std::string quoted = std::string("\"") + text + "\"";
  return pl_WriteProfileString(key, value, quoted.c_str(), path.c_str());
}

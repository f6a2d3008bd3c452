#include "pl_profile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pl_file.h"

namespace {

enum class pl_Load { Ok, Missing, Error };

// A settings file as lines without their line ends.
struct pl_Ini {
  std::vector<std::string> lines;
  bool crlf = false;
  bool bom = false;
  mode_t mode = 0644;
};

enum class pl_Kind { Blank, Comment, Section, Key, Other };

struct pl_Parsed {
  pl_Kind kind;
  std::string name;   // section or key name
  std::string value;  // key value, trimmed and unquoted
};

bool pl_IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string pl_Trim(const std::string& s, size_t from, size_t to) {
  while (from < to && pl_IsBlank(s[from])) ++from;
  while (to > from && pl_IsBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

bool pl_EqualNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strcasecmp(a.c_str(), b) == 0;
}

pl_Parsed pl_ParseLine(const std::string& line) {
  pl_Parsed p{pl_Kind::Other, {}, {}};
  size_t i = 0;
  while (i < line.size() && pl_IsBlank(line[i])) ++i;
  if (i == line.size()) {
    p.kind = pl_Kind::Blank;
  } else if (line[i] == ';') {
    p.kind = pl_Kind::Comment;
  } else if (line[i] == '[') {
    size_t end = line.find(']', i + 1);
    p.kind = pl_Kind::Section;
    p.name = pl_Trim(line, i + 1, end == std::string::npos ? line.size() : end);
  } else if (size_t eq = line.find('='); eq != std::string::npos) {
    p.kind = pl_Kind::Key;
    p.name = pl_Trim(line, i, eq);
    p.value = pl_Trim(line, eq + 1, line.size());
    if (p.value.size() >= 2 && p.value.front() == '"' && p.value.back() == '"')
      p.value = p.value.substr(1, p.value.size() - 2);
  }
  return p;
}

std::string pl_Resolved(const char* file) {
  std::string out(std::strlen(file) + 1, '\0');
  pl_RealPath(file, out.data(), out.size());
  out.resize(out.size() - 1);
  return out;
}

pl_Load pl_LoadIni(const std::string& path, pl_Ini& ini) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT || errno == ENOTDIR ? pl_Load::Missing : pl_Load::Error;
  struct stat st;
  if (fstat(fileno(f), &st) == 0) ini.mode = st.st_mode & 07777;
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return pl_Load::Error;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini.bom = true;
    data.erase(0, 3);
  }
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      ini.crlf = true;
    }
    ini.lines.push_back(std::move(line));
    pos = end + 1;
  }
  return pl_Load::Ok;
}

std::string pl_Trim(const char* s) { return pl_Trim(s, 0, std::strlen(s)); }

// First section of that name: index of its header line, -1 when missing.
// The name is trimmed as headers are when read, so " Sound " finds [Sound].
int pl_FindSection(const pl_Ini& ini, const char* section) {
  std::string name = pl_Trim(section);
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    pl_Parsed p = pl_ParseLine(ini.lines[i]);
    if (p.kind == pl_Kind::Section && pl_EqualNoCase(p.name, name.c_str())) return static_cast<int>(i);
  }
  return -1;
}

// The line after the section's last line (the next header or the end).
int pl_SectionEnd(const pl_Ini& ini, int header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < ini.lines.size() && pl_ParseLine(ini.lines[i]).kind != pl_Kind::Section) ++i;
  return static_cast<int>(i);
}

int pl_FindKey(const pl_Ini& ini, int header, int end, const char* key, pl_Parsed* found) {
  std::string name = pl_Trim(key);
  for (int i = header + 1; i < end; ++i) {
    pl_Parsed p = pl_ParseLine(ini.lines[static_cast<size_t>(i)]);
    if (p.kind == pl_Kind::Key && pl_EqualNoCase(p.name, name.c_str())) {
      if (found) *found = std::move(p);
      return i;
    }
  }
  return -1;
}

bool pl_Lookup(const char* section, const char* key, const char* file, std::string* value) {
  if (!section || !key || !file) return false;
  pl_Ini ini;
  if (pl_LoadIni(pl_Resolved(file), ini) != pl_Load::Ok) return false;
  int header = pl_FindSection(ini, section);
  if (header < 0) return false;
  pl_Parsed p;
  if (pl_FindKey(ini, header, pl_SectionEnd(ini, header), key, &p) < 0) return false;
  *value = std::move(p.value);
  return true;
}

std::string pl_Render(const pl_Ini& ini) {
  const char* eol = ini.crlf ? "\r\n" : "\n";
  std::string out = ini.bom ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : ini.lines) out += line + eol;
  return out;
}

// Writes "<path>.tmp" and renames it over path, keeping the file's mode. The
// temporary name is fixed, so a crash leaves one leftover that the next write
// removes; it is made new, never written through a link planted there.
bool pl_SaveIni(const std::string& path, const pl_Ini& ini) {
  std::string data = pl_Render(ini);
  return pl_WriteReplace(path.c_str(), data.data(), data.size(), static_cast<int>(ini.mode)) == 0;
}

bool pl_HasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

int pl_GetProfileString(const char* section, const char* key, const char* def, char* out, int size,
                        const char* file) {
  if (!out || size <= 0) return 0;
  std::string value;
  bool found = pl_Lookup(section, key, file, &value);
  const char* src = found ? value.c_str() : (def ? def : "");
  size_t n = std::strlen(src);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memmove(out, src, n);
  out[n] = 0;
  return static_cast<int>(n);
}

int pl_GetProfileInt(const char* section, const char* key, int def, const char* file) {
  std::string value;
  if (!pl_Lookup(section, key, file, &value)) return def;
  const char* p = value.c_str();
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

int pl_WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !file || !*file) return 0;
  // A line break, or a name the reader would take for something else, would
  // change the file's structure: such input is refused and nothing is written.
  if (pl_HasLineBreak(section) || pl_HasLineBreak(key) || pl_HasLineBreak(value)) return 0;
  // Section and key names are trimmed as the reader trims them: a header
  // written with its blanks would never be found again.
  std::string sect = pl_Trim(section);
  if (sect.empty() || sect.find(']') != std::string::npos) return 0;
  std::string name;
  if (key) {
    name = pl_Trim(key);
    if (name.empty() || name.find('=') != std::string::npos || name[0] == ';' || name[0] == '[') return 0;
  }

  std::string path = pl_Resolved(file);
  pl_Ini ini;
  pl_Load load = pl_LoadIni(path, ini);
  if (load == pl_Load::Error) return 0;  // never replace a file that could not be read
  std::vector<std::string> before = ini.lines;

  int header = pl_FindSection(ini, sect.c_str());
  int end = header < 0 ? -1 : pl_SectionEnd(ini, header);
  auto at = [&](int i) { return ini.lines.begin() + i; };
  if (!key) {
    if (header < 0) return 1;
    ini.lines.erase(at(header), at(end));
  } else if (!value) {
    if (header < 0) return 1;
    int k = pl_FindKey(ini, header, end, name.c_str(), nullptr);
    if (k < 0) return 1;
    ini.lines.erase(at(k));
  } else if (header < 0) {
    ini.lines.push_back("[" + sect + "]");
    ini.lines.push_back(name + "=" + value);
  } else {
    pl_Parsed p;
    int k = pl_FindKey(ini, header, end, name.c_str(), &p);
    if (k >= 0) {
      ini.lines[static_cast<size_t>(k)] = p.name + "=" + value;
    } else {
      int last = header;  // after the section's last line that is not blank
      for (int i = header + 1; i < end; ++i)
        if (pl_ParseLine(ini.lines[static_cast<size_t>(i)]).kind != pl_Kind::Blank) last = i;
      ini.lines.insert(at(last + 1), name + "=" + value);
    }
  }
  if (load == pl_Load::Ok && ini.lines == before) return 1;
  return pl_SaveIni(path, ini) ? 1 : 0;
}

// City description files and the prepared city saves.
#include "init_city.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_scene.h"
#include "err.h"
#include "gm.h"
#include "init_stadt.h"
#include "ls.h"
#include "main_menu.h"
#include "main_settings.h"
#include "main_state.h"
#include "pl_profile.h"
#include "txt.h"

namespace {

// Reads a town's ini description into the records of gm_Staedte and builds prepared saves from it.
// ReadFile fetches the keys one by one through Key, turns them into numbers or prototype ids and,
// for record 0, recurses once into the neighbours' files. main_CreateCitySave runs the set-up
// behind init_StadtSetup, writes the save and then empties the game tables and scenes again,
// whether or not a save was written. Both function pointers start with simple defaults;
// init_InstallCity replaces them, so it has to run before a build that is to use the full set-up.
constexpr int kKeyBuffer = 256;  // every key is read into a buffer of this size

const char* const kAllgemein = "A - ALLGEMEIN";

// Target path of the latest build. It is empty after a refused town name but stays set when the
// scene was missing or writing failed, because the messages name it.
char g_last_save[MAIN_PATH_MAX] = "";

// One key of the city file, cut to the key buffer.
std::string Key(const char* file, const char* section, const char* key, const char* def) {
  char buf[kKeyBuffer];
  pl_GetProfileString(section, key, def, buf, sizeof buf, file);
  return buf;
}

// The list's items split at commas, leading (and trailing) blanks removed.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> out;
  // An empty text gives no items at all, but an empty place between commas is kept: "a,,b" gives
  // three items. Callers that store by position depend on that.
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = 0;
    while (b < item.size() && std::isspace(static_cast<unsigned char>(item[b]))) ++b;
    size_t e = item.size();
    while (e > b && std::isspace(static_cast<unsigned char>(item[e - 1]))) --e;
    out.push_back(item.substr(b, e - b));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// A name item names its prototype by the text after its three-character
// prefix ("ob_", "gb_"); an unknown or short name gives 0.
int ObjektProt(const std::string& item) {
  // The length test keeps the pointer behind the prefix inside the string. The prefix itself is
  // not compared: "ob_GOLDGULDEN" is simply looked up as "GOLDGULDEN".
  if (item.size() <= 3) return 0;
  const int p = gm_GetObjektProtByName(item.c_str() + 3);
  return p > 0 ? p : 0;
}

int GebaeudeProt(const std::string& item) {
  if (item.size() <= 3) return 0;
  const int p = gm_GetGebaeudeProtByName(item.c_str() + 3);
  return p > 0 ? p : 0;
}

// The leading number of an item as atoi reads it, but held at the int32
// limits instead of overflowing.
int32_t Number(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    // The cap is one above INT32_MAX so that -2147483648 can still be formed, and it keeps the
    // next multiplication by ten far inside long long. "99999999999" ends as 2147483647,
    // "-99999999999" as -2147483648.
    if (v > static_cast<long long>(INT32_MAX) + 1) v = static_cast<long long>(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// A list of numbers into n int32 slots; the slots without a number keep theirs.
int Ints(const char* file, const char* section, const char* key, const char* def, int32_t* out, int n) {
  // The default text runs through the same parser as a value from the file. The temporary string
  // lives until the call returns, so the parser can work on its bare pointer.
  return init_ParseIntList(Key(file, section, key, def).c_str(), out, n);
}

// Copied bytewise because the target lies in a plain byte array, which promises no alignment for a
// 16-bit store. The value lands in the machine's own byte order.
void PutU16(uint8_t* at, int v) {
  const uint16_t u = static_cast<uint16_t>(v);
  std::memcpy(at, &u, sizeof u);
}

void ReadFile(const char* file, int index) {
  StadtEintrag& s = gm_Staedte[index];
  int32_t two[2] = {0, 0};

  std::snprintf(s.name, sizeof s.name, "%s", Key(file, kAllgemein, "Stadtname", "Unknown").c_str());
  Ints(file, kAllgemein, "KartenPosition", "0,0", s.kopf_a, 2);
  s.glaube = static_cast<uint8_t>(Number(Key(file, kAllgemein, "Glaube", "0").c_str()));
  s.v2[0] = Number(Key(file, kAllgemein, "HistorieStart", "1400").c_str());
  s.v2[1] = Number(Key(file, kAllgemein, "HistorieEnde", "1400").c_str());
  s.waehrung = static_cast<uint16_t>(ObjektProt(Key(file, kAllgemein, "Waehrung", "ob_GOLDGULDEN")));
  s.b2a[0] = static_cast<uint8_t>(Number(Key(file, kAllgemein, "Land", "0").c_str()));
  s.b2a[1] = static_cast<uint8_t>(Number(Key(file, kAllgemein, "Sprache", "0").c_str()));
  Ints(file, kAllgemein, "KartenOffset", "0, 0", two, 2);
  std::memcpy(s.block8b, two, sizeof two);

  // Neighbours are read with an index of 1 to 3, so the recursion ends after one level. An empty
  // item uses up no record while a refused name does: "A,,B" puts A into record 1 and B into
  // record 2.
  if (index == 0) {
    std::vector<std::string> nachbarn = Items(Key(file, kAllgemein, "NachbarStadt", ""));
    int record = 1;
    for (const std::string& n : nachbarn) {
      if (record > INIT_MAX_NACHBARN) break;  // the table has room for three neighbours
      if (n.empty()) continue;
      const std::string name = n.substr(0, INIT_NAME_MAX);
      // A neighbour's name becomes a file name: one that could leave the
      // cities folder keeps its record's defaults.
      if (menu_CityNameIsSafe(name.c_str()))
        init_ReadStadtIni(name.c_str(), record);
      else
        err_MessageF("city file: neighbour name refused: %s\n", name.c_str());
      ++record;
    }
  }

  s.kopf_b = static_cast<uint8_t>(Number(Key(file, kAllgemein, "MaxPlayer", "4").c_str()));

  char key[32];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(key, sizeof key, "Einwohner_%d", i);
    // Set anew in each round because Ints leaves slots without a number alone: the text "1500"
    // gives the point 1500, 0 and not the second value of the round before.
    int32_t p[2] = {1400, 0};
    Ints(file, "A - EINWOHNER", key, "1400,0", p, 2);
    s.einwohner[i] = StadtKurvenPunkt{p[0], p[1]};
  }
  for (int i = 0; i < 10; ++i) {
    std::snprintf(key, sizeof key, "Prunk_%d", i);
    int32_t p[2] = {1400, 0};
    Ints(file, "A - PRUNK", key, "1400,0", p, 2);
    s.prunk[i] = StadtKurvenPunkt{p[0], p[1]};
  }

  Ints(file, "B - WETTER", "Regenwahrscheinlichkeit", "0,0,0,0", s.gruppe_a, 4);
  Ints(file, "B - WETTER", "Schneewahrscheinlichkeit", "0,0,0,0", s.gruppe_b, 4);
  Ints(file, "B - WETTER", "Zufrierenwahrscheinlichkeit", "0", &s.v3, 1);

  int32_t priv[11] = {};
  const int np = Ints(file, "C - PRIVILEGIEN", "Privilegien", "0,0,0,0,0,0,0,0,0,0,0", priv, 11);
  // Copies as many entries as the list held; a shorter list leaves the rest of b11 as it was.
  for (int i = 0; i < np; ++i) s.b11[i] = static_cast<uint8_t>(priv[i]);

  for (int i = 0; i < 8; ++i) {
    std::snprintf(key, sizeof key, "Umland%d", i);
    const std::vector<std::string> items = Items(Key(file, "E - UMLAND", key, ""));
    uint8_t* e = s.eintraege18[i];
    if (items.empty()) continue;
    e[0] = static_cast<uint8_t>(GebaeudeProt(items[0]));
    if (items.size() > 1) e[1] = static_cast<uint8_t>(Number(items[1].c_str()));
    // Item 0 is the building, item 1 a number, and items 2 to 9 fill eight 16-bit slots from byte
    // 2 on. Item 9 lands at 2 + 2 * 7 = 16, the last two bytes of the 18-byte entry.
    for (size_t g = 2; g < items.size() && g < 10; ++g) PutU16(e + 2 + 2 * (g - 2), ObjektProt(items[g]));
  }

  struct Law {
    const char* key;
    int slots;
  };
  // The slot counts add up to 52, the size of laws, and each group starts where the one before
  // ends: 0, 12, 20, 32, 38 and 45. Changing a count moves all later groups in block208.
  static const Law kLaws[] = {{"Verfassungsgesetze", 12}, {"Finanzgesetze", 8}, {"Strafgesetze", 12},
                              {"Gildengesetze", 6},       {"Kirchengesetze", 7}, {"DiebeRaeubergesetze", 7}};
  int32_t laws[52] = {};
  int at = 0;
  for (const Law& l : kLaws) {
    Ints(file, "F - GESETZE", l.key, "0,0,0,0", laws + at, l.slots);
    at += l.slots;
  }
  static_assert(sizeof laws == sizeof s.block208);
  std::memcpy(s.block208, laws, sizeof laws);

  const char* const kKontor[2] = {"Import", "Export"};
  for (int k = 0; k < 2; ++k) {
    const std::vector<std::string> items = Items(Key(file, "KONTOR", kKontor[k], ""));
    // Import takes bytes 0 to 31 and Export 32 to 63, sixteen 16-bit ids each. An unknown name
    // stores 0 and keeps its place, so the later items do not move up.
    for (size_t i = 0; i < items.size() && i < 16; ++i) PutU16(s.block64 + 32 * k + 2 * i, ObjektProt(items[i]));
  }
}

// The stand-in town set-up: the description and the town's scene in universe 0.
int BasicStadtSetup(const char* city) {
  init_ReadStadtIni(city, 0);
  gm_AktStadt = 0;
  d3_SelectUniverse(0, 1);
  char scene[MAIN_PATH_MAX];
  std::snprintf(scene, sizeof scene, "scenes/*stadt_%s.ed3", city);
  if (!d3_LoadScene(scene, nullptr, nullptr)) return 1;
  // The town's own person, which every savegame needs, with the town's money.
  gm_IdCounter = 1;
  const uint16_t slot = gm_AllocSpieler(10, -1, -1, 18, nullptr, 0, 0, 0);
  // An index at or above GM_MAX_SPIELER means that no person was made; the set-up then still
  // reports success, without a town person or money.
  if (slot < GM_MAX_SPIELER) {
    Spieler& p = gm_Spieler[slot];
    std::snprintf(p.vorname, sizeof p.vorname, "STADT");
    gm_Stadtspieler = &p;
    if (gm_Staedte[0].waehrung) gm_AllocObjekt(p.id, gm_Staedte[0].waehrung, 200000000);
  }
  return 0;
}

void BasicFreeScenes() {
  d3_SelectUniverse(1, 1);
  d3_ClearUniverse();
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
}

}  // namespace

int (*init_StadtSetup)(const char* city) = BasicStadtSetup;
void (*init_FreeScenesHook)(void) = BasicFreeScenes;

// Number stops at the first character that is no digit, so the text needs no cutting at the
// commas. "5,,7" stores 5, 0, 7 and "5," stores 5, 0, while an empty text stores nothing and
// returns 0.
int init_ParseIntList(const char* text, int32_t* out, int n) {
  if (!text || !out || n <= 0 || !*text) return 0;
  int count = 0;
  const char* p = text;
  while (count < n) {
    out[count++] = Number(p);
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  return count;
}

int init_ReadStadtIni(const char* city, int index) {
  if (index < 0 || index >= GM_MAX_STAEDTE) return 1;
  // Clearing comes before ReadFile because that call also fills the neighbours' records, which a
  // later clear would wipe. Other indices leave the table's remaining records alone.
  if (index == 0) std::memset(gm_Staedte, 0, sizeof gm_Staedte);
  char file[MAIN_PATH_MAX + 96];
  std::snprintf(file, sizeof file, "%s%s/%s.ini", main_GamePath, INIT_CITY_DIR, city ? city : "");
  ReadFile(file, index);
  return 1;
}

int init_ReadWeatherChances(const char* city, int32_t rain[4], int32_t snow[4]) {
  char file[MAIN_PATH_MAX + 96];
  std::snprintf(file, sizeof file, "%s%s/%s.ini", main_GamePath, INIT_CITY_DIR, city ? city : "");
  for (int i = 0; i < 4; ++i) rain[i] = snow[i] = 0;
  // Opened just to learn whether the file exists: the key reader answers a missing file with
  // defaults, which look like real zeros.
  if (FILE* f = std::fopen(file, "rb")) {
    std::fclose(f);
  } else {
    return 0;
  }
  Ints(file, "B - WETTER", "Regenwahrscheinlichkeit", "0,0,0,0", rain, 4);
  Ints(file, "B - WETTER", "Schneewahrscheinlichkeit", "0,0,0,0", snow, 4);
  return 1;
}

void init_GetStadtInfoText(const char* city, char* out, int size) {
  if (!out || size <= 0) return;
  char label[128];
  std::snprintf(label, sizeof label, "_STADTAUSWAHL_%s_INFO", city ? city : "");
  for (char* c = label; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  // The label names the first text of its block ("+0").
  int id = txt_FindLabel((std::string(label) + "+0").c_str());
  // Falls back to the label without "+0"; if that is unknown too, the city's name is shown, or an
  // empty text for a null city.
  if (id < 0) id = txt_FindLabel(label);
  const char* text = id >= 0 ? txt_GetText(id) : nullptr;
  std::snprintf(out, static_cast<size_t>(size), "%s", text ? text : (city ? city : ""));
}

const char* init_LastCitySave(void) { return g_last_save; }

int main_CreateCitySave(const char* town, int net) {
  g_last_save[0] = 0;
  // The town name names the save, the scene and the description.
  if (!town || !*town || !menu_CityNameIsSafe(town)) {
    err_MessageF("city save: town name refused: %s\n", town ? town : "");
    return 0;
  }
  std::snprintf(g_last_save, sizeof g_last_save, "%s/%s.%s", INIT_CITY_DIR, town, net ? "NET" : "CTY");
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  const int setup = init_StadtSetup(town);
  int written = 0;
  if (setup != 0) {
    // A town without its scene would be saved without buildings; the older
    // save, if there is one, stays.
    err_MessageF("city save: %s has no town scene; %s not written\n", town, g_last_save);
  } else {
    // Set after the set-up and directly before saving, so that the save carries this time whatever
    // the set-up left in the clock.
    gm_CurrentTime = GameTime{0, 6, 0, 0};
    written = ls_SaveGame(g_last_save, "city", LS_FLAG_CORE) ? 1 : 0;
    if (!written) err_MessageF("city save: %s not written\n", g_last_save);
  }
  // From here on success and failure share one path: the persons, buildings and objects made for
  // the save must not stay behind in the running menu.
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
  init_FreeScenesHook();
  // The hook may leave another universe current, so universe 0 is selected again before the city
  // choice's scene is loaded back into it.
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  d3_LoadScene("scenes/*ChooseCity.ed3", nullptr, nullptr);
  return written;
}

void init_InstallCity(void) {
  init_ReadStadtIniHook = init_ReadStadtIni;
  init_StadtSetup = init_Stadt;
  init_FreeScenesHook = init_FreeScenes;
}

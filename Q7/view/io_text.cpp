// The selected text language, displayed person names and the formatter's
// small helpers.
#include "io_text.h"

#include <cstdio>
#include <cstring>

#include "gm.h"
#include "txt.h"

namespace {

const char kLanguages[IO_LANG_COUNT][IO_LANG_NAME_SIZE] = {"GERMAN", "ENGLISH", "FRENCH", "ITALIAN", "SPANISH"};
int g_language = IO_LANG_NONE;

enum {
  kTextUnknownPerson = 5720,
  kTextUnknownPersonMarked = 1077,
  kTextPlaceholderName = 274,
};

// Text id bases of the title parts by sex (men, women) and the highest index.
struct TitleKind {
  int base[2];
  int first;  // lowest index with a text
  int last;
};
const TitleKind kTitle = {{272, 279}, 1, 7};
const TitleKind kProfession = {{294, 370}, 1, 75};
const TitleKind kSecondTitle = {{471, 498}, 1, 27};
const TitleKind kOffice = {{525, 560}, 0, 35};

const char* Text(int id) {
  const char* t = txt_GetText(id);
  return t ? t : "";
}

// Whether the person holds a title of the kind. An index past the kind's
// texts counts as none rather than reading another text.
bool Has(const TitleKind& k, int index) { return index >= 1 && index <= k.last; }

// A title part: its text in a form (1 = the base case), "" for an index
// outside the kind's range.
const char* TitleText(const TitleKind& k, int sex, int index, int form) {
  if (index < k.first || index > k.last) return "";
  const int id = k.base[sex == 1 ? 1 : 0] + index;
  // Only nouns have cases; other texts would run into the next text.
  const int kind = txt_GetKind(id);
  if (form < 1 || form > 4 || kind < TXT_KIND_MASCULINE || kind > TXT_KIND_NEUTER) form = 1;
  return txt_GetTextForm(txt_GetText(id), form, TXT_SINGULAR);
}

// The record's texts are 16 bytes that need not end in a zero.
struct Fields {
  int sex, title, profession, second_title, office;
  char first[17];
  char family[17];
};

void CopyField(char* out, const char* field) {
  std::memcpy(out, field, 16);
  out[16] = '\0';
}

Fields Read(const Spieler& p) {
  Fields f{};
  f.sex = p.geschlecht;
  f.title = p.stand;
  f.profession = p.beruf;
  f.second_title = p.ausbildung;
  f.office = p.amtsart;
  CopyField(f.first, p.vorname);
  CopyField(f.family, p.name);
  return f;
}

Fields Placeholder() {
  Fields f{};
  std::snprintf(f.first, sizeof f.first, "%s", txt_GetTextForm(txt_GetText(kTextPlaceholderName), 1, TXT_SINGULAR));
  return f;
}

// The genitive ending after a name part, "" outside the genitive and in French.
const char* Genitive(int kase, const char* last_part) {
  if (kase != IO_CASE_GENITIVE || g_language == IO_LANG_FRENCH) return "";
  const size_t n = std::strlen(last_part);
  const unsigned char c = n ? static_cast<unsigned char>(last_part[n - 1]) : 0;
  return c == 's' || c == 'z' || c == 0xDF || c == 'x' ? "'" : "s";
}

bool IsTownPerson(int slot) { return gm_Stadtspieler && gm_Stadtspieler == &gm_Spieler[slot]; }

void TownName(int kase, const char* ending, char* out) {
  const char* town = "";
  if (gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE) town = gm_Staedte[gm_AktStadt].name;
  const bool genitive = kase == IO_CASE_GENITIVE && g_language != IO_LANG_FRENCH;
  std::snprintf(out, IO_NAME_SIZE, "%.*s%s", static_cast<int>(sizeof gm_Staedte[0].name), town,
                genitive ? ending : "");
}

// "a<sep>b" when both are set, else the one that is.
void Join(char* out, const char* a, const char* sep, const char* b, const char* ending) {
  if (*a && *b)
    std::snprintf(out, IO_NAME_SIZE, "%s%s%s%s", a, sep, b, ending);
  else
    std::snprintf(out, IO_NAME_SIZE, "%s%s%s", a, b, ending);
}

// The name forms; marked puts "$A" between a title and the name.
void BuildName(const Fields& f, int kase, int form, bool marked, char* out) {
  const char* sep = marked ? "$A" : " ";
  const bool has_family = f.family[0] != '\0';
  // The last name part of first and family name.
  const char* last = has_family ? f.family : f.first;
  char names[40];
  Join(names, f.first, " ", f.family, "");
  switch (form) {
    case IO_NAME_FIRST:
      std::snprintf(out, IO_NAME_SIZE, "%s%s", f.first, Genitive(kase, f.first));
      break;
    case IO_NAME_TITLED: {
      const char* title = TitleText(kTitle, f.sex, f.title, 1);
      if (!Has(kTitle, f.title))
        std::snprintf(out, IO_NAME_SIZE, "%s", f.first);
      else if (marked || !has_family)
        std::snprintf(out, IO_NAME_SIZE, "%s%s%s", title, sep, f.first);
      else
        std::snprintf(out, IO_NAME_SIZE, "%s %s %s", title, f.first, f.family);
      break;
    }
    case IO_NAME_OFFICE:
      if (Has(kOffice, f.office))
        std::snprintf(out, IO_NAME_SIZE, "%s %s%s", TitleText(kOffice, f.sex, f.office, 1), names,
                      Genitive(kase, last));
      else
        std::snprintf(out, IO_NAME_SIZE, "%s%s", names, Genitive(kase, last));
      break;
    case IO_NAME_PROFESSION: {
      const char* title = "";
      if (Has(kProfession, f.profession))
        title = TitleText(kProfession, f.sex, f.profession, 1);
      else if (Has(kSecondTitle, f.second_title))
        title = TitleText(kSecondTitle, f.sex, f.second_title, 1);
      if (*title)
        std::snprintf(out, IO_NAME_SIZE, "%s%s%s%s", title, sep, f.first, Genitive(kase, f.first));
      else
        std::snprintf(out, IO_NAME_SIZE, "%s%s", f.first, Genitive(kase, f.first));
      break;
    }
    case IO_NAME_OFFICE_ONLY:
      std::snprintf(out, IO_NAME_SIZE, "%s", TitleText(kOffice, f.sex, f.office, 1));
      break;
    case IO_NAME_FAMILY:
      std::snprintf(out, IO_NAME_SIZE, "%s", has_family ? f.family : f.first);
      break;
    case IO_NAME_FULL:
      Join(out, f.first, sep, f.family, Genitive(kase, last));
      break;
    case IO_NAME_TITLE_IN_CASE: {
      const int title_form = marked ? 1 : kase;
      const char* title = Has(kOffice, f.office) ? TitleText(kOffice, f.sex, f.office, title_form)
                                        : TitleText(kTitle, f.sex, f.title, title_form);
      std::snprintf(out, IO_NAME_SIZE, "%s%s%s%s", title, sep, f.first, Genitive(kase, f.first));
      break;
    }
    default:
      out[0] = '\0';
      break;
  }
}

}  // namespace

int io_SetLanguage(const char* name) {
  char upper[IO_LANG_NAME_SIZE] = {};
  if (name) {
    for (int i = 0; i < IO_LANG_NAME_SIZE - 1 && name[i]; ++i) {
      const char c = name[i];
      upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  g_language = IO_LANG_NONE;
  for (int i = 0; i < IO_LANG_COUNT; ++i) {
    if (std::strcmp(upper, kLanguages[i]) == 0) {
      g_language = i;
      break;
    }
  }
  return g_language;
}

int io_GetLanguage(void) { return g_language; }

const char* io_GetLanguageName(int index) { return index >= 0 && index < IO_LANG_COUNT ? kLanguages[index] : ""; }

int io_GetPersonName(int slot, int kase, int form, char* out) {
  if (!out) return 0;
  if (slot < 0 || slot == IO_PERSON_NONE || (slot >= GM_MAX_SPIELER && slot != IO_PERSON_PLACEHOLDER)) {
    // Slots past the table are unknown too rather than read beyond it.
    std::snprintf(out, IO_NAME_SIZE, "%s", Text(kTextUnknownPerson));
    return 0;
  }
  if (slot != IO_PERSON_PLACEHOLDER && IsTownPerson(slot)) {
    TownName(kase, "'s", out);
    return 1;
  }
  const Fields f = slot == IO_PERSON_PLACEHOLDER ? Placeholder() : Read(gm_Spieler[slot]);
  BuildName(f, kase, form, false, out);
  return 1;
}

int io_GetPersonNameMarked(int slot, int kase, int form, char* out) {
  if (!out) return 0;
  if (slot < 0 || slot >= GM_MAX_SPIELER) {
    std::snprintf(out, IO_NAME_SIZE, "%s", Text(kTextUnknownPersonMarked));
    return 0;
  }
  if (IsTownPerson(slot)) {
    TownName(kase, "s", out);
    return 1;
  }
  BuildName(Read(gm_Spieler[slot]), kase, form, true, out);
  return 1;
}

void io_ElideArticle(const char* noun, const char* article, char* out) {
  if (!out) return;
  std::snprintf(out, IO_ARTICLE_SIZE, "%s", article ? article : "");
  const size_t n = std::strlen(out);
  const char c = noun ? noun[0] : '\0';
  if (n && c && std::strchr("AEIOUYaeiouy", c)) out[n - 1] = '\'';
}

int io_GetNumberBefore(const char* text, int position, char* out) {
  if (out) out[0] = '\0';
  if (!text || position < 0) return position + 1;
  // A position past the end is read as the text's last character.
  const int len = static_cast<int>(std::strlen(text));
  if (position >= len) position = len - 1;
  int start = position + 1;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (out) {
    const int n = position + 1 - start;
    const int keep = n < IO_NUMBER_SIZE - 1 ? n : IO_NUMBER_SIZE - 1;
    std::memcpy(out, text + start, static_cast<size_t>(keep));
    out[keep] = '\0';
  }
  return start;
}

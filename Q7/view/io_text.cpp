// The selected text language, displayed person names and the formatter's
// small helpers.
#include "io_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ch_rnd.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_text.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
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

// ---- the text formatter ----------------------------------------------------
//
// One pass over a working buffer with a gap: the expanded text grows from the
// start, the text still to scan lies at the end. An insertion that is scanned
// again goes in front of the rest, one that is not goes to the expanded text.

namespace {

enum {
  kWork = IO_TEXT_BUFFER,  // bytes of the working buffer, the zero included
  kMaxSource = 6080,
  kClearString = 128,      // bytes of a string destination that C clears
  kMaxInsert = 6091,       // a code's position plus its insertion
  kMaxWinText = 6095,
  kSlotCount = D2_INLINE_SLOTS - 1,  // the last inline slot keeps the count of the others
  kMoneyGlyph = 17,
  kPointGlyph = 20,
  kPercentGlyph = 22,
  kTextArticleDefinite = 56,
  kTextArticleIndefinite = 59,
  kTextArticleNegative = 62,
  kTextSeason = 76,
  kTextCurrency = 2151,
  kTextSampleCurrency = 2275,
  kSampleBuilding = 11,
  kSampleMoney = 1000,
  kSamplePoints = 4,
  kSampleNumber = 999,
  kSampleWideNumber = 9999,
  kIconButton = 1210,
  kIconText = 1213,
  kSampleSlot = 6278,
  kServiceArgs = 64,
};

const char kSampleNoun[] = "XXXXXXXXX";
const char kSampleName[] = "Spielername";
const char kMissingRandom[] = "io_Text(): Missing Random-Text (e.g. {r1})...";
const char kTooManyIcons[] = "io_Text(): too many icons before redraw!";

enum Mode { kWindow, kString, kSample };

struct Pass {
  Mode mode;
  char buf[kWork];
  int out;  // [0, out): expanded
  int in;   // [in, kWork): still to scan
  const io_Arg* args;
  int count, next;
  int source;   // catalogue id being expanded, -1 for a format string
  int article;  // 0 none; 1, 2 indefinite; 3, 4 definite; 5, 6 negative (even: capital)
  bool plural, redraw, full, failed;
  d2_t* win;
  char* dst;  // io_TextToString's destination, null otherwise
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char At(const Pass& p, int k) { return p.in + k < kWork ? p.buf[p.in + k] : '\0'; }

// The code's characters stay; the scan goes on after them.
void Keep(Pass& p, int n) {
  n = std::min(n, kWork - p.in);
  std::memmove(p.buf + p.out, p.buf + p.in, static_cast<size_t>(n));
  p.out += n;
  p.in += n;
}

void Skip(Pass& p, int n) { p.in = std::min(p.in + n, static_cast<int>(kWork)); }

// Room for n more characters at the current position, else the call fails.
bool Fits(Pass& p, int n) {
  if (p.out + n > kMaxInsert || p.out + n > p.in - 1) p.failed = true;
  return !p.failed;
}

// Inserted text that is not scanned again.
void Emit(Pass& p, const char* s, int n) {
  if (!Fits(p, n)) return;
  std::memcpy(p.buf + p.out, s, static_cast<size_t>(n));
  p.out += n;
}
void Emit(Pass& p, const char* s) { Emit(p, s, static_cast<int>(std::strlen(s))); }

// Inserted text that the scan reads next.
void Push(Pass& p, const char* s, int n) {
  if (!Fits(p, n)) return;
  p.in -= n;
  std::memmove(p.buf + p.in, s, static_cast<size_t>(n));
}
void Push(Pass& p, const char* s) { Push(p, s, static_cast<int>(std::strlen(s))); }

// The next argument when it is of kind a or b; reported and null otherwise.
const io_Arg* Take(Pass& p, char code, io_Arg::Kind a, io_Arg::Kind b) {
  if (p.mode == kSample) return nullptr;
  if (p.next >= p.count) {
    err_MessageF("io_Text(): no argument left for the code %c", code);
    return nullptr;
  }
  const io_Arg* arg = &p.args[p.next++];
  if (arg->kind != a && arg->kind != b) {
    err_MessageF("io_Text(): wrong kind of argument for the code %c", code);
    return nullptr;
  }
  const bool null_pointer = (arg->kind == io_Arg::STRING && !arg->s) || (arg->kind == io_Arg::TIME && !arg->time) ||
                            (arg->kind == io_Arg::BUILDING && !arg->building);
  if (null_pointer) {
    err_MessageF("io_Text(): null argument for the code %c", code);
    return nullptr;
  }
  return arg;
}
const io_Arg* Take(Pass& p, char code, io_Arg::Kind k) { return Take(p, code, k, k); }

// A catalogue case from a code digit: 1 .. 4, 1 without a digit.
int CaseOf(int digit) { return digit >= 1 && digit <= 4 ? digit : 1; }

bool HasForms(int cls) { return cls >= TXT_KIND_MASCULINE && cls <= TXT_KIND_NEUTER; }

// A catalogue text in one form; only texts with forms are reduced, others
// would run into the next text of their file.
const char* FormOf(int id, int kase, int kind) {
  const char* t = txt_GetText(id);
  if (!t) return "";
  return HasForms(txt_GetKind(id)) ? txt_GetTextForm(t, kase, kind) : t;
}

char Upper(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<char>(u - 0x20);
  return c;
}

// A noun, building or person name in place of a code of len characters,
// with the article the state asks for (and the number in front of the code
// moved behind the article).
void Articled(Pass& p, int len, const char* noun, int cls, int kase, int kind, bool with_number) {
  if (p.article == 0 || !HasForms(cls)) {
    Skip(p, len);
    Push(p, noun);
    p.article = 0;
    return;
  }
  int start = p.out;
  char number[IO_NUMBER_SIZE] = "";
  if (with_number) {
    int j = p.out - 1;
    while (j >= 0 && p.buf[j] == ' ') --j;
    if (j >= 0 && IsDigit(p.buf[j])) {
      const int end = j;
      while (j >= 0 && IsDigit(p.buf[j])) --j;
      start = j + 1;
      std::snprintf(number, sizeof number, "%.*s", end - j, p.buf + start);
    }
  }
  const int base = p.article <= 2 ? kTextArticleIndefinite
                   : p.article <= 4 ? kTextArticleDefinite
                                    : kTextArticleNegative;
  char article[IO_ARTICLE_SIZE];
  std::snprintf(article, sizeof article, "%s", FormOf(base + cls, kase, kind));
  if (g_language == IO_LANG_FRENCH && p.article >= 3 && article[0]) {
    char elided[IO_ARTICLE_SIZE];
    io_ElideArticle(noun, article, elided);
    std::memcpy(article, elided, sizeof article);
  }
  char result[kWork];
  const int n = number[0] ? std::snprintf(result, sizeof result, "%s %s %s", article, number, noun)
                          : std::snprintf(result, sizeof result, "%s %s", article, noun);
  if (n < 0 || n >= kWork) {
    p.failed = true;
    return;
  }
  if (g_language == IO_LANG_GERMAN && p.article % 2 == 0) result[0] = Upper(result[0]);
  p.out = start;
  Skip(p, len);
  Push(p, result, n);
  p.article = 0;
}

void Noun(Pass& p, int len, int digit, char code) {
  const char* text = nullptr;
  int cls = TXT_KIND_PLAIN;
  if (p.mode == kSample) {
    text = kSampleNoun;
  } else if (const io_Arg* a = Take(p, code, io_Arg::INT, io_Arg::STRING)) {
    if (a->kind == io_Arg::STRING) {
      text = a->s;
    } else if (a->i >= 0 && a->i < TXT_MAX_IDS) {
      text = txt_GetText(a->i);
      cls = txt_GetKind(a->i);
    } else {
      text = d2_ResolveText(a->i);
    }
    // The argument must name a text; without one nothing is inserted.
    if (!text) err_MessageF("io_Text(): no text %d for the code %c", static_cast<int>(a->i), code);
  }
  if (!text) {
    Skip(p, len);
    p.article = 0;
    p.plural = false;
    return;
  }
  const int kase = CaseOf(digit);
  const int kind = code == 's' && !p.plural ? TXT_SINGULAR : TXT_PLURAL;
  if (HasForms(cls))
    text = txt_GetTextForm(text, kase, kind);
  else
    cls = TXT_KIND_PLAIN;
  Articled(p, len, text, cls, kase, kind, true);
  p.plural = false;
}

void Building(Pass& p, int len, int digit) {
  GebaeudeINST sample{};
  const GebaeudeINST* g = nullptr;
  if (p.mode == kSample) {
    sample.prot = kSampleBuilding;
    g = &sample;
  } else if (const io_Arg* a = Take(p, 'G', io_Arg::BUILDING)) {
    g = static_cast<const GebaeudeINST*>(a->building);
  }
  if (!g) {
    Skip(p, len);
    p.article = 0;
    return;
  }
  const int id = 14 * (g->prot + 77);
  const char* text = txt_GetText(id);
  int cls = txt_GetKind(id);
  if (!text) text = "";
  if (!HasForms(cls)) cls = TXT_KIND_PLAIN;
  const int kase = CaseOf(digit);
  if (digit >= 0 && HasForms(cls)) text = txt_GetTextForm(text, kase, TXT_SINGULAR);
  char name[IO_NAME_SIZE + sizeof g->name + 4];
  const int own = static_cast<int>(strnlen(g->name, sizeof g->name));
  if (own)
    std::snprintf(name, sizeof name, "%.*s >%.*s<", IO_NAME_SIZE, text, own, g->name);
  else
    std::snprintf(name, sizeof name, "%.*s", IO_NAME_SIZE, text);
  Articled(p, len, name, cls, kase, TXT_SINGULAR, false);
}

void Person(Pass& p, int len, int digit, int name_form) {
  char name[IO_NAME_SIZE];
  int cls = TXT_KIND_PLAIN;
  if (p.mode == kSample) {
    std::snprintf(name, sizeof name, "%s", kSampleName);
  } else if (const io_Arg* a = Take(p, 'N', io_Arg::INT)) {
    const int slot = a->i;
    io_GetPersonName(slot, digit, name_form, name);
    if (slot >= 0 && slot < GM_MAX_SPIELER)
      cls = IsTownPerson(slot) ? static_cast<int>(TXT_KIND_NEUTER) : gm_Spieler[slot].geschlecht;
    else if (slot == IO_PERSON_PLACEHOLDER)
      cls = TXT_KIND_MASCULINE;
  } else {
    Skip(p, len);
    p.article = 0;
    p.plural = false;
    return;
  }
  Articled(p, len, name, cls, CaseOf(digit), TXT_SINGULAR, true);
  p.plural = false;
}

// Digits of a number with "." between groups of three from the right.
int Grouped(const char* digits, char* out) {
  const char* d = digits;
  int n = 0;
  if (*d == '-') out[n++] = *d++;
  const int count = static_cast<int>(std::strlen(d));
  for (int k = 0; k < count; ++k) {
    if (k > 0 && (count - k) % 3 == 0) out[n++] = '.';
    out[n++] = d[k];
  }
  out[n] = '\0';
  return n;
}

void Number(Pass& p, int len, int digit, bool group, int sample, char code) {
  int value = sample;
  if (p.mode != kSample) {
    const io_Arg* a = Take(p, code, io_Arg::INT);
    if (!a) {
      Skip(p, len);
      return;
    }
    value = a->i;
  }
  char plain[32];
  if (digit >= 0)
    std::snprintf(plain, sizeof plain, "%0*d", digit, value);
  else
    std::snprintf(plain, sizeof plain, "%d", value);
  char grouped[48];
  Skip(p, len);
  if (group) {
    Grouped(plain, grouped);
    Emit(p, grouped);
  } else {
    Emit(p, plain);
  }
  if (code == 'i') p.plural = value == 0 || value > 1;
}

void Real(Pass& p, int len, int digit) {
  int decimals = 2;
  const char d = At(p, len);
  if (d >= '1' && d <= '8') {
    decimals = d - '0';
    ++len;
  }
  const io_Arg* a = Take(p, 'f', io_Arg::REAL);
  Skip(p, len);
  if (!a) return;
  char text[512];
  if (digit >= 0)
    std::snprintf(text, sizeof text, "%0*.*f", digit, decimals, a->real);
  else
    std::snprintf(text, sizeof text, "%.*f", decimals, a->real);
  Emit(p, text);
}

void Money(Pass& p, int len) {
  char text[GM_GELD_TEXT];
  if (p.mode == kSample) {
    std::snprintf(text, sizeof text, "%i%c", static_cast<int>(kSampleMoney), kMoneyGlyph);
  } else if (const io_Arg* a = Take(p, 'T', io_Arg::INT)) {
    gm_FormatGeld(a->i, gm_AktStadt, text, sizeof text);
  } else {
    Skip(p, len);
    return;
  }
  Skip(p, len);
  Emit(p, text);
}

void Points(Pass& p, int len, bool with_value) {
  char text[24];
  if (!with_value) {
    std::snprintf(text, sizeof text, "%c", kPointGlyph);
  } else if (p.mode == kSample) {
    std::snprintf(text, sizeof text, "%i%c", static_cast<int>(kSamplePoints), kPointGlyph);
  } else if (const io_Arg* a = Take(p, 'a', io_Arg::INT)) {
    std::snprintf(text, sizeof text, "%i%c", static_cast<int>(a->i), kPointGlyph);
  } else {
    Skip(p, len);
    return;
  }
  Skip(p, len);
  Emit(p, text);
}

void Currency(Pass& p, int len) {
  int id = kTextSampleCurrency;
  if (p.mode != kSample) {
    const io_Arg* a = Take(p, 'w', io_Arg::INT);
    if (a && (a->i < 0 || a->i >= GM_MAX_STAEDTE)) {
      err_MessageF("io_Text(): no town %d for the code w", static_cast<int>(a->i));
      a = nullptr;
    }
    if (!a) {
      Skip(p, len);
      return;
    }
    id = kTextCurrency + 2 * gm_Staedte[a->i].waehrung;
  }
  Skip(p, len);
  Emit(p, FormOf(id, 1, TXT_PLURAL));
}

void Date(Pass& p, int len) {
  const GameTime zero{};
  const GameTime* t = &zero;
  if (p.mode != kSample) {
    const io_Arg* a = Take(p, 'D', io_Arg::TIME);
    if (!a) {
      Skip(p, len);
      return;
    }
    t = a->time;
  }
  GameDate d{};
  gm_GetCalendarDate(t, &d);
  char text[IO_NAME_SIZE];
  std::snprintf(text, sizeof text, "%s %i", FormOf(kTextSeason + gm_GetDateSeason(&d), 1, TXT_SINGULAR),
                static_cast<int>(d.year));
  Skip(p, len);
  Emit(p, text);
}

// A window text without codes has no inline values either, whoever emptied it.
void ResetSlotsIfEmpty(d2_t* w) {
  if (w && w->txt && !w->txt[0]) w->inl[kSlotCount] = 0;
}

// Adds a value to the window's inline slots; icons report a full window.
bool AddSlot(Pass& p, intptr_t value, bool icon) {
  d2_t* w = p.win;
  if (!w) return false;
  intptr_t& n = w->inl[kSlotCount];
  if (n < 0) n = 0;
  if (n >= kSlotCount) {
    if (icon) err_Message(kTooManyIcons);
    return false;
  }
  w->inl[n++] = value;
  return true;
}

// Whether the window's font is one of the fonts 'B' and 'D' (its catalogue
// entry's name ends in that letter).
bool FontBD(const d2_t* w) {
  if (!w || w->font < 0 || w->font >= d2_Gfx.count) return false;
  const char* name = d2_Gfx.obj[w->font].name;
  const size_t n = strnlen(name, D2_OBJ_NAME_LEN);
  return n && (name[n - 1] == 'B' || name[n - 1] == 'D');
}

void Icon(Pass& p, int len, char kind) {
  intptr_t value = -1;
  if (kind == 'i' || kind == 'c' || kind == 'b') {
    if (p.mode == kSample) {
      value = kIconButton;
    } else if (const io_Arg* a = Take(p, 'i', io_Arg::INT)) {
      value = a->i;
    }
  } else if (kind == 't') {
    value = FontBD(p.win) ? kIconButton : kIconText;
  }
  if (AddSlot(p, value, true)) p.redraw = true;
  Keep(p, len);
}

// The value of an inline-slot code: an id or text reference, or a string
// made a text reference.
intptr_t SlotArg(Pass& p, char code) {
  if (p.mode == kSample) return kSampleSlot;
  const io_Arg* a = Take(p, code, io_Arg::INT, io_Arg::STRING);
  if (!a) return -1;
  return a->kind == io_Arg::STRING ? d2_MakeTextRef(a->s) : a->i;
}

void Random(Pass& p, int li) {
  int k = li + 1;
  const char g = At(p, k);
  k += 2;  // the group and the character after it
  uint32_t count = 0;
  while (IsDigit(At(p, k))) {
    count = std::min(count * 10 + static_cast<uint32_t>(At(p, k) - '0'), 0xFFFFu);
    ++k;
  }
  ++k;
  k = std::min(k, kWork - p.in);
  const int group = g >= '1' && g <= ':' ? g - 40 : 0;
  int first = -1;
  // No group character names no group (value 0 would be the class of nouns).
  if (group && p.source >= 0) {
    const int end = std::min(txt_GetNextFreeId(), static_cast<int>(TXT_MAX_IDS));
    for (int id = p.source; id < end; ++id) {
      if (txt_GetKind(id) == group) {
        first = id;
        break;
      }
    }
  }
  if (first < 0) {
    err_Message(kMissingRandom);
    Keep(p, li + 1);
    return;
  }
  const int id = first + (count ? ch_rnd(count) : 0);
  const char* text = id < TXT_MAX_IDS ? txt_GetText(id) : nullptr;
  if (!text || !text[0]) {
    Keep(p, li + 1);
    return;
  }
  Skip(p, k);
  Emit(p, text, 1);
  Push(p, text + 1);
}

void SwitchWindow(Pass& p, int len, int form, int number) {
  d2_t* w = p.win;
  if (w && w->txt) {
    const int have = static_cast<int>(strnlen(w->txt, D2_WIN_TEXT));
    if (have + p.out + 1 < kMaxWinText) {
      std::memcpy(w->txt + have, p.buf, static_cast<size_t>(p.out));
      w->txt[have + p.out] = ' ';
      w->txt[have + p.out + 1] = '\0';
    }
  }
  p.out = 0;
  Skip(p, len);
  d2_SetForm(form, number);
  d2_t* now = d2_CurWin;
  p.win = now && now->open && now->txt ? now : nullptr;
  ResetSlotsIfEmpty(p.win);
}

// One code at the scan position: introducer, optional digit, the letter at li.
void Code(Pass& p, char intro, int digit, int li) {
  const char letter = At(p, li);
  const char after = At(p, li + 1);
  const int len = li + 1;
  const bool window = p.mode != kString;
  switch (letter) {
    case '%':
      // The character before the second '%' (introducer or digit) becomes the glyph.
      if (digit >= 0) Keep(p, 1);
      Skip(p, 2);
      Emit(p, "\x16", 1);
      break;
    case 'C':
      if (window && p.win) {
        d2_ClearWindow(p.win->index, 0);
        p.win->inl[kSlotCount] = 0;
      } else if (p.dst) {
        std::memset(p.dst, 0, kClearString);
      }
      Keep(p, len);
      break;
    case 'S':
    case 's':
      if (intro == '$' && digit < 0) {
        Skip(p, len);
        Emit(p, "          ", 10);
      } else if (intro == '{' && digit < 0) {
        Keep(p, len);
      } else {
        Noun(p, len, digit, letter);
      }
      break;
    case 'G':
      Building(p, len, digit);
      break;
    case 'N':
      if (intro == '%' && digit >= 0 && after)
        Person(p, len + 1, digit, after - '0');
      else
        Keep(p, len);
      break;
    case 'T':
      if (intro == '%' && digit < 0)
        Money(p, len);
      else
        Keep(p, len);
      break;
    case 'a':
      if (digit < 0)
        Points(p, len, intro == '%');
      else
        Keep(p, len);
      break;
    case 'w':
      if (digit < 0)
        Currency(p, len);
      else
        Keep(p, len);
      break;
    case 'D':
      if (digit < 0)
        Date(p, len);
      else
        Keep(p, len);
      break;
    case 'i':
      if (after && std::strchr("icban", after) && p.mode == kString)
        Keep(p, len + 1);
      else if (after && std::strchr(p.mode == kString ? "icban" : "icbant", after))
        Icon(p, len + 1, after);
      else
        Number(p, len, digit, p.mode != kString, kSampleNumber, 'i');
      break;
    case 'I':
      Number(p, len, digit, false, kSampleWideNumber, 'I');
      break;
    case 'f':
      if (p.mode == kSample)
        Keep(p, len);
      else
        Real(p, len, digit);
      break;
    case 'l':
    case 't':
      if (window) {
        if (AddSlot(p, SlotArg(p, letter), false)) p.redraw = true;
      }
      Keep(p, len);
      break;
    case 'm':
      if (!window) {
        Keep(p, len);
      } else if (after == 't') {
        const intptr_t first = p.mode == kSample ? -1 : SlotArg(p, 'm');
        const intptr_t current = p.mode == kSample ? -1 : SlotArg(p, 'm');
        if (AddSlot(p, first, false) && AddSlot(p, current, false)) p.redraw = true;
        Keep(p, len + 1);
      } else {
        if (AddSlot(p, -1, false)) p.redraw = true;
        Keep(p, len);
      }
      break;
    case 'v':
      if (p.mode != kSample && after == 'v') {
        Take(p, 'v', io_Arg::INT);
        Keep(p, len + 1);
      } else {
        Keep(p, len);
      }
      break;
    case 'X':
      if (p.mode == kWindow && digit < 0) {
        Skip(p, len);
        Emit(p, "  ", 2);
        p.full = true;
      } else {
        Keep(p, len);
      }
      break;
    case 'W':
      // Only windows 1 .. 8 can be named; any other character leaves the code.
      if (window && after >= '1' && after <= '8')
        SwitchWindow(p, len + 1, digit < 0 ? 0 : digit, after - '0');
      else
        Keep(p, len);
      break;
    case 'u':
    case 'U':
      p.article = letter == 'u' ? 1 : 2;
      Skip(p, len);
      break;
    case 'b':
    case 'B':
      if (intro == '%' || (p.mode == kString && letter == 'b')) {
        p.article = letter == 'b' ? 3 : 4;
        Skip(p, len);
      } else {
        Keep(p, len);
      }
      break;
    case 'e':
    case 'E':
      p.article = letter == 'e' ? 5 : 6;
      Skip(p, len);
      if (window && p.in < kWork && p.buf[p.in] != ' ') Skip(p, 1);
      break;
    case 'r':
      Random(p, li);
      break;
    default:
      Keep(p, len);
      break;
  }
}

bool LayerOpen() { return d2_Obj != nullptr; }

d2_t* CurrentWindow() {
  d2_t* w = d2_CurWin;
  return w && w->open && w->txt ? w : nullptr;
}

void Begin(Pass& p, Mode mode, const io_Arg* args, int count, d2_t* win) {
  p.mode = mode;
  p.out = 0;
  p.in = kWork;
  p.args = args;
  p.count = args && count > 0 ? count : 0;
  p.next = 0;
  p.source = -1;
  p.article = 0;
  p.plural = p.redraw = p.full = p.failed = false;
  p.win = win;
  p.dst = nullptr;
}

// Copies the source to the end of the working buffer. A reference at 18432
// and above that the 2D layer does not hold is a missing text.
bool Load(Pass& p, intptr_t source) {
  const char* text = nullptr;
  if (source >= 0 && source < TXT_MAX_IDS) {
    text = txt_GetText(static_cast<int>(source));
    p.source = static_cast<int>(source);
  } else if (source >= D2_TEXTREF_MIN) {
    text = d2_ResolveText(source);
  }
  if (!text) return false;
  const size_t n = strnlen(text, kMaxSource + 1);
  if (n > kMaxSource) return false;
  p.in = kWork - static_cast<int>(n);
  std::memcpy(p.buf + p.in, text, n);
  return true;
}

bool Run(Pass& p) {
  while (p.in < kWork && !p.failed) {
    const char c = p.buf[p.in];
    if (c != '$' && c != '%' && c != '{') {
      p.buf[p.out++] = p.buf[p.in++];
      continue;
    }
    int li = 1;
    int digit = -1;
    if (IsDigit(At(p, 1))) {
      digit = At(p, 1) - '0';
      li = 2;
    }
    if (p.in + li >= kWork) {
      Keep(p, kWork - p.in);
      break;
    }
    Code(p, c, digit, li);
  }
  return !p.failed;
}

// Appends the expansion to the pass's window; its object count, -1 when it
// does not fit.
int Append(Pass& p) {
  d2_t* w = p.win;
  if (!w || !w->open || !w->txt) return -1;
  const int have = static_cast<int>(strnlen(w->txt, D2_WIN_TEXT));
  if (have + p.out > kMaxWinText) return -1;
  std::memcpy(w->txt + have, p.buf, static_cast<size_t>(p.out));
  w->txt[have + p.out] = '\0';
  return w->objcount;
}

bool ToString(char* dst, intptr_t source, const io_Arg* args, int count) {
  if (!dst || !LayerOpen()) return false;
  Pass p;
  Begin(p, kString, args, count, nullptr);
  p.dst = dst;
  if (!Load(p, source) || !Run(p)) return false;
  std::memcpy(dst, p.buf, static_cast<size_t>(p.out));
  dst[p.out] = '\0';
  return true;
}

int ServiceArgs(int argc, const int32_t* args, io_Arg* out) {
  const int n = args ? std::clamp(argc, 0, static_cast<int>(kServiceArgs)) : 0;
  for (int k = 0; k < n; ++k) out[k] = io_I(args[k]);
  return n;
}

void ServiceTextToString(char* out, int size, intptr_t text, int argc, const int32_t* args) {
  if (!out || size <= 0) return;
  io_Arg list[kServiceArgs];
  const int n = ServiceArgs(argc, args, list);
  char expanded[IO_TEXT_BUFFER];
  if (ToString(expanded, text, list, n)) std::snprintf(out, static_cast<size_t>(size), "%s", expanded);
}

void ServiceText(intptr_t text, int argc, const int32_t* args) {
  io_Arg list[kServiceArgs];
  const int n = ServiceArgs(argc, args, list);
  io_Text(text, list, n);
}

}  // namespace

int io_Text(intptr_t source, const io_Arg* args, int count) {
  if (!LayerOpen()) return -1;
  d2_t* w = CurrentWindow();
  if (!w) return -1;
  Pass p;
  Begin(p, kWindow, args, count, w);
  ResetSlotsIfEmpty(w);
  if (!Load(p, source) || !Run(p)) return -1;
  const int objects = Append(p);
  if (objects < 0 || !d2_GfxOpened) return objects;
  if (p.full) {
    d2_RedrawScreen();
  } else if (p.redraw) {
    // Lays the text out and makes its inline objects without drawing.
    const int saved = d2_LayoutPass;
    d2_LayoutPass = 1;
    const int form = d2_FormOfObj(p.win->ownobj);
    if (form > 0 && d2_Forms[form].texture_form)
      d2_RenderFormTextures(form);
    else
      d2_DrawWindow(p.win, d2_ScreenSurf);
    d2_LayoutPass = saved;
  }
  return objects;
}

void io_TextToString(char* dst, intptr_t source, const io_Arg* args, int count) {
  ToString(dst, source, args, count);
}

int io_TextNoArgs(intptr_t source) {
  if (!LayerOpen()) return -1;
  d2_t* w = CurrentWindow();
  if (!w) return -1;
  Pass p;
  Begin(p, kSample, nullptr, 0, w);
  ResetSlotsIfEmpty(w);
  if (!Load(p, source) || !Run(p)) return -1;
  return Append(p) < 0 ? -1 : 0;
}

void io_InstallServices(void) {
  gm_Svc.io_TextToString = ServiceTextToString;
  gm_Svc.io_Text = ServiceText;
}

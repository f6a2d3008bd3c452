// Person dump: one tab-separated diagnostic line per person.
#include <cstdarg>
#include <cstring>

#include "gm_intern.h"

namespace {

const char kArtNamen[10][24] = {
    "DUMMY_NPC", "MEISTER_NPC",   "POLITICIAN_NPC", "AI_NPC",      "NPC",
    "PLAYER",    "REMOTE_PLAYER", "RELATIVE_PLAYER", "USED_PLAYER", "INVISIBLE_NPC",
};

// The game's name tables (sex, confession, social level, profession,
// training, office and "none") belong to the view, which the model cannot
// reach yet: their names print empty.
const char* NameText(int) { return ""; }

struct Puffer {
  char* text;
  size_t len;
};

// Appends within the buffer; what does not fit is cut.
void Add(Puffer& b, const char* fmt, ...) {
  if (b.len + 1 >= GM_DUMP_SIZE) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(b.text + b.len, GM_DUMP_SIZE - b.len, fmt, ap);
  va_end(ap);
  if (n < 0) {
    b.text[b.len] = 0;
    return;
  }
  b.len += static_cast<size_t>(n);
  if (b.len >= GM_DUMP_SIZE) b.len = GM_DUMP_SIZE - 1;
}

}  // namespace

int gm_DumpSpieler(const Spieler* p, char* buffer) {
  if (!p || !buffer || p->slot == GM_FREE_SLOT) return 0;
  Puffer b{buffer, 0};
  // Without a terminator inside the buffer it counts as empty.
  const void* ende = std::memchr(buffer, 0, GM_DUMP_SIZE);
  if (ende) b.len = static_cast<size_t>(static_cast<const char*>(ende) - buffer);
  else buffer[0] = 0;

  const char* art = p->playermode < 10 ? kArtNamen[p->playermode] : "";
  Add(b, "%i\t%i\t%i\t%s\t%.16s\t%i\t%s\t%i\t%s\t%s\t%s\t%s\t", gm_CurrentTime.round, p->id, p->slot, art,
      p->vorname, p->vitalitaet, NameText(p->geschlecht), p->alter, NameText(p->konfession), NameText(p->stand),
      NameText(22 + p->beruf), NameText(199 + p->ausbildung));
  Add(b, "%5.2f\t %5.2f\t %5.2f\t %5.2f\t %5.2f\t %5.2f\t %i\t", p->gesundheit_geburt, p->gesundheit_verlust,
      p->gesundheit_max, p->gesundheit, p->gesundheit_alter, static_cast<double>(p->gesundheit_mod), p->todesrunde);
  Add(b, "%i\t %i\t %i\t %i\t %i\t %i\t %i\t %i\t %i\t", gm_GetKrankheit(p, 1), gm_GetKrankheit(p, 2),
      gm_GetKrankheit(p, 3), gm_GetKrankheit(p, 4), gm_GetKrankheit(p, 5), gm_GetKrankheit(p, 6),
      gm_GetKrankheit(p, 7), gm_GetKrankheit(p, 8), gm_GetKrankheit(p, 9));
  Add(b, "%i\t%i\t%i\t%i\t%i\t", p->talente[0], p->talente[1], p->talente[2], p->talente[3], p->talente[4]);
  Add(b, "%s\t%s\t%s\t%s\t", NameText(253 + p->amtsart), NameText(253 + p->amt[0]), NameText(253 + p->amt[1]),
      NameText(253 + p->sonderamt));
  Add(b, "%i\t%i\t%i\t%i\t%i\t%i\t%i\t%i\t", p->werte[0], p->werte[1], p->werte[2], p->werte[3], p->werte[4],
      p->werte[5], gm_GetBargeld(p), gm_GetVermoegen(p->slot));
  // A tab after each relative, so that a name does not run into the next id.
  for (int32_t id : p->verwandte) {
    const Spieler* v = id == -1 ? nullptr : gm_GetSpielerByID(id);
    if (id == -1) Add(b, "%i\t%s\t", -1, NameText(0));
    else Add(b, "%i\t%.16s\t", id, v ? v->vorname : "");
  }
  return 1;
}

// Game time: adding with carry, comparing, the calendar and counted minutes.
#include "gm_intern.h"

GameTime gm_CurrentTime;

namespace {

// First working hour and end of work by season.
struct Arbeitszeit {
  float beginn;
  float ende;
};
const Arbeitszeit kArbeitszeiten[4] = {{8.0f, 20.0f}, {7.0f, 21.0f}, {8.0f, 20.0f}, {9.0f, 19.0f}};

// Rounds before 0 (birth dates) still give a season 0..3.
int Mod4(int64_t v) { return static_cast<int>(((v % 4) + 4) % 4); }

// Quotient rounded down, so a negative amount borrows instead of leaving a
// negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint8_t GameMode() { return gm_Svc.main_GetGameMode ? gm_Svc.main_GetGameMode() : 0; }

// Minutes inside the daily window lo..hi (minutes of the day) from one time to
// another: the rest of the first day, whole days, the part of the last day.
int MinutesInWindow(const GameTime* from, const GameTime* to, float lo, float hi) {
  if (gm_CompareTime(from, to) > 0) return 0;
  float t = static_cast<float>(from->hour * 60 + from->minute);
  int64_t runde = from->round;
  int64_t summe = 0;
  if (runde < to->round) {
    t = Clamp(t, lo, hi);
    summe += static_cast<int64_t>(hi - t);
    ++runde;
    // The next day starts at the window's first whole hour.
    t = static_cast<float>(static_cast<int>(lo / 60.0f) * 60);
  }
  summe += (to->round - runde) * static_cast<int64_t>(hi - lo);
  float e = static_cast<float>(to->hour * 60 + to->minute);
  summe += static_cast<int64_t>(Clamp(e, lo, hi) - Clamp(t, lo, hi));
  return static_cast<int>(summe);
}

}  // namespace

void gm_AddGameTime(GameTime* t, int hours, int minutes, int seconds) {
  if (!t) return;
  // Wide arithmetic: no amount overflows on the way; the carries are those
  // of the 32-bit fields for every amount that fits them.
  int64_t s = static_cast<int64_t>(t->second) + seconds;
  int64_t m = static_cast<int64_t>(t->minute) + FloorDiv(s, 60);
  t->second = static_cast<int32_t>(s - FloorDiv(s, 60) * 60);
  m += minutes;
  int64_t h = static_cast<int64_t>(t->hour) + FloorDiv(m, 60) + hours;
  t->minute = static_cast<int32_t>(m - FloorDiv(m, 60) * 60);
  int64_t tage = FloorDiv(h, 24);
  t->round = static_cast<int32_t>(t->round + tage);
  t->hour = static_cast<uint16_t>(h - tage * 24);
}

void gm_AddGameTimeHMS(GameTime* t, int, int hours, int minutes, int seconds) {
  gm_AddGameTime(t, hours, minutes, seconds);
}

void gm_SetTimeOfDay(GameTime* t, int hour, int minute, int second) {
  if (!t) return;
  t->hour = static_cast<uint8_t>(hour);
  t->minute = static_cast<uint8_t>(minute);
  t->second = static_cast<uint8_t>(second);
}

int gm_CompareTime(const GameTime* a, const GameTime* b) {
  if (a->round != b->round) return a->round < b->round ? -1 : 1;
  int64_t x = static_cast<int64_t>(a->hour) * 3600 + static_cast<int64_t>(a->minute) * 60 + a->second;
  int64_t y = static_cast<int64_t>(b->hour) * 3600 + static_cast<int64_t>(b->minute) * 60 + b->second;
  if (x == y) return 0;
  return x < y ? -1 : 1;
}

int gm_MinutesBetween(const GameTime* a, const GameTime* b) {
  int64_t d = ((static_cast<int64_t>(b->round) - a->round) * 24 + b->hour - a->hour) * 60 +
              static_cast<int64_t>(b->minute) - a->minute;
  return static_cast<int>(d);
}

void gm_GetCalendarDate(const GameTime* t, GameDate* out) {
  if (!t || !out) return;
  out->day = 1;
  out->month = static_cast<uint8_t>(Mod4(t->round) * 3 + 1);
  out->year = static_cast<int16_t>(static_cast<uint16_t>(t->round) + 1400);
  out->hour = static_cast<uint8_t>(t->hour);
  out->minute = static_cast<uint8_t>(t->minute);
  out->second = t->second;
}

int gm_GetDateSeason(const GameDate* d) { return Mod4(d->year); }

int gm_GetSeason(const GameTime* t) { return Mod4(t->round); }

int gm_CalcArbeitsMinuten(const GameTime* from, const GameTime* to) {
  const Arbeitszeit& a = kArbeitszeiten[gm_GetSeason(from)];
  if (GameMode() & 0x80) return gm_MinutesBetween(from, to);
  return MinutesInWindow(from, to, a.beginn * 60.0f, a.ende * 60.0f);
}

void gm_GetArbeitszeit(int season, float* beginn, float* ende) {
  const Arbeitszeit& a = kArbeitszeiten[season >= 0 && season < 4 ? season : 0];
  if (beginn) *beginn = a.beginn;
  if (ende) *ende = a.ende;
}

int gm_CalcTagesMinuten(const GameTime* from, const GameTime* to) {
  return MinutesInWindow(from, to, 360.0f, 1380.0f);
}

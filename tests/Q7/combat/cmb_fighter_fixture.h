// A fighter of the combat tests: a living adult in full health, in no cutscene.
#pragma once

#include <cstdint>

#include "gm_fixture.h"

namespace cmb_fixture {

inline Spieler* Fighter(int slot, int kind, int32_t id) {
  Spieler* p = gm_fixture::Person(slot, kind, id);
  p->vitalitaet = 100;
  p->alter = 30;
  p->gesundheit_max = 80.0f;
  p->gesundheit = 80.0f;
  p->v524 = -1;
  return p;
}

}  // namespace cmb_fixture

// A sample game for the savegame tests: persons in scattered slots (the
// town's own person, a local player, a family), a dynasty, buildings (a
// house, a market, a farm with plants) holding rooms, storages and goods, a
// person's inventory with a cart, towns and markets, a site size table, and
// a stand-in for the engine's scene section. Also a writer of files in the
// layouts of older versions, built field by field from the running game.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "amt.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "ls.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "rd.h"
#include "vfs.h"
#include "vfs_files.h"

namespace ls_fixture {

// Prototypes of the sample.
enum {
  // The extra goods of Build use kWare + 1 to kWare + 7, that is 23 to 29, so a new object
  // prototype should stay out of that range.
  kHaus = 5,      // building prototypes
  kMarkt = 10,
  kHof = 30,      // a farm: carries its plant map
  kRaum = 20,     // object prototypes: room, storage, goods, money, cart
  kLager = 21,
  kWare = 22,
  kGeld = 399,
  kKarren = 308,
};

// A copy of a field of a packed record (gtest takes its arguments by
// reference, which a packed field cannot give).
template <class T>
T V(T v) {
  return v;
}

// ---- the scene's stand-in: a small block of its own ------------------------
struct FakeScene {
  std::vector<uint8_t> bytes{'S', 'C', 'N', 1, 2, 3, 4, 5};
  // A save counts even when it is told to fail. A load counts under checks or loads depending on
  // the pass, and one refused for its size or a short read counts under neither.
  int saves = 0, loads = 0, checks = 0;
  bool fail_save = false;
};
// One block for the whole program, made on first use. It outlives each test, so OpenGame assigns a
// new FakeScene to bring back the starting values.
inline FakeScene& Scene() {
  static FakeScene s;
  return s;
}
// Writes a 32-bit byte count, then the bytes: 4 + 8 = 12 for the starting block. FakeSceneLoad and
// OldScene use the same layout, so the three have to change together.
inline int FakeSceneSave(t_vfs_file* f) {
  FakeScene& s = Scene();
  ++s.saves;
  if (s.fail_save) return 0;
  const int32_t n = static_cast<int32_t>(s.bytes.size());
  return ls_Write(&n, 4, 1, f) && ls_Write(s.bytes.data(), 1, s.bytes.size(), f);
}
inline int FakeSceneLoad(t_vfs_file* f, int checking) {
  FakeScene& s = Scene();
  int32_t n;
  // The count is judged before the cast to size_t, where -1 would ask for a huge block. Up to
  // 1048576 bytes are accepted.
  if (!ls_Read(&n, 4, 1, f) || n < 0 || n > (1 << 20)) return 0;
  std::vector<uint8_t> b(static_cast<size_t>(n));
  if (n && !ls_Read(b.data(), 1, b.size(), f)) return 0;
  // Both passes take the same bytes from the file, so the sections behind the scene start at the
  // same place; only the real pass replaces the block.
  if (checking) {
    ++s.checks;
    return 1;
  }
  ++s.loads;
  s.bytes = b;
  return 1;
}

// ---- bytes -----------------------------------------------------------------
struct Bytes {
  std::vector<uint8_t> b;
  // Appends a value's memory as it lies, in the machine's byte order. The P functions take their
  // argument by value, which first converts it to the width of the file's field.
  void Put(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void P8(uint8_t v) { Put(&v, 1); }
  void P16(uint16_t v) { Put(&v, 2); }
  void P32(int32_t v) { Put(&v, 4); }
  void PF(float v) { Put(&v, 4); }
  void Zero(size_t n) { b.insert(b.end(), n, 0); }
};

using vfs_files::Inflated;
using vfs_files::ReadFile;
using vfs_files::WriteFile;

// ---- the sample game -----------------------------------------------------------
struct Sample {
  Spieler* stadt;   // the town's own person, kind 10
  Spieler* local;   // the local player, kind 6
  Spieler* frau;    // the local player's wife
  Spieler* kind;    // their child, in a slot far away
  GebaeudeINST* haus;
  GebaeudeINST* markt;
  GebaeudeINST* hof;
  ObjekteINST* raum;
  ObjekteINST* lager;
  ObjekteINST* ware;
  ObjekteINST* karren;
};

// Fills a slot with values mostly different from zero, so that a lost field shows. The id comes
// from gm_IdCounter and has nothing to do with the slot: the town's person has slot 0 and id 1000.
inline Spieler* NewPerson(int slot, int kind, const char* vorname) {
  Spieler* p = gm_fixture::Person(slot, kind, gm_IdCounter++);
  p->vitalitaet = 100;
  std::snprintf(p->vorname, sizeof p->vorname, "%s", vorname);
  std::snprintf(p->name, sizeof p->name, "Fugger");
  // Older files hold farbe without the 1342 and portrait without the base, as OldPersons writes
  // them: slot 3 gives 1345 here and 3 in the file.
  p->farbe = 1342 + slot;
  p->portrait = gm_CharacterIconBase + 7;
  p->ref = -1;
  p->v524 = -1;
  p->werte[0] = 4;
  p->gesundheit = 0.75f;
  p->glaube = 0.5f;
  p->schluss[3] = 'B';
  p->schluss[4] = 1;
  ++gm_PlayerCount;
  return p;
}

// Builds the sample; extra_goods more goods objects spread over the
// buildings' storages (a town of thousands of objects).
inline Sample Build(int extra_goods = 0) {
  using gm_fixture::Geb;
  using gm_fixture::Obj;
  // The prototypes come first because the allocations further down name them by number.
  Obj(kRaum, 2, "RAUM");
  Obj(kLager, 6, "LAGER");
  Obj(kWare, 1, "WARE");
  Obj(kGeld, 9, "GELD");
  Obj(kKarren, 29, "KARREN");
  Geb(kHaus, 1, {static_cast<uint16_t>(0x8000 | kRaum)}, "HAUS");
  Geb(kMarkt, 10, {static_cast<uint16_t>(0x8000 | kRaum)}, "MARKT");
  Geb(kHof, 3, {static_cast<uint16_t>(0x8000 | kRaum)}, "HOF");

  // OpenGame has zeroed these tables. Single values in the middle of a block, such as byte 100 of
  // block208, show when a block is read from a wrong offset.
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Augsburg");
  gm_Staedte[0].kopf_a[0] = 11;
  gm_Staedte[0].kopf_a[1] = 22;
  gm_Staedte[0].kopf_b = 3;
  gm_Staedte[0].waehrung = kGeld;
  gm_Staedte[0].einwohner[0] = {1400, 5000};
  gm_Staedte[0].prunk[0] = {1400, 10};
  gm_Staedte[0].block208[100] = 0x5A;
  gm_Staedte[0].block8b[7] = 0x77;
  std::snprintf(gm_Staedte[1].name, sizeof gm_Staedte[1].name, "Nuernberg");
  gm_AktStadt = 0;
  gm_Maerkte[0].einwohner = 5000;
  gm_Maerkte[0].eintrag[0].prot = kWare;
  gm_Maerkte[0].eintrag[0].angeboten = 40;
  gm_Maerkte[0].eintrag[0].preis = 12.5f;
  gm_Maerkte[0].eintrag[0].stand_raum = 147;
  gm_Maerkte[0].eintrag[0].v44 = 3.25f;

  Sample s{};
  // A fixed start gives the sample repeatable ids, also when one test builds it several times.
  gm_IdCounter = 1000;
  s.stadt = NewPerson(0, 10, "STADT");
  gm_Stadtspieler = s.stadt;
  s.local = NewPerson(3, 6, "Jakob");
  s.frau = NewPerson(5, 4, "Sibylla");
  s.kind = NewPerson(700, 4, "Anton");
  // Relations are ids, not slots. Entry 0 joins the couple both ways, entries 1 and 2 of the child
  // name the local player and his wife, and entry 3 of the local player names the child.
  s.local->verwandte[0] = s.frau->id;
  s.frau->verwandte[0] = s.local->id;
  s.kind->verwandte[1] = s.local->id;
  s.kind->verwandte[2] = s.frau->id;
  s.local->verwandte[3] = s.kind->id;
  s.local->beruf = 12;
  s.local->amtsart = 2;
  s.local->stand = 2;
  s.local->geschlecht = 0;
  s.local->familie = 1;
  s.frau->familie = 1;
  s.kind->familie = 1;
  gm_LocalPlayerSlot = 3;

  Dynastie& d = gm_Dynastien[0];
  d.familie = 1;
  std::snprintf(d.name, sizeof d.name, "Fugger");
  // Numbers from 100 to 122, all different, make a swapped order visible; OldDynasties writes them
  // in an order of its own.
  for (int i = 0; i < 23; ++i) d.werte[i] = 100 + i;
  d.beste_berufe[3] = 9;
  d.f128 = -1.0f;
  d.v160 = 77;
  gm_CurrentHumanFamilyCount = 1;
  gm_CurrentNpcFamilyCount = 40;

  // The second argument is the slot of a person: the market goes to the town's person in slot 0,
  // the house and the farm to the local player in slot 3.
  s.haus = gm_AllocGebaeude(kHaus, 3);
  s.markt = gm_AllocGebaeude(kMarkt, 0);
  s.hof = gm_AllocGebaeude(kHof, 3);
  s.haus->arbeit = 3;
  s.haus->v52[0] = 1;
  s.haus->v52[4] = 9;
  s.haus->kind_block[47] = 0x42;
  s.local->wohnsitz = gm_GebHandle(s.haus);
  s.frau->arbeitsplatz = gm_GebHandle(s.hof);
  PlantMap* map = gm_GetPlantMap(s.hof);
  // The allocation may already have given the farm a map; a new one is made only if it has not.
  if (!map) map = gm_NewPlantMap(s.hof, "test:PlantMap");
  for (int k = 0; k < 3; ++k) {
    map[k].id = gm_IdCounter++;
    map[k].spalte = static_cast<uint8_t>(10 + k);
    map[k].zeile = 20;
    map[k].art = static_cast<uint16_t>(1 + k);
    map[k].groesse = 2;
    map[k].wachstum = static_cast<uint8_t>(k);
    map[k].v14 = -1;
    map[k].d3obj = 0x1234;  // a handle of this run, never saved
  }

  s.raum = gm_GetGebaeudeHauptraum(s.haus);
  // Without a main room the storage hangs on the house itself. The goods and the money need the
  // storage's id, so it has to be allocated before them.
  s.lager = gm_AllocObjekt(s.raum ? s.raum->id : s.haus->id, kLager, 1);
  s.ware = gm_AllocObjekt(s.lager->id, kWare, 25);
  gm_AllocObjekt(s.lager->id, kGeld, 300);
  gm_AllocObjekt(s.local->id, kGeld, 5000);
  s.karren = gm_AllocObjekt(s.local->id, kKarren, 1);
  // Even numbers go to the market, odd ones to the farm, into the main room or, without one, to
  // the building itself. For i = 8 that is the market, prototype 22 + 1 + 1 = 24 and an amount of
  // 9.
  for (int i = 0; i < extra_goods; ++i) {
    GebaeudeINST* g = i % 2 ? s.hof : s.markt;
    ObjekteINST* r = gm_GetGebaeudeHauptraum(g);
    gm_AllocObjekt(r ? r->id : g->id, kWare + 1 + i % 7, 1 + i);
  }

  rd_ResizeBKSizes(2);
  std::snprintf(rd_GetBKSizeEntry(0)->name, 64, "bk_WOHNSITZ_KL");
  rd_GetBKSizeEntry(0)->hi[0] = 8.0f;
  std::snprintf(rd_GetBKSizeEntry(1)->name, 64, "bk_HOF");
  rd_GetBKSizeEntry(1)->lo[2] = -4.0f;

  gm_CurrentTime = GameTime{12, 9, 30, 0};
  ls_SonderIds[0] = ls_SonderIds[1] = -1;
  std::snprintf(ls_SaveName, sizeof ls_SaveName, "Sample");
  return s;
}

// ---- files of older versions ---------------------------------------------------
// A whole file in the layout of `version`, written from the running game.
// Core files (flags bit 1) end after the scene; a full file below 65605
// carries the offices after the scene, then what full_tail appends (the
// full-save sections in that version's layout).
struct OldFile {
  int32_t version = LS_VERSION;
  uint8_t flags = LS_FLAG_CORE;
  // Called only when the core flag is clear. Left empty, a full file ends after the offices (below
  // 65605) or after the scene.
  std::function<void(Bytes&, int32_t version)> full_tail;
};

// Fields stand in the order of the file, not of the versions that added them: the byte of 65587
// comes before the block of 65576. Version 65574 gets 4 + 1 + 32 + 8 + 1 = 46 bytes, version 65593
// gets 57826.
inline void OldHeader(Bytes& o, int32_t v, uint8_t flags) {
  o.P32(v);
  o.P8(flags);
  const StadtEintrag& t = gm_Staedte[gm_AktStadt];
  o.Put(t.name, 32);
  o.Put(t.kopf_a, 8);
  o.P8(t.kopf_b);
  if (v >= 65587) o.P8(0);
  if (v >= 65576) {
    o.Put(&gm_CurrentTime, 14);
    o.Zero(16);
    o.Zero(3);
    o.P32(0);
    o.Zero(2);
  }
  if (v >= 65579) {
    o.P32(-1);
    o.P32(-1);
  }
  if (v >= 65588) o.Zero(32);
  if (v >= 65576) o.Zero(57600);
  if (v >= 65592) o.P32(1);
  if (v >= 65593) {
    char name[96] = "Old";
    o.Put(name, 96);
  }
}

// 67 bytes in the oldest layout, 71 from 65584 and 75 from 65597. The town's person is stored by
// id, with -1 for none.
inline void OldGlobal(Bytes& o, int32_t v) {
  o.P32(gm_IdCounter);
  o.P32(0);
  o.Put(&gm_CurrentTime, 14);
  o.P8(static_cast<uint8_t>(gm_AktStadt));
  o.P32(gm_Stadtspieler ? gm_Stadtspieler->id : -1);
  o.P32(gm_CurrentNpcFamilyCount);
  o.P32(gm_CurrentHumanFamilyCount);
  o.P32(gm_PlayerCount);
  o.P32(0);
  o.Zero(24);
  if (v >= 65584) o.P32(0);
  if (v >= 65597) o.P32(1000000);
}

inline void OldObjects(Bytes& o) {
  int32_t n = 0;
  // The count stands in front of the records, so the table is walked twice. Both walks must use
  // the same test, a prot of 0 for a free slot, or a reader would lose its place.
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) n += lpObjekteINST[i].prot ? 1 : 0;
  o.P32(n);
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    const ObjekteINST& x = lpObjekteINST[i];
    if (!x.prot) continue;
    o.P16(x.prot);
    o.P32(x.id);
    o.P32(x.parent);
    o.P32(x.root);
    o.P32(x.menge);
    o.P8(x.zustand);
    o.P8(x.status);
    o.Put(x.kind_block, 31);
  }
}

inline void OldBuildings(Bytes& o, int32_t v) {
  int32_t n = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) n += lpGebaeudeINST[i].prot ? 1 : 0;
  o.P32(n);
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot) continue;
    o.P8(g.prot);
    o.P32(g.id);
    o.Put(g.name, 32);
    o.P16(g.owner);
    o.P16(g.possessor);
    o.P16(g.hauptraum);
    o.P32(g.v43);
    o.P8(g.v47);
    o.Put(g.v52, 5);
    o.P32(g.v57);
    o.P32(g.lohn);
    o.P32(g.arbeit);
    o.P32(g.v69);
    // Files below 65576 have only the second of these fields, 65576 to 65585 both, later ones only
    // the first. The second gets a fixed number, not a value of the building.
    if (v >= 65576) o.PF(g.preisfaktor);
    if (v < 65586) o.P32(0x5EEDu);
    o.P16(g.flags);
    o.P8(g.zustand);
    // A farm's plant entries take the place of the 48-byte kind block; the prototype at the start
    // of the record decides which form follows.
    if (g.prot == kHof) {
      const PlantMap* m = gm_GetPlantMap(&g);
      for (int k = 0; k < GM_PLANTMAP_ENTRIES; ++k) {
        // A farm without a map still gets the full number of 18-byte entries, zeros with
        // GM_PLANT_FREE as wachstum, so the record's length does not depend on the map.
        o.P32(m ? m[k].id : 0);
        o.P32(m ? m[k].v4 : 0);
        o.P8(m ? m[k].spalte : 0);
        o.P8(m ? m[k].zeile : 0);
        o.P16(m ? m[k].art : 0);
        o.P32(m ? m[k].v14 : 0);
        o.P8(m ? m[k].groesse : 0);
        o.P8(m ? m[k].wachstum : GM_PLANT_FREE);
      }
    } else {
      o.Put(g.kind_block, 48);
    }
    if (v >= 65603) {
      o.P32(g.flags2);
      o.P32(g.v157[0]);
      o.P32(g.v157[1]);
      o.P32(g.v165);
    }
  }
  // The size table follows the last building directly: its count, then 96 bytes for each entry.
  o.P32(rd_GetBKSizeCount());
  for (int i = 0; i < rd_GetBKSizeCount(); ++i) o.Put(rd_GetBKSizeEntry(i), 96);
}

inline void OldDynasties(Bytes& o, int32_t v) {
  // One-based numbers of the werte in file order; 2 and 5 are left out and 23 ends the record.
  // With the sample, 11 puts werte[10] = 110 between werte[18] = 118 and werte[19] = 119.
  static const int vorne[] = {1, 6, 3, 4, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 11, 20, 21, 22};
  for (const Dynastie& d : gm_Dynastien) {
    o.P16(d.familie);
    o.Put(d.name, 16);
    for (int k : vorne) {
      if (k == 6 && v < 65580) continue;
      o.P32(d.werte[k - 1]);
    }
    o.Put(d.beste_berufe, 14);
    o.PF(d.f128);
    o.Put(d.block16, 16);
    o.Put(d.block12, 12);
    o.P32(d.v160);
    o.P32(d.werte[22]);
  }
}

inline int32_t GebIdOf(gm_handle h) {
  const GebaeudeINST* g = gm_Geb(h);
  return g ? g->id : -1;
}

inline void OldPersons(Bytes& o, int32_t v) {
  int32_t n = 0;
  // A free slot is marked by GM_FREE_SLOT, not by 0, which is the slot of the town's own person.
  for (const Spieler& p : gm_Spieler) n += p.slot != GM_FREE_SLOT ? 1 : 0;
  o.P16(gm_LocalPlayerSlot < 0 ? 0xFFFF : static_cast<uint16_t>(gm_LocalPlayerSlot));
  o.P32(n);
  o.P32(-1);
  o.P32(-1);
  if (v >= 65559)
    for (int i = 0; i < 8; ++i) o.P32(-1);
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    // The slot is part of the record, so persons as far apart as 5 and 700 can return to their
    // places without the gaps being written.
    o.P16(p.slot);
    if (v >= 65598) o.P32(p.ref);
    o.P8(p.playermode);
    o.P32(p.id);
    o.P8(p.vitalitaet);
    o.P8(p.geschlecht);
    o.P16(p.alter);
    o.P8(p.konfession);
    o.P8(p.stand);
    o.PF(p.gesundheit_geburt);
    o.PF(p.gesundheit_verlust);
    o.PF(p.gesundheit_max);
    o.PF(p.gesundheit);
    o.PF(p.gesundheit_alter);
    o.P32(p.gesundheit_mod);
    if (v >= 65595) {
      o.P16(static_cast<uint16_t>(p.todesrunde));
      o.P32(static_cast<int32_t>(p.krankheit));
    }
    o.Put(p.vorname, 16);
    if (v >= 65585) o.Put(p.name, 16);
    o.P16(p.familie);
    o.P32(p.farbe - 1342);
    o.P8(p.generation);
    o.Put(p.verwandte, 32);
    o.PF(p.schwanger);
    o.Put(p.talente, 5);
    o.Put(p.wuensche, 168);
    o.P8(p.beruf);
    o.P8(p.ausbildung);
    o.P8(p.amtsart);
    o.Put(p.amt, 2);
    o.P8(p.sonderamt);
    o.P32(GebIdOf(p.arbeitsplatz));
    o.P32(GebIdOf(p.wohnsitz));
    o.P32(p.fortschritt);
    o.P32(-1);
    o.P8(p.v384);
    o.P32(p.portrait - gm_CharacterIconBase);
    o.Put(p.werte, 32);
    o.P8(p.froemmigkeit);
    o.P8(p.kerker);
    o.P32(p.flags);
    o.Put(p.flag_ints, 12);
    o.P32(p.flags2);
    o.PF(p.glaube);
    o.Put(p.vermoegen, 16);
    o.PF(p.zufriedenheit);
    o.P32(p.v484);
    o.P32(p.v488);
    if (v >= 65578) o.P32(p.avatar);
    if (v >= 65569) o.P8(p.v452);
    o.P32(-1);
    if (v >= 65569) o.Put(p.text, 24);
    if (v >= 65590) {
      o.P32(p.v524);
      o.Put(p.schluss, 5);
    }
  }
}

inline void OldTowns(Bytes& o, int32_t v) {
  for (MarktBlock& m : gm_Maerkte) {
    o.P32(m.einwohner);
    o.P32(m.einwohner_faktor);
    o.P32(m.prunk);
    o.P32(m.prunk_faktor);
    for (MarktEintrag& e : m.eintrag) {
      // The entry is copied in pieces by byte offset, 40 bytes in all, with the four bytes at
      // offset 44 last. Bytes between the pieces, such as 16 to 31, are not written, so a changed
      // struct would break this without a compiler error.
      const uint8_t* c = reinterpret_cast<const uint8_t*>(&e);
      o.Put(c, 2);
      o.Put(c + 4, 12);
      o.Put(c + 32, 8);
      o.Put(c + 48, 12);
      o.Put(c + 60, 2);
      o.Put(c + 44, 4);
    }
  }
  for (const StadtEintrag& t : gm_Staedte) {
    o.Put(t.name, 32);
    o.Put(t.kopf_a, 8);
    o.P8(t.kopf_b);
    o.Put(t.v2, 8);
    o.P16(t.waehrung);
    o.Put(t.block8a, 8);
    o.Put(t.b2a, 2);
    o.Put(t.einwohner, 80);
    o.Put(t.prunk, 80);
    o.Put(t.b2b, 2);
    o.Put(t.gruppe_a, 16);
    o.Put(t.gruppe_b, 16);
    o.P32(t.v3);
    o.Put(t.b11, 11);
    o.P8(t.b1);
    o.Put(t.b7, 7);
    o.Put(t.b4, 4);
    o.Put(t.eintraege18, 144);
    o.Put(t.v4, 8);
    o.Put(t.block208, 208);
    if (v >= 65591) o.Put(t.block8b, 8);
  }
}

inline void OldOffices(Bytes& o) {
  o.P32(AMT_ANZAHL);
  for (const Amt& a : amt_Aemter) {
    o.P8(a.id);
    o.P32(a.mplayerid);
    o.P8(a.mamt);
    o.P32(a.pcount);
    o.P8(a.status);
    o.P32(a.msetter);
  }
}

inline void OldScene(Bytes& o) {
  const FakeScene& s = Scene();
  o.P32(static_cast<int32_t>(s.bytes.size()));
  o.Put(s.bytes.data(), s.bytes.size());
}

inline std::vector<uint8_t> WriteOld(const OldFile& layout) {
  Bytes o;
  const int32_t v = layout.version;
  OldHeader(o, v, layout.flags);
  OldGlobal(o, v);
  OldObjects(o);
  OldBuildings(o, v);
  OldDynasties(o, v);
  OldPersons(o, v);
  OldTowns(o, v);
  if (v >= 65605) OldOffices(o);
  OldScene(o);
  if (!(layout.flags & LS_FLAG_CORE)) {
    if (v < 65605) OldOffices(o);
    if (layout.full_tail) layout.full_tail(o, v);
  }
  return o.b;
}

// The sample's model opened on empty prototypes, a file tree on the test's
// folder and the scene's stand-in installed.
inline void OpenGame() {
  gm_Svc = gm_Services{};
  gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  // ASSERT leaves only this function, so the caller has to look for the failure itself, as
  // LsTest::SetUp does.
  ASSERT_EQ(gm_Open("./"), 0);
  ASSERT_EQ(vfs_init("./", 0), 1);
  gm_ResetSpieler();
  std::memset(gm_Staedte, 0, sizeof gm_Staedte);
  std::memset(gm_Maerkte, 0, sizeof gm_Maerkte);
  amt_InitAemter();
  av_ResetAvatare();
  ls_ResetCore();
  ls_ResetFull();
  rd_ResizeBKSizes(0);
  Scene() = FakeScene{};
  ls_Scene.Save = FakeSceneSave;
  ls_Scene.Load = FakeSceneLoad;
  gm_LocalPlayerSlot = -1;
  gm_Stadtspieler = nullptr;
}

// Undoes OpenGame, the scene's stand-in aside.
inline void CloseGame() {
  // Takes things down in the reverse order of OpenGame: the size table, the file tree, then the
  // model.
  rd_ResizeBKSizes(0);
  vfs_exit(0);
  gm_Close();
  gm_Svc = gm_Services{};
}

}  // namespace ls_fixture

// The game opened before each test on a fresh allocator, closed after it.
class LsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The allocator has to be up before the game opens and goes down last, so that memory the game
    // gives back in CloseGame still finds it.
    m_init(4096);
    ASSERT_NO_FATAL_FAILURE(ls_fixture::OpenGame());
  }
  void TearDown() override {
    ls_Scene = ls_SceneServices{};
    ls_fixture::CloseGame();
    m_shutdown();
  }
};

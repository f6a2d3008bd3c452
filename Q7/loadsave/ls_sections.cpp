// The core sections of a savegame: objects, buildings with the building-site
// sizes, dynasties, persons, towns and markets, and the town scene. Each
// reader checks what it reads; with ls_Checking set it stores nothing.
#include <cstddef>
#include <cstring>
#include <vector>

#include "gm.h"
#include "ls_intern.h"
#include "rd.h"

namespace {

// Decides which of two layouts follows a building's fixed fields: GM_PLANTMAP_ENTRIES plant
// records for this prototype, the raw kind_block for the others. The file holds no length or tag
// for the choice, so writer and reader must test the same prototype.
constexpr int kFarm = 30;          // building prototype that carries a plant map
// Taken off farbe when a person is written and added back on reading, so the file holds a distance
// from this base: 1345 in memory is 3 on disk.
constexpr int32_t kFarbeBasis = 1342;

#pragma pack(push, 1)
// Member order and packing are the file format: 2 + 4 * 4 + 1 + 1 + 31 gives 51 bytes. Without the
// packing, id would move to an aligned offset and older saves would no longer read.
struct DiskObjekt {
  uint16_t prot;
  int32_t id;
  int32_t parent;
  int32_t root;
  int32_t menge;
  uint8_t zustand;
  uint8_t status;
  uint8_t kind_block[31];
};
static_assert(sizeof(DiskObjekt) == 51, "an object is 51 bytes on disk");

// The order differs from PlantMap's: here v14 stands before groesse and wachstum, there it follows
// them. Entries are therefore converted member by member and must not be copied as raw memory.
struct DiskPflanze {
  int32_t id;
  int32_t v4;
  uint8_t spalte;
  uint8_t zeile;
  uint16_t art;
  int32_t v14;
  uint8_t groesse;
  uint8_t wachstum;
};
static_assert(sizeof(DiskPflanze) == 18, "a plant is 18 bytes on disk");

// A selection from a market entry seen as 4-byte cells. Cell 11 goes last, cell 15 gives just its
// first two bytes, and cells 4 to 7 and 10 are not carried. The sum is 2 + 12 + 8 + 12 + 2 + 4 =
// 40.
struct DiskWare {
  uint16_t prot;
  int32_t zellen1[3];   // cells 1..3
  int32_t zellen8[2];   // cells 8, 9
  int32_t zellen12[3];  // cells 12..14
  uint16_t zelle15;
  int32_t zelle11;
};
static_assert(sizeof(DiskWare) == 40, "a market good is 40 bytes on disk");
#pragma pack(pop)

// Site sizes are written straight from memory, so a changed rd_BKSize would change the file
// format; this stops the build first.
static_assert(sizeof(rd_BKSize) == 96, "a site size entry is 96 bytes on disk");

// Hands on the result of ls_Refuse, so a reader can name its section and leave in one statement.
int Cut(const char* section) { return ls_Refuse(section, "cut short"); }

// 4-byte cell n of a market entry.
uint8_t* Zelle(MarktEintrag& e, int n) { return reinterpret_cast<uint8_t*>(&e) + 4 * n; }

// Handles mean nothing in another session, so a person's buildings are stored by id. A handle that
// finds no building, a free slot or an id of 0 or below gives -1, the same test as GebSaved, so no
// person names a building the file leaves out.
int32_t GebId(gm_handle h) {
  const GebaeudeINST* g = gm_Geb(h);
  return g && g->prot && g->id > 0 ? g->id : -1;
}

// The reader refuses a record of id 0 or below: such a record is not
// written, so that every file the game writes loads again.
bool ObjSaved(const ObjekteINST& o) { return o.prot && o.id > 0; }
// The counting pass and the writing pass must both use this test; if they differed, the stored
// count would not match the records behind it.
bool GebSaved(const GebaeudeINST& g) { return g.prot && g.id > 0; }

}  // namespace

// ---- objects ----------------------------------------------------------------

int ls_SaveObjekte(t_vfs_file* f) {
  // The count stands before the records, so the table is walked twice and must not change in
  // between.
  int32_t count = 0;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (ObjSaved(lpObjekteINST[i])) ++count;
  if (!ls_W32(f, count)) return 0;
  // Slot numbers are not stored, so gaps close on loading: objects in slots 0, 3 and 7 come back
  // in 0, 1 and 2. What must survive a save has to refer to an object by id.
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    const ObjekteINST& o = lpObjekteINST[i];
    if (!ObjSaved(o)) continue;
    DiskObjekt d;
    d.prot = o.prot;
    d.id = o.id;
    d.parent = o.parent;
    d.root = o.root;
    d.menge = o.menge;
    d.zustand = o.zustand;
    d.status = o.status;
    std::memcpy(d.kind_block, o.kind_block, sizeof d.kind_block);
    if (!ls_Write(&d, sizeof d, 1, f)) return 0;
  }
  return 1;
}

int ls_LoadObjekte(t_vfs_file* f) {
  const char* s = "objects";
  int32_t count;
  if (!ls_R32(f, &count)) return Cut(s);
  // The bound is tested before the count sizes the span and the vectors below; a negative count
  // would turn into a huge size_t.
  if (count < 0 || count > GM_MAX_OBJEKTE) return ls_Refuse(s, "count %d outside 0..%d", count, GM_MAX_OBJEKTE);
  // The records are read where they lie in the loader's block.
  static_assert(alignof(DiskObjekt) == 1, "records read where they lie");
  // Handed to ls_Span by reference, so it has to live as long as the records are read through d.
  std::vector<uint8_t> spare;
  const uint8_t* bytes = ls_Span(f, sizeof(DiskObjekt) * static_cast<size_t>(count), spare);
  if (!bytes) return Cut(s);
  const DiskObjekt* d = reinterpret_cast<const DiskObjekt*>(bytes);
  // These tests finish for the whole section before gm_ResetObjekte, so a refused record leaves
  // the live objects alone. Ids are registered only in the check pass, together with the record's
  // index i, which the chain walk below looks up again.
  for (int32_t i = 0; i < count; ++i) {
    const DiskObjekt& o = d[i];
    if (o.prot == 0 || o.prot >= GM_MAX_OBJ_PROT) return ls_Refuse(s, "object %d: prototype %d", i, o.prot);
    if (o.id <= 0) return ls_Refuse(s, "object %d: id %d", i, o.id);
    if (ls_Checking && !ls_CheckIdAdd(o.id, LS_ID_OBJECT, i))
      return ls_Refuse(s, "object %d: id %d twice", i, o.id);
  }
  if (ls_Checking) {
    // A parent chain through objects must end: a loop would make the
    // container lists circular. The ids just added name the parents' slots.
    auto index_of = [](int32_t id) { return ls_CheckIdIndex(id, LS_ID_OBJECT); };
    // Each record is walked at most once, since a later chain stops where it meets a 2. Example:
    // with 0 inside 1 and 1 inside 2, starting at 0 marks all three; if 2 lies in no object they
    // become 2, but if 2 names 0 as parent the walk returns to a 1 and is refused.
    std::vector<uint8_t> state(static_cast<size_t>(count), 0);  // 0 unseen, 1 on the path, 2 ends
    std::vector<int32_t> path;
    for (int32_t i = 0; i < count; ++i) {
      path.clear();
      int32_t at = i;
      // A negative index ends the chain: the parent is not an object of this file, as with a
      // building or no parent at all.
      while (at >= 0 && state[static_cast<size_t>(at)] == 0) {
        state[static_cast<size_t>(at)] = 1;
        path.push_back(at);
        const int32_t parent = d[at].parent;
        at = index_of(parent);
      }
      // Earlier paths were all raised to 2, so a 1 found here can only belong to the path being
      // walked, which means it has closed on itself.
      if (at >= 0 && state[static_cast<size_t>(at)] == 1)
        return ls_Refuse(s, "object %d is its own container", static_cast<int>(d[at].id));
      for (int32_t p : path) state[static_cast<size_t>(p)] = 2;
    }
    return 1;
  }
  // From here on the live table changes, and nothing below can refuse the section any more.
  gm_ResetObjekte();
  for (int32_t i = 0; i < count; ++i) {
    const DiskObjekt& s_o = d[i];
    ObjekteINST& o = lpObjekteINST[i];
    // Members the file does not carry start at zero.
    std::memset(&o, 0, sizeof o);
    o.prot = s_o.prot;
    o.id = s_o.id;
    o.parent = s_o.parent;
    o.root = s_o.root;
    o.menge = s_o.menge;
    o.zustand = s_o.zustand;
    o.status = s_o.status;
    std::memcpy(o.kind_block, s_o.kind_block, sizeof o.kind_block);
  }
  // Slots and count are filled before the index is rebuilt, because ids now sit in other slots
  // than before the load.
  gm_ObjectCount = count;
  gm_RebuildObjektIndex();
  return 1;
}

// ---- buildings and site sizes --------------------------------------------------

int ls_SaveGebaeude(t_vfs_file* f) {
  int32_t count = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (GebSaved(lpGebaeudeINST[i])) ++count;
  if (!ls_W32(f, count)) return 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!GebSaved(g)) continue;
    // The file splits v52 into its first byte and the four bytes after it. Those four start at an
    // odd offset within the array, so they are moved with memcpy and not through an int32_t
    // pointer.
    int32_t v52_rest;
    std::memcpy(&v52_rest, g.v52 + 1, 4);
    // The chain stops at the first failed write, and its order is the file's order. A field added
    // here needs its read at the same place in ls_LoadGebaeude, under a version test.
    if (!ls_W8(f, g.prot) || !ls_W32(f, g.id) || !ls_Write(g.name, 1, 32, f) || !ls_W16(f, g.owner) ||
        !ls_W16(f, g.possessor) || !ls_W16(f, g.hauptraum) || !ls_W32(f, g.v43) || !ls_W8(f, g.v47) ||
        !ls_W8(f, g.v52[0]) || !ls_W32(f, v52_rest) || !ls_W32(f, g.v57) || !ls_W32(f, g.lohn) ||
        !ls_W32(f, g.arbeit) || !ls_W32(f, g.v69) || !ls_WF(f, g.preisfaktor) || !ls_W16(f, g.flags) ||
        !ls_W8(f, g.zustand))
      return 0;
    // A farm's kind_block holds a handle, which is of no use in a file, so the plants themselves
    // are written in its place.
    if (g.prot == kFarm) {
      const PlantMap* map = gm_GetPlantMap(&g);
      for (int k = 0; k < GM_PLANTMAP_ENTRIES; ++k) {
        // A farm without a map still writes the full number of entries, zeroed and marked
        // GM_PLANT_FREE, because the reader expects a fixed count.
        DiskPflanze p{};
        p.wachstum = GM_PLANT_FREE;
        if (map) {
          const PlantMap& m = map[k];
          p = DiskPflanze{m.id, m.v4, m.spalte, m.zeile, m.art, m.v14, m.groesse, m.wachstum};
        }
        if (!ls_Write(&p, sizeof p, 1, f)) return 0;
      }
    } else if (!ls_Write(g.kind_block, 1, sizeof g.kind_block, f)) {
      return 0;
    }
    if (!ls_W32(f, g.flags2) || !ls_W32(f, g.v157[0]) || !ls_W32(f, g.v157[1]) || !ls_W32(f, g.v165)) return 0;
  }
  // The site size table shares this section and follows the last building with a count of its own.
  const int32_t sizes = rd_GetBKSizeCount();
  if (!ls_W32(f, sizes)) return 0;
  for (int i = 0; i < sizes; ++i)
    if (!ls_Write(rd_GetBKSizeEntry(i), sizeof(rd_BKSize), 1, f)) return 0;
  return 1;
}

// Buildings, plants and site sizes are gathered in local vectors and put in place only once the
// whole section has been read and tested. The check pass takes the same route and leaves just
// before the reset.
int ls_LoadGebaeude(t_vfs_file* f) {
  const char* s = "buildings";
  const int32_t v = ls_Version;
  int32_t count;
  if (!ls_R32(f, &count)) return Cut(s);
  if (count < 0 || count > GM_MAX_GEBAEUDE) return ls_Refuse(s, "count %d outside 0..%d", count, GM_MAX_GEBAEUDE);
  std::vector<GebaeudeINST> geb(static_cast<size_t>(count));
  std::vector<std::vector<DiskPflanze>> plants(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    GebaeudeINST& g = geb[static_cast<size_t>(i)];
    std::memset(&g, 0, sizeof g);
    int32_t v52_rest;
    if (!ls_R8(f, &g.prot) || !ls_R32(f, &g.id) || !ls_RText(f, g.name, 32, s) || !ls_R16(f, &g.owner) ||
        !ls_R16(f, &g.possessor) || !ls_R16(f, &g.hauptraum) || !ls_R32(f, &g.v43) || !ls_R8(f, &g.v47) ||
        !ls_R8(f, &g.v52[0]) || !ls_R32(f, &v52_rest) || !ls_R32(f, &g.v57) || !ls_R32(f, &g.lohn) ||
        !ls_R32(f, &g.arbeit) || !ls_R32(f, &g.v69))
      return Cut(s);
    std::memcpy(g.v52 + 1, &v52_rest, 4);
    // Files before 65576 have no preisfaktor; it then keeps the 0 from the memset.
    if (v >= 65576 && !ls_RF(f, &g.preisfaktor)) return Cut(s);
    // Files before 65586 carry one more 32-bit value here. It is read and dropped, since otherwise
    // flags and everything after it would be taken from the wrong bytes.
    int32_t skipped;
    if (v < 65586 && !ls_R32(f, &skipped)) return Cut(s);
    if (!ls_R16(f, &g.flags) || !ls_R8(f, &g.zustand)) return Cut(s);
    if (g.prot == 0 || g.prot >= GM_MAX_GEB_PROT) return ls_Refuse(s, "building %d: prototype %d", i, g.prot);
    if (g.id <= 0) return ls_Refuse(s, "building %d: id %d", i, g.id);
    if (ls_Checking && !ls_CheckIdAdd(g.id, LS_ID_BUILDING))
      return ls_Refuse(s, "building %d: id %d twice", i, g.id);
    // Both are person slots. GM_FREE_SLOT is let through as well; other values from GM_MAX_SPIELER
    // up would index past the person table.
    if ((g.owner != GM_FREE_SLOT && g.owner >= GM_MAX_SPIELER) ||
        (g.possessor != GM_FREE_SLOT && g.possessor >= GM_MAX_SPIELER))
      return ls_Refuse(s, "building %d: owner %d, possessor %d", i, g.owner, g.possessor);
    // Only farms get entries in plants; the vectors of the other buildings stay empty and are not
    // looked at later.
    if (g.prot == kFarm) {
      std::vector<DiskPflanze>& p = plants[static_cast<size_t>(i)];
      p.resize(GM_PLANTMAP_ENTRIES);
      if (!ls_Read(p.data(), sizeof(DiskPflanze), p.size(), f)) return Cut(s);
    } else if (!ls_Read(g.kind_block, 1, sizeof g.kind_block, f)) {
      return Cut(s);
    }
    // Files before 65603 end the record here, so these four take fixed starting values and no
    // bytes are consumed.
    if (v >= 65603) {
      if (!ls_R32(f, &g.flags2) || !ls_R32(f, &g.v157[0]) || !ls_R32(f, &g.v157[1]) || !ls_R32(f, &g.v165))
        return Cut(s);
    } else {
      g.flags2 = 1;
      g.v157[0] = g.v157[1] = 0;
      g.v165 = -1;
    }
    // An arbeit above 4 falls back to 2: 4 stays 4, 5 becomes 2. The two members after it are not
    // in the file and start from constants.
    if (g.arbeit > 4) g.arbeit = 2;
    g.distanz = 5000;
    g.v149 = -1;
  }
  int32_t sizes;
  if (!ls_R32(f, &sizes)) return Cut(s);
  if (sizes < 0 || sizes > RD_MAX_BKSIZES) return ls_Refuse(s, "site size count %d outside 0..%d", sizes, RD_MAX_BKSIZES);
  std::vector<rd_BKSize> bk(static_cast<size_t>(sizes));
  // With no entries the read is skipped, as an empty vector may have no buffer to pass.
  if (sizes && !ls_Read(bk.data(), sizeof(rd_BKSize), bk.size(), f)) return Cut(s);
  // The name is later used as a C string, so a zero byte must lie inside its array, or reading it
  // would run into the members behind it.
  for (int32_t i = 0; i < sizes; ++i)
    if (!std::memchr(bk[static_cast<size_t>(i)].name, 0, sizeof bk[0].name))
      return ls_Refuse(s, "site size %d: a name without its end", i);
  if (ls_Checking) return 1;

  gm_ResetGebaeude();
  for (int32_t i = 0; i < count; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    g = geb[static_cast<size_t>(i)];
    // The struct copy above completes the other buildings; a farm still needs its map.
    if (g.prot != kFarm) continue;
    // The kind block of a farm holds its plant map's handle.
    std::memset(g.kind_block, 0, sizeof g.kind_block);
    // The building has to be in its live slot before this call: the map is made for &g, and a
    // later struct copy over it would wipe out the map's handle.
    PlantMap* map = gm_NewPlantMap(&g, "q7g:PlantMap");
    if (!map) return ls_Refuse(s, "no memory for a plant map");
    for (int k = 0; k < GM_PLANTMAP_ENTRIES; ++k) {
      const DiskPflanze& p = plants[static_cast<size_t>(i)][static_cast<size_t>(k)];
      // Mind the order: PlantMap takes groesse and wachstum before v14, and its last member is not
      // in the file and starts at 0.
      map[k] = PlantMap{p.id, p.v4, p.spalte, p.zeile, p.art, p.groesse, p.wachstum, p.v14, 0};
    }
  }
  // The table must have its new length before rd_GetBKSizeEntry is asked for entries to fill.
  if (!rd_ResizeBKSizes(sizes)) return ls_Refuse(s, "site size table refused %d entries", sizes);
  for (int32_t i = 0; i < sizes; ++i) *rd_GetBKSizeEntry(i) = bk[static_cast<size_t>(i)];
  return 1;
}

// ---- dynasties ------------------------------------------------------------------

namespace {

// Fields in file order: the int field numbers (1-based) and the version
// from which each is carried.
struct DynFeld {
  // Counted from 1, so number 6 lies in werte[5].
  int8_t feld;
  int32_t ab;
};
// The sequence is the file's and not numeric: 6 comes second and 11 follows 19. A version 65570
// file carries all but number 6, so 19 of these 20 ints; one before 65556 carries 12. Number 23,
// werte[22], is handled apart because it lies behind v160.
constexpr DynFeld kDynVorne[] = {{1, 0}, {6, 65580}, {3, 0}, {4, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0},
                                 {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 65556}, {18, 65556},
                                 {19, 65556}, {11, 65556}, {20, 65556}, {21, 65556}, {22, 65556}};

}  // namespace

int ls_SaveDynastien(t_vfs_file* f) {
  // No count is written: every slot goes out, used or not, and the position in the file is the
  // slot. Changing the size of gm_Dynastien would change the format.
  for (const Dynastie& d : gm_Dynastien) {
    if (!ls_W16(f, d.familie) || !ls_Write(d.name, 1, 16, f)) return 0;
    for (const DynFeld& k : kDynVorne)
      if (!ls_W32(f, d.werte[k.feld - 1])) return 0;
    if (!ls_Write(d.beste_berufe, 1, 14, f) || !ls_WF(f, d.f128) || !ls_Write(d.block16, 1, 16, f) ||
        !ls_Write(d.block12, 1, 12, f) || !ls_W32(f, d.v160) || !ls_W32(f, d.werte[22]))
      return 0;
  }
  return 1;
}

int ls_LoadDynastien(t_vfs_file* f) {
  const char* s = "dynasties";
  const int32_t v = ls_Version;
  // Filled completely before it replaces the live table, so a section that is cut short changes
  // nothing.
  Dynastie neu[GM_MAX_DYNASTIEN];
  for (Dynastie& d : neu) {
    std::memset(&d, 0, sizeof d);
    if (!ls_R16(f, &d.familie) || !ls_RText(f, d.name, 16, s)) return Cut(s);
    // A field newer than the file is not read at all, so the stream stays in step and the value
    // stays 0.
    for (const DynFeld& k : kDynVorne)
      if (v >= k.ab && !ls_R32(f, &d.werte[k.feld - 1])) return Cut(s);
    if (v >= 65557 && !ls_Read(d.beste_berufe, 1, 14, f)) return Cut(s);
    if (!ls_RF(f, &d.f128) || !ls_Read(d.block16, 1, 16, f) || !ls_Read(d.block12, 1, 12, f) ||
        !ls_R32(f, &d.v160))
      return Cut(s);
    if (v >= 65560 && !ls_R32(f, &d.werte[22])) return Cut(s);
  }
  if (!ls_Checking) std::memcpy(gm_Dynastien, neu, sizeof neu);
  return 1;
}

// ---- persons ------------------------------------------------------------------------

int ls_PersonSaved(const Spieler& p) { return p.slot != GM_FREE_SLOT && p.id > 0; }

// Counts occupied slots whose id is 0 or below: ls_SaveSpieler skips these silently, so this is
// how a caller learns of them.
int32_t ls_PersonsLeftOut(void) {
  int32_t n = 0;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && !ls_PersonSaved(p)) ++n;
  return n;
}

int ls_SaveSpieler(t_vfs_file* f) {
  int32_t count = 0;
  for (const Spieler& p : gm_Spieler)
    if (ls_PersonSaved(p)) ++count;
  // A slot outside the table, -1 included, is written as GM_FREE_SLOT, which ls_LoadSpieler turns
  // back into -1.
  const uint16_t local = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < GM_MAX_SPIELER
                             ? static_cast<uint16_t>(gm_LocalPlayerSlot)
                             : GM_FREE_SLOT;
  int32_t sonder[2], kind11[8];
  // These persons are kept as pointers and stored as ids. One that is unset or is not itself being
  // saved becomes -1, so the file does not name a person it lacks.
  for (int i = 0; i < 2; ++i) sonder[i] = ls_Sonder[i] && ls_PersonSaved(*ls_Sonder[i]) ? ls_Sonder[i]->id : -1;
  for (int i = 0; i < 8; ++i) kind11[i] = ls_Kind11[i] && ls_PersonSaved(*ls_Kind11[i]) ? ls_Kind11[i]->id : -1;
  if (!ls_W16(f, local) || !ls_W32(f, count) || !ls_Write(sonder, 4, 2, f) || !ls_Write(kind11, 4, 8, f)) return 0;
  for (const Spieler& p : gm_Spieler) {
    if (!ls_PersonSaved(p)) continue;
    // A character slot the reader would refuse goes out as none.
    const int32_t character =
        p.character && p.character <= GM_MAX_SPIELER ? static_cast<int32_t>(p.character) - 1 : -1;
    // Several values are made independent of this session: buildings become ids, farbe and
    // portrait become distances from their bases, and character becomes a slot counted from 0. The
    // handle is slot + 1, so handle 5 is written as 4 and handle 0 as -1.
    if (!ls_W16(f, p.slot) || !ls_W32(f, p.ref) || !ls_W8(f, p.playermode) || !ls_W32(f, p.id) ||
        !ls_W8(f, p.vitalitaet) || !ls_W8(f, p.geschlecht) || !ls_W16(f, p.alter) || !ls_W8(f, p.konfession) ||
        !ls_W8(f, p.stand) || !ls_WF(f, p.gesundheit_geburt) || !ls_WF(f, p.gesundheit_verlust) ||
        !ls_WF(f, p.gesundheit_max) || !ls_WF(f, p.gesundheit) || !ls_WF(f, p.gesundheit_alter) ||
        !ls_W32(f, p.gesundheit_mod) || !ls_W16(f, static_cast<uint16_t>(p.todesrunde)) ||
        !ls_W32(f, static_cast<int32_t>(p.krankheit)) || !ls_Write(p.vorname, 1, 16, f) ||
        !ls_Write(p.name, 1, 16, f) || !ls_W16(f, p.familie) || !ls_W32(f, p.farbe - kFarbeBasis) ||
        !ls_W8(f, p.generation) || !ls_Write(p.verwandte, 4, 8, f) || !ls_WF(f, p.schwanger) ||
        !ls_Write(p.talente, 1, 5, f) || !ls_Write(p.wuensche, 4, 42, f) || !ls_W8(f, p.beruf) ||
        !ls_W8(f, p.ausbildung) || !ls_W8(f, p.amtsart) || !ls_Write(p.amt, 1, 2, f) || !ls_W8(f, p.sonderamt) ||
        !ls_W32(f, GebId(p.arbeitsplatz)) || !ls_W32(f, GebId(p.wohnsitz)) || !ls_W32(f, p.fortschritt) ||
        // Activities are not built yet: no person has one to name.
        !ls_W32(f, -1) || !ls_W8(f, p.v384) || !ls_W32(f, p.portrait - gm_CharacterIconBase) ||
        !ls_Write(p.werte, 4, 8, f) || !ls_W8(f, p.froemmigkeit) || !ls_W8(f, p.kerker) ||
        !ls_W32(f, p.flags) || !ls_Write(p.flag_ints, 4, 3, f) || !ls_W32(f, p.flags2) || !ls_WF(f, p.glaube) ||
        !ls_Write(p.vermoegen, 4, 4, f) || !ls_WF(f, p.zufriedenheit) || !ls_W32(f, p.v484) ||
        !ls_W32(f, p.v488) || !ls_W32(f, p.avatar) || !ls_W8(f, p.v452) || !ls_W32(f, character) ||
        !ls_Write(p.text, 1, 24, f) || !ls_W32(f, p.v524) || !ls_Write(p.schluss, 1, 5, f))
      return 0;
  }
  return 1;
}

int ls_LoadSpieler(t_vfs_file* f) {
  const char* s = "persons";
  const int32_t v = ls_Version;
  uint16_t local;
  int32_t count, sonder[2], kind11[8];
  // Files before 65559 have no such list, and -1 then says that nobody is named.
  for (int32_t& id : kind11) id = -1;
  if (!ls_R16(f, &local)) return Cut(s);
  // The number matches the width of the value just read, here and at the two later calls for
  // playermode and character, so each call must directly follow its read.
  ls_MarkOwn(f, 2);  // each machine plays its own person
  if (!ls_R32(f, &count) || !ls_Read(sonder, 4, 2, f)) return Cut(s);
  if (v >= 65559 && !ls_Read(kind11, 4, 8, f)) return Cut(s);
  if (count < 0 || count > GM_MAX_SPIELER) return ls_Refuse(s, "count %d outside 0..%d", count, GM_MAX_SPIELER);
  if (local != GM_FREE_SLOT && local >= GM_MAX_SPIELER) return ls_Refuse(s, "local player slot %d", local);
  std::vector<Spieler> neu(static_cast<size_t>(count));
  // Notes which slots the file fills, first to catch a slot used twice and after the loop to test
  // the local player's slot.
  std::vector<uint8_t> belegt(GM_MAX_SPIELER, 0);
  for (int32_t i = 0; i < count; ++i) {
    Spieler& p = neu[static_cast<size_t>(i)];
    std::memset(&p, 0, sizeof p);
    int32_t farbe, arbeit, wohn, handlung, portrait, character;
    uint16_t todesrunde = 0;
    // Stands after the memset and before the read, so files older than 65598 keep -1 instead of 0.
    p.ref = -1;
    if (!ls_R16(f, &p.slot)) return Cut(s);
    // Must come before belegt is indexed with the slot.
    if (p.slot >= GM_MAX_SPIELER) return ls_Refuse(s, "person %d: slot %d", i, p.slot);
    if (belegt[p.slot]) return ls_Refuse(s, "person %d: slot %d twice", i, p.slot);
    belegt[p.slot] = 1;
    if (v >= 65598 && !ls_R32(f, &p.ref)) return Cut(s);
    if (!ls_R8(f, &p.playermode)) return Cut(s);
    // A human is kind 6 on its own machine and kind 7 on the others.
    if (p.playermode == 6 || p.playermode == 7) ls_MarkOwn(f, 1);
    if (!ls_R32(f, &p.id) || !ls_R8(f, &p.vitalitaet) || !ls_R8(f, &p.geschlecht) ||
        !ls_R16(f, &p.alter) || !ls_R8(f, &p.konfession) || !ls_R8(f, &p.stand) ||
        !ls_RF(f, &p.gesundheit_geburt) || !ls_RF(f, &p.gesundheit_verlust) || !ls_RF(f, &p.gesundheit_max) ||
        !ls_RF(f, &p.gesundheit) || !ls_RF(f, &p.gesundheit_alter) || !ls_R32(f, &p.gesundheit_mod))
      return Cut(s);
    if (v >= 65595) {
      int32_t krankheit;
      if (!ls_R16(f, &todesrunde) || !ls_R32(f, &krankheit)) return Cut(s);
      p.krankheit = static_cast<uint32_t>(krankheit);
    }
    // The file holds the 16 bits unsigned: -1 is written as 65535 and becomes -1 again here. Files
    // before 65595 give 0.
    p.todesrunde = static_cast<int16_t>(todesrunde);
    if (!ls_RText(f, p.vorname, 16, s)) return 0;
    if (v >= 65585 && !ls_RText(f, p.name, 16, s)) return 0;
    if (!ls_R16(f, &p.familie) || !ls_R32(f, &farbe) || !ls_R8(f, &p.generation) || !ls_Read(p.verwandte, 4, 8, f) ||
        !ls_RF(f, &p.schwanger) || !ls_Read(p.talente, 1, 5, f) || !ls_Read(p.wuensche, 4, 42, f) ||
        !ls_R8(f, &p.beruf) || !ls_R8(f, &p.ausbildung) || !ls_R8(f, &p.amtsart) || !ls_Read(p.amt, 1, 2, f) ||
        !ls_R8(f, &p.sonderamt) || !ls_R32(f, &arbeit) || !ls_R32(f, &wohn) || !ls_R32(f, &p.fortschritt) ||
        !ls_R32(f, &handlung) || !ls_R8(f, &p.v384) || !ls_R32(f, &portrait) || !ls_Read(p.werte, 4, 8, f) ||
        !ls_R8(f, &p.froemmigkeit) || !ls_R8(f, &p.kerker) || !ls_R32(f, &p.flags) ||
        !ls_Read(p.flag_ints, 4, 3, f) || !ls_R32(f, &p.flags2) || !ls_RF(f, &p.glaube) ||
        !ls_Read(p.vermoegen, 4, 4, f) || !ls_RF(f, &p.zufriedenheit) || !ls_R32(f, &p.v484) ||
        !ls_R32(f, &p.v488))
      return Cut(s);
    if (v >= 65578 && !ls_R32(f, &p.avatar)) return Cut(s);
    if (v >= 65569 && !ls_R8(f, &p.v452)) return Cut(s);
    if (!ls_R32(f, &character)) return Cut(s);
    ls_MarkOwn(f, 4);  // a slot of this machine's characters
    if (v >= 65569 && !ls_RText(f, p.text, 24, s)) return 0;
    // The default for files before 65590; newer ones overwrite it on the next line.
    p.v524 = -1;
    if (v >= 65590 && (!ls_R32(f, &p.v524) || !ls_Read(p.schluss, 1, 5, f))) return Cut(s);
    if (p.id <= 0) return ls_Refuse(s, "person %d: id %d", i, p.id);
    if (ls_Checking && !ls_CheckIdAdd(p.id, LS_ID_PERSON)) return ls_Refuse(s, "person %d: id %d twice", i, p.id);
    if (character < -1 || character >= GM_MAX_SPIELER) return ls_Refuse(s, "person %d: character %d", i, character);
    p.farbe = farbe + kFarbeBasis;
    p.portrait = portrait + gm_CharacterIconBase;
    // Older files do carry werte[0], but the value read is replaced with 4.
    if (v < 65598) p.werte[0] = 4;
    // Ids until ls_ID2Ptr makes them handles.
    p.arbeitsplatz = static_cast<gm_handle>(arbeit);
    p.wohnsitz = static_cast<gm_handle>(wohn);
    p.handlung = static_cast<gm_handle>(handlung);
    p.character = character >= 0 ? static_cast<gm_handle>(character + 1) : 0;
  }
  // Can be tested only after the loop, since the person in that slot may be the last in the file.
  if (local != GM_FREE_SLOT && !belegt[local]) return ls_Refuse(s, "the local player's slot %d is free", local);
  // Needs ls_FileStadtspielerId to be set already, and the person ids registered in the loop
  // above.
  if (ls_Checking) {
    // ls_ID2Ptr refuses a game without the town's own person: known here.
    if (!ls_CheckIdKnown(ls_FileStadtspielerId, LS_ID_PERSON))
      return ls_Refuse("global", "the town's own person %d is missing", ls_FileStadtspielerId);
    return 1;
  }

  // Unlike objects and buildings, persons return to the slot they were saved from, because
  // buildings name their owner and possessor by slot. Slots the file does not mention are not
  // touched here, so they must have been emptied before the call.
  for (const Spieler& n : neu) {
    Spieler& p = gm_Spieler[n.slot];
    // What the file does not carry stays as the reset left it.
    const gm_handle inventar = p.inventar;
    uint8_t ki[sizeof p.ki], v392[sizeof p.v392];
    std::memcpy(ki, p.ki, sizeof ki);
    std::memcpy(v392, p.v392, sizeof v392);
    const uint8_t v453 = p.v453;
    // Copies the whole struct, with zeros for what was never read, which is why four members are
    // put aside and written back. Another member that has to outlive a load needs the same.
    p = n;
    p.inventar = inventar;
    std::memcpy(p.ki, ki, sizeof ki);
    std::memcpy(p.v392, v392, sizeof v392);
    p.v453 = v453;
  }
  gm_PlayerCount = count;
  gm_LocalPlayerSlot = local == GM_FREE_SLOT ? -1 : local;
  // Kept as ids here; the pointers in ls_Sonder and ls_Kind11 are not set by this function.
  std::memcpy(ls_SonderIds, sonder, sizeof sonder);
  std::memcpy(ls_Kind11Ids, kind11, sizeof kind11);
  return 1;
}

// ---- towns and markets --------------------------------------------------------------

namespace {

// The town record's fields in file order (offset and width); the 32-byte
// block after the name and the 64-byte block near the end are not saved.
struct StadtFeld {
  // Offset and length let one loop serve fields of different types. Going by field also keeps the
  // struct's padding out of the file.
  size_t off, len;
  int32_t ab;
};
#define LS_SF(field) {offsetof(StadtEintrag, field), sizeof(StadtEintrag::field), 0}
// The order is the file's. block8b comes last with its own version, so files before 65591 simply
// end the record earlier. A member missing from this table is neither written nor read.
const StadtFeld kStadtFelder[] = {
    LS_SF(name), LS_SF(kopf_a), LS_SF(kopf_b), LS_SF(v2), LS_SF(waehrung), LS_SF(block8a), LS_SF(b2a),
    LS_SF(einwohner), LS_SF(prunk), LS_SF(b2b), LS_SF(gruppe_a), LS_SF(gruppe_b), LS_SF(v3), LS_SF(b11),
    LS_SF(b1), LS_SF(b7), LS_SF(b4), LS_SF(eintraege18), LS_SF(v4), LS_SF(block208),
    {offsetof(StadtEintrag, block8b), sizeof(StadtEintrag::block8b), 65591}};
#undef LS_SF

}  // namespace

int ls_SaveStaedte(t_vfs_file* f) {
  // Markets and towns are written in full without a count, so their table sizes belong to the
  // format.
  for (MarktBlock& m : gm_Maerkte) {
    const int32_t head[4] = {m.einwohner, m.einwohner_faktor, m.prunk, m.prunk_faktor};
    if (!ls_Write(head, 4, 4, f)) return 0;
    for (MarktEintrag& e : m.eintrag) {
      DiskWare w;
      w.prot = e.prot;
      // Cell n begins at byte 4 * n: the copy from cell 8 takes 8 bytes from offset 32, which are
      // cells 8 and 9.
      std::memcpy(w.zellen1, Zelle(e, 1), 12);
      std::memcpy(w.zellen8, Zelle(e, 8), 8);
      std::memcpy(w.zellen12, Zelle(e, 12), 12);
      std::memcpy(&w.zelle15, Zelle(e, 15), 2);
      std::memcpy(&w.zelle11, Zelle(e, 11), 4);
      if (!ls_Write(&w, sizeof w, 1, f)) return 0;
    }
  }
  for (const StadtEintrag& t : gm_Staedte) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&t);
    for (const StadtFeld& k : kStadtFelder)
      if (!ls_Write(b + k.off, 1, k.len, f)) return 0;
  }
  return 1;
}

int ls_LoadStaedte(t_vfs_file* f) {
  const char* s = "towns";
  // Working copies, filled from the live tables on each call. Market cells the file does not carry
  // thus keep their present values, and a refusal or a check pass leaves the live tables as they
  // were.
  static MarktBlock maerkte[GM_MAX_MAERKTE];
  static StadtEintrag staedte[GM_MAX_STAEDTE];
  std::memcpy(maerkte, gm_Maerkte, sizeof maerkte);
  std::memcpy(staedte, gm_Staedte, sizeof staedte);
  for (MarktBlock& m : maerkte) {
    int32_t head[4];
    if (!ls_Read(head, 4, 4, f)) return Cut(s);
    m.einwohner = head[0];
    m.einwohner_faktor = head[1];
    m.prunk = head[2];
    m.prunk_faktor = head[3];
    for (MarktEintrag& e : m.eintrag) {
      DiskWare w;
      if (!ls_Read(&w, sizeof w, 1, f)) return Cut(s);
      // Prototype 0 is accepted here, unlike for objects; just the upper bound is tested.
      if (w.prot >= GM_MAX_OBJ_PROT) return ls_Refuse(s, "market good of prototype %d", w.prot);
      e.prot = w.prot;
      std::memcpy(Zelle(e, 1), w.zellen1, 12);
      std::memcpy(Zelle(e, 8), w.zellen8, 8);
      std::memcpy(Zelle(e, 12), w.zellen12, 12);
      std::memcpy(Zelle(e, 15), &w.zelle15, 2);
      std::memcpy(Zelle(e, 11), &w.zelle11, 4);
    }
  }
  for (StadtEintrag& t : staedte) {
    uint8_t* b = reinterpret_cast<uint8_t*>(&t);
    // Carried fields a file lacks start empty; the two blocks that are never
    // saved keep what the town set-up put there.
    std::memset(t.block8b, 0, sizeof t.block8b);
    for (const StadtFeld& k : kStadtFelder)
      if (ls_Version >= k.ab && !ls_Read(b + k.off, 1, k.len, f)) return Cut(s);
    if (!std::memchr(t.name, 0, sizeof t.name)) return ls_Refuse(s, "a town name without its end");
  }
  if (ls_Checking) return 1;
  std::memcpy(gm_Maerkte, maerkte, sizeof maerkte);
  std::memcpy(gm_Staedte, staedte, sizeof staedte);
  // The towns' description texts come from the text catalogue, which the
  // town set-up looks up when it shows them.
  return 1;
}

// ---- town scene --------------------------------------------------------------

ls_SceneServices ls_Scene;

// The engine side is reached through ls_Scene, which ls_InstallScene fills. A program that never
// calls it can still link this code, and is refused here instead of calling a null pointer.
int ls_SaveScene(t_vfs_file* f) {
  if (!ls_Scene.Save) return ls_Refuse("scene", "no engine to write it");
  return ls_Scene.Save(f) ? 1 : ls_Refuse("scene", "not written");
}

int ls_LoadScene(t_vfs_file* f) {
#ifdef ZARNE_HOST
  // The host has no town scene: the scene section, a city save's last, is
  // passed over.
  if (!ls_Scene.Load) return 1;
#endif
  if (!ls_Scene.Load) return ls_Refuse("scene", "no engine to read it");
  // ls_Checking is passed on so that the engine reads into its scratch universe and leaves the
  // town alone. The position test has to follow this call, as it judges how far the read went.
  if (!ls_Scene.Load(f, ls_Checking)) return ls_Refuse("scene", "unreadable");
  // The engine's reader takes a cut scene for a whole one.
  return ls_WithinData(f) ? 1 : ls_Refuse("scene", "cut short");
}

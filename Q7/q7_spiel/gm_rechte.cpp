// Building rights: the mask of what a person may do in or with a building,
// and whether a person may run a building prototype at all.
#include "gm_intern.h"

namespace {

// Answers two questions about a person slot. gm_GetGebaeudeRechte builds a bit mask from a
// building, else from a person's workplace, else from a room alone, and then adds bits for two
// room prototypes. With a building, MitGebaeude picks the mask by building kind, ownership,
// possession, profession and office. gm_CheckGebaeudeBerechtigung grades a prototype as 0, 1 or 2
// by its class. Both resolve the slot through SlotSpieler, so an out-of-range or free slot counts
// as nobody.
const Spieler* SlotSpieler(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return nullptr;
  const Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

// The prototype's professions (up to the first 0) hold the value.
bool HatBeruf(int geb_prot, int beruf) {
  // Profession 0 is refused because 0 ends the list and so can never be a listed value.
  if (!lpGebaeudePROT || geb_prot <= 0 || geb_prot >= GM_MAX_GEB_PROT || beruf == 0) return false;
  for (uint8_t b : lpGebaeudePROT[geb_prot].berufe) {
    if (b == 0) break;
    if (b == beruf) return true;
  }
  return false;
}

// The person's profession in the class of the building kind.
int BerufFuerKind(int slot, int kind) { return gm_GetBerufInKlasse(slot, gm_GetBerufsKlasseForGebTyp(kind)); }

bool BesitztKind(int slot, int kind) {
  if (!lpGebaeudeINST) return false;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    // Possession counts here; owning the building without possessing it does not.
    if (g.prot && g.possessor == slot && gm_GebKind(g.prot) == kind) return true;
  }
  return false;
}

// Adds office bits to a base mask. For kind 1 and office 15, 0x5081 becomes 0x5783 and then
// 0x57B3. In room 276 without an office, 0x5081 drops to 0x1080.
int AmtsRegel(int maske, int kind, int amt, int r) {
  if (amt == 13 || amt == 14 || amt == 15) maske |= 0x702;
  if ((kind == 3 && amt == 10) || ((kind == 1 || kind == 15) && amt == 15)) maske |= 0x30;
  if (r == 276 && amt == 0) maske &= ~0x4001;
  return maske;
}

int MitGebaeude(int slot, const GebaeudeINST* g, const ObjekteINST* raum) {
  const Spieler* p = SlotSpieler(slot);
  const int kind = gm_GebKind(g->prot);
  // A slot that names nobody is neither owner nor possessor.
  const bool O = p && g->owner == slot;
  const bool P = p && g->possessor == slot;
  // Where a kind uses this, a matching profession adds 0x2200 to the possessor's bits, as in
  // 0x44E1 against 0x66E1.
  const bool m = p && HatBeruf(g->prot, BerufFuerKind(slot, kind));
  const int R = raum ? raum->prot : 0;
  const int amt = p ? p->amtsart : 0;
  const int sonder = p ? p->sonderamt : 0;
  int h;
  switch (kind) {
    case 1:
    case 15:
      return AmtsRegel(0x5081, kind, amt, R);
    case 3:
      return AmtsRegel(0, kind, amt, R);
    case 2:
      return (O ? 0x3C : 0) | (P ? 0x5661 : 0);
    case 4:
    case 19:
      h = O ? 0x50BD : 0;
      return P ? h | (m ? 0x66E1 : 0x44E1) : h;
    case 6:
      h = O ? 0x503D : 0x5001;
      if (P) h |= 0x1660;
      if (amt == 15) h |= 0x30;
      return h;
    case 7:
      h = (R == 229 || R == 230) ? 0x1001 : 1;
      if (O) h |= 0x103C;
      // The possessor returns here, so the room rule below reaches only others.
      if (P) return h | (m ? 0x6660 : 0x4460);
      return (raum && R != 243) ? h | 0x5000 : h;
    case 9:
      h = O ? 0x403D : 1;
      return P ? h | (m ? 0x76E1 : 0x54E1) : h;
    case 10:
      return 1;
    case 11:
    case 12:
    case 13:
    case 17:
      // A non-possessor inside a room starts from nothing; room 253 gives 0x4001 back below.
      h = (raum && !P) ? 0 : 0x4081;
      if (O) h |= 0x403C;
      if (P) h |= 0x1670;
      if (R == 253) h |= 0x4001;
      return h;
    case 16:
      h = P ? (m ? 0x76E1 : 0x54E1) : 0;
      return O ? h | 0x3C : h;
    case 23:
      return sonder == 30 ? 0x52F1 : 0x5081;
    case 24:
    case 25:
    case 26:
      // Kinds 24, 25 and 26 pair with special offices 31, 32 and 33.
      return sonder == 31 + (kind - 24) ? 0x52F1 : 0x5081;
    case 28:
      if (p && gm_GetBerufsKlasse(p->beruf) == 8) return 1;
      return (p && BesitztKind(slot, 9)) ? 1 : 0;
    case 5:
    case 8:
    case 14:
    case 18:
    case 20:
    case 21:
    case 22:
      h = O ? 0x10BD : 0x81;
      if (P) h = (h | (m ? 0x2660 : 0x460)) | 0x4000;
      if (R == 288) h |= 0x1000;
      return h;
    default:
      return 0;  // 0, 27 and above 28
  }
}

}  // namespace

int gm_GetGebaeudeRechte(int slot, const GebaeudeINST* g, const ObjekteINST* raum, const Spieler* person) {
  // Returns before the room additions, so rooms 288 and 302 grant nothing in a building without a
  // possessor.
  if (g && g->possessor == GM_FREE_SLOT) return 0;
  int maske;
  if (g) {
    maske = MitGebaeude(slot, g, raum);
  } else if (person) {
    // The slot gets 0x800 when it possesses the building where the given person works.
    const GebaeudeINST* a = gm_Geb(person->arbeitsplatz);
    maske = (a && a->possessor == slot) ? 0x800 : 0;
  } else if (raum) {
    // As a mask, -1 has every bit set, so callers must compare with -1 before testing bits.
    if (raum->prot < 145 || raum->prot > 151) return -1;
    maske = gm_ObjKind(raum->prot) == 6 ? 0x4001 : 1;
  } else {
    maske = 0;
  }
  if (raum && raum->prot == 288) maske |= 0x5000;
  if (raum && raum->prot == 302) maske |= 0x4000;
  return maske;
}

// Yields 0 for no and 1 for yes; 2 means another prototype of the kind accepts the profession, or
// the person's stand is too low.
int gm_CheckGebaeudeBerechtigung(int geb_prot, int slot) {
  // Only a person can run a building; a slot that names nobody gets nothing.
  const Spieler* p = SlotSpieler(slot);
  if (!p || !lpGebaeudePROT || geb_prot <= 0 || geb_prot >= GM_MAX_GEB_PROT) return 0;
  const int kind = gm_GebKind(geb_prot);
  const int b = BerufFuerKind(slot, kind);
  // Another prototype of the same kind names the profession.
  auto bei_anderem = [&]() {
    for (int q = 1; q < GM_MAX_GEB_PROT; ++q)
      if (q != geb_prot && gm_GebKind(q) == kind && HatBeruf(q, b)) return true;
    return false;
  };
  switch (gm_GetGebaeudeKlasse(geb_prot)) {
    case 7:
      // In class 7 only kind 19 goes on to the profession test.
      if (kind != 19) return 0;
      [[fallthrough]];
    case 1:
    case 8:
      if (HatBeruf(geb_prot, b)) return 1;
      return bei_anderem() ? 2 : 0;
    case 4:
      return HatBeruf(geb_prot, b) ? 1 : 0;
    case 2:
      return 0;
    case 3:
      if (p->amtsart == 15 && (kind == 1 || kind == 15 || kind == 6)) return 1;
      return (p->amtsart == 10 && kind == 3) ? 1 : 0;
    case 6:
      if (geb_prot == 4) return p->stand == 0 ? 2 : 1;
      // Prototypes 5, 6 and 7 need a stand of at least 3, 4 and 5; a lower one yields 2.
      if (geb_prot >= 5 && geb_prot <= 7) return p->stand < geb_prot - 2 ? 2 : 1;
      return 1;
    default:
      return 1;  // classes 0 and 5
  }
}

// The combat's start screen (fight, flee or ransom) and end screen (winner,
// both sides, spoils), and their goods and fighter lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_text.h"
#include "d2_form.h"
#include "d2_input.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "sim.h"
#include "sv.h"
#include "sv_panel.h"

namespace {

enum : int {
  kTxtKind = 3464,        // + fighter kind
  kTxtEscortLevel = 3467, // + escort level
  kTxtCart = 2767,
  // The building names lie 14 texts apart, so prototype 30 has its name at 1078 + 30 * 14 = 1498.
  kTxtRaubName = 1078,    // + building prototype x 14
  kIconPortraitFrame = 1211,
  kIconRating = 1174,
  kIconGoods = 1226,
  kIconWeapon = 206,      // + prototype
  kIconKilled = 50,
  kIconKo = 46,
  kScreenW = 800,
  kGuardHouse = 19,
  kMissionOccupy = 28,
  kChoiceFlags = 17,
};

// The form of the screen now open, -1 for none. Both screens share it, so only one can be open at
// a time; with -1 the texts and windows are skipped while the decisions and requests still run.
int g_form = -1;
int g_page = -1;  // the window text goes to, -1 none

bool Shown() { return !cut_Invisible() && d2_Obj != nullptr; }

// The player at this machine. The slot is checked against the table's range before it is used as
// an index, and a free entry counts as no player; callers compare the result with the leaders, so
// null matches neither side.
Spieler* Local() {
  const int s = gm_LocalPlayerSlot;
  if (s < 0 || s >= GM_MAX_SPIELER || gm_Spieler[s].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[s];
}

// A missing person becomes IO_PERSON_NONE, so the texts can take a leader that was not found
// without a test of their own.
int Slot(const Spieler* p) { return p ? p->slot : static_cast<int>(IO_PERSON_NONE); }
bool Human(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }

// A leader already resolved in cmb_Z is preferred, and the record's id is looked up only where
// that pointer is null. The result can still be null, which the callers have to test.
Spieler* Leader(const uint8_t* rec, int off) {
  if (off == CMB_REC_OFFENSE_LEADER && cmb_Z.offense) return cmb_Z.offense;
  if (off == CMB_REC_DEFENSE_LEADER && cmb_Z.defense) return cmb_Z.defense;
  return gm_GetSpielerByID(cmb_RecGet(rec, off));
}

// Unseen, g_form stays -1 and everything that draws turns into a no-op. The page is reset too,
// since a window number of an earlier form would send text to the wrong place.
void OpenForm(const char* name) {
  g_form = Shown() ? d2_LoadForm(0, 0, name) : -1;
  g_page = -1;
}

void CloseForm() {
  if (g_form >= 0) d2_CloseForm(g_form);
  g_form = -1;
  g_page = -1;
}

// Selects window n of the form and remembers its number for Text, Wait and the lists. If that
// fails g_page becomes -1 and later output is dropped, so each block of texts has to follow a Page
// call of its own.
void Page(int n) {
  g_page = (g_form >= 0 && d2_SetForm(g_form, n)) ? d2_CurrentWin : -1;
}

void Text(intptr_t ref, std::initializer_list<io_Arg> args = {}) {
  if (g_page < 0) return;
  // The output window is set anew for each text, because portraits, small text windows and message
  // boxes opened in between may have moved it.
  d2_CurrentWin = g_page;
  d2_CurWin = d2_GetWin(g_page);
  io_Text(ref, args);
}
void Raw(const char* s) { Text(d2_MakeTextRef(s)); }

// A text expanded into a buffer of its own (up to four alive at once).
const char* Str(intptr_t ref, std::initializer_list<io_Arg> args = {}) {
  // Four buffers used in turn: calls 1 to 4 get their own and call 5 overwrites the first. A
  // nested call uses up two, so a result has to be consumed or copied before four more calls are
  // made.
  static char buf[4][IO_TEXT_BUFFER];
  static int next = 0;
  char* b = buf[next++ & 3];
  b[0] = 0;
  io_TextToString(b, ref, args);
  return b;
}

// The text buttons of a window in the order the texts made them: the rank
// of the clicked one, -1 for another object.
int ButtonRank(int window, const d2_obj_t* clicked) {
  const d2_t* w = d2_GetWin(window);
  if (!w || !clicked) return -1;
  // Only text buttons are counted, so a window holding a picture and two buttons gives rank 0 and
  // 1 whatever the picture's place in the list.
  int rank = 0;
  for (int i = 0; i < w->objcount; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (!o || o->type != D2_TEXTBUTTON) continue;
    if (o == clicked) return rank;
    ++rank;
  }
  return -1;
}
int ButtonAt(int window, int rank) {
  const d2_t* w = d2_GetWin(window);
  if (!w) return -1;
  for (int i = 0; i < w->objcount; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    // The countdown sits behind the type test, so objects of another type do not use up a rank.
    // Starting from 3, the fourth text button is the one that meets zero.
    if (o && o->type == D2_TEXTBUTTON && rank-- == 0) return w->objects[i];
  }
  return -1;
}

// Waits for the player: 1 with a text button (its rank into *rank), 0 with
// the cancel element or the view's cancel request. Without a form: `fallback`.
int Wait(int* rank, int fallback) {
  if (rank) *rank = -1;
  if (g_form < 0) return fallback;
  // A press left over from the page before would otherwise end this wait at once.
  d2_PressedID = -1;
  while (MASTER(sv_LoopOf(&cmb_EndScreen), cut_Run.frame_flags)) {
    if (d2_PressedID == D2_TEXTBUTTON_ID) {
      // The rank is taken within the page selected last. A button of another window gives -1,
      // though the call still returns 1, so callers must allow for a press without a rank.
      if (rank) *rank = g_page >= 0 ? ButtonRank(g_page, d2_ClickedObj) : -1;
      return 1;
    }
    if (d2_PressedID == D2_CANCEL_ID) return 0;
  }
  // The loop ended without a press, which counts the same as cancelling.
  return 0;
}

// A message of the screen (a box of its own); nothing without display.
void Message(const char* text) {
  if (Shown()) cut_ChoiceBox(text, 0);
}

// Places one line at a fixed spot by opening a 16 pixel high text window inside win and printing
// into that.
void TextAt(int win, int x, int y, int w, intptr_t ref, std::initializer_list<io_Arg> args) {
  const int t = d2_OpenWindowInWin(x, y, w, 16, D2W_TEXT, win);
  d2_t* tw = d2_GetWin(t);
  if (!tw) return;
  // Without insets the text starts exactly at x, y, so it lines up with the icon it belongs to.
  tw->inset_l = tw->inset_r = tw->inset_t = tw->inset_b = 0;
  // io_Text writes to the current window, so the caller's window is kept and put back; otherwise
  // its next text would land in this small one.
  const int keep = d2_CurrentWin;
  d2_t* keep_w = d2_CurWin;
  d2_CurrentWin = t;
  d2_CurWin = tw;
  io_Text(ref, args);
  d2_CurrentWin = keep;
  d2_CurWin = keep_w;
}

// A percentage as the cart loot's fraction: divided rather than multiplied
// by 0.01f, so that whole shares of a quantity stay whole (10 % of 20 is 2).
float Anteil(int percent) { return static_cast<float>(percent) / 100.0f; }

int KindOf(const GebaeudeINST* g, int defense) {
  // The null test comes first because the guard house test reads the building's prototype. A
  // defense without a building, or in a guard house, is kind 0; the offense goes straight to
  // cmb_GetKaempferTyp.
  if (defense && (!g || lpGebaeudePROT[g->prot].kind == kGuardHouse)) return 0;
  return cmb_GetKaempferTyp(g);
}

// Copies the side's whole list with its gaps, -1 staying at its index, and returns how many
// entries are filled. out16 needs room for CMB_SIDE ids.
int32_t Ids(const uint8_t* rec, int offense, int32_t* out16) {
  int n = 0;
  for (int i = 0; i < CMB_SIDE; ++i) {
    out16[i] = cmb_RecFighter(rec, offense, i);
    if (out16[i] != -1) ++n;
  }
  return n;
}

int CartCount(const uint8_t* rec) {
  int n = 0;
  for (int c = 0; c < CMB_CARTS; ++c)
    if (cmb_RecCart(rec, c) != -1) ++n;
  return n;
}

// The destination of the transport the first listed cart drives for, null
// without one.
GebaeudeINST* TransportZiel(const uint8_t* rec) {
  for (int c = 0; c < CMB_CARTS; ++c) {
    const int32_t id = cmb_RecCart(rec, c);
    if (id == -1) continue;
    const ObjekteINST* cart = gm_GetObjektByID(id);
    // The first filled entry decides: if its cart is gone or has no running action, the later
    // carts are not tried.
    if (!cart) return nullptr;
    const Handlung* he = he_Get(static_cast<gm_handle>(gm_KBInt(cart->kind_block, 3)));
    return he ? gm_GetGebaeudeByID(he->ziel_geb_id) : nullptr;
  }
  return nullptr;
}

// The goods of the carts through a filter relative to a person slot; drawn
// into `win` when it is a window. The value of what passes.
int Beute(int win, int x, int y, int filter, int slot) {
  const uint8_t* rec = cmb_Z.rec;
  if (!rec) return 0;
  int64_t total = 0;
  int k = 0;
  for (int c = 0; c < CMB_CARTS; ++c) {
    const int32_t id = cmb_RecCart(rec, c);
    ObjekteINST* load = id == -1 ? nullptr : cmb_Ladung(gm_GetObjektByID(id));
    if (!load) continue;
    for (ObjekteINST* w = gm_Obj(load->first_child); w; w = gm_Obj(w->next)) {
      if (!w->prot) continue;
      const int owner = cmb_GetWarenBesitzer(w);
      // Filter 0 lets all goods pass, 1 those that belong to slot, 2 those that belong to somebody
      // else.
      if ((filter == 1 && owner != slot) || (filter == 2 && owner == slot)) continue;
      // Price times quantity, cut to whole units for each item: 3 pieces at 2.5 count as 7, not
      // 7.5. The sum therefore matches the amounts printed under the icons.
      const int32_t v = static_cast<int32_t>(gm_GetMarktPreis(w->prot, gm_AktStadt) * static_cast<float>(w->menge));
      total += v;
      if (win >= 0 && d2_GetWin(win)) {
        // Five columns of 120 by 96 pixels. The eighth item has k = 7 and goes to column 2, row 1,
        // at x + 240, y + 96.
        const int px = x + 120 * (k % 5), py = y + 96 * (k / 5);
        d2_OpenObjInWin(px, py, kIconGoods, win);
        d2_OpenObjInWin(px + 8, py + 8, w->prot + kIconWeapon, win);
        TextAt(win, px, py + 56, 112, d2_MakeTextRef("%i Stk."), {io_I(w->menge)});
        TextAt(win, px, py + 72, 112, d2_MakeTextRef("%T"), {io_I(v)});
      }
      ++k;
    }
  }
  // The sum is kept in 64 bits and capped here, so a very rich load gives the largest int instead
  // of wrapping to a negative value.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

// The person ids behind every listed fighter of both sides.
void Waffenverlust(const uint8_t* rec) {
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i)
      if (Spieler* p = gm_GetSpielerByID(cmb_RecFighter(rec, side, i))) cmb_PruefeWaffenverlust(p);
}

// Sends the value that stands in the item at this moment, so cmb_SetWarenBesitzer has to be called
// before it. The request goes out only if the change could be begun and the value was accepted.
void SetOwnerRequest(ObjekteINST* w) {
  if (!cm_BeginAttributeChange(w, w->id)) return;
  const uint32_t v = w->unbenutzt;
  if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(ObjekteINST, unbenutzt)), &v) == 0)
    cm_RequestSetAttribute();
}

void SpoilsAmbush(uint8_t* rec, Spieler* off, Spieler* def, int off_won, ObjekteINST* target, int master) {
  const Spieler* local = Local();
  // The defense leader sees what now belongs to others, which is the loss. The offense leader sees
  // the whole load after a victory, otherwise only the goods that are already his.
  if (local && local == def) cmb_ZeigeBeute(16, 150, 2);
  if (local && local == off) cmb_ZeigeBeute(16, 150, off_won ? 0 : 1);
  if (master && Human(off)) {
    // What the offense leader's screen shows, counted once.
    const int v = Beute(-1, 0, 0, off_won ? 0 : 1, off->slot);
    cmb_AddBeute(off, v);
    cmb_RequestEinnahme(gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_BASE)), v);
  }
  if (!off) return;
  for (int c = 0; c < CMB_CARTS; ++c) {
    const int32_t id = cmb_RecCart(rec, c);
    ObjekteINST* load = id == -1 ? nullptr : cmb_Ladung(gm_GetObjektByID(id));
    if (!load) continue;
    for (ObjekteINST* w = gm_Obj(load->first_child); w; w = gm_Obj(w->next)) {
      if (!w->prot) continue;
      // Victory hands over whatever is left on the carts. Each machine writes the new owner
      // locally, while only the master requests it.
      if (off_won) {
        cmb_SetWarenBesitzer(w, off->slot);
        if (master) SetOwnerRequest(w);
      }
      // Tested after the hand-over above: after a victory it holds for the whole load, after a
      // defeat just for goods taken during the fight. Without a store at the base nothing is
      // moved.
      if (master && target && cmb_GetWarenBesitzer(w) == off->slot)
        cm_RequestSellObjekt(target->id, load->id, w->prot, gm_AktStadt, w->menge, 0);
    }
  }
}

// A raid's outcome h; `requests` on the machine that knows h.
void RaubAusgang(int h, GebaeudeINST* b, GebaeudeINST* base, Spieler* off, Spieler* def, int requests) {
  // Outcome 1 takes the building over, 2 plunders it, 3 damages it, and 0 leaves it alone but
  // sends changes of favour.
  switch (h) {
    case 1: {
      const int kind = lpGebaeudePROT[b->prot].kind;
      if (requests) {
        // The mission service is an optional pointer, so it is tested before the call. Only kinds
        // 4 and 16 count as an occupation for it.
        if ((kind == 4 || kind == 16) && gm_Svc.mis_CountMissionEvent) gm_Svc.mis_CountMissionEvent(off, kMissionOccupy);
        cm_RequestSetGebBesitzer(b->id, off->id, off->id);
      }
      Message(Str(3591, {io_I(Slot(off)), io_B(b)}));
      break;
    }
    case 2: {
      Text(3592);
      const int v = cmb_Pluendere(b, base, off, def, requests, 1);
      if (requests) cmb_RequestEinnahme(base, v);
      break;
    }
    case 3: {
      Message(Str(3593));
      // 100 is intact: the raid lowers the condition.
      const int delta = 20 - static_cast<int>(cut_rnd(20));
      // The loss lies between 1 and 20: a draw of 0 gives 20, a draw of 19 gives 1. The draw is
      // made before this test, so the shared generator advances on machines that send nothing as
      // well.
      if (requests) gm_ChangeGebaeudeZustand(b, -delta);
      break;
    }
    case 0:
      Message(Str(3594, {io_I(Slot(off))}));
      if (requests)
        for (const Spieler& p : gm_Spieler) {
          // Free entries and persons without vitality are passed over; of the rest, only those
          // whose profession class is 10 to 12 get a change of favour.
          if (p.slot == GM_FREE_SLOT || !p.vitalitaet) continue;
          const int k = gm_GetBerufsKlasse(p.beruf);
          if (k >= 10 && k <= 12) cm_RequestChangeGunst(off->id, p.id, 6, 1);
        }
      break;
    default:
      break;
  }
}

void SpoilsRaid(uint8_t* rec, Spieler* off, Spieler* def, int off_won, int master) {
  GebaeudeINST* b = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_DEFENSE));
  // A raid brings spoils only after a victory, and needs both the leader and the building to be
  // known.
  if (!off_won || !off || !b) return;
  GebaeudeINST* base = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_BASE));
  const Spieler* local = Local();
  // The raiding player's own machine asks for the decision and sends the requests itself, whether
  // or not it is the master.
  if (local && local == off) {
    char box[IO_TEXT_BUFFER];
    // The question is copied into a buffer of its own, because the options below make six more Str
    // calls and would overwrite it.
    std::snprintf(box, sizeof box, "%s$A", Str(3586, {io_B(b), io_I(Slot(off)), io_B(b)}));
    auto option = [&box](const char* label) {
      const size_t n = std::strlen(box);
      // Appends behind the present end and passes the remaining room, so an overlong list is cut
      // instead of running past the box. The doubled percent sign leaves a single one for the
      // choice box to read.
      std::snprintf(box + n, sizeof box - n, "%%ia[%s]$A", label);
    };
    // Prototypes 30 to 32 do not get the first option, which moves the other three up one place.
    // The chosen number means something only together with the prototype, so cmb_RaubAusgang is
    // given both.
    const bool farm = b->prot >= 30 && b->prot <= 32;
    if (!farm) option(Str(3587, {io_S(Str(b->prot * 14 + kTxtRaubName))}));
    for (int t = 3588; t <= 3590; ++t) option(Str(t));
    const int chosen = Shown() ? cut_ChoiceBox(box, kChoiceFlags) : 0;
    RaubAusgang(cmb_RaubAusgang(b->prot, chosen), b, base, off, def, 1);
    return;
  }
  if (off->playermode == 6 || off->playermode == 7) return;  // its own machine decides
  const int kind = lpGebaeudePROT[b->prot].kind;
  const int klasse = gm_GetBerufsKlasseForGebTyp(kind);
  // This case needs no draw, so it is settled before the master test and each machine that gets
  // here can show the message.
  if (gm_GetBerufInKlasse(off->slot, klasse) && kind != 11 && kind != 12 && kind != 13) {
    Message(Str(3591, {io_I(Slot(off)), io_B(b)}));
    return;
  }
  // The draw is the master's own: only it knows the outcome.
  if (!master) return;
  const int r = ch_rnd(3);
  // A draw of 1 plunders, 2 damages and 0 leaves the building alone. Outcome 1, the take-over,
  // cannot come from this draw.
  RaubAusgang(r == 1 ? 2 : r == 2 ? 3 : 0, b, base, off, def, 1);
}

void SpoilsPatrol(uint8_t* rec, Spieler* off, int off_won, int master) {
  GebaeudeINST* base = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_BASE));
  // Bounties are paid only to a patrol that set out from a guard house.
  if (!base || lpGebaeudePROT[base->prot].kind != kGuardHouse) return;
  int64_t sum = 0;
  for (int s = 0; s < CMB_SIDE; ++s) {
    const int32_t id = cmb_RecFighter(rec, 0, s);
    Spieler* p = id == -1 ? nullptr : gm_GetSpielerByID(id);
    if (!p) continue;
    cmb_KaempferRec* f = cmb_GetKaempfer(id);
    // The fighter record's talent is used where there is one, and the person's own for somebody
    // listed without a record.
    const int talent = f ? f->p.talente[3] : p->talente[3];
    // Four columns, placed by list index and not by count, so an empty entry leaves a hole. Index
    // 5 stands at x = 48 + 80 = 128, y = 100 + 100 = 200.
    const int x = 48 + 80 * (s % 4), y = 100 + 100 * (s / 4);
    if (g_page >= 0) {
      d2_OpenObjInWin(x, y, p->portrait, g_page);
      d2_CurrentWin = g_page;
      d2_CurWin = d2_GetWin(g_page);
      sv_DrawRatingIcons(x, y + 56, talent, kIconRating);
    }
    const int bounty = gm_Waehrung2Credits(cmb_Kopfgeld(talent), gm_AktStadt);
    // After a defeat the portraits and ratings are still drawn, but no bounty is printed or added.
    if (!off_won) continue;
    // Only the master clears the workplace, and only for a person whose fighter record still takes
    // part.
    if (master && f && cmb_TakesPart(f) && cm_BeginAttributeChange(p, p->id)) {
      const gm_handle none = 0;
      if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(Spieler, arbeitsplatz)), &none) == 0)
        cm_RequestSetAttribute();
    }
    if (g_page >= 0) TextAt(g_page, x, y + 72, 80, d2_MakeTextRef("%T"), {io_I(bounty)});
    sum += bounty;
  }
  const int32_t total = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
  // A zero sum sends no requests. The offense leader's own screen then gets a text instead,
  // whether the fight was lost or there was nothing to earn.
  if (total && off) {
    if (master) {
      cm_RequestMoveCredits(off->id, -1, gm_AktStadt, total);
      cmb_RequestEinnahme(base, total);
    }
  } else if (!total && off && Local() == off) {
    Text(3609);
  }
}

}  // namespace

// ---- the goods and fighter lists -------------------------------------------------------------

int cmb_ZeigeBeute(int x, int y, int filter) { return Beute(g_page, x, y, filter, gm_LocalPlayerSlot); }

void cmb_ZeigeKaempfer(const int32_t* ids16, int x, int y) {
  if (!ids16 || g_page < 0 || !d2_GetWin(g_page)) return;
  int n = 0;
  for (int i = 0; i < CMB_SIDE; ++i)
    if (ids16[i] != -1) ++n;
  if (!n) return;
  // The width is split into one gap more than there are fighters: for 4, 752 / 5 = 150, giving
  // offsets 150, 300, 450 and 600. Rows break after six.
  const int step = (kScreenW - 48) / (n + 1);
  int i = 0;
  for (int s = 0; s < CMB_SIDE; ++s) {
    if (ids16[s] == -1) continue;
    Spieler* person = gm_GetSpielerByID(ids16[s]);
    cmb_KaempferRec* f = cmb_GetKaempfer(ids16[s]);
    // The fighter's copy is preferred because the fight's damage stays there until cmb_ExitSzene
    // passes it on to the person.
    const Spieler* p = f ? &f->p : person;
    if (!p) {
      // An id that finds nobody still uses up its place, since the spacing was computed from all
      // filled entries.
      ++i;
      continue;
    }
    const int px = x + (i % 6 + 1) * step, py = y + 100 * (i / 6);
    d2_OpenObjInWin(px, py, kIconPortraitFrame, g_page);
    d2_OpenObjInWin(px + 2, py + 2, p->portrait, g_page);
    d2_CurrentWin = g_page;
    d2_CurWin = d2_GetWin(g_page);
    sv_DrawRatingIcons(px, py + 56, p->talente[3], kIconRating);
    const int pct = static_cast<int>(sim_GetHealthRatio(p) * 100.0f);
    TextAt(g_page, px - 20, py + 70, step + 20, d2_MakeTextRef("%1N1 %i%"), {io_I(Slot(person)), io_I(pct)});
    const cmb_Waffe* wf = cmb_GetKaempferWaffe(p);
    if (wf && wf->key != CMB_FAUST) d2_OpenObjInWin(px + 40, py, wf->key + kIconWeapon, g_page);
    if (f && !cmb_TakesPart(f)) {
      // Exactly 20 below zero health marks a death: with a health of 80 the modifier is -100. Any
      // other fighter who no longer takes part gets the knocked-out icon.
      const bool killed = p->gesundheit_mod == static_cast<int32_t>(-p->gesundheit) - 20;
      d2_OpenObjInWin(px + 40, py + 30, killed ? kIconKilled : kIconKo, g_page);
    }
    ++i;
  }
}

// ---- the start screen --------------------------------------------------------------------------

int cmb_StartScreen(uint8_t* rec) {
  if (!rec) return 0;
  OpenForm("cutscenes\\combat_start");
  cmb_Z.retreat = 0;
  int result = 1;
  bool cancelled = false;
  Spieler* off = Leader(rec, CMB_REC_OFFENSE_LEADER);
  Spieler* def = Leader(rec, CMB_REC_DEFENSE_LEADER);
  GebaeudeINST* c = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_BASE));
  GebaeudeINST* b = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_DEFENSE));
  const uint8_t flags = rec[CMB_REC_FLAGS];
  // The texts take their arguments in order, and those of language 2 name some of them in a
  // different sequence, hence the swapped pairs below.
  const bool lang2 = io_GetLanguage() == 2;
  const int escort = cmb_RecGet(rec, CMB_REC_ESCORT);
  const int level = cmb_EskorteStufe(def);
  int32_t off_ids[CMB_SIDE], def_ids[CMB_SIDE];
  const int n_off = Ids(rec, 1, off_ids);
  const int n_def = Ids(rec, 0, def_ids);

  if (off && off->playermode == 6) {
    const char* kind = Str(kTxtKind + cmb_GetKaempferTyp(c));
    if (flags & CMBF_RAID) {
      Page(1);
      if (lang2) Text(3483, {io_S(kind), io_I(Slot(def)), io_B(c), io_B(b)});
      else Text(3483, {io_S(kind), io_B(c), io_I(Slot(def)), io_B(b)});
      Page(2);
      if (lang2) Text(3485, {io_B(b), io_I(Slot(def))});
      else Text(3485, {io_I(Slot(def)), io_B(b)});
    } else if (flags & CMBF_AMBUSH) {
      Page(1);
      Text(3473, {io_B(c), io_I(Slot(def))});
      Page(2);
      Text(3474, {io_I(CartCount(rec)), io_I(kTxtCart)});
      // The leader's attribute decides how much is told: 0.6 reveals only whether there is an
      // escort, from 0.75 on its level is named too.
      const float g = gm_GetAttributWert(off, 3);
      if (g >= 0.5f) Text(escort ? 3479 : 3480);
      if (g >= 0.75f && escort) Text(3476, {io_S(Str(kTxtEscortLevel + level))});
      Text(3478, {io_S(Str(def && def->geschlecht ? 3482 : 3481))});
    } else if (flags & CMBF_PATROL) {
      Page(1);
      Text(3486, {io_B(c), io_I(Slot(def))});
      Page(2);
      Text(3487, {io_I(Slot(def)), io_B(b)});
    }
    Page(1);
    Text(3477);
    cmb_ZeigeKaempfer(off_ids, 0, 180);
    if (!Wait(nullptr, 1)) {
      cmb_Z.retreat = 1;
      result = 0;
      // The offense has withdrawn, so the ransom part below must not run.
      cancelled = true;
    }
  }

  if ((flags & CMBF_AMBUSH) && def && !cancelled) {
    GebaeudeINST* ziel = TransportZiel(rec);
    if (def->playermode == 6) {
      Page(1);
      Raw("$C");
      if (lang2)
        Text(3488, {io_I(CartCount(rec)), io_I(kTxtCart), io_B(ziel), io_I(n_off), io_I(Slot(off))});
      else
        Text(3488, {io_I(CartCount(rec)), io_I(kTxtCart), io_B(ziel), io_I(Slot(off)), io_I(n_off)});
      if (!escort) Text(3490);
      else Text(3489, {io_S(Str(kTxtEscortLevel + level))});
      const int v = cmb_ZeigeBeute(16, 150, 0);
      Page(2);
      // The three offers in the order of their buttons: for goods worth 1000 they read 100, 500
      // and 900. They have to agree with kPercent below.
      Text(3492, {io_I(static_cast<int32_t>(v * 0.1)), io_I(static_cast<int32_t>(v * 0.5)),
                  io_I(static_cast<int32_t>(v * 0.9))});
      // With nobody to defend the carts, the fourth button, the one for fighting, is hidden and
      // only the ransoms and cancelling are left.
      if (!n_def && g_page >= 0) {
        const int fight = ButtonAt(g_page, 3);
        if (fight >= 0) d2_ShowObj(fight, 0);
      }
      int rank = -1;
      if (!Wait(&rank, 1)) {
        result = 0;
      } else if (rank >= 0 && rank <= 2) {
        static const int kPercent[3] = {10, 50, 90};
        const int pct = kPercent[rank];
        if (cmb_LoesegeldAngenommen(pct)) {
          Message(Str(3493));
          cmb_Z.retreat = 1;
          cmb_Z.spoils = cmb_PluendereKarren(rec, c, off, def, Anteil(pct));
          result = 0;
        } else {
          Message(Str(3494));
          result = 1;
        }
      } else {
        result = 1;
      }
    } else if (def->playermode != 7) {
      // Without defenders a ransom is offered in any case and no number is drawn. Otherwise a
      // stronger escort makes it rarer: escort 0 offers on draws 1 to 4, escort 3 only on a 4.
      if (!n_def || escort < static_cast<int>(ch_rnd(5))) {
        const int d = ch_rnd(4);
        // Of four equal draws one offers 10, one 90 and two 50 percent.
        const int pct = d == 0 ? 10 : d == 1 ? 90 : 50;
        if (!cmb_LoesegeldAngenommen(pct)) {
          // Marks an offer that was turned down; the result stays 1 and the fight follows.
          cmb_Z.spoils = -1;
        } else {
          cmb_Z.retreat = 1;
          cmb_Z.spoils = cmb_PluendereKarren(rec, c, off, def, Anteil(pct));
          result = 0;
        }
      }
    }
  }
  CloseForm();
  return result;
}

// ---- the end screen ----------------------------------------------------------------------------

void cmb_EndScreen(uint8_t* rec) {
  if (!rec) return;
  OpenForm("cutscenes\\combat_end");
  if (Shown()) sv_SetStatusLine("");
  Spieler* off = Leader(rec, CMB_REC_OFFENSE_LEADER);
  Spieler* def = Leader(rec, CMB_REC_DEFENSE_LEADER);
  GebaeudeINST* base = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_BASE));
  GebaeudeINST* b = gm_GetGebaeudeByID(cmb_RecGet(rec, CMB_REC_DEFENSE));
  ObjekteINST* target = cmb_Lager(base, 278);
  // The store with prototype 278 is preferred and 42 is second choice. With neither, ambush goods
  // change owner but are not brought in.
  if (!target) target = cmb_Lager(base, 42);
  const int master = cmb_IsMaster(rec);
  const uint8_t flags = rec[CMB_REC_FLAGS];
  if (master) Waffenverlust(rec);

  // Settled once and handed to the texts and the spoils alike, so that both work from the same
  // winner.
  const int off_won = cmb_OffenseWins(cmb_Z.loser, off, cmb_CountStanding(1), cmb_CountStanding(0));
  cmb_Notef("end winner %s", off_won ? "offense" : "defense");

  const Spieler* local = Local();
  Page(2);
  Text(125);
  Page(1);
  // The winning leader gets a text of his own. The loser and mere onlookers share the other two.
  if (local && local == (off_won ? off : def)) {
    if (off_won) {
      Text(3569, {io_I(Slot(off)), io_I(Slot(def))});
    } else {
      Text(3564, {io_I(Slot(def)), io_I(Slot(off))});
      if (flags & CMBF_AMBUSH) Text(3565);
    }
  } else if (off_won) {
    Text(3567, {io_I(Slot(def)), io_I(Slot(off))});
    if ((flags & CMBF_AMBUSH) && TransportZiel(rec)) Text(3568);
  } else {
    Text(3570, {io_I(Slot(off)), io_I(Slot(def))});
  }
  Wait(nullptr, 1);

  int32_t off_ids[CMB_SIDE], def_ids[CMB_SIDE];
  Ids(rec, 1, off_ids);
  Ids(rec, 0, def_ids);
  Page(1);
  Raw("$C");
  Text(3572);
  Text(3574, {io_I(Slot(off)), io_S(Str(kTxtKind + KindOf(base, 0)))});
  cmb_ZeigeKaempfer(off_ids, 0, 100);
  Raw("$7A");
  Text(3574, {io_I(Slot(def)), io_S(Str(kTxtKind + KindOf(b, 1)))});
  cmb_ZeigeKaempfer(def_ids, 0, 300);
  Wait(nullptr, 1);
  Raw("$C");
  Text(3578);

  // One handler runs, chosen by the first flag that matches. It runs unseen as well, because the
  // requests to the game do not depend on the form.
  if (flags & CMBF_AMBUSH) SpoilsAmbush(rec, off, def, off_won, target, master);
  else if (flags & CMBF_RAID) SpoilsRaid(rec, off, def, off_won, master);
  else if (flags & CMBF_PATROL) SpoilsPatrol(rec, off, off_won, master);

  Wait(nullptr, 1);
  // Drops the click that ended the last page before the form disappears from under the mouse.
  if (g_form >= 0) inp_ResetMouseButtons();
  CloseForm();
}

// Tooltips over interface pictures and 3D contacts.
#include "sv_tooltip.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3_types.h"
#include "gm.h"
#include "gm_beruf.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "sv.h"
#include "sv_info.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "txt.h"

// Explains the thing under the mouse in a form while the right button is held. Each frame
// sv_UpdateTooltips looks for an interface picture or a 3D contact, Decide turns a picture into a
// kind and a value, and the builder for that kind loads, centres and fills a form. Builders return
// the form handle or -1 and leave storing and closing it to their caller, which keeps it in
// sv_Tooltip. Texts go to the window last selected with Win, so a window has to be selected before
// its text is written. ShowPersonToolTip uses the person builder in a modal loop of its own.
sv_TooltipT sv_Tooltip;

namespace {

// Picture ids carry the prototype as an offset, and the builders draw with the same bases that
// Decide subtracts: id 256 is object prototype 50, id 1015 building prototype 5.
constexpr int kObjIcons = 206, kObjIconsEnd = 1009;
constexpr int kGebIcons = 1010, kGebIconsEnd = 1081;
constexpr int kSkillIcons = 1162;
constexpr int kMarketIcon = 1039;
constexpr int kKindMarket = 10;
constexpr int kKindCart = 29;
constexpr int kKindRoom = 2, kKindGate = 6;
constexpr int kSlotFree = 0xFFFF;
constexpr int kHeCourting = 65;

constexpr const char* kFormBuilding = "ToolTip\\ToolTip_Gebaeude";
constexpr const char* kFormGoods = "ToolTip\\ToolTip_Objekte_Handelsgut";
constexpr const char* kFormUpgrades = "ToolTip\\ToolTip_Objekte_Upgrades";
constexpr const char* kFormContact = "ToolTip\\ToolTip_Contact";
constexpr const char* kFormPerson = "ToolTip\\ToolTip_Personen";

// What a picture or a contact stands for.
struct Decision {
  int kind = SV_TIP_NONE;  // SV_TIP_BUILDING (value a building prototype),
                           // SV_TIP_GOODS (an object prototype), SV_TIP_PERSON (a slot)
  int value = -1;
};

// Prototype 0 counts as no object, and the -1 for it matches none of the kinds the callers compare
// with.
int ObjKind(int prot) { return lpObjektePROT && prot > 0 && prot < GM_MAX_OBJ_PROT ? lpObjektePROT[prot].kind : -1; }
bool GebProtOk(int prot) { return lpGebaeudePROT && prot > 0 && prot < GM_MAX_GEB_PROT; }
bool ObjProtOk(int prot) { return lpObjektePROT && prot > 0 && prot < GM_MAX_OBJ_PROT; }

const Spieler* LocalPerson(void) {
  const int32_t s = gm_LocalPlayerSlot;
  return s >= 0 && s < GM_MAX_SPIELER && gm_Spieler[s].slot != kSlotFree ? &gm_Spieler[s] : nullptr;
}

// The hook's location comes first, then the building last picked in the view. The result can be
// null, so callers check it.
const GebaeudeINST* CurrentBuilding(void) {
  if (sv_Hooks.current_location)
    if (const GebaeudeINST* g = sv_Hooks.current_location()) return g;
  return sv_Pick.last_building;
}

bool IsPicture(int type) {
  return type == D2_PICTURE || type == D2_ANIM || type == D2_BANKPIC || type == D2_BANKBUTTON;
}

// The topmost shown picture under the mouse that is not the tooltip's own.
const d2_obj_t* PictureUnderMouse(void) {
  if (!d2_zorder || !d2_Obj) return nullptr;
  const int x = inp_state.mouse.x, y = inp_state.mouse.y;
  // The order list ends at its first null entry; walking back from there meets the front picture
  // first.
  int top = 0;
  while (top < D2_MAX_OBJ && d2_zorder[top]) ++top;
  for (int i = top - 1; i >= 0; --i) {
    const d2_obj_t* o = d2_zorder[i];
    if (!o->inuse || o->hidden || !IsPicture(o->type)) continue;
    // Right and bottom edges are outside the picture, while the clip limits are inside: x 100 with
    // w 20 is hit from 100 to 119, and a clip_r of 110 cuts that to 100 to 110.
    if (x < o->x || y < o->y || x >= o->x + o->w || y >= o->y + o->h) continue;
    if (x < o->clip_l || x > o->clip_r || y < o->clip_t || y > o->clip_b) continue;
    // Without this test the tooltip's own icon under the mouse would count as the picture and hold
    // the form open.
    if (sv_Tooltip.form >= 0 && d2_FormOfObj(o->handle) == sv_Tooltip.form) continue;
    return o;
  }
  return nullptr;
}

// The owner tag decides before the picture id, which is read only for untagged pictures. Owners
// that no longer resolve to a record leave the kind at SV_TIP_NONE, so nothing opens.
Decision Decide(const d2_obj_t* o) {
  Decision d;
  const sv_OwnerTag tag = sv_GetOwnerTag(o->user);
  switch (tag.kind) {
    case SV_OWNER_NONE:
      if (o->id >= kObjIcons && o->id <= kObjIconsEnd) d = {SV_TIP_GOODS, o->id - kObjIcons};
      if (o->id >= kGebIcons && o->id <= kGebIconsEnd) d = {SV_TIP_BUILDING, o->id - kGebIcons};
      break;
    case SV_OWNER_PERSON:
      if (tag.index < GM_MAX_SPIELER && gm_Spieler[tag.index].slot != kSlotFree) d = {SV_TIP_PERSON, tag.index};
      break;
    case SV_OWNER_BUILDING:
      if (const GebaeudeINST* g = gm_GetGebaeudeByID(tag.index))
        if (g->prot < GM_MAX_GEB_PROT) d = {SV_TIP_BUILDING, g->prot};
      break;
    case SV_OWNER_OBJECT:
      if (const ObjekteINST* i = gm_GetObjektByID(tag.index))
        if (i->prot < GM_MAX_OBJ_PROT) d = {SV_TIP_GOODS, i->prot};
      break;
    default:
      break;  // an owner the tooltips do not know shows nothing
  }
  return d;
}

int Open(const char* name) {
  const int f = d2_LoadForm(0, 0, name);
  if (f < 0) return -1;
  d2_CenterForm(f);
  std::snprintf(sv_Tooltip.form_name, sizeof sv_Tooltip.form_name, "%s", name);
  return f;
}

// Makes window n of the form the one the texts go to; its index, -1 none.
int Win(int form, int n) {
  // A missing window leaves the previous one selected, so callers write only when the result is
  // not negative.
  const int w = d2_GetFormWin(form, n);
  if (w >= 0) d2_SetForm(form, n);
  return w;
}

void Text(intptr_t id, std::initializer_list<io_Arg> args = {}) { io_Text(id, args); }
void Literal(const char* text, std::initializer_list<io_Arg> args = {}) { io_Text(d2_MakeTextRef(text), args); }

// The string is a temporary when passed on as TextOf(id).c_str(): the pointer lasts until the end
// of that statement, so longer use needs a named string.
std::string TextOf(intptr_t id) {
  char buf[IO_TEXT_BUFFER] = "";
  io_TextToString(buf, id);
  return buf;
}

// Keeps the form's right edge SV_TIP_EDGE pixels from the screen's.
void KeepOffRightEdge(int form) {
  const d2_t* w = d2_GetWin(d2_GetFormWin(form, 0));
  if (!w) return;
  const int screen = main_ScreenWidth > 0 ? main_ScreenWidth : 800;
  // On a screen of 800 a form 300 wide at x 500 would end at 800, beyond 784, and moves to x 484.
  if (w->x + w->w > screen - SV_TIP_EDGE) d2_SetObjPos(screen - w->w - SV_TIP_EDGE, w->y, w->ownobj);
}

// Each object prototype has two neighbouring texts: prototype 10 uses 2171 in window 1 and 2172 in
// window 2 beside the icon.
void NameAndIcon(int form, int prot) {
  if (const int w = Win(form, 2); w >= 0) {
    d2_OpenObjInWin(4, 4, kObjIcons + prot, w);
    Text(2 * prot + 2152);
  }
  if (Win(form, 1) >= 0) Text(2 * prot + 2151);
}

// The building kinds that also make raw materials of kinds 23 and 37.
struct Extra {
  int from, to, kind_a, kind_b;
};
// The first two numbers are object prototypes, both inclusive; the last two select building icons
// and names, with -1 for no second one. The ranges do not overlap, so Producers adds at most two
// entries.
constexpr Extra kExtras[] = {
    {439, 441, 30, -1}, {452, 454, 30, -1}, {458, 460, 30, -1}, {442, 444, 31, -1}, {461, 463, 31, -1},
    {445, 448, 32, -1}, {464, 466, 32, -1}, {449, 451, 24, 25},
};

void Producers(int form, int prot) {
  const int w = Win(form, 3);
  if (w < 0) return;
  int kinds[4];
  int n = 0;
  const int k = ObjKind(prot);
  if (k == 23 || k == 37)
    for (const Extra& e : kExtras)
      if (prot >= e.from && prot <= e.to) {
        kinds[n++] = e.kind_a;
        if (e.kind_b >= 0) kinds[n++] = e.kind_b;
      }
  // Prototype 440 of kind 23 lists building 30 and the market, 450 lists 24 and 25 without the
  // market, and one of kind 23 outside the table gets the market alone.
  const bool market = (k == 23 || k == 37) && !(prot >= 449 && prot <= 454);
  if (n == 0 && !market) {
    Literal("$C");
    return;
  }
  Text(38);
  int y = 40;
  for (int i = 0; i < n; ++i, y += 22) {
    d2_OpenObjInWin(6, y, kGebIcons + kinds[i], w);
    Literal("%s$N", {io_S(TextOf(14 * kinds[i] + 1078).c_str())});
  }
  if (market) {
    // Icon 1039 and text 1484 are what the formulas above give for building 29. The row follows
    // the last producer: y is 62 after one of them.
    d2_OpenObjInWin(6, y, kMarketIcon, w);
    Literal("%s$N", {io_S(TextOf(1484).c_str())});
  }
}

// The person the person courts (the target of its courting activity), null none.
const Spieler* Courted(const Spieler* p) {
  // The search and the lookup of the target both go by person id, not by slot.
  const he_Criterion c[2] = {{HE_FF_TYPE, kHeCourting}, {HE_FF_PERSON, p->id}};
  const Handlung* he = he_Get(he_ff_Handlung(2, c));
  return he ? gm_GetSpielerByID(he->person2_id) : nullptr;
}

}  // namespace

// Levels outside the table give an empty string rather than null, so the result can go straight
// into a %s.
const char* sv_RomanLevel(int level) {
  static const char* const kRoman[] = {"", "I", "II", "III", "IV", "V", "VI"};
  return level >= 0 && level <= 6 ? kRoman[level] : "";
}

int sv_BuildingTooltip(int prot) {
  if (!GebProtOk(prot)) return -1;
  const int f = Open(kFormBuilding);
  if (f < 0) return -1;
  const GebaeudePROT& p = lpGebaeudePROT[prot];
  const bool market = p.kind == kKindMarket;
  const std::string name = TextOf(14 * prot + 1078);
  // Building texts come in blocks of 14, name first: prototype 3 has its name at 1120 and its
  // description at 1121. A market shows neither a level nor the cost window.
  if (Win(f, 1) >= 0) {
    if (market)
      Text(14 * prot + 1078);
    else
      Text(39, {io_S(name.c_str()), io_S(sv_RomanLevel(p.stufe))});
  }
  if (const int w = Win(f, 2); w >= 0) {
    d2_OpenObjInWin(4, 4, kGebIcons + prot, w);
    Text(14 * prot + 1079);
  }
  if (!market && Win(f, 3) >= 0) {
    Text(42, {io_S(sv_RomanLevel(p.stufe))});
    Text(40, {io_I(gm_GetBaukosten(LocalPerson(), prot))});
    Text(41, {io_I(p.basiswert)});
  }
  return f;
}

int sv_GoodsTooltip(int prot) {
  if (!ObjProtOk(prot)) return -1;
  // Weapons have no records of their own yet: every good is a trade good
  // (the weapons' form "ToolTip\ToolTip_Objekte_Waffen" waits for them).
  const int f = Open(kFormGoods);
  if (f < 0) return -1;
  const ObjektePROT& o = lpObjektePROT[prot];
  NameAndIcon(f, prot);
  if (Win(f, 3) >= 0)
    Text(31, {io_I(static_cast<int32_t>(gm_GetMarktPreis(prot, gm_AktStadt))),
              io_I(static_cast<int32_t>(eval_ObjektPreis2Credits(prot, 100)))});
  if (const int w = Win(f, 4); w >= 0) {
    const GebaeudeINST* g = CurrentBuilding();
    if (g) {
      const float productivity = gm_CalcProduktivitaet(g, 0, nullptr);
      const Spieler* master = gm_GetGebaeudeMeister(g);
      // Without a master the owner's skill counts; a possessor outside the person table gives
      // skill 0.
      if (!master && g->possessor < GM_MAX_SPIELER) master = &gm_Spieler[g->possessor];
      const float s = master ? static_cast<float>(master->talente[0]) : 0.0f;
      const float rate = s * 0.000992063f + productivity;
      // Working time is the labour divided by the rate, cut to whole numbers: skill 252 adds about
      // 0.25 to a productivity of 1.0, so labour 500 takes 400. The test keeps a rate of 0 from
      // dividing.
      const int32_t time = rate > 0.0f ? static_cast<int32_t>(static_cast<float>(o.arbeit) / rate) : 0;
      Text(34, {io_I(time), io_I(o.arbeit)});
    } else {
      Text(32, {io_I(o.arbeit)});
    }
    Text(37);
    int y = 40;
    // The first 0 ends the ingredient list, whereas a 0xFFFF entry is skipped; y moves on only
    // after a drawn row, so a skipped entry leaves no gap.
    for (int i = 0; i < 4 && o.zutaten[i] != 0; ++i) {
      if (o.zutaten[i] == 0xFFFF || !ObjProtOk(o.zutaten[i])) continue;
      d2_OpenObjInWin(4, y, kObjIcons + o.zutaten[i], w);
      Literal("%i %s$N", {io_I(o.mengen[i]), io_S(TextOf(2 * o.zutaten[i] + 2151).c_str())});
      y += 22;
    }
  }
  Producers(f, prot);
  KeepOffRightEdge(f);
  return f;
}

int sv_UpgradeTooltip(int prot) {
  if (!ObjProtOk(prot) || ObjKind(prot) == kKindCart) return -1;
  const int f = Open(kFormUpgrades);
  if (f < 0) return -1;
  const ObjektePROT& o = lpObjektePROT[prot];
  NameAndIcon(f, prot);
  if (Win(f, 3) >= 0) {
    // Difficulty 0 halves the price, 2 leaves it as it is and 4 would raise it to one and a half
    // times.
    const float factor = static_cast<float>(gm_GetDifficulty()) * 0.25f + 0.5f;
    Text(35, {io_I(static_cast<int32_t>(eval_ObjektPreis2Credits(prot, 100) * factor))});
    Text(32, {io_I(o.arbeit)});
    const GebaeudeINST* g = CurrentBuilding();
    const int k = ObjKind(prot);
    if (g && GebProtOk(g->prot) && k != kKindRoom && k != kKindGate) {
      const GebaeudePROT& bp = lpGebaeudePROT[g->prot];
      for (int i = 0; i < 64; ++i) {
        // The top bit of a slot is not part of the prototype: 0x8005 matches prototype 5. The
        // first matching slot decides and the loop ends there, with or without an effect line.
        if ((bp.slots[i] & 0x7FFF) != prot) continue;
        const int c = bp.ausstattung_kat[i], v = bp.ausstattung_wert[i];
        if (c < 1 || c > 254) break;
        Text(36);
        // Category 3 prints its value as an amount, the others as a percentage. Text 3209 is also
        // what the general formula gives for 3, so only the format differs.
        if (c == 3)
          Literal("+%a %s$N", {io_I(v), io_S(TextOf(3209).c_str())});
        else
          Literal("%i%% %s$N", {io_I(v), io_S(TextOf(3203 + 2 * c).c_str())});
        break;
      }
    }
  }
  KeepOffRightEdge(f);
  return f;
}

int sv_ContactTooltip(const tp_d3object* object) {
  if (!object) return -1;
  char label[TXT_LABEL_SIZE];
  const int n = std::snprintf(label, sizeof label, "_HILFE_%s+0", object->name);
  // A name too long for the buffer is refused here, since a label cut short could find the wrong
  // text.
  if (n < 0 || n >= static_cast<int>(sizeof label)) return -1;
  // The labels are looked up in capitals: an object named tuer_01 asks for _HILFE_TUER_01+0. The
  // cast matters because toupper is undefined for negative characters.
  for (char* c = label; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  const int id = txt_FindLabel(label);
  if (id < 0) return -1;
  const int f = Open(kFormContact);
  if (f < 0) return -1;
  // The label's text is the title and the entry right after it the explanation, so the two have to
  // stay neighbours in the text table.
  if (Win(f, 1) >= 0) Literal("$Z$[%s$]", {io_S(TextOf(id).c_str())});
  if (Win(f, 2) >= 0) Text(id + 1);
  return f;
}

int sv_PersonTooltip(const Spieler* p) {
  if (!p || p->slot == kSlotFree) return -1;
  const int f = Open(kFormPerson);
  if (f < 0) return -1;
  const bool woman = p->geschlecht != 0;
  if (Win(f, 1) >= 0) Literal("$Z$[%1N3$]", {io_I(p->slot)});
  if (Win(f, 2) >= 0) {
    Text(43, {io_I(static_cast<int32_t>(gm_GetAlter(p->slot)))});
    Text(44, {io_S(TextOf((woman ? 370 : 294) + p->beruf).c_str()), io_I(gm_GetBerufsStufe(p->beruf))});
    Text(45);
    // Office 0 uses text 525 for men and women alike; the women's base 560 applies only to a real
    // office.
    if (p->amtsart)
      Literal("$3>%s$A", {io_S(TextOf((woman ? 560 : 525) + p->amtsart).c_str())});
    else
      Literal("$3>%s$A", {io_S(TextOf(525).c_str())});
    Text(55, {io_S(TextOf((woman ? 279 : 272) + p->stand).c_str())});
    Text(46, {io_I(gm_GetVermoegen(p->slot))});
    Text(47);
    const Spieler* spouse = gm_GetSpielerByID(p->verwandte[0]);
    // A spouse without vitality does not count; the line then names the person courted, or text 50
    // if there is none.
    if (spouse && spouse->vitalitaet) {
      Text(48, {io_I(spouse->slot)});
    } else if (const Spieler* courted = Courted(p)) {
      Text(49, {io_I(courted->slot)});
    } else {
      Text(50);
    }
    Text(51, {io_S(TextOf(1070 + p->konfession).c_str())});
    Text(52);
    int relatives = 0;
    // Entry 0 is the spouse shown above, so the relatives start at 1. Ids without a person are
    // passed over and at most five names fit.
    for (int i = 1; i < 8 && relatives < 5; ++i)
      if (const Spieler* r = gm_GetSpielerByID(p->verwandte[i])) {
        Literal("$3>%1N1$A", {io_I(r->slot)});
        ++relatives;
      }
    if (!relatives) Literal("$3>%s$A", {io_S(TextOf(53).c_str())});
  }
  if (const int w = Win(f, 3); w >= 0)
    for (int i = 0; i < 5; ++i) {
      const std::string label = TextOf(4819 + i) + ":";
      d2_ShowTxtInWin(0, 15 * i, label.c_str(), w);
      Win(f, 3);  // the icons go to the current window
      sv_DrawSkillIcons(100, 15 * i + 2, p, i, kSkillIcons);
    }
  return f;
}

void sv_CloseTooltip(void) {
  // Tooltips open during a right hold, which never clamps the mouse: there
  // is no clamp to give back and the mouse stays where the player moved it.
  if (sv_Tooltip.form >= 0) d2_CloseForm(sv_Tooltip.form);
  // Forgetting entry and contact lets the same thing open again on the next hold. input_block
  // stays set until step 5 of sv_UpdateTooltips clears it.
  sv_Tooltip.form = sv_Tooltip.window = sv_Tooltip.entry = -1;
  sv_Tooltip.contact = nullptr;
  sv_Tooltip.shown = 0;
  sv_Tooltip.kind = SV_TIP_NONE;
  sv_Tooltip.form_name[0] = 0;
}

int sv_TooltipShown(void) { return sv_Tooltip.shown; }

void sv_UpdateTooltips(void) {
  sv_TooltipT& t = sv_Tooltip;
  const bool hold = inp_state.mouse.rhold != 0;
  // Looked up without a hold too, because a picture's tooltip outlives the button and closes when
  // the mouse leaves the picture.
  const d2_obj_t* picture = PictureUnderMouse();
  // 1. Leaving the picture, or the end of a contact's hold, closes.
  if (t.form >= 0 && ((t.kind != SV_TIP_CONTACT && !picture) || (t.kind == SV_TIP_CONTACT && !hold)))
    sv_CloseTooltip();

  Decision d;
  const tp_d3object* contact = nullptr;
  // 2. A contact in the 3D view.
  if (hold && !picture && sv_Pick.hover_object && sv_Pick.hover_object != t.contact) {
    // Contacts whose item has a prototype open no tooltip, yet are remembered below like the
    // others, so each is looked at once until the tooltip state is cleared.
    if (!sv_Pick.hover_item || sv_Pick.hover_item->prot == 0) {
      d.kind = SV_TIP_CONTACT;
      contact = sv_Pick.hover_object;
    }
    t.contact = sv_Pick.hover_object;
  }
  // 3. An interface picture.
  int entry = -1;
  if (hold && picture && picture->id != -1 && picture->id != t.entry) {
    entry = picture->id;
    d = Decide(picture);
  }
  // 4. Open what was decided.
  if (d.kind != SV_TIP_NONE) {
    if (t.form >= 0) {
      // Closed directly, since sv_CloseTooltip would also clear the contact just stored and the
      // same contact would open anew every frame.
      d2_CloseForm(t.form);
      t.form = -1;
    }
    int f = -1, kind = d.kind;
    switch (d.kind) {
      case SV_TIP_GOODS: {
        const int k = ObjKind(d.value);
        // Objects of these three kinds are explained as goods, the rest as upgrades; kind records
        // which form was really built.
        if (k == 32 || k == 23 || k == 37) {
          f = sv_GoodsTooltip(d.value);
        } else {
          f = sv_UpgradeTooltip(d.value);
          kind = SV_TIP_UPGRADE;
        }
        break;
      }
      case SV_TIP_BUILDING:
        f = sv_BuildingTooltip(d.value);
        break;
      case SV_TIP_CONTACT:
        f = sv_ContactTooltip(contact);
        break;
      case SV_TIP_PERSON:
        f = sv_PersonTooltip(&gm_Spieler[d.value]);
        break;
      default:
        break;
    }
    if (f < 0) {
      const tp_d3object* keep = t.contact;
      sv_CloseTooltip();
      t.contact = keep;  // a contact without help is not tried again each frame
    } else {
      t.form = f;
      t.window = d2_GetFormWin(f, 0);
      // This is -1 for a contact; for a picture it stops step 3 from rebuilding the form while the
      // mouse rests on it.
      t.entry = entry;
      t.kind = kind;
      t.shown = 1;
    }
  }
  // 5. A shown tooltip stays in front and blocks the view's input.
  if (t.form >= 0) {
    d2_FormToFront(t.form);
    t.input_block = 1;
  } else if (t.input_block) {
    t.input_block = 0;
  }
  t.shown = t.form >= 0;
}

void ShowPersonToolTip(const Spieler* p) {
  if (!p || p->playermode > 9) return;
  const int f = sv_PersonTooltip(p);
  if (f < 0) return;
  static const int kLoop = 0;
  // Each pass runs a frame through MASTER, which can end the loop as well by returning 0. This
  // form is not entered in sv_Tooltip, so it has to be closed by its own handle.
  while (MASTER(&kLoop, MF_WORD_PANEL) && !inp_state.mouse.rreleased) {
  }
  sv_ResetView();
  d2_CloseForm(f);
}

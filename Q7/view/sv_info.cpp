// The info panel of the town view.
#include "sv_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "io_text.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "sv_pick.h"

// Shows and refreshes one small side panel for the picked building, object, cart or person, or a
// standard panel. sv_HandleInfoPanel drives it: it acts on a caption click, refreshes the open
// panel, then compares the current selection with the copy kept in sv_Info and, on a change,
// closes the panel and opens the one that fits. The openers return at once while a form is open,
// so sv_CloseInfoPanel has to run before them. Handles are -1 when absent, so they are set here
// rather than left at zero. Callbacks in sv_InfoHook, when set, supply or replace parts of the
// lookup and the larger panels.
sv_InfoT sv_Info = [] {
  sv_InfoT s{};
  s.form = s.picture = s.slider = s.first = s.second = s.town_button = s.work_button = s.load_window = -1;
  s.progress_icon = -1;
  for (int& i : s.icons) i = -1;
  s.shown = 1;
  return s;
}();
sv_InfoHooks sv_InfoHook;

namespace {

constexpr int kSliderBank = 1090;
constexpr int kEntryGroup = 1222;
constexpr int kEntryRating = 1180;
constexpr int kEntryProgress = 1194;
constexpr int kTextTradingPost = 2072;
constexpr int kTextGroup = 14477;
constexpr int kProtTradingPost = 71, kProtMarket = 29, kProtFarm = 30, kProtStorage = 477;
constexpr const char kFormBuilding[] = "panel\\infopanel_gebaeude";
constexpr const char kFormCart[] = "panel\\infopanel_transporter";
constexpr const char kFormStandard[] = "panel\\infopanel_standard";
constexpr const char kFormPerson[] = "panel\\infopanel_personen";

// Null when the slot number is outside the table or the record there is marked unused by slot
// 0xFFFF, so callers have to test the result.
Spieler* LocalPlayer() {
  if (gm_LocalPlayerSlot < 0 || gm_LocalPlayerSlot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[gm_LocalPlayerSlot];
  return p->slot == 0xFFFF ? nullptr : p;
}
uint16_t LocalSlot() {
  const Spieler* p = LocalPlayer();
  return p ? p->slot : 0xFFFF;
}

// Turns a window number of the open form into a window handle. With no form open the result is -1,
// which the callers pass on or test.
int Win(int n) { return sv_Info.form >= 0 ? d2_GetFormWin(sv_Info.form, n) : -1; }
// A missing window counts as 96 wide, which puts the 48-pixel picture at x = (96 - 48) / 2 = 24.
int WinWidth(int n) {
  const d2_t* w = d2_GetWin(Win(n));
  return w ? w->w : 96;
}
// The left edge of the panel's 48-pixel picture: icons beside it are placed from there.
int PictureX() { return (WinWidth(0) - 48) / 2; }

// Prototype 0 means none. Such a building, like a null one, gives -1, which equals none of the
// kinds tested here.
int Kind(const GebaeudeINST* g) { return g && g->prot ? lpGebaeudePROT[g->prot].kind : -1; }
int ObjKind(const ObjekteINST* o) { return o && o->prot ? lpObjektePROT[o->prot].kind : -1; }

// The length stops at 32, so a name that fills its field without a terminating zero is not read
// past it. Callers print it with %.*s for the same reason.
std::string_view Name32(const char* s) { return std::string_view(s, strnlen(s, 32)); }

// Opens the form and keeps its handle in sv_Info. A panel opened while panels are switched off is
// hidden at once, so sv_ShowInfoPanel(0) also holds for later forms.
bool Loaded(const char* form) {
  sv_Info.form = d2_LoadForm(d2_ScreenWidth - SV_INFO_X_FROM_RIGHT, SV_INFO_Y, form);
  if (sv_Info.form < 0) return false;
  if (!sv_Info.shown) d2_ShowForm(sv_Info.form, 0);
  return true;
}

// Window 1's text: "$C" (cleared) and then text.
void SetText(const char* text, bool clear) {
  // The copy in sv_Info is written even when window 1 is missing, and is cut to the field's size.
  // The window itself gets the whole text.
  std::snprintf(sv_Info.text, sizeof sv_Info.text, "%s", text);
  const int w = Win(1);
  if (w < 0) return;
  if (clear) d2_ClearWindow(w, 0);
  // io_Text is given no window, so window 1 has to be selected before it prints.
  d2_SetForm(sv_Info.form, 1);
  io_Text(d2_MakeTextRef(text));
}

// The result is a temporary string: its c_str() may be passed straight into a call, as done below,
// but must not be kept. The buffer starts out empty, so text that writes nothing gives "".
std::string TextOf(intptr_t id) {
  char buf[IO_TEXT_BUFFER] = "";
  io_TextToString(buf, id);
  return buf;
}

// The building's name: the catalogue holds one per prototype, at
// 14 x (prototype + 77), as the text formatter's building argument reads it.
// Taken by the kind it would name another building: the smithy is kind 18,
// and 14 x (18 + 77) names the dungeon of prototype 18.
std::string KindName(const GebaeudeINST* g) { return g ? TextOf(14 * (g->prot + 77)) : std::string(); }

// kase and form as io_GetPersonNameMarked takes them.
std::string PersonMarked(uint16_t slot, int kase, int form) {
  // Slot 0xFFFF stands for nobody and gives an empty string without a name lookup.
  char buf[IO_NAME_SIZE * 4] = "";
  if (slot != 0xFFFF) io_GetPersonNameMarked(slot, kase, form, buf);
  return buf;
}

// Bit 0 of the building's flag word hides its name.
bool HiddenName(const GebaeudeINST* g) { return (g->flags & 1) != 0; }
// The building's work flags (1 construction, 4 renovation, 0x40 upgrade,
// 0x80 room upgrade) lie in its second flag field.
int WorkFlags(const GebaeudeINST* g) { return g->flags2; }

// Opens a picture and stores in its user field whom or what it shows. sv_GetOwnerTag unpacks that
// value again.
int Picture(int x, int y, int entry, int window, int tag_kind, int tag_index) {
  const int h = d2_OpenObjInWin(x, y, entry, window);
  if (d2_obj_t* o = d2_GetObj(h)) o->user = sv_MakeOwnerTag(tag_kind, tag_index);
  return h;
}

int Slider(int x, int y, int track, int lo, int hi, int value) {
  const int h = d2_OpenSliderInWin(x, y, track, lo, hi, kSliderBank, D2S_HORIZONTAL | D2S_BAR, Win(0));
  if (h >= 0) d2_SetObjValue(h, lo, hi, value);
  return h;
}

// True when at least one of the bits in right is held. Without a local player there are no rights.
bool PlayerHolds(const GebaeudeINST* g, uint32_t right) {
  const Spieler* p = LocalPlayer();
  return p && (static_cast<uint32_t>(gm_GetGebaeudeRechte(p->slot, g, nullptr, p)) & right) != 0;
}

std::string BuildingText(const GebaeudeINST* g) {
  char out[256];
  if (g->prot == kProtTradingPost) {
    // a trading post's kind block holds its town
    const int32_t own = gm_KBInt(g->kind_block, 1);
    // A town number outside the table falls back to town 0, which keeps the array index in range.
    const int town = own >= 0 && own < GM_MAX_STAEDTE ? own : 0;
    std::snprintf(out, sizeof out, "$Z%s$A%.31s", TextOf(kTextTradingPost).c_str(), gm_Staedte[town].name);
    return out;
  }
  // An unowned building leaves the owner part empty, but the markup around it stays, so the layout
  // of the text is the same.
  const std::string owner = g->possessor != 0xFFFF ? PersonMarked(g->possessor, 2, 1) : std::string();
  // A building with a name of its own gets that name as a third part after its prototype's name,
  // set between > and <.
  if (g->name[0])
    std::snprintf(out, sizeof out, "$Z%s$A%s$A>%.*s<", owner.c_str(), KindName(g).c_str(),
                  static_cast<int>(Name32(g->name).size()), g->name);
  else
    std::snprintf(out, sizeof out, "$Z%s$A%s", owner.c_str(), KindName(g).c_str());
  return out;
}

int Condition(const GebaeudeINST* g) { return gm_GetGebaeudeZustand(g); }

double Minutes(const GameTime& a, const GameTime& b) { return gm_MinutesBetween(&a, &b); }

// The time is taken by value, so the caller's start time stays unchanged.
GameTime Plus(GameTime t, int hours) {
  gm_AddGameTime(&t, hours, 0, 0);
  return t;
}

// The part of the span that has passed: with start 8:00, end 12:00 and now 9:00 it is 60 / 240 =
// 0.25. The result is not clamped, so it exceeds 1 after the end. An empty or reversed span gives
// 0 instead of a division by zero.
float Span(const GameTime& start, const GameTime& end, const GameTime* now) {
  const double total = Minutes(start, end);
  if (total <= 0) return 0.0f;
  return static_cast<float>(Minutes(start, *now) / total);
}

// Each slot goes back to -1 after closing, so a second call does nothing. For a cart the slots
// also hold the quantity texts.
void CloseIcons() {
  for (int& i : sv_Info.icons)
    if (i >= 0) {
      d2_CloseObj(i);
      i = -1;
    }
}

void PlaceActivityIcons(const Spieler* p) {
  if (!sv_InfoHook.activity_icons) return;
  int entries[3] = {-1, -1, -1};
  const int n = std::min(3, sv_InfoHook.activity_icons(p, entries, 3));
  const int cx = PictureX();
  for (int i = 0; i < n && i < SV_INFO_ICONS; ++i) {
    // This runs on every refresh of a worker's panel, so the object in the slot is closed before
    // its replacement is opened.
    if (sv_Info.icons[i] >= 0) d2_CloseObj(sv_Info.icons[i]);
    // Object pictures start at entry 206 (prototype + 206, as the cart panel forms them) and go
    // through the scaled opener. Other entries are opened at their own size. Rows are 26 pixels
    // apart: y = 56, 82, 108.
    const bool object_icon = entries[i] >= 206 && entries[i] <= 936;
    sv_Info.icons[i] = object_icon ? d2_OpenScaledObjInWin(cx + 50, 56 + 26 * i, entries[i], Win(0), 2)
                                   : d2_OpenObjInWin(cx + 50, 56 + 26 * i, entries[i], Win(0));
  }
}

// The first caption asks for panel 0, 1 or 2, the second for 3 and the town button for 4. Without
// a hook the player gets the not-available notice.
void OpenPanel(int which, GebaeudeINST* g, int room_prot) {
  if (sv_InfoHook.open_panel)
    sv_InfoHook.open_panel(which, g, room_prot);
  else
    sv_NotAvailable();
}

sv_HEView ViewOf(const Handlung& h) {
  sv_HEView v{};
  v.type = h.type;
  v.stage = h.stage;
  v.done = h.done;
  v.total = h.total;
  v.start = h.start;
  v.end = h.ende[0];
  // The second end time serves as the start of a later span; sv_PersonHEProgress counts type 97
  // from it.
  v.start2 = h.ende[1];
  return v;
}

// The activity of the type working in the building, from the activity table.
bool FindHE(int type, int32_t building_id, sv_HEView* out) {
  // A hook replaces the table search completely: when it finds nothing, the table is not tried.
  if (sv_InfoHook.find_he) return sv_InfoHook.find_he(type, building_id, out) != 0;
  const he_Criterion c[2] = {{HE_FF_TYPE, type}, {HE_FF_BUILDING, building_id}};
  const Handlung* h = he_Get(he_ff_Handlung(2, c));
  if (!h) return false;
  *out = ViewOf(*h);
  return true;
}

bool PersonHE(const Spieler* p, sv_HEView* out) {
  if (sv_InfoHook.person_he) return sv_InfoHook.person_he(p, out) != 0;
  const Handlung* h = he_Get(p->handlung);
  if (!h) return false;
  *out = ViewOf(*h);
  return true;
}

// The health ratio as the worker list shows it, truncated to percent.
int HealthPercent(const Spieler* p) {
  if (gm_Svc.sim_GetHealthRatio) return static_cast<int>(gm_Svc.sim_GetHealthRatio(p) * 100.0f);
  // Used when the simulation offers no ratio. A maximum of 0 or less shows 0 percent instead of
  // dividing by it.
  return p->gesundheit_max > 0 ? static_cast<int>(p->gesundheit / p->gesundheit_max * 100) : 0;
}

// With no hook set, every panel action is allowed.
bool Allowed(int action) { return !sv_InfoHook.allow_panel_action || sv_InfoHook.allow_panel_action(action); }
void TutorialEvent(int e) {
  if (sv_InfoHook.tutorial_event) sv_InfoHook.tutorial_event(e);
}

// Looks for prototype 42 or 278 among the contents. sv_HandleInfoPanel keeps the second caption
// disabled for a picked building that has neither.
bool HasTransportObject(GebaeudeINST* g) {
  return gm_FindObjektTief(g->inhalt, 42) || gm_FindObjektTief(g->inhalt, 278);
}

// Tested twice: when sv_OpenBuildingInfo adds the transport caption and again when a click on the
// second caption is handled, because other panels use that handle too.
bool TransportClass(const GebaeudeINST* g) {
  const int c = gm_GetGebaeudeKlasse(g->prot);
  return c == 1 || c == 2 || c == 4 || c == 7 || c == 8 || Kind(g) == 16;
}

}  // namespace

// ---- owner tags ---------------------------------------------------------------------------
void* sv_MakeOwnerTag(int kind, int index) {
  // Packs the kind into bits 24 to 31 and the index into the low 24 bits; index 300 fills them as
  // 0x00012C. The result is a number in pointer form and must never be dereferenced. Values that
  // do not fit give null, which reads back as no owner.
  if (kind <= SV_OWNER_NONE || kind > 0xFF || index < 0 || index > 0xFFFFFF) return nullptr;
  const uintptr_t v = static_cast<uintptr_t>(kind) << 24 | static_cast<uintptr_t>(index);
  return reinterpret_cast<void*>(v);
}

sv_OwnerTag sv_GetOwnerTag(const void* user) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(user);
  // Null and values above 32 bits cannot come from sv_MakeOwnerTag, so they count as no owner. The
  // kind is then checked too, as a small value could still carry an unknown one.
  if (v == 0 || v > 0xFFFFFFFFu) return {SV_OWNER_NONE, -1};
  const int kind = static_cast<int>(v >> 24);
  if (kind < SV_OWNER_PERSON || kind > SV_OWNER_OBJECT) return {SV_OWNER_NONE, -1};
  return {kind, static_cast<int>(v & 0xFFFFFF)};
}

// ---- progress ---------------------------------------------------------------------------------
int sv_BuildingWorkType(int flags) {
  // The order of the tests sets the priority when several flags are set: flags 5 (4 and 1) give
  // type 28, not 13. The result is the activity type to look up, 0 for no work.
  if (flags & 4) return 28;
  if (flags & 1) return 13;
  if (flags & 0x40) return 30;
  if (flags & 0x80) return 31;
  return 0;
}

float sv_BuildingWorkProgress(int flags, const sv_HEView* he, float shown, const GameTime* now) {
  const int type = sv_BuildingWorkType(flags);
  if (!type) return -1.0f;
  if (type == 13) {
    // Construction is measured by work done, not by time. Until stage 4, or without a total to
    // divide by, a fixed 0.05 is shown.
    if (!he || he->stage < 4 || he->total <= 0) return 0.05f;
    // The lower limit keeps a sliver visible: 0 of 20 shows 0.01, 5 of 20 shows 0.25.
    return std::max(0.01f, static_cast<float>(he->done) / static_cast<float>(he->total));
  }
  // With no activity found, the value shown last is returned, so the display keeps its place.
  if (!he) return shown;
  return Span(he->start, he->end, now);
}

// Several types make measurable progress in one stage only: before it a token 0.01 is returned,
// during it the share of the time span, after it 0. Types not listed give 0.
float sv_PersonHEProgress(const sv_HEView& he, const GameTime* now) {
  switch (he.type) {
    case 22:
    case 108:
      return Span(he.start, he.end, now);
    case 64:
      return he.stage < 2 ? 0.01f : he.stage == 2 ? Span(he.start, he.end, now) : 0.0f;
    case 72:
      return he.stage < 1 ? 0.01f : he.stage == 1 ? Span(he.start, he.end, now) : 0.0f;
    case 98:
      // The span is a fixed 96 hours from the start and the stored end is not used: 24 hours in,
      // the result is 0.25.
      return he.stage < 4 ? 0.01f : he.stage == 4 ? Span(he.start, Plus(he.start, 96), now) : 0.0f;
    case 101:
      return he.stage < 2 ? 0.01f : Span(he.start, Plus(he.start, 24), now);
    case 67:
      return Span(he.start, Plus(he.start, 24), now);
    case 97:
      // Counts 8 hours from the second time, so 2 hours after it the result is 0.25.
      return Span(he.start2, Plus(he.start2, 8), now);
    default:
      return 0.0f;
  }
}

// ---- the panels ----------------------------------------------------------------------------------
void sv_OpenBuildingInfo(GebaeudeINST* g) {
  // Loaded comes last because it opens the form: a test that failed after it would leave an empty
  // panel open.
  if (sv_Info.form >= 0 || !g || !g->prot || !Loaded(kFormBuilding)) return;
  sv_Info.kind = SV_INFO_BUILDING;
  sv_Info.building = g;
  SetText(BuildingText(g).c_str(), false);
  const bool town_owned = gm_Stadtspieler && g->possessor == gm_Stadtspieler->slot;
  // The picture leads to the owner only when that is a person; town property and unowned buildings
  // get no tag. Kind pictures start at entry 1010, so kind 18 shows entry 1028.
  sv_Info.picture = Picture((WinWidth(0) - 48) / 2, 72, Kind(g) + 1010, Win(0),
                            town_owned || g->possessor == 0xFFFF ? SV_OWNER_NONE : SV_OWNER_PERSON, g->possessor);
  const bool special = g->prot == kProtTradingPost || g->prot == kProtMarket;
  if (!special) sv_Info.slider = Slider(21, 123, 56, 0, 100, Condition(g));
  // The trading post and the market have neither condition slider nor captions. A building with a
  // hidden name keeps the slider but gets no captions.
  if (special || HiddenName(g)) return;
  const uint16_t me = LocalSlot();
  // Possession, ownership or right 0x10 is enough for the first of the two captions; anyone else
  // gets the other one.
  const bool mine = g->possessor == me || g->owner == me || PlayerHolds(g, 0x10);
  sv_Info.first = sv_AddPanelCaption(Win(0), 140, TextOf(mine ? 6991 : 6993).c_str());
  if (TransportClass(g) && Kind(g) != 5 && !sv_EnteredBuilding()) sv_Info.second = sv_AddPanelCaption(Win(0), 166, "Transport");
}

void sv_OpenObjectInfo(ObjekteINST* o) {
  // Prototypes 146 to 151 get no panel of their own.
  if (sv_Info.form >= 0 || !o || !o->prot || (o->prot >= 146 && o->prot <= 151) || !Loaded(kFormBuilding)) return;
  sv_Info.kind = SV_INFO_OBJECT;
  sv_Info.object = o;
  GebaeudeINST* g = sv_EnteredBuilding();
  // Object names lie two text numbers apart: prototype 42 reads text 2 * 42 + 2151 = 2235.
  const std::string object_name = TextOf(2 * o->prot + 2151);
  char text[256];
  if (!g)
    std::snprintf(text, sizeof text, "$Z%s", object_name.c_str());
  else if (g->name[0])
    std::snprintf(text, sizeof text, "$Z%s$A>%.*s<$A%s", KindName(g).c_str(), static_cast<int>(Name32(g->name).size()),
                  g->name, object_name.c_str());
  else
    std::snprintf(text, sizeof text, "$Z%s$A%s", KindName(g).c_str(), object_name.c_str());
  SetText(text, false);
  sv_Info.picture = Picture((WinWidth(0) - 48) / 2 - 1, 72, o->prot + 206, Win(0), SV_OWNER_OBJECT, o->id);
  const int k = ObjKind(o);
  if (!g || (k != 2 && k != 6)) return;
  const Spieler* owner = gm_GetObjektBesitzer(o);
  int slots[64];
  // Only the number of slots found matters here; the list itself is not used. The second caption
  // below needs neither ownership nor slots.
  if ((owner && owner->slot == LocalSlot()) || PlayerHolds(g, 0x10))
    if (gm_GetRaumObjektSlots(g, o, slots) > 0) sv_Info.first = sv_AddPanelCaption(Win(0), 140, TextOf(6994).c_str());
  sv_Info.second = sv_AddPanelCaption(Win(0), 166, TextOf(6995).c_str());
}

void sv_OpenCartInfo(ObjekteINST* cart) {
  if (sv_Info.form >= 0 || !cart) return;
  const Spieler* owner = gm_GetObjektBesitzer(cart);
  // The text names the owner, so a cart without one gets no panel. This is tested before the form
  // is loaded.
  if (!owner || !Loaded(kFormCart)) return;
  sv_Info.kind = SV_INFO_CART;
  sv_Info.object = cart;
  char text[256];
  std::snprintf(text, sizeof text, "$Z%s$A%s", PersonMarked(owner->slot, 2, 1).c_str(),
                TextOf(2 * cart->prot + 2151).c_str());
  SetText(text, false);
  sv_Info.picture = Picture((WinWidth(0) - 48) / 2, 48, cart->prot + 206, Win(0), SV_OWNER_OBJECT, cart->id);
  sv_Info.slider = Slider(24, 102, 48, 0, 100, cart->zustand);
  // Only the handle is kept here. sv_UpdateInfoPanel fills the window with destination and wares.
  sv_Info.load_window = Win(2);
}

void sv_OpenStandardInfo(void) {
  if (sv_Info.form >= 0) return;
  GebaeudeINST* g = sv_EnteredBuilding();
  // In the player's own building the building form is used but the kind is still SV_INFO_STANDARD.
  // No branch of sv_UpdateInfoPanel handles that kind, so text and condition stay as set here
  // until the panel is reopened.
  if (g && g->possessor == LocalSlot()) {
    if (!Loaded(kFormBuilding)) return;
    sv_Info.kind = SV_INFO_STANDARD;
    sv_Info.building = g;
    char text[256];
    std::snprintf(text, sizeof text, "$Z%s$A%s$A%.*s", PersonMarked(g->possessor, 2, 1).c_str(), KindName(g).c_str(),
                  static_cast<int>(Name32(g->name).size()), g->name);
    SetText(text, false);
    sv_Info.picture = Picture((WinWidth(0) - 48) / 2, 76, Kind(g) + 1010, Win(0), SV_OWNER_BUILDING, g->id);
    sv_Info.slider = Slider(21, 122, 48, 0, 100, Condition(g));
    sv_Info.first = sv_AddPanelCaption(Win(0), 140, TextOf(6991).c_str());
    if (g->prot == kProtFarm)
      sv_Info.work_button = sv_AddPanelCaption(Win(0), 166, TextOf(6992).c_str());
    else
      sv_Info.second = sv_AddPanelCaption(Win(0), 166, TextOf(6995).c_str());
    return;
  }
  // Inside a building of someone else no form is opened, and sv_HandleInfoPanel goes on to the
  // object or building panel.
  if (g) return;
  if (!Loaded(kFormStandard)) return;
  sv_Info.kind = SV_INFO_STANDARD;
  sv_Info.text[0] = 0;
  sv_Info.town_button = sv_AddPanelCaption(Win(0), 140, TextOf(6990).c_str());
  sv_Info.second = sv_AddPanelCaption(Win(0), 166, TextOf(6995).c_str());
}

void sv_OpenPersonInfo(Spieler* p) {
  if (sv_Info.form >= 0 || !Loaded(kFormPerson)) return;
  sv_Info.kind = SV_INFO_PERSON;
  const int count = sv_Pick.person_count;
  char text[256];
  // A group, or a missing person, shows only the head count. person stays null, so
  // sv_UpdateInfoPanel has nothing to refresh.
  if (!p || count > 1) {
    sv_Info.person = nullptr;
    std::snprintf(text, sizeof text, "%i %s", count, TextOf(kTextGroup).c_str());
    SetText(text, false);
    sv_Info.picture = Picture((WinWidth(0) - 48) / 2, 56, kEntryGroup, Win(0), SV_OWNER_NONE, 0);
    return;
  }
  sv_Info.person = p;
  const int health = HealthPercent(p);
  std::snprintf(text, sizeof text, "%s %i%%", PersonMarked(p->slot, 1, 4).c_str(), health);
  SetText(text, false);
  const Spieler* me = LocalPlayer();
  // The scale runs from -127 to 127. Without a local player the slider stands in the middle at 0.
  sv_Info.slider = Slider(24, 108, 48, -127, 127, me ? gm_GetGunst(p->slot, me->slot) : 0);
  // farbe is used directly as a catalogue entry, so 0 or less means there is no picture to open.
  if ((p->playermode == 5 || p->playermode == 6 || p->playermode == 7) && p->farbe > 0)
    sv_Info.icons[0] = d2_OpenObjInWin(4, 56, p->farbe, Win(0));
  const int klass = gm_GetBerufsKlasse(p->beruf);
  if (klass >= 10 && klass <= 12) {
    sv_Info.icons[1] = d2_OpenObjInWin(4, 126, 1218, Win(0));
    sv_DrawRatingIcons(20, 126, p->talente[0], kEntryRating);
    sv_Info.icons[2] = d2_OpenObjInWin(4, 140, 1219, Win(0));
    sv_DrawRatingIcons(20, 140, p->talente[1], kEntryRating);
  }
  sv_Info.picture = Picture((WinWidth(0) - 48) / 2, 56, p->portrait, Win(0), SV_OWNER_PERSON, p->slot);
}

void sv_UpdateInfoPanel(void) {
  if (sv_Info.form < 0) return;
  const GameTime* now = &gm_CurrentTime;
  if (sv_Info.kind == SV_INFO_BUILDING && sv_Info.building) {
    GebaeudeINST* g = sv_Info.building;
    SetText(BuildingText(g).c_str(), true);
    if (sv_Info.slider >= 0) d2_SetObjValue(sv_Info.slider, 0, 100, Condition(g));
    const int type = sv_BuildingWorkType(WorkFlags(g));
    // Once the work is over the icon goes and the progress returns to -1, so a later job does not
    // start from the old value.
    if (!type) {
      if (sv_Info.progress_icon >= 0) d2_CloseObj(sv_Info.progress_icon);
      sv_Info.progress_icon = -1;
      sv_Info.progress = -1.0f;
      return;
    }
    sv_HEView he{};
    const bool found = FindHE(type, g->id, &he);
    sv_Info.progress = sv_BuildingWorkProgress(WorkFlags(g), found ? &he : nullptr, sv_Info.progress, now);
    // The icon is opened once per job; later refreshes change only its fill.
    if (sv_Info.progress_icon < 0)
      sv_Info.progress_icon = d2_OpenObjInWin(PictureX() + 47, 76, kEntryProgress, Win(0));
    if (d2_obj_t* o = d2_GetObj(sv_Info.progress_icon)) o->fill = sv_Info.progress;
    return;
  }
  if (sv_Info.kind == SV_INFO_PERSON && sv_Info.person) {
    Spieler* p = sv_Info.person;
    if (sv_Pick.person_count >= 2) return;
    const int health = HealthPercent(p);
    char text[256];
    std::snprintf(text, sizeof text, "%s %i%%", PersonMarked(p->slot, 1, 4).c_str(), health);
    SetText(text, true);
    const GebaeudeINST* work = gm_Geb(p->arbeitsplatz);
    // Activity is shown only for people who work in a building of the local player. For others the
    // refresh ends with name and health.
    if (!work || work->possessor != LocalSlot()) return;
    PlaceActivityIcons(p);
    sv_HEView he{};
    sv_Info.progress = PersonHE(p, &he) ? sv_PersonHEProgress(he, now) : 0.0f;
    // A person has no separate progress icon: the portrait's own fill shows the progress.
    if (d2_obj_t* o = d2_GetObj(sv_Info.picture)) o->fill = sv_Info.progress;
    return;
  }
  if (sv_Info.kind == SV_INFO_CART && sv_Info.object) {
    ObjekteINST* cart = sv_Info.object;
    if (sv_Info.slider >= 0) d2_SetObjValue(sv_Info.slider, 0, 100, cart->zustand);
    const int w = sv_Info.load_window;
    if (w < 0) return;
    d2_ClearWindow(w, 1);
    // The load is drawn anew on each refresh, so last time's pictures and quantity texts have to
    // be closed first or they would pile up.
    CloseIcons();
    d2_SetForm(sv_Info.form, 2);
    const GebaeudeINST* dest = gm_GetGebaeudeByID(gm_KBInt(cart->kind_block, 1));
    char text[256] = "";
    if (dest) {
      std::snprintf(text, sizeof text, "$Y$Z%s", KindName(dest).c_str());
      io_Text(d2_MakeTextRef(text));
    }
    // The wares hang below a storage object inside the cart. Without one the loop does not run and
    // the load stays empty.
    ObjekteINST* storage = gm_FindObjektTief(cart->first_child, kProtStorage);
    int n = 0;
    // The window shows the first four wares at most, 32 pixels apart: x = 3, 35, 67, 99.
    for (ObjekteINST* ware = storage ? gm_Obj(storage->first_child) : nullptr; ware && n < 4;
         ware = gm_Obj(ware->next), ++n) {
      sv_Info.icons[n] = d2_OpenScaledObjInWin(3 + 32 * n, 40, ware->prot + 206, w, 2);
      char qty[16];
      std::snprintf(qty, sizeof qty, "%i", gm_GetLagerMenge(storage, ware));
      const int t = d2_ShowTxtInWin(1 + 32 * n, 28, qty, w);
      if (d2_obj_t* o = d2_GetObj(t)) {
        o->boxw = 32;
        o->centered = 1;
      }
      // Pictures take slots 0 to 3 and their quantities 4 to 7, so CloseIcons clears both.
      sv_Info.icons[4 + n] = t;
    }
  }
}

void sv_CloseInfoPanel(void) {
  // The icons are closed while their form still exists. The call also works with no panel open.
  // The remembered selection, shown and refresh are left alone, as sv_HandleInfoPanel still needs
  // them.
  CloseIcons();
  if (sv_Info.form >= 0) d2_CloseForm(sv_Info.form);
  sv_Info.form = sv_Info.picture = sv_Info.slider = sv_Info.first = sv_Info.second = -1;
  sv_Info.town_button = sv_Info.work_button = sv_Info.load_window = sv_Info.progress_icon = -1;
  sv_Info.kind = SV_INFO_NONE;
  sv_Info.building = nullptr;
  sv_Info.object = nullptr;
  sv_Info.person = nullptr;
  sv_Info.text[0] = 0;
  sv_Info.progress = -1.0f;
}

void sv_ShowInfoPanel(int show) {
  // The setting is stored even when no form is open; Loaded applies it to the next one.
  sv_Info.shown = show ? 1 : 0;
  if (sv_Info.form >= 0) d2_ShowForm(sv_Info.form, show);
}

void sv_HandleInfoPanel(void) {
  if (sv_InfoHook.player_bar_open && sv_InfoHook.player_bar_open()) return;
  if (!(sv_InfoHook.game_running ? sv_InfoHook.game_running() : sv_GameActive)) return;
  GebaeudeINST* picked = sv_Pick.last_building;
  // With nothing picked the caption stays enabled; a picked building has to contain a transport
  // object.
  if (sv_Info.second >= 0) d2_EnableObj(sv_Info.second, !picked || HasTransportObject(picked));
  if ((sv_CurrentFlags & MF_KEYS) && d2_PressedID == D2_TEXTBUTTON_ID && d2_ClickedObj) {
    const int clicked = d2_ClickedObj->handle;
    Spieler* me = LocalPlayer();
    // Captions that are absent have handle -1, so the test for clicked >= 0 keeps an invalid
    // handle from matching one.
    if (clicked == sv_Info.first && clicked >= 0) {
      GebaeudeINST* viewed = sv_ViewedBuilding();
      GebaeudeINST* entered = sv_EnteredBuilding();
      ObjekteINST* room = sv_CurrentRoom();
      // The same precedence as the branches below: the viewed building first, then the entered
      // one, then the picked one. The room counts for the rights only when a building is entered.
      GebaeudeINST* g = viewed ? viewed : entered ? entered : picked;
      const int rights = me && g ? gm_GetGebaeudeRechte(me->slot, g, entered ? room : nullptr, me) : 0;
      if (viewed) {
        // Viewing a building from outside opens its panel only with right 0x10. An entered
        // building without a current room needs no right.
        if (rights & 0x10) OpenPanel(0, viewed, room ? room->prot : 0);
      } else if (entered) {
        if (!room)
          OpenPanel(1, entered, 0);
        else if (rights & 0x10)
          OpenPanel(0, entered, room->prot);
      } else if (picked) {
        const int klass = gm_GetGebaeudeKlasse(picked->prot);
        // Classes 3 and 5 open panel 2 for a player with right 0x10. Without the right, and for
        // other classes, it is panel 1.
        OpenPanel((klass == 3 || klass == 5) && (rights & 0x10) ? 2 : 1, picked, 0);
      }
    } else if (clicked == sv_Info.second && clicked >= 0 && picked && picked->prot != kProtTradingPost &&
               TransportClass(picked) && Allowed(1024)) {
      TutorialEvent(18);
      OpenPanel(3, picked, 0);
      TutorialEvent(18);
      // The pick is written back after the panel call and before the view is reset, so the
      // building is still the selected one afterwards.
      sv_Pick.last_building = picked;
      sv_ResetView();
    } else if (clicked == sv_Info.second && clicked >= 0 && !picked && Allowed(1024)) {
      // The standard panel's store button ("Lager") is enabled with nothing
      // picked, where the transport case above has no building to act on: a
      // click that did nothing at all asks the transport panel for the
      // building the panel shows (the entered one, none in the open town).
      TutorialEvent(18);
      OpenPanel(3, sv_EnteredBuilding(), 0);
      TutorialEvent(18);
    } else if (clicked == sv_Info.town_button && clicked >= 0 && Allowed(128)) {
      TutorialEvent(15);
      OpenPanel(4, nullptr, 0);
      TutorialEvent(15);
    }
  }
  sv_UpdateInfoPanel();
  // Read after the click handling, since a panel opened there may have changed where the player
  // is.
  GebaeudeINST* entered = sv_EnteredBuilding();
  GebaeudeINST* viewed = sv_ViewedBuilding();
  ObjekteINST* room = sv_CurrentRoom();
  ObjekteINST* item = sv_Pick.last_item;
  Spieler* selected = sv_Pick.selected_person;
  const int count = sv_Pick.person_count;
  const int object_view = sv_Pick.object_view;
  const bool same = picked == sv_Info.last_building && entered == sv_Info.entered && viewed == sv_Info.viewed &&
                    room == sv_Info.room && item == sv_Info.item && selected == sv_Info.selected &&
                    object_view == sv_Info.object_view && count == sv_Info.person_count;
  // refresh forces a rebuild for an unchanged selection. With no form open the openers are tried
  // again on each call.
  if (same && !sv_Info.refresh && sv_Info.form >= 0) return;
  sv_CloseInfoPanel();
  // An item of kind 29 is a cart. Its panel comes first, but only while no person is picked or
  // selected.
  if (item && ObjKind(item) == 29 && count == 0 && !selected) {
    sv_OpenCartInfo(item);
  } else if (count > 0) {
    sv_OpenPersonInfo(count < 2 ? selected : nullptr);
  } else if (!sv_Pick.highlight && !object_view && !room && !selected) {
    sv_OpenStandardInfo();
  }
  // Fallback for when nothing was opened above. The item takes precedence over the room, and a
  // kind 29 object goes to the building panel instead of the object panel.
  if (picked || entered || viewed) {
    ObjekteINST* obj = item ? item : room;
    if (obj && sv_Info.form < 0 && ObjKind(obj) != 29)
      sv_OpenObjectInfo(obj);
    else if (sv_Info.form < 0)
      sv_OpenBuildingInfo(picked ? picked : entered);
  }
  // Stored only after the openers have run; the next call compares against these values.
  sv_Info.last_building = picked;
  sv_Info.entered = entered;
  sv_Info.viewed = viewed;
  sv_Info.room = room;
  sv_Info.item = item;
  sv_Info.selected = selected;
  sv_Info.object_view = object_view;
  sv_Info.person_count = count;
  sv_Info.refresh = 0;
  // Fills the new panel in the same call, so a cart's load or a building's progress appears
  // without waiting for the next one.
  sv_UpdateInfoPanel();
}

// Speech bubbles, click comments, the Ctrl and Alt labels and the status line.
#include "sv_bubble.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "ch.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d3.h"
#include "d3t.h"
#include "gm.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "sim.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "sv_proto.h"
#include "tb.h"
#include "txt.h"

// Lets characters comment when clicked and draws the texts that float over the scene, along with
// the status line. A left click picks the character under the mouse, chooses a text from its
// activity, the town history or a random topic, and stores it in a small table of bubbles. The
// per-frame drawing reads that table, drops expired entries and places the rest above their
// characters. The other labels keep no state and are worked out anew on each call. Everything is
// reached through the view's hooks, so sv_InstallBubbles has to run first.
sv_BubbleT sv_Bubbles[SV_BUBBLES];
sv_BubbleHooks sv_BubbleHook;

namespace {

constexpr int kBoxW = 160, kBoxH = 96;
constexpr int kBubbleRise = 64;  // a bubble's box begins this far above the object
constexpr int kFormRise = 20;
constexpr int kLineHalf = 300, kLineW = 600, kLineH = 24;
// Heights before scaling by d2_Scale. At scale 1 the line spans 575 to 599, the bottom of a 600
// high screen.
constexpr int kLineY = 575, kLineYAlt = 505;
constexpr int kFlagsCentred = D2T_CENTER | D2T_BOX;  // 40
constexpr int kFlagsBox = D2T_BOX;                   // 32

constexpr int kClassObject = 2;  // engine class of the objects a click may make talk
constexpr int kKindTavern = 22, kKindChurch = 15;
constexpr int kProtTavernRoom = 288, kProtWayBack = 253;
constexpr int kTopicBase = 3660, kTopicStep = 15;
constexpr uint8_t kHeComments = 82;
constexpr int kTextUse = 131, kTextBack = 132;
// The prefix has 13 characters and the name starts at index 16, so three characters between them
// are skipped: contact_gate_01_x leads to contact x.
constexpr char kGatePrefix[] = "contact_gate_";
constexpr size_t kGateNameAt = 16;  // the contact's name begins at the 17th character

// What a comment on an activity names.
enum Args : uint8_t { kNone, kPerson, kBuilding, kBuildingWithPossessor };
// The text is the first of three consecutive ids; MakeHeComment adds ch_rnd(3). New rows must keep
// that spacing.
struct HeComment {
  uint8_t type;
  int16_t text;
  Args args;
};
// Types 63 and 117 share text 3763 but not the argument order, which is fixed for 117. A type
// without a row falls back to a topic comment.
constexpr HeComment kHeTexts[] = {
    {20, 3769, kNone},      {24, 3781, kPerson},    {25, 3775, kBuilding}, {26, 3802, kPerson},
    {40, 3760, kNone},      {60, 3766, kPerson},    {63, 3763, kBuilding}, {64, 3784, kBuildingWithPossessor},
    {67, 3787, kNone},      {68, 3772, kBuilding},  {72, 3793, kNone},     {73, 3757, kBuilding},
    {97, 3790, kNone},      {98, 3778, kNone},      {100, 3796, kBuilding}, {101, 3799, kNone},
    {117, 3763, kBuilding},
};
constexpr uint8_t kHeFixedOrder = 117;  // names possessor and building in every language

uint32_t Now() { return tb_Ticks.load(); }

// ---- the engine, through the hooks or directly ---------------------------------------

int FontLetter(char letter) {
  // Letters count up from the first font: 'C' is base + 2. -1 when no font symbol is set.
  const int base = d2_Sym[D2_SYM_FONT];
  return base < 0 ? -1 : base + (letter - 'A');
}

void DrawBox(int x, int y, int w, int h, char font, const char* text, int flags) {
  // A set hook replaces the drawing entirely; the checks for an open screen apply to the direct
  // path.
  if (sv_BubbleHook.draw_box) return sv_BubbleHook.draw_box(x, y, w, h, font, text, flags);
  if (!d2_GfxOpened || !d2_ScreenSurf) return;
  d2_SetFont(FontLetter(font));
  d2_DrawTextBox(x, y, w, h, d2_ScreenSurf, text, flags);
}

// The object's tree box, camera-relative, projected corner by corner.
int EngineRect(tp_d3object* o, int32_t r[4]) {
  if (d3_GetObjectScreenRect(o, r)) return 1;
  // The box starts inside out, so if it is not filled in, the next test rejects it. Written as a
  // negated comparison, that test also rejects NaN.
  tp_vec lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  d3t_GetTreeBBox(&lo, &hi, o);
  if (!(hi.x >= lo.x && hi.y >= lo.y && hi.z >= lo.z)) return 0;
  // Corners nearer than the near plane are moved onto it before the division by z. An object
  // reaching past the eye thus still gets a rectangle, and z cannot be 0 or negative; the fallback
  // covers a near plane that is not set.
  const float near = d3_View.near_plane > 0.f ? d3_View.near_plane : 1e-3f;
  if (hi.z < near) return 0;  // behind the eye
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  // The bits of i choose the corner: i = 5 takes the high x, the low y and the high z.
  for (int i = 0; i < 8; ++i) {
    const float x = i & 1 ? hi.x : lo.x, y = i & 2 ? hi.y : lo.y;
    const float z = std::max(i & 4 ? hi.z : lo.z, near);
    const float sx = d3_View.dist * x / z + d3_View.centre_x, sy = d3_View.vscale * y / z + d3_View.centre_y;
    x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
  }
  // NaN, infinite and huge values are refused before the conversion to int, which is undefined for
  // values that do not fit.
  if (!(std::fabs(x0) < 1e6f && std::fabs(x1) < 1e6f && std::fabs(y0) < 1e6f && std::fabs(y1) < 1e6f)) return 0;
  r[0] = static_cast<int32_t>(x0), r[1] = static_cast<int32_t>(y0);
  r[2] = static_cast<int32_t>(x1), r[3] = static_cast<int32_t>(y1);
  return 1;
}

// The rectangle when the object lies (partly) on the screen.
bool OnScreen(tp_d3object* o, int32_t r[4]) {
  if (!o) return false;
  if (!(sv_BubbleHook.screen_rect ? sv_BubbleHook.screen_rect(o, r) : EngineRect(o, r))) return false;
  const int w = d2_ScreenWidth > 0 ? d2_ScreenWidth : 800, h = d2_ScreenHeight > 0 ? d2_ScreenHeight : 600;
  // One shared pixel column or row is enough: a rectangle from -50 to 0 counts as visible, one
  // from -50 to -1 does not.
  return r[2] >= 0 && r[0] < w && r[3] >= 0 && r[1] < h;
}

// A box of 160 x 96 over the middle of the rectangle's top edge.
void DrawAbove(const int32_t r[4], int rise, char font, const char* text, int flags) {
  // A rectangle from x 100 to 140 with top 200 and rise 64 puts the box at 40, 136. With rise 0
  // the box begins at the top edge and reaches down over the object.
  DrawBox((r[0] + r[2]) / 2 - kBoxW / 2, r[1] - rise, kBoxW, kBoxH, font, text, flags);
}

// Carries a plain callback and its argument through the single pointer of the engine's visitor;
// VisitOne unpacks it.
struct VisitArg {
  void (*f)(tp_d3object*, void*);
  void* arg;
};
int8_t VisitOne(tp_d3object* o, void* a) {
  const VisitArg* v = static_cast<VisitArg*>(a);
  v->f(o, v->arg);
  return 1;
}
void VisitObjects(void (*f)(tp_d3object*, void*), void* arg) {
  if (sv_BubbleHook.visit_objects) return sv_BubbleHook.visit_objects(f, arg);
  if (!d3_Universe) return;
  VisitArg v{f, arg};
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, VisitOne, &v);
}

// Null counts as hidden, which lets callers pass optional objects such as a character's right
// hand.
bool Hidden(const tp_d3object* o) { return !o || o->type == D3_HIDDEN; }

// ---- the game ------------------------------------------------------------------------------

bool RoomOrGate(const ObjekteINST* o) {
  const int k = sv_ObjKind(o);
  return k == 2 || k == 6;
}


ObjekteINST* FindContact(GebaeudeINST* g, int kind, const char* name) {
  ObjekteINST* found = nullptr;
  // An empty name matches nothing, so a gate without a contact name goes on to the way back in
  // GateContact.
  if (!name[0]) return nullptr;
  sv_ForObjects(g->inhalt, [&](ObjekteINST* o) {
    // The walk is not stopped at a match; the test of found keeps the first one. Case is ignored.
    if (!found && sv_ObjKind(o) == kind && strcasecmp(sv_ObjName(o), name) == 0) found = o;
  });
  return found;
}

// The contact a gate object leads to, as the hover finds it; null none.
ObjekteINST* GateContact(const tp_d3object* o) {
  GebaeudeINST* location = sv_LocationBuilding();
  if (!location || std::strncmp(o->name, kGatePrefix, sizeof kGatePrefix - 1) != 0) return nullptr;
  // Inside a building the gate leads to an object of kind 6, outside to one of kind 2. When no
  // name matches, a gate inside stands for the way back, while one outside gets no label.
  const bool inside = sv_EnteredBuilding() != nullptr;
  const char* contact = strnlen(o->name, sizeof o->name) > kGateNameAt ? o->name + kGateNameAt : "";
  ObjekteINST* found = FindContact(location, inside ? 6 : 2, contact);
  if (!found && inside) found = gm_FindObjektTief(location->inhalt, kProtWayBack);
  return found;
}

void CatalogueText(char* out, size_t size, int id) {
  const char* t = txt_GetText(id);
  std::snprintf(out, size, "%s", t ? t : "");
}

// The place a comment may be made in: the open town, the tavern's room 288, a church.
bool CommentPlace() {
  const GebaeudeINST* g = sv_LocationBuilding();
  // No building at all means the open town.
  if (!g) return true;
  const int kind = sv_GebKind(g);
  if (kind == kKindChurch) return true;
  if (kind != kKindTavern) return false;
  const ObjekteINST* room = sv_CurrentRoom();
  return room && room->prot == kProtTavernRoom;
}

int ProfessionClass(const Spieler* p) {
  // p->ausbildung decides when p->beruf is 0.
  return p->beruf ? gm_GetBerufsKlasse(p->beruf) : gm_GetBerufsKlasseForAusbildung(p->ausbildung);
}

bool HeRuns(uint8_t type) {
  // Asks whether an activity of this type exists at all, not whether the clicked person has it.
  const he_Criterion c{HE_FF_TYPE, type};
  return he_ff_Handlung(1, &c) != 0;
}

int PersonSlot(int32_t id) {
  // A negative or unknown id becomes IO_PERSON_NONE, so the formatter still gets an argument.
  const Spieler* p = id >= 0 ? gm_GetSpielerByID(id) : nullptr;
  return p ? static_cast<int>(p->slot) : static_cast<int>(IO_PERSON_NONE);
}

// The activity's comment into text (SV_BUBBLE_TEXT bytes). 1 made (its id in
// *id), 0 the activity has none (the topic decides), -1 no comment at all.
int MakeHeComment(const Handlung* he, int* id, char* text) {
  const HeComment* row = nullptr;
  for (const HeComment& r : kHeTexts)
    if (r.type == he->type) row = &r;
  if (!row) return 0;
  io_Arg args[2];
  int n = 0;
  if (row->args == kPerson) {
    args[n++] = io_I(PersonSlot(he->person2_id));  // the activity's other person
  } else if (row->args != kNone) {
    // The target building is preferred, and the activity's own one is used when the target id is
    // negative. If neither is found, 0 lets the topic decide.
    const GebaeudeINST* g = gm_GetGebaeudeByID(he->ziel_geb_id >= 0 ? he->ziel_geb_id : he->geb_id);
    if (!g) return 0;
    // Type 64 needs a possessor; the other building comments pass IO_PERSON_NONE when there is
    // none.
    if (row->args == kBuildingWithPossessor && g->possessor == 0xFFFF) return 0;
    const int lang = io_GetLanguage();
    const io_Arg possessor = io_I(g->possessor == 0xFFFF ? static_cast<int>(IO_PERSON_NONE) : static_cast<int>(g->possessor)), building = io_B(g);
    // The arguments are positional, so their order must fit the sentence of the language:
    // possessor first in German and English, building first in French. In another language only
    // type 117 is commented on; the rest return -1.
    if (he->type == kHeFixedOrder || lang == IO_LANG_GERMAN || lang == IO_LANG_ENGLISH) {
      args[n++] = possessor;
      args[n++] = building;
    } else if (lang == IO_LANG_FRENCH) {
      args[n++] = building;
      args[n++] = possessor;
    } else {
      return -1;
    }
  }
  *id = row->text + ch_rnd(3);
  // Formatted at full size first, then cut to what a bubble can hold.
  char buf[IO_TEXT_BUFFER] = "";
  io_TextToString(buf, *id, args, n);
  std::snprintf(text, SV_BUBBLE_TEXT, "%s", buf);
  return 1;
}

// A comment of the town history's list before the cursor I: one of the
// non-empty texts I-4 .. I-1 counted from I-5.
int HistoryComment(int32_t cursor) {
  int n = 0;
  while (n < 4 && cursor - 4 + n >= 0) {
    const char* t = txt_GetText(cursor - 4 + n);
    if (!t || !t[0]) break;
    ++n;
  }
  return cursor - 5 + (n ? ch_rnd(static_cast<uint32_t>(n)) : 0);
}

// NaN fails the first comparison and becomes 0.
float Clamp01(float x) { return x >= 0.f ? (x <= 1.f ? x : 1.f) : 0.f; }

int TopicId(int topic) {
  sim_StadtStatistik st{};
  sim_GetStadtStatistik(&st);
  float x = 0.f;
  switch (topic) {
    case 1: x = st.arbeitslos; break;
    case 2: x = sim_CalcAvgGebLevel(); break;
    case 3: x = st.kriminal; break;
    default: x = st.gesetze; break;
  }
  // The statistics are shares; anything else (NaN too) would name texts of another topic.
  const float base = static_cast<float>(kTopicBase + kTopicStep * topic);
  return static_cast<int>(Clamp01(x) * kTopicStep + base) + ch_rnd(3);
}

ch_t* PersonCharacter(const Spieler* p) { return p ? ch_FromHandle(p->character) : nullptr; }

void LabelGate(tp_d3object* o, void*) {
  // A cheap filter on the name; GateContact then tests the exact prefix.
  if (!std::strstr(o->name, "gate") || Hidden(o)) return;
  const ObjekteINST* contact = GateContact(o);
  int32_t r[4];
  if (!contact || !OnScreen(o, r)) return;
  char what[64], verb[64], text[SV_BUBBLE_TEXT];
  // The way back carries the name of the room being left, or of the building when no room is
  // shown, with text 132. Other gates carry the contact's name with text 131. Names are cut to 31
  // characters.
  if (contact->prot == kProtWayBack) {
    const ObjekteINST* room = sv_CurrentRoom();
    std::snprintf(what, sizeof what, "%.31s", room ? sv_ObjName(room) : sv_GebName(sv_LocationBuilding()));
    CatalogueText(verb, sizeof verb, kTextBack);
  } else {
    std::snprintf(what, sizeof what, "%.31s", sv_ObjName(contact));
    CatalogueText(verb, sizeof verb, kTextUse);
  }
  std::snprintf(text, sizeof text, "%s %s", what, verb);
  DrawAbove(r, 0, 'C', text, kFlagsCentred);
}

// inside holds the items that may be labelled, found the scene objects tagged with one of them.
// Collecting first lets the drawing go through the list twice.
struct ObjectLabels {
  std::unordered_set<const ObjekteINST*> inside;
  std::vector<std::pair<tp_d3object*, const ObjekteINST*>> found;
};
void CollectLabel(tp_d3object* o, void* arg) {
  ObjectLabels* l = static_cast<ObjectLabels*>(arg);
  int kind = 0;
  const ObjekteINST* item = static_cast<const ObjekteINST*>(sv_ObjectTag(o, &kind));
  if (kind == SV_TAG_ITEM && item && l->inside.count(item)) l->found.emplace_back(o, item);
}

void DrawClickComment() {
  const sv_PickT& k = sv_Pick;
  Spieler* p = k.hover_person;
  ch_t* c = nullptr;
  // A hovered person comes first. Otherwise a scene object of class 2 can talk, provided no item
  // is hovered.
  if (p)
    c = PersonCharacter(p);
  else if (k.hover_object && k.hover_object->klass == kClassObject && !k.hover_item)
    c = ch_FindByObject(k.hover_object);
  else
    return;
  if (!CommentPlace()) return;
  if (!c || !(c->kind_flags & CH_KIND_PERSON)) return;  // the characters' talk flag

  int topic = ch_rnd(4) + 1;
  // Persons of profession class 11 or 12 do not speak on topic 3; they get topic 4 instead.
  if (p && topic == 3) {
    const int klass = ProfessionClass(p);
    if (klass == 11 || klass == 12) topic = 4;
  }
  char text[SV_BUBBLE_TEXT] = "";
  int he_id = -1, made = 0;
  if (p)
    if (const Handlung* he = he_Get(p->handlung)) made = MakeHeComment(he, &he_id, text);
  // -1 means silence, unlike 0, which goes on to the history and the topics.
  if (made < 0) return;

  // This first text of the topic remains when the history is chosen below but has no cursor, since
  // TopicId is then skipped: topic 2 gives 3690.
  int id = made ? -1 : kTopicBase + kTopicStep * topic;
  if (HeRuns(kHeComments) && ch_rnd(2) == 0) {
    const int32_t cursor = sv_BubbleHook.comment_cursor ? sv_BubbleHook.comment_cursor() : -1;
    if (cursor >= 0) id = HistoryComment(cursor);
  } else if (!made) {
    id = TopicId(topic);
  }

  // An activity's comment wins even if a history text was picked above, and an empty one makes no
  // bubble. A history id can be negative, as a cursor of 3 gives -2, and is dropped too.
  if (made) {
    if (text[0]) sv_AddSpeechBubble(c, he_id, text);
  } else if (id >= 0) {
    sv_AddSpeechBubble(c, id, nullptr);
  }
}

// The contact step of the frame: the comment, then the step installed before.
void (*g_next_contacts)(void);
void Contacts() {
  sv_ClickComment();
  if (g_next_contacts) g_next_contacts();
}

}  // namespace

// ---- bubbles -----------------------------------------------------------------------------

int sv_AddSpeechBubble(ch_t* character, int text_id, const char* text) {
  // A character without its object has no destroy hook to free the slot.
  if (!character || !character->object || character->universe != d3_Universe) return -1;
  // One bubble per character: another click neither replaces the text nor restarts its time.
  for (const sv_BubbleT& b : sv_Bubbles)
    if (b.character == character) return -1;
  const uint32_t now = Now();
  int slot = -1;
  for (int i = 0; i < SV_BUBBLES && slot < 0; ++i)
    if (!sv_Bubbles[i].character) slot = i;
  // With the table full, the last slot stamped before the current tick is taken over, which need
  // not be the oldest. If all were stamped in this very tick, the new bubble is refused. The
  // signed difference still works after the counter wraps.
  for (int i = SV_BUBBLES - 1; i >= 0 && slot < 0; --i)
    if (static_cast<int32_t>(now - static_cast<uint32_t>(sv_Bubbles[i].stamp)) > 0) slot = i;
  if (slot < 0) return -1;
  sv_BubbleT& b = sv_Bubbles[slot];
  b.stamp = static_cast<int32_t>(now);
  b.character = character;
  b.text_id = text_id;
  // An empty text makes the drawing look up text_id in the catalogue.
  std::snprintf(b.text, sizeof b.text, "%s", text ? text : "");
  // The slot keeps a bare pointer, so the character's deletion must clear it; otherwise the next
  // frame would read a dead character.
  character->on_delete = sv_RemoveSpeechBubble;
  return slot;
}

void sv_RemoveSpeechBubble(ch_t* character) {
  if (!character) return;
  for (sv_BubbleT& b : sv_Bubbles)
    if (b.character == character) b = sv_BubbleT{};
}

void sv_ClearSpeechBubbles(void) {
  // The characters keep their delete hook, which later finds no slot and does nothing.
  for (sv_BubbleT& b : sv_Bubbles) b = sv_BubbleT{};
}

void sv_ClickComment(void) {
  if (inp_state.mouse.lreleased) DrawClickComment();
}

void sv_DrawSpeechBubbles(void) {
  const uint32_t now = Now();
  for (sv_BubbleT& b : sv_Bubbles) {
    if (!b.character) continue;
    // Age is tested before visibility, so a bubble also runs out while its character is hidden or
    // off the screen.
    if (static_cast<int32_t>(now - static_cast<uint32_t>(b.stamp)) > SV_BUBBLE_TICKS) {
      b = sv_BubbleT{};
      continue;
    }
    const ch_t* c = b.character;
    tp_d3object* o = c->object;
    // After a change of universe the bubble is not drawn, but keeps ageing in its slot.
    if (!o || o->universe != d3_Universe) continue;
    // A hidden body alone does not suppress the bubble; the right hand must be hidden or missing
    // as well.
    if (Hidden(o) && Hidden(c->right_hand)) continue;
    int32_t r[4];
    if (!OnScreen(o, r)) continue;
    char catalogue[SV_BUBBLE_TEXT];
    const char* text = b.text;
    if (!text[0]) {
      CatalogueText(catalogue, sizeof catalogue, b.text_id);
      text = catalogue;
    }
    DrawAbove(r, kBubbleRise, 'C', text, kFlagsCentred);
  }
}

void sv_DrawStatusLabels(void) {
  for (const sv_StatusTextT& s : StatusText) {
    tp_d3object* o = static_cast<tp_d3object*>(s.object);
    int32_t r[4];
    if (!o || Hidden(o) || !OnScreen(o, r)) continue;
    DrawAbove(r, 0, 'C', s.text, kFlagsCentred);
  }
  VisitObjects(LabelGate, nullptr);
}

void sv_DrawObjectLabels(void) {
  ObjectLabels l;
  // The scope narrows to what is shown: the children of the current room, else those of the
  // building's main room, else all the building's contents. In the open town nothing is labelled.
  if (ObjekteINST* room = sv_CurrentRoom()) {
    sv_ForObjects(room->first_child, [&](ObjekteINST* o) { l.inside.insert(o); });
  } else if (GebaeudeINST* g = sv_LocationBuilding()) {
    if (ObjekteINST* main = gm_GetGebaeudeHauptraum(g))
      sv_ForObjects(main->first_child, [&](ObjekteINST* o) { l.inside.insert(o); });
    else
      sv_ForObjects(g->inhalt, [&](ObjekteINST* o) { l.inside.insert(o); });
  } else {
    return;
  }
  VisitObjects(CollectLabel, &l);
  // Rooms and gates come in the second pass, so their names are drawn over those of ordinary
  // items.
  for (int rooms = 0; rooms < 2; ++rooms)
    for (const auto& [o, item] : l.found) {
      int32_t r[4];
      if (RoomOrGate(item) != (rooms == 1) || Hidden(o) || !OnScreen(o, r)) continue;
      DrawAbove(r, 0, 'C', sv_ObjName(item), kFlagsCentred);
    }
}

void sv_DrawFormNames(void) {
  for (const d2_form_t& f : d2_Forms) {
    if (f.win_count <= 0 || !f.loaded || !f.shown) continue;
    // The form's first window stands for the whole form: it gives the position and, through its
    // own object, whether the form is hidden.
    const d2_t* w = d2_GetWin(f.win[0]);
    const d2_obj_t* obj = w ? d2_GetObj(w->ownobj) : nullptr;
    if (!w || (obj && obj->hidden)) continue;
    DrawBox(w->x, w->y - kFormRise, kBoxW, kBoxH, 'C', f.name, kFlagsBox);
  }
}

void sv_DrawStatusLine(void) {
  const char* text = sv_GetStatusLine();
  if (!text[0]) return;
  // A scale that is not set counts as 1. At 1.5 the normal height 575 becomes 862.
  const float scale = d2_Scale > 0.f ? d2_Scale : 1.f;
  const int y = static_cast<int>(static_cast<float>((sv_CurrentFlags & MF_STATUSALT) ? kLineYAlt : kLineY) * scale);
  DrawBox(sv_ViewCenterX - kLineHalf, y, kLineW, kLineH, 'B', text, kFlagsCentred);
}

void sv_InstallBubbles(void) {
  sv_Hooks.speech_bubbles = sv_DrawSpeechBubbles;
  sv_Hooks.status_labels = sv_DrawStatusLabels;
  sv_Hooks.object_labels = sv_DrawObjectLabels;
  sv_Hooks.form_names = sv_DrawFormNames;
  sv_Hooks.draw_status_line = sv_DrawStatusLine;
  // Without this test a second installation would store Contacts as its own successor and recurse
  // without end. A step installed beforehand is kept and runs after the click comment.
  if (sv_Hooks.contacts != Contacts) {
    g_next_contacts = sv_Hooks.contacts;
    sv_Hooks.contacts = Contacts;
  }
}

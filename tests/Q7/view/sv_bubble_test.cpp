// Speech bubbles and click comments, the Ctrl and Alt labels and the status
// line, over stand-in characters and objects on the sample prototypes and
// texts; the drawing goes to a recording box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d3.h"
#include "err.h"
#include "gm.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "sim.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_bubble.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "tb.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// An empty callback handed to err_Open in SetUp, so that calling it does not end the test process.
void NoExit() {}

// One call of the draw_box hook. The text is copied into a std::string, so a check can still read
// it after the buffer of the drawing code has gone or changed.
struct Box {
  int x, y, w, h;
  char font;
  std::string text;
  int flags;
};
// Filled in drawing order by the hook, which appends and does not clear. A test that draws several
// times empties the list before the next drawing, otherwise the earlier boxes count again.
std::vector<Box> g_boxes;
// A box's place, size, font and flags in one line: "x,y wxh font flags".
std::string Placed(const Box& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.w) + "x" + std::to_string(b.h) + " " +
         b.font + " " + std::to_string(b.flags);
}
// The screen_rect hook answers from this map and returns 0 for a missing key, so erasing an entry
// makes an object one that has no place on the screen.
std::map<const tp_d3object*, std::vector<int32_t>> g_rects;  // objects on the screen
// Object() adds to this list and Character() does not. The figures are therefore not visited by
// the label drawing, and the tests of the labels count just the objects they made themselves.
std::vector<tp_d3object*> g_scene;                            // the current universe's objects
// The hooks below are lambdas without a capture, which turn into plain function pointers and can
// reach globals but no fixture members. That is why the place of the player is kept here.
GebaeudeINST* g_entered;
GebaeudeINST* g_viewed;
ObjekteINST* g_room;
// Told apart by their address alone. SetUp makes g_universe the current one, and an object or
// character moved to g_other stands for something elsewhere.
tp_universe g_universe, g_other;

// A building prototype of the sample data, passed to gm_AllocGebaeude; the tables are there once
// gm_Open has run in SetUp.
constexpr int kSmithy = 41;

// Opens the sample files and texts, then brings the view's global state to a known start: no
// bubbles, an empty pick, no tags, tick 1000 and a screen of 800 x 600. The tests work on these
// globals directly, so whatever a new test changes outside this set it has to restore by itself.
class BubbleTest : public ::testing::Test {
 protected:
  // The services come up first, since the texts and prototypes are read from the data folder and
  // the later steps lean on them. A failed ASSERT in here ends the set-up, and gtest then skips
  // the test's body.
  void SetUp() override {
    m_init(48000);
    err_Open(NoExit, nullptr, nullptr, 0);
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ASSERT_EQ(txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str()), 1);
    io_SetLanguage("german");
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    g_boxes.clear();
    g_rects.clear();
    g_scene.clear();
    g_entered = g_viewed = nullptr;
    g_room = nullptr;
    d3_Universe = &g_universe;
    // Reset to the defaults before the three hooks are set, so no function from an earlier test
    // stays in the table.
    sv_BubbleHook = sv_BubbleHooks{};
    sv_BubbleHook.draw_box = [](int x, int y, int w, int h, char font, const char* text, int flags) {
      g_boxes.push_back(Box{x, y, w, h, font, text, flags});
    };
    // Zero for an object without an entry, and r stays untouched then; otherwise left, top, right
    // and bottom are copied out.
    sv_BubbleHook.screen_rect = [](tp_d3object* o, int32_t r[4]) {
      const auto it = g_rects.find(o);
      if (it == g_rects.end()) return 0;
      for (int i = 0; i < 4; ++i) r[i] = it->second[static_cast<size_t>(i)];
      return 1;
    };
    sv_BubbleHook.visit_objects = [](void (*f)(tp_d3object*, void*), void* arg) {
      for (tp_d3object* o : g_scene) f(o, arg);
    };
    sv_BoxHook = sv_BoxHooks{};
    sv_BoxHook.entered_building = [] { return g_entered; };
    sv_BoxHook.viewed_building = [] { return g_viewed; };
    sv_BoxHook.current_room = [] { return g_room; };
    sv_ClearSpeechBubbles();
    sv_Pick = sv_PickT{};
    sv_ClearObjectTags();
    ResetStatusTexts();
    inp_state.mouse = inp_MouseState{};
    sv_CurrentFlags = MF_WORD_TOWN;
    // The status line is placed around this centre: 400 less half of its width of 600 gives the x
    // of 100 that its test expects.
    sv_ViewCenterX = 400;
    d2_Scale = 1.0f;
    d2_ScreenWidth = 800;
    d2_ScreenHeight = 600;
    // The time base of the tests: a bubble added now carries stamp 1000, which is where limits
    // such as 1300 and 1301 come from.
    tb_Ticks.store(1000);
    // A fixed seed makes the draws of the comment tests the same in each run, so their counts over
    // 300 clicks do not change by chance.
    pl_srand(4711);
  }
  void TearDown() override {
    sv_ClearSpeechBubbles();
    // Person() noted the slots it filled; just these records are emptied, before gm_Close takes
    // the game data down.
    for (int s : used_) gm_Spieler[s] = Spieler{};
    he_FreeAllHandlungen();
    sv_BubbleHook = sv_BubbleHooks{};
    sv_BoxHook = sv_BoxHooks{};
    sv_Pick = sv_PickT{};
    sv_ClearObjectTags();
    ResetStatusTexts();
    sv_SetStatusLine("");
    d3_Universe = nullptr;
    inp_state.mouse = inp_MouseState{};
    // The services close in the reverse order of their opening: game data, texts, files, and the
    // error layer last.
    gm_Close();
    txt_FreeTextFiles();
    vfs_exit(0);
    err_Close();
  }

  // A stand-in character of the current universe with its own object on the
  // screen at (x, top) .. (x + 40, top + 80).
  ch_t* Character(int x = 300, int top = 200, int32_t kind = CH_KIND_PERSON) {
    // Value-initialised, so the hands, on_delete and the other fields start as zero. The vectors
    // hold unique_ptr, which keeps the address of a character or object valid when a later call
    // makes the vector grow.
    chars_.emplace_back(new ch_t{});
    objects_.emplace_back(new tp_d3object{});
    ch_t* c = chars_.back().get();
    tp_d3object* o = objects_.back().get();
    std::snprintf(o->name, sizeof o->name, "figur_%zu", chars_.size());
    o->type = D3_MESH;
    o->universe = &g_universe;
    c->object = o;
    c->universe = &g_universe;
    c->kind_flags = kind;
    // With the defaults this is {300, 200, 340, 280}. The middle of the figure is then x = 320,
    // from which the bubble's place is worked out.
    g_rects[o] = {x, top, x + 40, top + 80};
    return c;
  }
  // Overwrites the record of that slot in the global person table and notes the slot for TearDown.
  // The id is derived from the slot, so slot 12 gets id 7012, and the two cannot be mixed up in a
  // check. The character handle stays 0 here; Citizen() fills it in later.
  Spieler* Person(int slot, ch_t* c) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = 7000 + slot;
    p.vitalitaet = 100;
    std::strcpy(p.vorname, "Hans");
    std::strcpy(p.name, "Esser");
    p.character = 0;
    used_.push_back(slot);
    persons_[&p] = c;
    return &p;
  }
  // Makes a visible object of the scene, 60 wide and 40 high. A label is centred on it, so an
  // object at x = 100 has its middle at 130.
  tp_d3object* Object(const char* name, int x, int top) {
    objects_.emplace_back(new tp_d3object{});
    tp_d3object* o = objects_.back().get();
    std::snprintf(o->name, sizeof o->name, "%s", name);
    o->type = D3_MESH;
    o->universe = &g_universe;
    g_rects[o] = {x, top, x + 60, top + 40};
    g_scene.push_back(o);
    return o;
  }
  // A left click on the person's figure (its object, tagged as the hover does).
  void ClickOn(Spieler* p, ch_t* c) {
    // Both fields are set, as person and figure belong together in a hover. The button counts as
    // released for this one call; left set, the next call of sv_ClickComment would see another
    // click.
    sv_Pick.hover_person = p;
    sv_Pick.hover_object = c->object;
    inp_state.mouse.lreleased = 1;
    sv_ClickComment();
    inp_state.mouse.lreleased = 0;
  }
  // Compares addresses in the slot table. The result -1 means the character has no bubble, which
  // the tests use to prove that none was made or that one has gone.
  static int SlotOf(const ch_t* c) {
    for (int i = 0; i < SV_BUBBLES; ++i)
      if (sv_Bubbles[i].character == c) return i;
    return -1;
  }
  // Record 0 and records without a name are passed over, so the result is a prototype that can be
  // built. Callers check for -1, the answer when the data holds no such kind.
  static int FirstProtOfKind(int kind) {
    for (int i = 1; i < GM_MAX_GEB_PROT; ++i)
      if (lpGebaeudePROT[i].kind == kind && lpGebaeudePROT[i].name[0]) return i;
    return -1;
  }
  // A missing text becomes an empty string, since building a std::string from a null pointer is
  // undefined. The tests compare with "" to find gaps in the catalogue.
  static std::string Text(int id) {
    const char* t = txt_GetText(id);
    return t ? t : "";
  }

  // Owners of what Character() and Object() hand out. The pointers in g_rects, g_scene and the
  // bubble slots refer to these and do not own them.
  std::vector<std::unique_ptr<ch_t>> chars_;
  std::vector<std::unique_ptr<tp_d3object>> objects_;
  std::vector<int> used_;
  std::map<const Spieler*, ch_t*> persons_;
};

// ---- the slots ---------------------------------------------------------------------

TEST_F(BubbleTest, SlotsFillThenReuseTheLastOneStampedBeforeNow) {
  // The indexes 62 to 66 below rest on a table of 64 slots: characters 0 to 63 fill it, and 64, 65
  // and 66 are the three that come too late.
  std::vector<ch_t*> c;
  for (int i = 0; i < SV_BUBBLES + 3; ++i) c.push_back(Character());
  for (int i = 0; i < SV_BUBBLES; ++i) ASSERT_EQ(sv_AddSpeechBubble(c[static_cast<size_t>(i)], 3660 + i, nullptr), i);
  // Every slot was stamped in this tick: no bubble.
  EXPECT_EQ(sv_AddSpeechBubble(c[64], 3700, "neu"), -1);
  // A tick later the last slot goes to the new one, then the one before it.
  tb_Ticks.store(1001);
  // Slot 63 still has stamp 1000, older than now, so it is given away and gets stamp 1001. For the
  // next character slot 63 is no longer older than the present tick, and the choice falls on slot
  // 62.
  EXPECT_EQ(sv_AddSpeechBubble(c[64], 3700, "neu"), SV_BUBBLES - 1);
  EXPECT_EQ(sv_Bubbles[SV_BUBBLES - 1].character, c[64]);
  EXPECT_STREQ(sv_Bubbles[SV_BUBBLES - 1].text, "neu");
  EXPECT_EQ(sv_Bubbles[SV_BUBBLES - 1].stamp, 1001);
  EXPECT_EQ(sv_AddSpeechBubble(c[65], 3701, nullptr), SV_BUBBLES - 2);
  // The two characters that held the slots have lost their bubbles; no slot refers to them now.
  EXPECT_EQ(SlotOf(c[63]), -1);
  EXPECT_EQ(SlotOf(c[62]), -1);
  // A freed slot is taken first again.
  sv_RemoveSpeechBubble(c[5]);
  // Slot 5 wins although slots 0 to 61 hold old stamps as well: an empty slot comes before taking
  // one from somebody.
  EXPECT_EQ(sv_AddSpeechBubble(c[66], 3702, nullptr), 5);
}

TEST_F(BubbleTest, OnlyACharacterOfTheCurrentUniverseWithoutABubbleGetsOne) {
  // The tick is moved on after the first bubble, so the refusal cannot come from the rule about
  // slots stamped in the same tick.
  ch_t* talking = Character();
  ASSERT_EQ(sv_AddSpeechBubble(talking, 3660, "erste"), 0);
  tb_Ticks.store(1100);
  EXPECT_EQ(sv_AddSpeechBubble(talking, 3661, "zweite"), -1);
  EXPECT_STREQ(sv_Bubbles[0].text, "erste");

  ch_t* elsewhere = Character();
  // The object stays in the current universe; the character's own field is enough to have it
  // refused.
  elsewhere->universe = &g_other;
  ch_t* bodiless = Character();
  bodiless->object = nullptr;  // nothing would free its slot
  EXPECT_EQ(sv_AddSpeechBubble(elsewhere, 3660, nullptr), -1);
  EXPECT_EQ(sv_AddSpeechBubble(bodiless, 3660, nullptr), -1);
  EXPECT_EQ(sv_AddSpeechBubble(nullptr, 3660, nullptr), -1);
  // The callback is hung on a character when it gets a bubble, and a refused one is left
  // unchanged. Deleting the character later calls it and empties the slot.
  EXPECT_EQ(elsewhere->on_delete, nullptr);
  EXPECT_EQ(talking->on_delete, sv_RemoveSpeechBubble);
  // A text is cut to the slot.
  ch_t* long_talker = Character();
  // 400 characters are more than a slot holds. One byte of the slot is kept for the terminating
  // zero, so the length is SV_BUBBLE_TEXT - 1.
  const std::string longer(400, 'x');
  ASSERT_EQ(sv_AddSpeechBubble(long_talker, 3660, longer.c_str()), 1);
  EXPECT_EQ(std::strlen(sv_Bubbles[1].text), static_cast<size_t>(SV_BUBBLE_TEXT - 1));
}

TEST_F(BubbleTest, ADeletedCharacterFreesItsSlot) {
  ASSERT_EQ(ch_Open(), 1);
  ch_t* c = ch_Create();
  ASSERT_NE(c, nullptr);
  // An object as the engine makes them, freed by the character's deletion.
  auto* o = static_cast<tp_d3object*>(m_alloc_debug(sizeof(tp_d3object), "test:figur"));
  ASSERT_NE(o, nullptr);
  // The block comes from the allocator with unknown content; the deletion reads the object's
  // fields, so they must be zero and not left to chance.
  std::memset(o, 0, sizeof *o);
  std::strcpy(o->name, "figur");
  o->type = D3_DUMMY;
  c->object = o;
  c->universe = d3_Universe;
  ASSERT_EQ(sv_AddSpeechBubble(c, 3660, "tschüss"), 0);
  // The deletion runs the on_delete callback that sv_AddSpeechBubble set. Without that the slot
  // would keep a pointer to freed memory, and the next drawing would follow it.
  EXPECT_EQ(ch_Delete(c), 1);
  EXPECT_EQ(sv_Bubbles[0].character, nullptr);
  ch_Close();
}

TEST_F(BubbleTest, EveryCommentAndGateLabelHasItsText) {
  // Covers the ids the topics and the slot tests use. The id is printed on a failure, so a gap in
  // the text file can be found at once.
  for (int id = 3660; id <= 3737; ++id) EXPECT_NE(Text(id), "") << id;
  // Each number is the first of three variants of one activity's comment; 3757 stands for 3757,
  // 3758 and 3759. Together the sixteen groups run without a gap up to 3804.
  for (int base : {3757, 3760, 3763, 3766, 3769, 3772, 3775, 3778, 3781, 3784, 3787, 3790, 3793, 3796, 3799, 3802})
    for (int id = base; id < base + 3; ++id) EXPECT_NE(Text(id), "") << id;
  // The label is resolved to an id at run time, and the second text is reached by counting on from
  // it; the two have to stay next to each other in the text file.
  const int gate = txt_FindLabel("_HILFE_CONTACT_GATE_01_AUSSEN+0");
  ASSERT_GE(gate, 0);
  EXPECT_NE(Text(gate), "");
  EXPECT_NE(Text(gate + 1), "");
}

// ---- drawing -----------------------------------------------------------------------

TEST_F(BubbleTest, ABubbleShowsAboveItsCharacterUntilItsTimeIsOver) {
  // The two figures stand apart and hold slots 0 and 1, so the order of the recorded boxes is the
  // order of the slots.
  ch_t* c = Character(300, 200);
  ch_t* quiet = Character(500, 200);
  ASSERT_EQ(sv_AddSpeechBubble(c, 3660, nullptr), 0);
  ASSERT_EQ(sv_AddSpeechBubble(quiet, 3661, "Eigener Text"), 1);
  sv_DrawSpeechBubbles();
  ASSERT_EQ(g_boxes.size(), 2u);
  // Centre x 320 - 80, top 200 - 64, font 'C', centred on a box.
  EXPECT_EQ(Placed(g_boxes[0]), "240,136 160x96 C 40");
  EXPECT_EQ(g_boxes[0].text, Text(3660));  // no text of its own: the catalogue's
  EXPECT_EQ(g_boxes[1].text, "Eigener Text");

  // Hidden, in another universe or off the screen: kept, not drawn.
  struct Case {
    // One way to make a figure undrawable and the step that takes it back. Both work on the first
    // character alone; the second one goes on talking and shows that the drawing has not simply
    // stopped.
    const char* what;
    void (*apply)(ch_t* c);
    void (*undo)(ch_t* c);
  } cases[] = {
      {"hidden", [](ch_t* x) { x->object->type = D3_HIDDEN; }, [](ch_t* x) { x->object->type = D3_MESH; }},
      {"other universe", [](ch_t* x) { x->object->universe = &g_other; },
       [](ch_t* x) { x->object->universe = &g_universe; }},
      {"off the screen", [](ch_t* x) { g_rects[x->object] = {900, 100, 940, 180}; },
       [](ch_t* x) { g_rects[x->object] = {300, 200, 340, 280}; }},
      {"no rectangle", [](ch_t* x) { g_rects.erase(x->object); }, [](ch_t* x) { g_rects[x->object] = {300, 200, 340, 280}; }},
  };
  // After each change one box is left, the one of the second character, while slot 0 is still
  // held. A figure that comes back into view within its time therefore shows its bubble again.
  for (const Case& k : cases) {
    g_boxes.clear();
    k.apply(c);
    sv_DrawSpeechBubbles();
    ASSERT_EQ(g_boxes.size(), 1u) << k.what;
    EXPECT_EQ(g_boxes[0].text, "Eigener Text") << k.what;
    EXPECT_EQ(SlotOf(c), 0) << k.what;
    k.undo(c);
  }
  // A hidden figure that carries a visible object still talks.
  static tp_d3object carried{};
  carried.type = D3_MESH;
  c->object->type = D3_HIDDEN;
  // The hidden body alone would suppress the bubble, as the first case above shows; the mesh in
  // the right hand is enough to bring it back.
  c->right_hand = &carried;
  g_boxes.clear();
  sv_DrawSpeechBubbles();
  EXPECT_EQ(g_boxes.size(), 2u);
  c->object->type = D3_MESH;
  c->right_hand = nullptr;

  // 300 ticks on it still shows; one more and it is gone.
  tb_Ticks.store(1300);
  // Age is the present tick less the stamp: 1300 - 1000 = 300 is still drawn, 301 is not.
  g_boxes.clear();
  sv_DrawSpeechBubbles();
  EXPECT_EQ(g_boxes.size(), 2u);
  tb_Ticks.store(1301);
  g_boxes.clear();
  sv_DrawSpeechBubbles();
  EXPECT_TRUE(g_boxes.empty());
  // It is the drawing that empties the slots of expired bubbles. Until it runs, such a character
  // still counts as talking and gets no new bubble.
  EXPECT_EQ(SlotOf(c), -1);
  EXPECT_EQ(SlotOf(quiet), -1);
}

TEST_F(BubbleTest, TheStatusLineShowsNearTheBottomFor350Ticks) {
  // Set at tick 1000, which starts the 350 ticks checked at the end.
  sv_SetStatusLine("Gespeichert");
  sv_DrawStatusLine();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(Placed(g_boxes[0]), "100,575 600x24 B 40");
  EXPECT_EQ(g_boxes[0].text, "Gespeichert");
  // The loop's flag word with MF_STATUSALT raises it; the scale multiplies.
  struct Case {
    // The y is multiplied by the scale, the half width of 300 is not. At 1.28 the normal line goes
    // to 575 * 1.28 = 736 and x to 512 - 300 = 212. The last row has the raised line: 505 * 1.28 =
    // 646.4, cut to 646.
    uint32_t flags;
    float scale;
    int centre, x, y;
  } cases[] = {{MF_WORD_TOWN | MF_STATUSALT, 1.0f, 400, 100, 505}, {MF_WORD_TOWN, 1.28f, 512, 212, 736},
               {0x7D6C6, 1.28f, 506, 206, 646}};
  for (const Case& k : cases) {
    g_boxes.clear();
    sv_CurrentFlags = k.flags;
    d2_Scale = k.scale;
    sv_ViewCenterX = k.centre;
    sv_DrawStatusLine();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].x, k.x);
    EXPECT_EQ(g_boxes[0].y, k.y);
  }
  // 349 ticks on the line still shows and at 350 it is gone, so this limit is exclusive, unlike
  // the one of the bubbles, which show at exactly 300.
  tb_Ticks.store(1349);
  g_boxes.clear();
  sv_DrawStatusLine();
  EXPECT_EQ(g_boxes.size(), 1u);
  tb_Ticks.store(1350);
  g_boxes.clear();
  sv_DrawStatusLine();
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(BubbleTest, CtrlLabelsTheStatusTextsAndTheContactGates) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ASSERT_NE(g, nullptr);
  tp_d3object* desk = Object("ob_PULT", 100, 300);
  tp_d3object* gate = Object("contact_gate_01_SCHMIEDE", 400, 100);
  Object("dummy_gate_ob_AUSSEN_RAUM", 600, 100);  // a walk target: no contact
  tp_d3object* hidden_chest = Object("ob_KISTE", 200, 300);
  // Registering works for a hidden object too; it is the drawing that leaves out its label.
  hidden_chest->type = D3_HIDDEN;
  sv_PanelHook = sv_PanelHooks{};
  // RegisterStatusText finds its object through this hook. Names are compared without regard to
  // case, and null is the answer for an unknown one.
  sv_PanelHook.find_object = [](const char* name) -> void* {
    for (tp_d3object* o : g_scene)
      if (strcasecmp(o->name, name) == 0) return o;
    return nullptr;
  };
  ASSERT_EQ(RegisterStatusText("ob_PULT", "Pult", 1), desk);
  ASSERT_EQ(RegisterStatusText("ob_KISTE", "Kiste", 2), hidden_chest);

  // Viewed from outside: the gate names the room it leads to.
  g_viewed = g;
  sv_DrawStatusLabels();
  // Four objects are in the scene, but the chest is hidden and the walk target is no contact,
  // which leaves the desk and the gate.
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].text, "Pult");
  EXPECT_EQ(g_boxes[0].x, 130 - 80);
  EXPECT_EQ(g_boxes[0].y, 300);
  // The last part of the object's name, SCHMIEDE, is set before text 131. The desk beside it shows
  // the registered text as it is.
  EXPECT_EQ(g_boxes[1].text, "SCHMIEDE " + Text(131));
  EXPECT_EQ(g_boxes[1].x, 430 - 80);
  EXPECT_EQ(g_boxes[1].y, 100);
  EXPECT_EQ(g_boxes[1].flags, 40);

  // Inside without such a room: the way back, named by the room shown.
  g_boxes.clear();
  g_viewed = nullptr;
  g_entered = g;
  static ObjekteINST living{};
  // A bare room record is enough here: the label takes the name from the prototype with this
  // number and needs no room built from the data.
  living.prot = 18;
  g_room = &living;
  sv_DrawStatusLabels();
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[1].text, std::string(lpObjektePROT[18].name) + " " + Text(132));
  // In the town no gate leads anywhere.
  g_boxes.clear();
  g_entered = nullptr;
  g_room = nullptr;
  sv_DrawStatusLabels();
  // Just the desk is left. A registered text does not depend on being in a building, a gate's
  // label does.
  EXPECT_EQ(g_boxes.size(), 1u);
  (void)gate;
  sv_PanelHook = sv_PanelHooks{};
}

TEST_F(BubbleTest, AltLabelsTheRoomsObjectsFirstThenItsRoomsAndGates) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ASSERT_NE(g, nullptr);
  // Searches the building's whole content tree for prototype 116, which serves as the room in view
  // for this test.
  ObjekteINST* room = gm_FindObjektTief(g->inhalt, 116);
  ASSERT_NE(room, nullptr);
  // Every object below the building, tagged on an object of the scene; the
  // room's content in its own list, the rest outside of it.
  std::set<const ObjekteINST*> in_room;
  std::vector<gm_handle> open{room->first_child};
  while (!open.empty()) {
    // An empty or unknown handle gives null here, which ends that branch of the walk. Siblings and
    // children can thus be pushed without a check.
    ObjekteINST* o = gm_Obj(open.back());
    open.pop_back();
    if (!o) continue;
    in_room.insert(o);
    open.push_back(gm_handle{o->next});
    open.push_back(gm_handle{o->first_child});
  }
  int n = 0;
  std::vector<std::string> expect_things, expect_rooms;
  // A second walk, now from the root of the building. It gives each object a scene object of its
  // own, so those outside the room are candidates for a label as well and have to be refused.
  open = {g->inhalt};
  while (!open.empty()) {
    ObjekteINST* o = gm_Obj(open.back());
    open.pop_back();
    if (!o) continue;
    open.push_back(gm_handle{o->next});
    open.push_back(gm_handle{o->first_child});
    tp_d3object* d = Object(("obj_" + std::to_string(n)).c_str(), 10 * n, 300);
    ++n;
    sv_TagObject(d, SV_TAG_ITEM, o);
    if (!in_room.count(o)) continue;
    // Kinds 2 and 6 form the group that is drawn last; the other kinds are expected before them.
    const int kind = lpObjektePROT[o->prot].kind;
    (kind == 2 || kind == 6 ? expect_rooms : expect_things).push_back(lpObjektePROT[o->prot].name);
  }
  ASSERT_FALSE(in_room.empty());
  // Carries no tag and so refers to no game object. A label for it would break the comparison of
  // the two sizes.
  Object("ob_UNMARKIERT", 0, 0);
  g_entered = g;
  g_room = room;
  sv_DrawObjectLabels();
  std::vector<std::string> drawn;
  for (const Box& b : g_boxes) drawn.push_back(b.text);
  std::vector<std::string> expect = expect_things;
  expect.insert(expect.end(), expect_rooms.begin(), expect_rooms.end());
  // Within a group the scene's order decides; compare as groups.
  ASSERT_EQ(drawn.size(), expect.size());
  // The first part of the drawn names, as long as the first group. A multiset is used because
  // several objects may share a prototype and thus a name, and a plain set would lose the repeats.
  std::multiset<std::string> first(drawn.begin(), drawn.begin() + static_cast<long>(expect_things.size()));
  EXPECT_EQ(first, std::multiset<std::string>(expect_things.begin(), expect_things.end()));

  // In the town there is no room: nothing.
  g_boxes.clear();
  g_entered = nullptr;
  g_room = nullptr;
  sv_DrawObjectLabels();
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(BubbleTest, AltNamesEveryShownForm) {
  // Stand-in forms over the layer's tables: two shown, one hidden.
  const int win = 5;
  // Window 5 belongs to a global table, so it is cleared before use and again at the end. The
  // three forms below share it, which gives them the same place.
  d2_Win[win] = d2_t{};
  d2_Win[win].x = 120;
  d2_Win[win].y = 80;
  d2_Win[win].ownobj = -1;
  d2_Win[win].open = 1;
  // Copies of the records the test overwrites; they go back at the end, whatever the checks before
  // said, since those are of the EXPECT kind or stand just ahead of the restoring.
  const d2_form_t saved[3] = {d2_Forms[1], d2_Forms[2], d2_Forms[3]};
  for (int f = 1; f <= 3; ++f) {
    d2_Forms[f] = d2_form_t{};
    d2_Forms[f].number = f;
    d2_Forms[f].win_count = 1;
    d2_Forms[f].loaded = 1;
    d2_Forms[f].shown = 1;
    d2_Forms[f].win[0] = win;
    std::snprintf(d2_Forms[f].name, sizeof d2_Forms[f].name, "panel\\form%d", f);
  }
  // With form 2 hidden in the middle, the result also shows that the drawing goes on after a form
  // it leaves out.
  d2_Forms[2].shown = 0;
  sv_DrawFormNames();
  std::vector<std::string> drawn;
  for (const Box& b : g_boxes) drawn.push_back(b.text);
  EXPECT_EQ(drawn, (std::vector<std::string>{"panel\\form1", "panel\\form3"}));
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes[0].x, 120);
  // The name stands 20 above the window's top edge: 80 - 20 = 60.
  EXPECT_EQ(g_boxes[0].y, 60);
  EXPECT_EQ(g_boxes[0].flags, 32);
  for (int f = 1; f <= 3; ++f) d2_Forms[f] = saved[f - 1];
  d2_Win[win] = d2_t{};
}

// ---- click comments ------------------------------------------------------------------

// The town's statistics as shares, and the ids each topic's comment may have.
void SetShares(float laws, float unemployed, float crime) {
  // The record is raw bytes, with floats at offsets 0, 4 and 8 and zeros after them. Copying with
  // memcpy avoids writing a float through a byte pointer.
  uint8_t rec[CM_STADTSTATISTIK_BYTES] = {};
  std::memcpy(rec + 0, &laws, 4);
  std::memcpy(rec + 4, &unemployed, 4);
  std::memcpy(rec + 8, &crime, 4);
  sim_SetStadtStatistik(rec);
}
// Repeats the choice of texts: 15 ids for each topic, a share from 0 to 1 picks the place in them,
// and three neighbours are the variants. With 0.2 unemployed topic 1 gives 0.2 * 15 + 3675 = 3678,
// so 3678 to 3680. Laws at 0.5 give 7.5 + 3720, cut to 3727. Topic 2 uses the average building
// level, read afresh at each call.
std::set<int> TopicIds(int topic) {
  sim_StadtStatistik st{};
  sim_GetStadtStatistik(&st);
  const float x = topic == 1 ? st.arbeitslos : topic == 2 ? sim_CalcAvgGebLevel() : topic == 3 ? st.kriminal : st.gesetze;
  const int first = static_cast<int>(x * 15 + static_cast<float>(3660 + 15 * topic));
  return {first, first + 1, first + 2};
}

// Adds to the bubble fixture the statistics and the real character table that a click needs.
// Citizen() makes somebody who can be clicked, and Comment() turns one click into the id of the
// text it brought.
class CommentTest : public BubbleTest {
 protected:
  // The base goes first, as it opens the game data and resets the state that the lines below then
  // change.
  void SetUp() override {
    BubbleTest::SetUp();
    SetShares(0.5f, 0.2f, 0.8f);
    // Formatting into a string only asks whether the layer has its object
    // table; the comments are drawn through the recording box.
    objects_table_.assign(D2_MAX_OBJ, d2_obj_t{});
    // Points into the vector, so the vector must keep its size while the pointer is set; TearDown
    // clears the pointer before the vector is destroyed.
    d2_Obj = objects_table_.data();
  }
  void TearDown() override {
    // ch_Delete frees a character's object along with it. These objects belong to the fixture's
    // unique_ptr, so the pointer is taken away first to keep them from being freed twice. The loop
    // comes before the base's TearDown, which closes the services.
    for (ch_t* c : table_) {
      c->object = nullptr;  // the stand-in object is the fixture's
      ch_Delete(c);
    }
    table_.clear();
    SetShares(0, 0, 0);
    io_SetLanguage("german");
    d2_Obj = nullptr;
    BubbleTest::TearDown();
  }
  // A person with a character of the characters' table.
  Spieler* Citizen(int slot, int32_t kind = CH_KIND_PERSON) {
    ch_t* stand_in = Character(300, 200, kind);
    ch_t* c = ch_Create();
    // EXPECT and not ASSERT, since gtest's ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_NE(c, nullptr);
    c->object = stand_in->object;
    c->universe = stand_in->universe;
    c->kind_flags = kind;
    table_.push_back(c);
    Spieler* p = Person(slot, c);
    p->character = ch_Handle(c);
    return p;
  }
  ch_t* Char(const Spieler* p) { return ch_FromHandle(p->character); }
  void Click(Spieler* p) { ClickOn(p, Char(p)); }
  // The id of the bubble a click made, -1 none; the bubble is cleared.
  int Comment(Spieler* p, std::string* text = nullptr) {
    // Cleared before the click because a character that already has a bubble gets no second one;
    // without this, repeated calls would return the first id again. The new bubble stays in its
    // slot until the next clearing.
    sv_ClearSpeechBubbles();
    Click(p);
    const int slot = SlotOf(Char(p));
    if (slot < 0) return -1;
    // Empty when the bubble has no text of its own and shows the one of the catalogue.
    if (text) *text = sv_Bubbles[slot].text;
    return sv_Bubbles[slot].text_id;
  }
  std::vector<ch_t*> table_;
  std::vector<d2_obj_t> objects_table_;
};

bool InTopics(int id) {
  // Computes the four sets again at each call, so it follows the statistics as they are now.
  for (int t = 1; t <= 4; ++t)
    if (TopicIds(t).count(id)) return true;
  return false;
}

TEST_F(CommentTest, CitizensCommentInTheOpenTownATavernsRoom288AndAChurchOnly) {
  Spieler* p = Citizen(10);
  // Looked up by kind and not by a fixed number; the checks below stop the test when the sample
  // data has no such building.
  const int tavern = FirstProtOfKind(22), church = FirstProtOfKind(15);
  ASSERT_GT(tavern, 0);
  ASSERT_GT(church, 0);
  GebaeudeINST* gt = gm_AllocGebaeude(tavern, 0xFFFF);
  GebaeudeINST* gc = gm_AllocGebaeude(church, 0xFFFF);
  GebaeudeINST* gs = gm_AllocGebaeude(kSmithy, 0xFFFF);
  // Rooms with just a prototype number, since the number is what tells room 288 from another. They
  // are static so that they start as zeros and outlive the loop.
  static ObjekteINST room288{}, other_room{};
  room288.prot = 288;
  other_room.prot = 18;
  struct Case {
    // A place where the player may be and whether a click there brings a comment. For the tavern
    // the room decides, for the church being inside is enough.
    const char* where;
    GebaeudeINST* entered;
    GebaeudeINST* viewed;
    ObjekteINST* room;
    bool comments;
  } cases[] = {
      {"town", nullptr, nullptr, nullptr, true},
      {"tavern room 288", gt, nullptr, &room288, true},
      {"tavern, another room", gt, nullptr, &other_room, false},
      {"tavern, no room", gt, nullptr, nullptr, false},
      {"church", gc, nullptr, nullptr, true},
      {"smithy", gs, nullptr, nullptr, false},
      {"smithy viewed from outside", nullptr, gs, nullptr, false},
  };
  for (const Case& k : cases) {
    g_entered = k.entered;
    g_viewed = k.viewed;
    g_room = k.room;
    const int id = Comment(p);
    // Checked both ways: a comment in a silent place fails just as a missing one does.
    EXPECT_EQ(id >= 0, k.comments) << k.where;
    if (id >= 0) {
      EXPECT_TRUE(InTopics(id)) << k.where << " " << id;
    }
  }
}

TEST_F(CommentTest, OnlyALeftClickOnATalkingFigureMakesAComment) {
  Spieler* p = Citizen(10);
  // The same set-up as the citizen apart from the kind flags, so these alone account for the
  // silence.
  Spieler* dog = Citizen(11, CH_KIND_ANIMAL);
  EXPECT_EQ(Comment(dog), -1);
  // No click, no comment.
  sv_Pick.hover_person = p;
  sv_Pick.hover_object = Char(p)->object;
  sv_ClickComment();
  EXPECT_EQ(SlotOf(Char(p)), -1);

  // Without a hover person: an engine object of class 2 names its character,
  // unless an item is hovered.
  static ObjekteINST item{};
  // The class of the object and the hovered item vary while the figure stays the same. Row one is
  // the sole combination that talks; each other row changes one of its two conditions.
  struct Case {
    int klass;
    ObjekteINST* item;
    bool comments;
  } cases[] = {{2, nullptr, true}, {2, &item, false}, {3, nullptr, false}, {0, nullptr, false}};
  for (const Case& k : cases) {
    sv_ClearSpeechBubbles();
    ch_t* c = Char(p);
    c->object->klass = k.klass;
    // Set to null so that the character has to be found by its object; a hovered person would be
    // taken first and hide the effect of the class.
    sv_Pick.hover_person = nullptr;
    sv_Pick.hover_item = k.item;
    sv_Pick.hover_object = c->object;
    inp_state.mouse.lreleased = 1;
    sv_ClickComment();
    inp_state.mouse.lreleased = 0;
    EXPECT_EQ(SlotOf(c) >= 0, k.comments) << k.klass;
  }
}

TEST_F(CommentTest, TheTopicPicksATextByTheTownsStatistics) {
  Spieler* p = Citizen(10);
  std::set<int> all;
  for (int t = 1; t <= 4; ++t) {
    const std::set<int> ids = TopicIds(t);
    all.insert(ids.begin(), ids.end());
  }
  // Four topics with three ids each. An overlap would make it impossible to tell from an id which
  // topic was drawn.
  ASSERT_EQ(all.size(), 12u);  // the four topics' ids lie apart
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    const int id = Comment(p);
    ASSERT_TRUE(all.count(id)) << id;
    EXPECT_NE(Text(id), "") << id;
    seen.insert(id);
  }
  // 300 clicks over twelve ids are about 25 for each, so an id that does not turn up points to a
  // choice that cannot reach it.
  EXPECT_EQ(seen, all);

  // A person of profession class 11 or 12 talks of the laws instead of crime.
  for (int beruf = 1; beruf < 256; ++beruf) {
    // The professions come from the data, so the number is searched and not written down. Person()
    // starts with profession 0, and the check after the loop thus tells whether one was found.
    const int klass = gm_GetBerufsKlasse(beruf);
    if (klass != 11 && klass != 12) continue;
    p->beruf = static_cast<uint8_t>(beruf);
    break;
  }
  ASSERT_NE(p->beruf, 0);
  // Taken after the profession is set and before the clicks; the statistics do not change in
  // between, so the sets hold for the whole loop.
  const std::set<int> crime = TopicIds(3), laws = TopicIds(4);
  int law_comments = 0;
  for (int i = 0; i < 300; ++i) {
    const int id = Comment(p);
    EXPECT_EQ(crime.count(id), 0u) << id;
    law_comments += laws.count(id) ? 1 : 0;
  }
  // About 150 of 300 are expected; the bound of 100 leaves room for the spread of the random draw.
  EXPECT_GT(law_comments, 100);  // topics 3 and 4: about half
}

TEST_F(CommentTest, ASecondClickKeepsTheBubbleUntilItHasExpired) {
  Spieler* p = Citizen(10);
  Click(p);
  const int slot = SlotOf(Char(p));
  ASSERT_GE(slot, 0);
  const int first = sv_Bubbles[slot].text_id;
  for (int i = 0; i < 20; ++i) {
    // Runs from 1000 to 1285 and so stays within the bubble's 300 ticks. The stamp has to remain
    // 1000: if a click renewed it, clicking on would keep the same text up for ever.
    tb_Ticks.store(1000 + 15 * i);
    Click(p);
    sv_DrawSpeechBubbles();
    ASSERT_EQ(SlotOf(Char(p)), slot);
    EXPECT_EQ(sv_Bubbles[slot].text_id, first);
    EXPECT_EQ(sv_Bubbles[slot].stamp, 1000);
  }
  tb_Ticks.store(1301);
  // Drawn before the next click, because it is the drawing that frees the slot. The click after it
  // gets a new bubble with the present tick as its stamp.
  sv_DrawSpeechBubbles();
  EXPECT_EQ(SlotOf(Char(p)), -1);
  Click(p);
  ASSERT_GE(SlotOf(Char(p)), 0);
  EXPECT_EQ(sv_Bubbles[SlotOf(Char(p))].stamp, 1301);
}

TEST_F(CommentTest, AnActivityDecidesTheCommentAndNamesItsPeople) {
  Spieler* p = Citizen(10);
  // Only named, not shown, so a person without a character will do.
  Spieler* other = Person(12, nullptr);
  std::strcpy(other->vorname, "Konrad");
  std::strcpy(other->name, "Amboss");
  GebaeudeINST* target = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ASSERT_NE(target, nullptr);
  // The owner is given as a person's slot, which is how the text of an activity at this building
  // comes to name Konrad. With 0xFFFF on the other building there is nobody to name.
  target->possessor = 12;
  GebaeudeINST* ownerless = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ownerless->possessor = 0xFFFF;

  struct Case {
    // The type of the running activity with the first id of its three variants. The language
    // matters for type 73, which has no comment in Italian and Spanish, while type 117 does in
    // Italian. Type 64 at a building without an owner falls back to a topic.
    uint8_t type;
    int text;
    GebaeudeINST* building;  // the activity's target
    bool person;             // names the other person
    const char* language;
    int expect;  // 1 the activity's text, 0 a topic, -1 none
  } cases[] = {
      {20, 3769, nullptr, false, "german", 1},
      {60, 3766, nullptr, true, "german", 1},
      {73, 3757, target, false, "german", 1},
      {73, 3757, target, false, "english", 1},
      {73, 3757, target, false, "italian", -1},
      {73, 3757, target, false, "spanish", -1},
      {117, 3763, target, false, "italian", 1},
      {64, 3784, target, false, "german", 1},
      {64, 3784, ownerless, false, "german", 0},
      {3, 0, nullptr, false, "german", 0},  // no comment of its own
  };
  for (const Case& k : cases) {
    // Removes the activity of the row before, so that one activity exists at a time and cannot
    // influence the next row.
    he_FreeAllHandlungen();
    const gm_handle h = he_Create(k.type, p->id);
    ASSERT_NE(h, 0u);
    Handlung* he = he_Get(h);
    // The activity stores ids of the building and the person, not pointers. They are set before
    // the click, which resolves them to fill in the names.
    if (k.building) he->ziel_geb_id = k.building->id;
    if (k.person) he->person2_id = other->id;
    p->handlung = h;
    io_SetLanguage(k.language);
    std::string text;
    const int id = Comment(p, &text);
    const std::string what = std::to_string(k.type) + " " + k.language;
    if (k.expect < 0) {
      EXPECT_EQ(id, -1) << what;
    } else if (k.expect == 0) {
      EXPECT_TRUE(InTopics(id)) << what << " " << id;
      // A topic's comment leaves the bubble's own text empty and is drawn from the catalogue; text
      // with names filled in has to be stored in the slot.
      EXPECT_EQ(text, "") << what;
    } else {
      EXPECT_GE(id, k.text) << what;
      EXPECT_LE(id, k.text + 2) << what;
      EXPECT_NE(text, "") << what;
      // A percent sign left over would mean a placeholder was not replaced.
      EXPECT_EQ(text.find('%'), std::string::npos) << what << ": " << text;
      if (k.person || k.building) {
        // The name comes from the second person or from the owner of the building; both are the
        // same person here, so one check serves the two ways.
        EXPECT_NE(text.find("Konrad"), std::string::npos) << what << ": " << text;
      }
    }
  }
}

TEST_F(CommentTest, WhileTheCommentsActivityRunsHalfTheCommentsAreTheTopicsFirstText) {
  Spieler* p = Citizen(10);
  // Created with -1 and not for the person clicked, so its effect does not come from that person's
  // own activity.
  ASSERT_NE(he_Create(82, -1), 0u);
  // The first id of each topic's 15, which is 3660 + 15 * topic: the text for a share of zero.
  const std::set<int> bases = {3675, 3690, 3705, 3720};
  int base = 0, topic = 0;
  for (int i = 0; i < 300; ++i) {
    const int id = Comment(p);
    // An id that the present statistics would give too is counted for the topic and not as a first
    // text. This can happen when a share is close to zero, as topic 2 then starts at 3690 itself.
    if (bases.count(id) && !InTopics(id))
      ++base;
    else if (InTopics(id))
      ++topic;
    else
      ADD_FAILURE() << id;
  }
  // The two ways should share the 300 clicks about evenly; 100 is a wide lower bound for each.
  // Other ids have been reported in the loop.
  EXPECT_GT(base, 100);
  EXPECT_GT(topic, 100);
}

}  // namespace

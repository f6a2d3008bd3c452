// Picking over a stand-in scene on the sample prototypes and texts: the
// hover and its cursor texts, clicks and jumps, the picked persons, their
// orders as the requests they file, and patrols.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3sm.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "m_alloc.h"
#include "nt.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

void NoExit() {}

// ---- the stand-in scene ----------------------------------------------------------

tp_d3object* g_under_dummy;  // what the pick finds with the dummy mask
tp_d3object* g_under_mesh;   // and with the mesh mask
// Tells a hover that asked nothing (0) from one that stopped after the dummy mask (1).
int g_pick_queries;
std::vector<tp_d3object*> g_named;  // what the name search finds
// One answer for every building, item and person, since the rights entry ignores its arguments. In
// these tests 0x1 opens a building's doors, 0x4000 a room, and 0x800 lets a person be commanded.
uint32_t g_rights;
// Set to 1 by the tests alone: the flight entries log a flight without starting one, and
// stop_flight clears this.
int g_flying;
// Holds the calls in the order they happen. Orders filed as requests appear once Passes has run,
// so they stand behind direct calls, such as releases and highlights, made in the same step.
std::vector<std::string> g_log;  // flights, highlights, events, releases, filed requests
// The building the player is in, while g_viewed is the one looked at from outside. The tests set
// at most one of the two at a time.
GebaeudeINST* g_entered;
GebaeudeINST* g_viewed;
ObjekteINST* g_room;
int g_possessed;
int g_cell_col, g_cell_row;
tp_supermap g_map;
std::vector<tp_supermapcell> g_cells;
int g_location[32];  // persons at the location: slots, -1 none

// The dummy and mesh masks get separate answers and any other mask finds nothing, so a test can
// put a door and a building under the mouse at once.
tp_d3object* Pick(float, float, int mask, int group) {
  EXPECT_EQ(group, 1);
  ++g_pick_queries;
  return mask == D3M_DUMMY ? g_under_dummy : mask == D3M_MESH ? g_under_mesh : nullptr;
}
tp_d3object* Find(const char* name, int mask) {
  EXPECT_EQ(mask, D3M_DUMMY | D3M_MESH);
  for (tp_d3object* o : g_named)
    if (std::strcmp(o->name, name) == 0) return o;
  return nullptr;
}
void Note(const std::string& s) { g_log.push_back(s); }

// Runs on an event of an object it was registered for and logs the code it was called with: 2 for
// D3E_ZOOM_IN_OBJECT, 3 for D3E_ZOOM_OUT_OBJECT.
int ZoomEvent(void* target, int code, const char*, int) {
  Note("event " + std::string(static_cast<tp_d3object*>(target)->name) + " " + std::to_string(code));
  return 0;
}

// ---- filed requests, executed by recording executors -----------------------------

int Record(cm_Command* c, cm_StatusEntry*) {
  char s[160];
  // The person orders carry 32-bit values from byte 16 on, four bytes apart, with the person's id
  // first. So "walk 1010 10 10 3" reads as person, column, row and universe.
  switch (c->Type) {
    case cmdt_CHR_WALK_TO_POS:
      std::snprintf(s, sizeof s, "walk %d %d %d %d", cm_Get32(c, 16), cm_Get32(c, 20), cm_Get32(c, 24),
                    cm_Get32(c, 28));
      break;
    case cmdt_CHR_STOP:
      std::snprintf(s, sizeof s, "stop %d", cm_Get32(c, 16));
      break;
    case cmdt_CHR_USE_GATE:
      std::snprintf(s, sizeof s, "gate %d %d %d", cm_Get32(c, 16), cm_Get32(c, 20), cm_Get32(c, 24));
      break;
    case cmdt_CHR_GOTO_BUILDING:
      std::snprintf(s, sizeof s, "goto %d %d %d", cm_Get32(c, 16), cm_Get32(c, 20), cm_Get32(c, 24));
      break;
    case cmdt_ALLOC_HE: {
      // This request's data is read from cm_RecvData, not from the command. memcpy takes the
      // twelve numbers without needing alignment: 0 to 3 are the members, 8 the mode, 9 the target
      // building and 10 the building the patrol comes from.
      int32_t v[12];
      std::memcpy(v, cm_RecvData + CM_HI_FOLGER, sizeof v);
      std::snprintf(s, sizeof s, "patrol type %d by %d mode %d to %d from %d members %d %d %d %d",
                    cm_RecvData[CM_HI_TYPE], *reinterpret_cast<const int32_t*>(cm_RecvData + CM_HI_PERSON), v[8],
                    v[9], v[10], v[0], v[1], v[2], v[3]);
      break;
    }
    case cmdt_SET_HE:
      std::snprintf(s, sizeof s, "sethe");
      break;
    default:
      std::snprintf(s, sizeof s, "type %d", c->Type);
  }
  Note(s);
  return 0;
}

// Filed requests reach Record only when they are sent, received and executed, so a test must call
// this before it compares g_log. A round can carry more than one request: nine walks come through
// these eight.
void Passes() {
  for (int i = 0; i < 8; ++i) {
    cm_SendCommands();
    cm_ReceiveCommands();
    cm_ExecCommand();
  }
}

constexpr int kSmithy = 41;
constexpr int kCart = 308;

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modules are opened in this order, and TearDown closes the game data, texts, file system
    // and error module in reverse.
    m_init(48000);
    err_Open(NoExit, nullptr, nullptr, 0);
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ASSERT_EQ(txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str()), 1);
    io_SetLanguage("german");
    // Success is 0 here, while vfs_init and txt_LoadTextDefinition above report it with 1.
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);

    g_under_dummy = g_under_mesh = nullptr;
    g_pick_queries = 0;
    g_named.clear();
    g_rights = 0x1 | 0x800 | 0x4000;
    g_flying = 0;
    g_log.clear();
    g_entered = g_viewed = nullptr;
    g_room = nullptr;
    g_possessed = 1;
    g_cell_col = 10;
    g_cell_row = 10;
    for (int& s : g_location) s = -1;
    Map(20, 50.f, 50.f);

    sv_PickHook = sv_PickHooks{};
    sv_PickHook.pick_object = Pick;
    sv_PickHook.find_object = Find;
    sv_PickHook.rights = [](const GebaeudeINST*, const ObjekteINST*, const Spieler*) { return g_rights; };
    sv_PickHook.flight_running = [] { return g_flying; };
    // Logs where the camera should go and leaves it where it is, so a test moves the camera itself
    // when its place matters.
    sv_PickHook.fly_camera = [](const tp_vec* pos, const tp_vec*, int32_t) {
      char s[64];
      std::snprintf(s, sizeof s, "fly back %g %g %g", pos->x, pos->y, pos->z);
      Note(s);
      return 1;
    };
    sv_PickHook.stop_flight = [] {
      Note("stop flight");
      g_flying = 0;
    };
    sv_PickHook.fly_to_object = [](tp_d3object* o, int32_t) {
      Note(std::string("fly ") + o->name);
      return 1;
    };
    sv_PickHook.highlight = [](tp_d3object* o, int on) { Note(std::string("highlight ") + o->name + " " + std::to_string(on)); };
    sv_PickHook.person_object = [](const Spieler* p) { return PersonObject(p->slot); };
    sv_PickHook.location_possessed = [] { return g_possessed; };
    sv_PickHook.super_map = [] { return &g_map; };
    // Ignores the mouse position: the clicked cell is whatever g_cell_col and g_cell_row say.
    sv_PickHook.screen_to_cell = [](float, float, int* c, int* r) {
      *c = g_cell_col;
      *r = g_cell_row;
      return 1;
    };
    // Comes back as the last number of a walk request, as in "walk 1010 10 10 3".
    sv_PickHook.universe = [] { return 3; };
    sv_PanelHook = sv_PanelHooks{};
    sv_PanelHook.view_rect = [](int* r) {
      r[0] = 0;
      r[1] = 0;
      r[2] = 800;
      r[3] = 600;
    };
    sv_BoxHook = sv_BoxHooks{};
    sv_BoxHook.entered_building = [] { return g_entered; };
    sv_BoxHook.viewed_building = [] { return g_viewed; };
    sv_BoxHook.current_room = [] { return g_room; };
    snd_Hooks.location_person = [](int i) { return g_location[i]; };
    // The services and the command table are globals, so both are copied before entries are
    // replaced, and TearDown puts them back.
    saved_svc_ = gm_Svc;
    gm_Svc.sv_ChangePlayerHE = [](GebaeudeINST*, int, int slot, void*) { Note("release " + std::to_string(slot)); };

    std::memcpy(saved_cm_, cm_CommandTable, sizeof saved_cm_);
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    for (int t : {cmdt_CHR_WALK_TO_POS, cmdt_CHR_STOP, cmdt_CHR_USE_GATE, cmdt_CHR_GOTO_BUILDING, cmdt_ALLOC_HE,
                  cmdt_SET_HE})
      cm_SetExecutor(t, Record);
    cm_Open();

    sv_InstallPick();
    sv_Pick = sv_PickT{};
    sv_ClearPersonTables();
    sv_ClearObjectTags();
    QuickJump = sv_QuickJumpT{};
    sv_DragSelect = sv_DragSelectT{};
    // Contains MF_PICK, without which the hover finds its object but does not set the building.
    sv_CurrentFlags = MF_WORD_TOWN;
    ResetStatusTexts();
    d2_CursorKind = 0;
    d2_CursorText[0] = 0;
    d2_HoverWindow = -1;
    d2_HoverObj = -1;
    inp_state.mouse = inp_MouseState{};
    Mouse(400, 300);
    gm_LocalPlayerSlot = 0;
    Person(0, 1000);  // the local player
  }
  void TearDown() override {
    // A test may fill the same slot several times with new characters. They are deleted from this
    // list and not through gm_Spieler, which holds the latest handle alone.
    for (ch_t* c : chars_) ch_Delete(c);
    for (int s : used_) gm_Spieler[s] = Spieler{};
    he_FreeAllHandlungen();
    std::memcpy(cm_CommandTable, saved_cm_, sizeof saved_cm_);
    gm_Svc = saved_svc_;
    sv_PickHook = sv_PickHooks{};
    sv_PanelHook = sv_PanelHooks{};
    sv_BoxHook = sv_BoxHooks{};
    snd_Hooks.location_person = nullptr;
    // The camera is a static object of one test, and the engine must not keep pointing at it.
    d3_ActiveCamera = nullptr;
    sv_LoopStack = sv_LoopStackT{};
    sv_ClearObjectTags();
    ResetStatusTexts();
    gm_Close();
    txt_FreeTextFiles();
    vfs_exit(0);
    err_Close();
  }

  static void Mouse(int x, int y) {
    inp_state.mouse.x = static_cast<int16_t>(x);
    inp_state.mouse.y = static_cast<int16_t>(y);
  }
  // The release stays set until a test clears it, so one call also counts for the later steps of
  // the same test.
  static void Click() { inp_state.mouse.lreleased = 1; }
  // An n x n map of walkable cells of the given size.
  static void Map(int n, float cell_x, float cell_z) {
    // The assignment may move the cells, so g_map.cells is set after it. Cell changes an entry of
    // the map made here and must be called later.
    g_cells.assign(static_cast<size_t>(n * n), tp_supermapcell{});
    for (tp_supermapcell& c : g_cells) c.klass = D3SM_PFLASTER;
    g_map = tp_supermap{};
    g_map.n = n;
    g_map.cell_x = cell_x;
    g_map.cell_z = cell_z;
    g_map.cells = g_cells.data();
  }
  static void Cell(int col, int row, int32_t klass) { g_cells[static_cast<size_t>(row * g_map.n + col)].klass = klass; }

  // A living person with a character; the objects of its character by slot.
  static tp_d3object* PersonObject(int slot) {
    static tp_d3object objects[GM_MAX_SPIELER];
    std::snprintf(objects[slot].name, sizeof objects[slot].name, "sp_%d", slot);
    return &objects[slot];
  }
  // Overwrites the slot in the global person table; TearDown empties it again through used_.
  // Vitality 100 makes the person living, and without a character it is neither highlighted nor
  // sent walking.
  Spieler* Person(int slot, int32_t id, bool character = false) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = id;
    p.vitalitaet = 100;
    std::strcpy(p.vorname, "Hans");
    if (character) {
      ch_t* c = ch_Create();
      EXPECT_NE(c, nullptr);
      chars_.push_back(c);
      p.character = ch_Handle(c);
    }
    used_.push_back(slot);
    return &p;
  }
  static tp_d3object* Object(const char* name, int kind = SV_TAG_NONE, void* record = nullptr) {
    // Sixteen objects are reused in turn, so a seventeenth call overwrites the oldest one. A test
    // must not hold more than that many at once.
    static tp_d3object pool[16];
    static int next = 0;
    tp_d3object* o = &pool[next++ % 16];
    *o = tp_d3object{};
    std::snprintf(o->name, sizeof o->name, "%s", name);
    // Called for SV_TAG_NONE as well, which takes off a mark that the reused object may still
    // have.
    sv_TagObject(o, kind, record);
    return o;
  }
  static std::string Text(int id) {
    const char* t = txt_GetText(id);
    return t ? t : "";
  }
  std::vector<ch_t*> chars_;
  std::vector<int> used_;
  gm_Services saved_svc_;
  cm_Handler saved_cm_[2 * CM_COMMAND_TYPES];
};

// ---- hover -------------------------------------------------------------------------

TEST_F(PickTest, ASpecialCursorFreezesTheHover) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_under_mesh = Object("gb_SCHMIEDE", SV_TAG_BUILDING, g);
  static ObjekteINST before{};
  for (int kind = 1; kind <= 8; ++kind) {
    d2_CursorKind = kind;
    // Set anew in every round: values that survive show that the frozen hover wrote nothing.
    sv_Pick.hover_item = &before;
    std::strcpy(d2_CursorText, "vorher");
    sv_UpdateHover();
    EXPECT_EQ(sv_Pick.hover_object, nullptr) << kind;
    EXPECT_EQ(sv_Pick.hover_item, &before) << kind;
    EXPECT_EQ(sv_Pick.hover_building, nullptr) << kind;
    EXPECT_STREQ(d2_CursorText, "vorher") << kind;
    EXPECT_EQ(d2_CursorKind, kind);
  }
  EXPECT_EQ(g_pick_queries, 0);
  // The first kind past the freezing range of 1 to 8, so the hover picks again.
  d2_CursorKind = 9;
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_building, g);
}

TEST_F(PickTest, TheViewsEdgesCountAsOutside) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_under_mesh = Object("gb_SCHMIEDE", SV_TAG_BUILDING, g);
  // For a view of 0 to 800 by 0 to 600 the inside runs from 1 to 798 and from 1 to 598; the
  // outermost pixel on each side is left out.
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{0, 300, false}, {799, 300, false}, {400, 0, false}, {400, 599, false},
               {1, 1, true},    {798, 598, true},  {-5, 300, false}};
  for (const Case& c : cases) {
    Mouse(c.x, c.y);
    std::strcpy(d2_CursorText, "alt");
    sv_UpdateHover();
    EXPECT_EQ(sv_Pick.hover_building, c.inside ? g : nullptr) << c.x << "," << c.y;
    if (!c.inside) {
      EXPECT_STREQ(d2_CursorText, "") << c.x << "," << c.y;
    }
  }
  // A window or a mouse area under the mouse hides the scene as well.
  Mouse(400, 300);
  d2_HoverWindow = 2;
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_object, nullptr);
  d2_HoverWindow = -1;
  const int area = d2_AddMouseArea(390, 290, 20, 20, 7);
  ASSERT_GT(area, 0);
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_object, nullptr);
  d2_RemoveMouseArea(area);
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_object, g_under_mesh);
}

TEST_F(PickTest, HoverTextsAndCursorsByWhatLiesUnderTheMouse) {
  GebaeudeINST* named = gm_AllocGebaeude(kSmithy, 0xFFFF);
  std::strcpy(named->name, "Zum Amboss");
  GebaeudeINST* plain = gm_AllocGebaeude(kSmithy, 0xFFFF);
  plain->name[0] = 0;
  GebaeudeINST* hidden = gm_AllocGebaeude(kSmithy, 0xFFFF);
  std::strcpy(hidden->name, "Geheim");
  // Flag 1 hides the name: no text and no action cursor follow, even for a building that may be
  // entered.
  hidden->flags = 1;
  static ObjekteINST room{}, cart{};
  room.prot = 116;  // SCHMIEDE, a room
  cart.prot = kCart;
  Spieler* person = Person(5, 1005);
  char person_name[IO_NAME_SIZE];
  io_GetPersonName(5, 1, IO_NAME_PROFESSION, person_name);
  const std::string use = Text(131);
  ASSERT_EQ(use, "betreten");

  // A building's door (tp_) gets the word for entering and cursor 11 when right 0x1 is there; its
  // body (gb_) gets the name alone. A room item asks for 0x4000 instead and falls back to cursor
  // 22, which the cart shows even with 0x4000.
  struct Case {
    const char* object;
    int kind;
    void* record;
    uint32_t rights;
    std::string text;
    int cursor;
  } cases[] = {
      {"tp_TUER", SV_TAG_BUILDING, named, 0x1, "SCHMIEDE >Zum Amboss< " + use, 11},
      {"tp_TUER", SV_TAG_BUILDING, plain, 0x1, "SCHMIEDE " + use, 11},
      {"tp_TUER", SV_TAG_BUILDING, named, 0, "SCHMIEDE >Zum Amboss<", 0},
      {"gb_SCHMIEDE", SV_TAG_BUILDING, named, 0x1, "SCHMIEDE >Zum Amboss<", 0},
      {"gb_SCHMIEDE", SV_TAG_BUILDING, plain, 0, "SCHMIEDE", 0},
      {"gb_SCHMIEDE", SV_TAG_BUILDING, hidden, 0x1, "", 0},
      {"ob_SCHMIEDE", SV_TAG_ITEM, &room, 0x4000, "SCHMIEDE " + use, 11},
      {"ob_SCHMIEDE", SV_TAG_ITEM, &room, 0x1, "SCHMIEDE", 22},
      {"ob_KARREN", SV_TAG_ITEM, &cart, 0x4000, "KARREN_KLEIN", 22},
      {"sp_5", SV_TAG_PERSON, person, 0, person_name, 0},
      {"ob_BAUM", SV_TAG_NONE, nullptr, 0x1, "", 0},
  };
  for (const Case& c : cases) {
    g_rights = c.rights;
    g_under_mesh = Object(c.object, c.kind, c.record);
    std::strcpy(d2_CursorText, "vom letzten Bild");
    sv_UpdateHover();
    EXPECT_EQ(d2_CursorText, c.text) << c.object << " " << c.rights;
    EXPECT_EQ(d2_CursorKind, c.cursor) << c.object << " " << c.rights;
    EXPECT_EQ(sv_Pick.hover_object, g_under_mesh);
  }
  // The building picked last shows the action cursor, unless its name is hidden.
  g_rights = 0x1;
  for (GebaeudeINST* g : {named, hidden}) {
    sv_Pick.last_building = g;
    g_under_mesh = Object("gb_SCHMIEDE", SV_TAG_BUILDING, g);
    sv_UpdateHover();
    EXPECT_EQ(d2_CursorKind, g == named ? 11 : 0);
  }
  // Without picking in the flag word the hover object is found and nothing else changes.
  sv_CurrentFlags = MF_WORD_TOWN & ~MF_PICK;
  // Emptied first, so that staying null proves the hover left it alone.
  sv_Pick.hover_building = nullptr;
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_object, g_under_mesh);
  EXPECT_EQ(sv_Pick.hover_building, nullptr);
}

TEST_F(PickTest, TheDummyMaskIsAskedBeforeTheMeshMask) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_under_dummy = Object("tp_TUER", SV_TAG_BUILDING, g);
  g_under_mesh = Object("ob_BAUM");
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_object, g_under_dummy);
  EXPECT_EQ(g_pick_queries, 1);
}

TEST_F(PickTest, ContactGatesNameARoomOfTheLocation) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  // Both rooms come with the new building: 116 is the smithy room and 253 the way back, the
  // contact a gate leads to when nothing else matches inside.
  ObjekteINST* smithy_room = gm_FindObjektTief(g->inhalt, 116);
  ObjekteINST* way_back = gm_FindObjektTief(g->inhalt, 253);
  ASSERT_NE(smithy_room, nullptr);
  ASSERT_NE(way_back, nullptr);
  const std::string use = Text(131), back = Text(132);

  // Viewed from outside: the rooms (kind 2) by name, case ignored.
  g_viewed = g;
  // The part after the third underscore names the room, here in lower case against the text
  // SCHMIEDE.
  g_under_dummy = Object("contact_gate_01_schmiede");
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_contact, smithy_room);
  EXPECT_EQ(d2_CursorText, "SCHMIEDE " + use);
  EXPECT_EQ(d2_CursorKind, 11);
  // Outside, a gate that matches nothing names no contact (and no way back).
  g_under_dummy = Object("contact_gate_01_GIBTSNICHT");
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_contact, nullptr);
  EXPECT_STREQ(d2_CursorText, "");

  // Inside: no extension of that name, so the way back to the main view;
  // a gate name too short for the contact's part matches nothing either.
  static ObjekteINST living{};
  living.prot = 18;  // WOHNSTUBE
  g_viewed = nullptr;
  g_entered = g;
  for (const char* name : {"contact_gate_01_SCHMIEDE", "contact_gate_01", "contact_gate_01_"}) {
    g_under_dummy = Object(name);
    // With no room shown the text starts with the building's name; with one shown it starts with
    // the room's.
    g_room = nullptr;
    sv_UpdateHover();
    EXPECT_EQ(sv_Pick.hover_contact, way_back) << name;
    EXPECT_EQ(d2_CursorText, "SCHMIEDE " + back) << name;
    g_room = &living;
    sv_UpdateHover();
    EXPECT_EQ(d2_CursorText, "WOHNSTUBE " + back) << name;
  }
  // Without the right to enter the contact is dropped.
  g_rights = 0x800;
  // 0x800 lacks bit 0x1. The gate of the last round is still under the mouse, so the lost right
  // alone empties the contact.
  sv_UpdateHover();
  EXPECT_EQ(sv_Pick.hover_contact, nullptr);
  EXPECT_EQ(d2_CursorKind, 0);
}

TEST_F(PickTest, TheLaterOfTwoStatusTextSlotsOfAnObjectWins) {
  tp_d3object* o = Object("ob_TRUHE");
  g_under_mesh = o;
  // The slots are filled directly, in the state that two registrations of one object under
  // different spellings would leave. Slot 9 beats slot 3, and its value 41 becomes the cursor
  // kind.
  StatusText[3].object = o;
  std::strcpy(StatusText[3].text, "erste");
  StatusText[3].value = 40;
  StatusText[9].object = o;
  std::strcpy(StatusText[9].text, "zweite");
  StatusText[9].value = 41;
  sv_UpdateHover();
  EXPECT_STREQ(d2_CursorText, "zweite");
  EXPECT_EQ(d2_CursorKind, 41);
}

// ---- clicks --------------------------------------------------------------------------

TEST_F(PickTest, AClickedPersonIsPickedOnlyWithTheRightToCommandIt) {
  Spieler* p = Person(7, 1007, true);
  g_under_mesh = Object("sp_7", SV_TAG_PERSON, p);
  // 0x801 is 0x1 with the command bit 0x800 added, so the two rounds differ in that bit alone. The
  // character is taken as selected in both, the person only in the second.
  for (uint32_t rights : {0x1u, 0x801u}) {
    sv_ResetPersonPick();
    sv_Pick.selected_character = nullptr;
    g_rights = rights;
    sv_UpdateHover();
    Click();
    sv_HandleObjects();
    const bool may = rights & 0x800;
    EXPECT_EQ(sv_Pick.selected_person, may ? p : nullptr) << rights;
    EXPECT_EQ(sv_IsPicked(7), may ? 1 : 0) << rights;
    EXPECT_EQ(sv_Pick.person_picked, may ? 1 : 0) << rights;
    EXPECT_EQ(sv_Pick.selected_character, ch_FromHandle(p->character)) << rights;
    EXPECT_EQ(sv_Pick.clicked_person, p);
  }
  // A dead person is not picked.
  sv_ResetPersonPick();
  // The click and the rights of the second round still hold, so vitality 0 alone stops the pick.
  p->vitalitaet = 0;
  sv_HandleObjects();
  EXPECT_EQ(sv_IsPicked(7), 0);
}

TEST_F(PickTest, AClickOnACartClearsEveryPersonPick) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ObjekteINST* cart = gm_AllocObjekt(g->id, kCart, 1);
  ASSERT_NE(cart, nullptr);
  // Slots 200 and 767 were given no person by this test; the clearing must reach beyond the person
  // last selected.
  for (int slot : {3, 200, 767}) sv_SetPicked(slot, 1);
  sv_Pick.selected_person = Person(3, 1003);
  sv_Pick.person_picked = 1;
  g_under_mesh = Object("ob_KARREN", SV_TAG_ITEM, cart);
  sv_UpdateHover();
  Click();
  sv_HandleObjects();
  for (int slot : {3, 200, 767}) EXPECT_EQ(sv_IsPicked(slot), 0) << slot;
  EXPECT_EQ(sv_Pick.selected_person, nullptr);
  EXPECT_EQ(sv_Pick.person_picked, 0);
  EXPECT_EQ(sv_Pick.highlight, nullptr);
  EXPECT_EQ(sv_Pick.last_item, cart);
}

TEST_F(PickTest, ClicksPickBuildingsAndEmptyGroundForgetsThem) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  tp_d3object* o = Object("gb_SCHMIEDE", SV_TAG_BUILDING, g);
  g_under_mesh = o;
  sv_UpdateHover();
  Click();
  sv_HandleObjects();
  EXPECT_EQ(sv_Pick.last_building, g);
  EXPECT_EQ(sv_Pick.highlight, o);
  EXPECT_EQ(sv_Pick.clicked_object, o);

  // No click: the pick stays, the clicked fields go.
  inp_state.mouse.lreleased = 0;
  sv_HandleObjects();
  EXPECT_EQ(sv_Pick.clicked_object, nullptr);
  EXPECT_EQ(sv_Pick.last_building, g);
  // A click during a camera flight does nothing.
  g_flying = 1;
  g_under_mesh = nullptr;
  sv_UpdateHover();
  Click();
  sv_HandleObjects();
  EXPECT_EQ(sv_Pick.last_building, g);
  g_flying = 0;
  // While an object panel owns the view, empty ground keeps the pick.
  sv_Pick.object_view = 1;
  // This call and the next see the same click on empty ground; object_view alone makes the
  // difference.
  sv_HandleObjects();
  EXPECT_EQ(sv_Pick.last_building, g);
  sv_Pick.object_view = 0;
  sv_HandleObjects();
  EXPECT_EQ(sv_Pick.last_building, nullptr);
  EXPECT_EQ(sv_Pick.highlight, nullptr);
}

TEST_F(PickTest, ObjectsWithACameraViewAreFlownToButDoorsAreNot) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  // Copied to object_view_depth when the flight starts; sv_LeaveObjectView later compares that
  // with the loop depth.
  sv_LoopStack.depth = 3;
  // The first row carries the mark for a camera view and flies. The second carries it too, but its
  // name makes it a door.
  struct Case {
    const char* name;
    uint8_t flags_a, flags_c;
    bool flies;
  } cases[] = {
      {"gb_SCHMIEDE", D3FA_SAVEVALUES, 0, true},
      {"tp_TUER", D3FA_SAVEVALUES, 0, false},
      // The engine's camera-matrix mark on a drawn object is no camera view.
      {"gb_SCHMIEDE", 0, D3FC_CAMVALID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    sv_Pick.camera_target = nullptr;
    tp_d3object* o = Object(c.name, SV_TAG_BUILDING, g);
    o->flags_a = c.flags_a;
    o->flags_c = c.flags_c;
    // The event hangs on the object's own list. It is freed at the end of each round, because
    // Object overwrites the whole record when it reuses it.
    RegisterEvent(o, D3E_ZOOM_IN_OBJECT, ZoomEvent, "");
    g_under_mesh = o;
    sv_UpdateHover();
    Click();
    sv_HandleObjects();
    if (!c.flies) {
      EXPECT_TRUE(g_log.empty());
      EXPECT_EQ(sv_Pick.camera_target, nullptr);
    } else {
      EXPECT_EQ(g_log, (std::vector<std::string>{"fly gb_SCHMIEDE", "event gb_SCHMIEDE 2"}));
      EXPECT_EQ(sv_Pick.camera_target, o);
      EXPECT_EQ(sv_Pick.object_view_depth, 3);
    }
    d3e_FreeEvents(&o->events);
  }
  sv_LoopStack.depth = 0;
}

TEST_F(PickTest, AQuickJumpEndsAtItsBuildingAndPicksItsContact) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  tp_d3object* desk = Object("ob_PERSONALBUCH", SV_TAG_BUILDING, g);
  // No click is made in this test, so whatever gets picked comes from the jump.
  g_named = {desk};
  QuickJump.pending = 1;
  // Neither g_entered nor g_viewed is this building yet, which is what keeps the jump pending.
  QuickJump.building = g;
  // Not there yet: the jump waits.
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 1);
  // There, with no contact: over, nothing picked.
  g_viewed = g;
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(sv_Pick.clicked_object, nullptr);
  // With a contact that the scene has: picked without a click.
  QuickJump.pending = 1;
  std::strcpy(QuickJump.contact, "ob_PERSONALBUCH");
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(sv_Pick.clicked_object, desk);
  EXPECT_EQ(sv_Pick.last_building, g);
  // A contact the scene lacks ends silently.
  QuickJump.pending = 1;
  std::strcpy(QuickJump.contact, "ob_FEHLT");
  sv_Pick.clicked_object = nullptr;
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(sv_Pick.clicked_object, nullptr);
}

TEST_F(PickTest, LeavingAnObjectViewFliesBackToTheTownViewOnce) {
  static tp_d3object camera{};
  std::strcpy(camera.name, "MegaCam");
  d3_ActiveCamera = &camera;
  camera.pos = tp_vec{100, 200, 300};
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  tp_d3object* o = Object("gb_SCHMIEDE", SV_TAG_BUILDING, g);
  o->flags_a = D3FA_SAVEVALUES;
  RegisterEvent(o, D3E_ZOOM_OUT_OBJECT, ZoomEvent, "");
  sv_LoopStack.depth = sv_LoopStack.town_depth = 1;
  g_under_mesh = o;
  sv_UpdateHover();
  Click();
  sv_HandleObjects();  // saves the town view and flies to the object
  ASSERT_EQ(sv_Pick.camera_target, o);

  // At the town loop with the camera away: back, and the object hears it.
  // The camera step's saves in between change nothing.
  camera.pos = tp_vec{5, 6, 7};
  sv_SaveTownView();
  g_log.clear();
  sv_LeaveObjectView();
  EXPECT_EQ(g_log, (std::vector<std::string>{"fly back 100 200 300", "event gb_SCHMIEDE 3"}));
  EXPECT_EQ(sv_Pick.camera_target, nullptr);
  // Leaving again while that flight runs puts the camera on the town view at once.
  g_flying = 1;
  g_log.clear();
  // The saved view is still (100, 200, 300). With a flight under way no second one is asked for:
  // the flight is stopped and the camera's position is set directly.
  sv_LeaveObjectView();
  EXPECT_EQ(g_log, (std::vector<std::string>{"stop flight"}));
  EXPECT_FLOAT_EQ(camera.pos.x, 100);
  EXPECT_FLOAT_EQ(camera.pos.z, 300);
  // On the town view nothing more happens.
  g_log.clear();
  sv_LeaveObjectView();
  EXPECT_TRUE(g_log.empty());

  // A panel above the object view: back when the panel's depth reaches it.
  sv_Pick.camera_target = o;
  // The object view belongs to depth 2 and a loop runs above it at 3, so nothing happens yet. With
  // exit_count 1 the depth to come is 3 - 1 = 2, and the flight back starts.
  sv_Pick.object_view_depth = 2;
  sv_LoopStack.depth = 3;
  sv_LeaveObjectView();
  EXPECT_TRUE(g_log.empty());
  sv_LoopStack.exit_count = 1;
  sv_Pick.last_item = gm_AllocObjekt(g->id, kCart, 1);
  sv_LeaveObjectView();
  EXPECT_EQ(g_log, (std::vector<std::string>{"fly back 100 200 300", "event gb_SCHMIEDE 3"}));
  EXPECT_EQ(sv_Pick.object_view_depth, 2);
  EXPECT_EQ(sv_Pick.last_item, nullptr);

  // Back at the town loop: a save during a flight is ignored, one after it counts.
  sv_LoopStack = sv_LoopStackT{};
  camera.pos = tp_vec{8, 8, 8};
  g_flying = 1;
  // Ignored because a flight runs, so the next leave still goes to (100, 200, 300) and not to (8,
  // 8, 8).
  sv_SaveTownView();
  g_flying = 0;
  g_log.clear();
  sv_LeaveObjectView();
  EXPECT_EQ(g_log, (std::vector<std::string>{"fly back 100 200 300"}));
  // Now the save takes (8, 8, 8). The fly_camera entry did not move the camera, so it already
  // stands on the saved view and leaving does nothing.
  sv_SaveTownView();
  g_log.clear();
  sv_LeaveObjectView();
  EXPECT_TRUE(g_log.empty());
  d3e_FreeEvents(&o->events);
}

TEST_F(PickTest, AJumpToARoomWaitsForThatRoomUnlessItIsTheWayBack) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ObjekteINST* smithy_room = gm_FindObjektTief(g->inhalt, 116);
  ObjekteINST* way_back = gm_FindObjektTief(g->inhalt, 253);
  tp_d3object* desk = Object("ob_PERSONALBUCH", SV_TAG_BUILDING, g);
  g_named = {desk};
  g_entered = g;
  // Starts a fresh jump each time and clears the last result, so clicked_object shows what this
  // jump picked.
  auto jump = [&](ObjekteINST* room) {
    QuickJump = sv_QuickJumpT{};
    QuickJump.pending = 1;
    QuickJump.building = g;
    QuickJump.room = room;
    std::strcpy(QuickJump.contact, "ob_PERSONALBUCH");
    sv_Pick.clicked_object = nullptr;
  };
  // Another room shown: the jump to the smithy room waits.
  static ObjekteINST living{};
  living.prot = 18;
  g_room = &living;
  jump(smithy_room);
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 1);
  EXPECT_EQ(sv_Pick.clicked_object, nullptr);
  g_room = smithy_room;
  sv_HandleObjects();
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(sv_Pick.clicked_object, desk);
  // The way back ends in the building whatever room is shown, and inside
  // with no room shown.
  for (ObjekteINST* shown : {static_cast<ObjekteINST*>(&living), static_cast<ObjekteINST*>(nullptr)}) {
    g_room = shown;
    // g_room never equals way_back here, so a jump that compared the two would stay pending.
    jump(way_back);
    sv_HandleObjects();
    EXPECT_EQ(QuickJump.pending, 0);
    EXPECT_EQ(sv_Pick.clicked_object, desk);
  }
}

TEST_F(PickTest, ForgettingThePickTakesTheHighlightOffTheCartsOfTheBuildingThePlayerIsIn) {
  GebaeudeINST* here = gm_AllocGebaeude(kSmithy, 0xFFFF);
  GebaeudeINST* road = gm_AllocGebaeude(68, 0xFFFF);
  ObjekteINST* cart_here = gm_AllocObjekt(here->id, kCart, 1);
  ObjekteINST* cart_road = gm_AllocObjekt(road->id, kCart, 1);
  ASSERT_TRUE(cart_here && cart_road);
  struct Case {
    GebaeudeINST *entered, *viewed;
    bool here_cleared, road_cleared;
  } cases[] = {
      {here, nullptr, true, false},   // inside: that building's carts
      {nullptr, nullptr, false, true}, // in no building: the road building's
      {nullptr, here, false, false},  // viewing from outside: none
  };
  for (const Case& c : cases) {
    g_entered = c.entered;
    g_viewed = c.viewed;
    // Bit 2 is the highlight and bit 1 must survive: 3 becomes 1 where the building's carts are
    // cleared and stays 3 elsewhere.
    cart_here->status = cart_road->status = 2 | 1;
    sv_Pick.object_view = 1;
    sv_Pick.last_building = here;
    EXPECT_EQ(sv_ResetObjectPick(), 0);
    EXPECT_EQ(sv_Pick.last_building, nullptr);
    EXPECT_EQ(cart_here->status, c.here_cleared ? 1 : 3);
    EXPECT_EQ(cart_road->status, c.road_cleared ? 1 : 3);
    EXPECT_EQ(sv_Pick.object_view, c.viewed ? 1 : 0);
  }
}

// ---- orders ----------------------------------------------------------------------------

TEST_F(PickTest, PickedPersonsGoToTheClickedCellAndTheCellsAroundIt) {
  g_viewed = gm_AllocGebaeude(kSmithy, 0xFFFF);
  // The tries go round the clicked cell at a spacing of 50 world units: one cell at 50 per cell,
  // two cells at 25. So the second person goes to (9, 10) on the first map and to (8, 10) on the
  // second.
  struct Case {
    float cell;  // world units per cell
    int persons;
    std::vector<std::string> walks;
  } cases[] = {
      {50.f, 3, {"walk 1010 10 10 3", "walk 1011 9 10 3", "walk 1012 9 9 3"}},
      {25.f, 3, {"walk 1010 10 10 3", "walk 1011 8 10 3", "walk 1012 8 8 3"}},
      // From the eighth try on every further person goes to the clicked cell.
      {50.f, 9,
       {"walk 1010 10 10 3", "walk 1011 9 10 3", "walk 1012 9 9 3", "walk 1013 10 9 3", "walk 1014 11 9 3",
        "walk 1015 11 10 3", "walk 1016 11 11 3", "walk 1017 10 10 3", "walk 1018 10 10 3"}},
  };
  for (const Case& c : cases) {
    Map(20, c.cell, c.cell);
    g_log.clear();
    // Persons and picks are set up again for each map. Slot 10 has id 1010 and so on, which names
    // the person in the log.
    for (int i = 0; i < c.persons; ++i) {
      Person(10 + i, 1010 + i, true);
      sv_SetPicked(10 + i, 1);
    }
    std::memcpy(sv_PickedLast, sv_Picked, sizeof sv_PickedLast);  // no highlight changes
    Click();
    sv_HandleSelectedPersons();
    Passes();
    EXPECT_EQ(g_log, c.walks) << c.cell << " " << c.persons;
  }
}

TEST_F(PickTest, OrdersAvoidBlockedAndBorderCellsAndTheMapsEdge) {
  g_viewed = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_cell_col = 19;  // tries 4 to 6 lie past the edge at column 20
  Cell(19, 10, D3SM_BORDER);
  Cell(18, 10, D3SM_BLOCKED);
  for (int i = 0; i < 3; ++i) {
    Person(10 + i, 1010 + i, true);
    sv_SetPicked(10 + i, 1);
  }
  std::memcpy(sv_PickedLast, sv_Picked, sizeof sv_PickedLast);
  Click();
  sv_HandleSelectedPersons();
  Passes();
  // Tries 0, 1 fail; 2 (18, 9) for the first; 3 (19, 9); 4, 5, 6 off the map,
  // so the third person goes to the clicked cell on its eighth try.
  EXPECT_EQ(g_log, (std::vector<std::string>{"walk 1010 18 9 3", "walk 1011 19 9 3", "walk 1012 19 10 3"}));
}

TEST_F(PickTest, OnlyLivingCommandablePersonsWithACharacterWalkAndTheirWorkEnds) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_viewed = g;
  Spieler* worker = Person(10, 1010, true);
  // The walk order has to end this work first: "release 10" in the log comes from this workplace.
  worker->arbeitsplatz = gm_GebHandle(g);
  Person(11, 1011, false);                   // no character
  Person(12, 1012, true)->vitalitaet = 0;  // dead
  // Nothing is copied to sv_PickedLast here, so the new picks also log highlights: 10 and 12, but
  // not 11, which has no character. The dead person is highlighted and does not walk.
  for (int s : {10, 11, 12}) sv_SetPicked(s, 1);
  Click();
  sv_HandleSelectedPersons();
  Passes();
  EXPECT_EQ(g_log, (std::vector<std::string>{"release 10", "highlight sp_10 1", "highlight sp_12 1",
                                             "walk 1010 10 10 3"}));
  // Without the right to command, nobody walks; a click on a thing gives no walk.
  g_log.clear();
  g_rights = 0x1;
  Click();
  sv_HandleSelectedPersons();
  Passes();
  EXPECT_TRUE(g_log.empty());
  g_rights = 0x801;
  // Set by hand in place of the click step: a click that hit an object is no order to walk to the
  // ground.
  sv_Pick.clicked_object = Object("ob_BAUM");
  Click();
  sv_HandleSelectedPersons();
  Passes();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(PickTest, AContactSendsThePickedPersonsAtTheLocationThroughItsGate) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ObjekteINST* way_back = gm_FindObjektTief(g->inhalt, 253);
  g_viewed = g;
  Spieler* a = Person(10, 1010, true);
  a->arbeitsplatz = gm_GebHandle(g);
  Person(11, 1011, true);
  Person(12, 1012, true);  // at the location, not picked
  // The persons stand at places 0, 4 and 5 with -1 between them, so the order must go on past
  // empty places.
  g_location[0] = 10;
  g_location[4] = 11;
  g_location[5] = 12;
  sv_SetPicked(10, 1);
  sv_SetPicked(11, 1);
  sv_SetPicked(300, 1);  // picked, not at the location
  sv_Pick.clicked_contact = way_back;
  Click();
  sv_HandleSelectedPersons();
  Passes();
  const std::string gate = " " + std::to_string(g->id) + " " + std::to_string(way_back->id);
  // Each person is stopped before being sent to the gate. The single release belongs to slot 10,
  // the one with a workplace.
  EXPECT_EQ(g_log, (std::vector<std::string>{"release 10", "stop 1010", "gate 1010" + gate, "stop 1011",
                                             "gate 1011" + gate}));
  // Slot 300 got no order and still loses its pick.
  for (int s : {10, 11, 300}) EXPECT_EQ(sv_IsPicked(s), 0) << s;
  EXPECT_EQ(sv_Pick.person_count, 0);
}

TEST_F(PickTest, FiveGuardsMakeAPatrolOfFourAndAGuardAtItsOriginLeavesIt) {
  GebaeudeINST* home = gm_AllocGebaeude(kSmithy, 0xFFFF);
  GebaeudeINST* target = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ObjekteINST* guard_room = gm_AllocRaum(home, 326);
  ASSERT_NE(guard_room, nullptr);
  // The old patrol. All five guards point to it through handlung, but the fifth is not among its
  // members.
  const gm_handle old = he_Create(HE_STREIFE, 1000);
  for (int i = 0; i < 5; ++i) {
    Spieler* p = Person(20 + i, 1020 + i, true);
    p->arbeitsplatz = gm_GebHandle(home);
    p->handlung = old;
    sv_SetPicked(20 + i, 1);
    if (i < HE_PATROL_MEMBERS) he_Get(old)->member[i] = 1020 + i;
  }
  // Supplies an empty payload for the change to the old patrol and returns 1, so that the request
  // is filed.
  gm_Svc.he_GetSetHE = [](gm_handle, uint8_t, const GameTime*, uint8_t* payload, uint8_t* area) {
    std::memset(payload, 0, CM_SETHE_BYTES);
    std::memset(area, 0, CM_HE_AREA);
    return 1;
  };
  // The four leave their old patrol before they form the new one: their places there become -1,
  // and that change is filed ahead of the new patrol.
  sv_AssignPatrol(target);
  Passes();
  const std::string ids = " to " + std::to_string(target->id) + " from " + std::to_string(home->id);
  EXPECT_EQ(g_log, (std::vector<std::string>{"sethe", "patrol type 67 by 1000 mode 2" + ids +
                                                           " members 1020 1021 1022 1023"}));
  EXPECT_EQ(sv_IsPicked(24), 1);  // the walk stopped at the fifth
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sv_IsPicked(20 + i), 0) << i;
  for (int32_t m : he_Get(old)->member) EXPECT_EQ(m, -1);

  // The fifth, sent to its own workplace, leaves the patrol and goes to the guard room.
  g_log.clear();
  // The fifth guard is still picked, so the next call concerns him alone. Writing his id into
  // place 2 makes him a member with something to leave.
  he_Get(old)->member[2] = 1024;
  // The target equals his arbeitsplatz, so no patrol is made: he is released, stopped and sent to
  // guard_room, and place 2 goes back to -1.
  sv_AssignPatrol(home);
  Passes();
  EXPECT_EQ(g_log, (std::vector<std::string>{"release 24", "stop 1024",
                                             "goto 1024 " + std::to_string(home->id) + " " +
                                                 std::to_string(guard_room->id),
                                             "sethe"}));
  EXPECT_EQ(he_Get(old)->member[2], -1);
}

// ---- selection and highlights ------------------------------------------------------------

TEST_F(PickTest, HighlightsFollowChangesOfThePicksAndARightClickClearsThem) {
  Person(10, 1010, true);
  Person(11, 1011, true);
  sv_SetPicked(10, 1);
  // The picks are compared with those of the frame before, and a highlight call follows where they
  // differ. That is why the second frame below logs slot 11 alone.
  sv_HandleSelectedPersons();
  EXPECT_EQ(g_log, (std::vector<std::string>{"highlight sp_10 1"}));
  EXPECT_EQ(sv_Pick.selected_person, &gm_Spieler[10]);
  EXPECT_EQ(sv_Pick.person_count, 1);
  // Unchanged picks highlight nothing again.
  g_log.clear();
  sv_SetPicked(11, 1);
  sv_HandleSelectedPersons();
  EXPECT_EQ(g_log, (std::vector<std::string>{"highlight sp_11 1"}));
  EXPECT_EQ(sv_Pick.person_count, 2);
  // A fading character keeps its colour, though it counts as picked.
  g_log.clear();
  Person(12, 1012, true);
  ch_FromHandle(gm_Spieler[12].character)->state = CH_ST_FADING;
  sv_SetPicked(12, 1);
  sv_HandleSelectedPersons();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sv_Pick.person_count, 3);
  ch_FromHandle(gm_Spieler[12].character)->state = 0;
  // A right click clears the selection; the next frame takes the highlights off.
  g_log.clear();
  inp_state.mouse.rreleased = 1;
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_IsPicked(10) + sv_IsPicked(11) + sv_IsPicked(12), 0);
  inp_state.mouse.rreleased = 0;
  sv_HandleSelectedPersons();
  // Person 12 never had its highlight put on, because it was fading, yet has it taken off: its
  // pick had been noted all the same.
  EXPECT_EQ(g_log, (std::vector<std::string>{"highlight sp_10 0", "highlight sp_11 0", "highlight sp_12 0"}));
  EXPECT_EQ(sv_Pick.selected_person, nullptr);
}

TEST_F(PickTest, PickedWorkersAtTheirWorkplaceRideOnTheCursor) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  g_entered = g;
  Spieler* at_work = Person(10, 1010, true);
  at_work->arbeitsplatz = gm_GebHandle(g);
  at_work->portrait = 1500;
  // Both persons work here, but building_id tells where the character is. The first is in the
  // building, so portrait 1500 rides on the cursor; the other still counts as picked.
  ch_FromHandle(at_work->character)->building_id = g->id;
  Spieler* elsewhere = Person(11, 1011, true);
  elsewhere->arbeitsplatz = gm_GebHandle(g);
  elsewhere->portrait = 1501;
  ch_FromHandle(elsewhere->character)->building_id = -1;
  sv_SetPicked(10, 1);
  sv_SetPicked(11, 1);
  sv_HandleSelectedPersons();
  std::vector<int> ids;
  for (const auto& item : d2_CursorItems)
    if (item.id != -1) ids.push_back(item.id);
  EXPECT_EQ(ids, std::vector<int>{1500});
  EXPECT_EQ(sv_Pick.person_count, 2);
  // TearDown leaves the cursor's items alone, so they go here.
  d2_ClearCursorItems();
}

TEST_F(PickTest, AHoldStartsTheSelectionRectangleOnlyInAPossessedLocation) {
  inp_state.follow = 1;
  inp_state.mouse.ldown = 1;
  // Button down with the click cancelled is what counts as a hold here.
  inp_state.mouse.lcancelled = 1;
  g_possessed = 0;
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_DragSelect.active, 0);
  g_possessed = 1;
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_DragSelect.active, 1);
  sv_EndDragSelect();
  // Without the entry the location's possessor decides.
  sv_PickHook.location_possessed = nullptr;
  // Possessed by slot 5 while the local player is slot 0, so no rectangle starts until the
  // possessor is changed to 0.
  g_viewed = gm_AllocGebaeude(kSmithy, 5);
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_DragSelect.active, 0);
  g_viewed->possessor = 0;  // the local player's slot
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_DragSelect.active, 1);
  // The release ends it.
  inp_state.mouse.ldown = 0;
  inp_state.mouse.lcancelled = 0;
  sv_HandleSelectedPersons();
  EXPECT_EQ(sv_DragSelect.active, 0);
}

// The road of one order: the frame's hover, pick and contact steps in turn.
TEST_F(PickTest, TheFramesStepsTurnAContactClickIntoAnOrder) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  ObjekteINST* smithy_room = gm_FindObjektTief(g->inhalt, 116);
  g_viewed = g;
  Person(10, 1010, true);
  g_location[0] = 10;
  sv_SetPicked(10, 1);
  // The pick counts as noted already, so the log shows only the highlight going off.
  std::memcpy(sv_PickedLast, sv_Picked, sizeof sv_PickedLast);
  g_under_dummy = Object("contact_gate_01_SCHMIEDE");
  gm_Svc.init_GetObjektUniverse = [](ObjekteINST*) { return 4; };
  Click();
  // The order matters: the hover finds the contact, the pick step takes the click on it, and the
  // contact step turns it into requests. In another order a step would work on the values of an
  // earlier frame.
  sv_Hooks.door_hover_texts();
  sv_Hooks.pick();
  sv_Hooks.contacts();
  Passes();
  // The cleared pick takes the highlight off in the same frame.
  EXPECT_EQ(g_log, (std::vector<std::string>{"highlight sp_10 0", "stop 1010",
                                             "gate 1010 " + std::to_string(g->id) + " " +
                                                 std::to_string(smithy_room->id)}));
  EXPECT_EQ(sv_IsPicked(10), 0);
}

// The selection rectangle picks, through this table, the persons at the
// location inside it that may be commanded.
TEST_F(PickTest, TheRectanglePicksCommandablePersonsInsideIt) {
  for (int i = 0; i < 3; ++i) {
    Person(10 + i, 1010 + i, true);
    g_location[i] = 10 + i;
  }
  sv_SetPicked(12, 1);  // outside the rectangle: dropped
  // The index is a place at the location, not a person slot. Place 2 lies at x = 700, outside 50
  // to 300, and places 0 and 1 at 100 and 110.
  sv_PanelHook.char_screen_point = [](int index, float* x, float* y, float* depth) {
    *x = index == 2 ? 700.f : 100.f + 10.f * index;
    *y = 100.f;
    *depth = 0.5f;
    return 1;
  };
  // Place 1 lies inside the rectangle but lacks 0x800, which 0x801 has.
  sv_PanelHook.char_rights = [](int index, int) { return index == 1 ? 0x1u : 0x801u; };
  sv_DragSelect = sv_DragSelectT{1, 50, 50, 300, 300};
  // Kept at the rectangle's far corner, so an update from the mouse does not change it.
  d2_MouseX = 300;
  d2_MouseY = 300;
  sv_Hooks.pick();
  EXPECT_EQ(sv_IsPicked(10), 1);
  EXPECT_EQ(sv_IsPicked(11), 0);  // no right to command it
  EXPECT_EQ(sv_IsPicked(12), 0);
}

TEST_F(PickTest, ABuildingsTreeIsMarkedDownToItsDoors) {
  GebaeudeINST* g = gm_AllocGebaeude(kSmithy, 0xFFFF);
  static tp_d3object model{}, wall{}, door{}, sibling{};
  // The walk goes to the root's child and along that child's siblings, but not along the root's
  // own next, which gives three marked objects.
  model.child = &wall;
  wall.next = &door;
  door.parent = wall.parent = &model;
  model.next = &sibling;  // a sibling of the root is not below it
  EXPECT_EQ(sv_TagObjectTree(&model, SV_TAG_BUILDING, g), 3);
  for (tp_d3object* o : {&model, &wall, &door}) {
    int kind = 0;
    EXPECT_EQ(sv_ObjectTag(o, &kind), g);
    EXPECT_EQ(kind, SV_TAG_BUILDING);
  }
  // A value that must be overwritten: an unmarked object reports SV_TAG_NONE besides returning
  // null.
  int kind = 7;
  EXPECT_EQ(sv_ObjectTag(&sibling, &kind), nullptr);
  EXPECT_EQ(kind, SV_TAG_NONE);
  // The kind decides, not the record: SV_TAG_NONE unmarks although g is given. The query below
  // also shows that the kind pointer may be null.
  sv_TagObject(&door, SV_TAG_NONE, g);  // unmarked again
  EXPECT_EQ(sv_ObjectTag(&door, nullptr), nullptr);
}

TEST_F(PickTest, ThePickedTablesIgnoreSlotsOutsideThemAndClearTogether) {
  sv_SetPicked(-1, 1);
  sv_SetPicked(SV_PICK_PERSONS, 1);
  EXPECT_EQ(sv_IsPicked(-1), 0);
  EXPECT_EQ(sv_IsPicked(SV_PICK_PERSONS), 0);
  sv_SetPicked(767, 1);
  sv_PickedLast[5] = 1;
  // The sound module's entry answers from the same picks as sv_IsPicked.
  EXPECT_EQ(snd_Hooks.person_selected(767), 1);
  // Both tables have to be emptied: an entry left in sv_PickedLast would make the next frame take
  // off a highlight for a pick that is gone.
  sv_Hooks.clear_person_tables();
  EXPECT_EQ(sv_IsPicked(767), 0);
  EXPECT_EQ(sv_PickedLast[5], 0);
}

}  // namespace

// The heads-up display and the info panel on an offscreen display over the
// sample data: the values the status bar shows, the ground plans and their
// colour maps (also cut and bad ones), the progress the panel shows, and
// which panel opens for what was picked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d2_form.h"
#include "d2_input.h"
#include "gm.h"
#include "he_table.h"
#include "io_text.h"
#include "shp.h"
#include "main_settings.h"
#include "main_state.h"
#include "pl_file.h"
#include "menu_options.h"
#include "pl_input.h"
#include "sv.h"
#include "sv_advance.h"
#include "sv_box.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_pick.h"
#include "sv_room.h"
#include "view_display.h"

namespace {

class HudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData();
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s", zt_GameData("/gfx/").c_str());
  }
  static void TearDownTestSuite() {
    sv_CloseHUD();
    gm_Close();
    vd_Close(&display_);
  }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    sv_BoxHook = sv_BoxHooks{};
    sv_HudHook = sv_HudHooks{};
    sv_InfoHook = sv_InfoHooks{};
    sv_Pick = sv_PickT{};
    sv_CloseInfoPanel();
    sv_GameActive = 1;
    sv_CurrentFlags = MF_WORD_TOWN;
    Spieler& me = gm_Spieler[0];
    me.slot = 0;
    me.playermode = 6;
    if (me.id <= 0) me.id = 4242;  // a person of its own id
    gm_LocalPlayerSlot = 0;
    gm_AktStadt = 0;
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Augsburg");
  }
  void TearDown() override {
    sv_CloseInfoPanel();
    for (GebaeudeINST* g : made_) gm_FreeGebaeude(g);
    made_.clear();
  }
  GebaeudeINST* Building(const char* prototype, uint16_t possessor = 0xFFFF) {
    const int prot = gm_GetGebaeudeProtByName(prototype);
    EXPECT_GT(prot, 0) << prototype;
    GebaeudeINST* g = prot > 0 ? gm_AllocGebaeude(prot, possessor) : nullptr;
    if (g) made_.push_back(g);
    return g;
  }
  static std::string Text(int id) {
    char buf[IO_TEXT_BUFFER] = "";
    io_TextToString(buf, id);
    return buf;
  }
  std::vector<GebaeudeINST*> made_;
  static vd_Display display_;
};
vd_Display HudTest::display_;

TEST_F(HudTest, StatusBarValues) {
  struct Date {
    int round;
    const char* year;
    int season_text;
  };
  for (const Date& d : {Date{0, "A.D.1400", 76}, Date{5, "A.D.1405", 77}, Date{7, "A.D.1407", 79}}) {
    GameTime t{d.round, 9, 45, 0};
    char text[64];
    sv_HudDateText(&t, text, sizeof text);
    EXPECT_EQ(std::string(text), Text(d.season_text) + " " + d.year) << "round " << d.round;
  }
  struct Clock {
    int hour, minute, minute_frame, hour_frame;
  };
  for (const Clock& c : {Clock{9, 45, 36, 39}, Clock{0, 0, 0, 0}, Clock{12, 0, 0, 0}, Clock{23, 59, 47, 47}}) {
    EXPECT_EQ(sv_ClockMinuteFrame(c.minute), c.minute_frame) << c.hour << ":" << c.minute;
    EXPECT_EQ(sv_ClockHourFrame(c.hour, c.minute), c.hour_frame) << c.hour << ":" << c.minute;
  }
  const float pi = 3.14159265f;
  struct Heading {
    float h;
    int frame;
  };
  // whole turns and negative headings land in 0..47
  for (const Heading& h : {Heading{0, 0}, Heading{pi, 24}, Heading{-pi / 2, 36}, Heading{4 * pi + pi / 2, 12}})
    EXPECT_EQ(sv_CompassFrame(h.h), h.frame) << h.h;
  char money[64];
  sv_HudMoneyText(0, 0, money, sizeof money);
  EXPECT_EQ(std::string(money), Text(6884));
  sv_HudMoneyText(500, 0, money, sizeof money);
  EXPECT_NE(std::string(money), Text(6884));
  EXPECT_NE(std::string(money).find_first_of("0123456789"), std::string::npos);
}

TEST_F(HudTest, CoatOfArmsFallsBack) {
  EXPECT_EQ(sv_CoatOfArmsEntry("Augsburg", 1362), d2_FindObjID("_STADTWAPPEN_AUGSBURG"));
  EXPECT_EQ(sv_CoatOfArmsEntry("Nirgendwo", 1362), 1362);
  EXPECT_EQ(sv_CoatOfArmsEntry("Nirgendwo", -1), d2_FindObjID("_STADTWAPPEN_BERLIN"));
}

// A colour map of w x h, black, with pixels set.
sv_Rgb24 Map(int w, int h, std::initializer_list<std::pair<std::pair<int, int>, uint32_t>> pixels) {
  sv_Rgb24 m;
  m.w = w;
  m.h = h;
  m.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  for (auto& [at, c] : pixels) {
    uint8_t* p = &m.rgb[(static_cast<size_t>(at.second) * w + at.first) * 3];
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
  }
  return m;
}

TEST(HudPlan, ColourScanFindsMarkersInsideThePlanOnly) {
  constexpr uint32_t kWhite = 0xFFFFFF, kRoom0 = 0xFFFE05, kRoom1 = 0x0525FF;
  struct Case {
    const char* what;
    sv_Rgb24 map;
    int markers;
  };
  const Case cases[] = {
      {"white then room colour", Map(10, 4, {{{2, 1}, kWhite}, {{3, 1}, kRoom0}}), 1},
      {"room colour without white to its left", Map(10, 4, {{{3, 1}, kRoom0}}), 0},
      {"room colour left of white", Map(10, 4, {{{2, 1}, kRoom1}, {{3, 1}, kWhite}}), 0},
      {"white in the last column, colour on the next row", Map(4, 3, {{{3, 0}, kWhite}, {{0, 1}, kRoom0}}), 0},
      {"white in the plan's last column", Map(160, 4, {{{103, 0}, kWhite}, {{104, 0}, kRoom0}}), 0},
      {"below the plan's last row", Map(8, 140, {{{1, 110}, kWhite}, {{2, 110}, kRoom0}}), 0},
      {"almost white is no marker", Map(8, 2, {{{1, 0}, 0xFFFFFE}, {{2, 0}, kRoom0}}), 0},
      {"empty map", sv_Rgb24{}, 0},
  };
  for (const Case& c : cases) {
    sv_PlanMarkT marks[SV_PLAN_MARKERS];
    EXPECT_EQ(sv_ScanRoomColours(c.map, marks, SV_PLAN_MARKERS), c.markers) << c.what;
  }
  // Sixteen marked rooms give fifteen markers.
  sv_Rgb24 many = Map(104, 16, {});
  for (int i = 0; i < 16; ++i) {
    uint8_t* p = &many.rgb[(static_cast<size_t>(i) * 104 + 10) * 3];
    p[0] = p[1] = p[2] = 255;
    p[3] = 255, p[4] = 254, p[5] = 5;
  }
  sv_PlanMarkT marks[SV_PLAN_MARKERS];
  EXPECT_EQ(sv_ScanRoomColours(many, marks, SV_PLAN_MARKERS), 15);
  EXPECT_EQ(marks[14].y, 14);
  EXPECT_EQ(marks[14].room, 0);
}

TEST_F(HudTest, PlanFilesOfTheSampleData) {
  GebaeudeINST* smithy = Building("SCHMIEDE");
  ASSERT_NE(smithy, nullptr);
  char path[512];
  ASSERT_TRUE(sv_GroundPlanPath(smithy, path, sizeof path));
  EXPECT_NE(std::string(path).find("riss_SCHMIEDE.bmp"), std::string::npos) << path;
  std::string map = path;
  map.replace(map.size() - 4, 4, "_C.bmp");
  sv_Rgb24 colours;
  ASSERT_TRUE(sv_ReadBmp24(map.c_str(), &colours));
  sv_PlanMarkT marks[SV_PLAN_MARKERS];
  ASSERT_EQ(sv_ScanRoomColours(colours, marks, SV_PLAN_MARKERS), 3);
  EXPECT_EQ(marks[0].room, 0);
  EXPECT_EQ(marks[1].room, 1);
  EXPECT_EQ(marks[2].room, 2);

  // The oversized warehouse plan is read whole; only its part inside the plan marks rooms.
  const std::string big = zt_GameData("/gfx/bmp/groundplans/riss_lagerhaus_C.bmp");
  ASSERT_TRUE(sv_ReadBmp24(big.c_str(), &colours));
  EXPECT_EQ(colours.w, 160);
  EXPECT_EQ(colours.h, 140);
  EXPECT_EQ(sv_ScanRoomColours(colours, marks, SV_PLAN_MARKERS), 1);
  // Building it cuts the picture to the plan's place.
  sv_BuildGroundPlan(smithy, 1);
  ASSERT_NE(sv_Hud.plan, nullptr);
  EXPECT_LE(sv_Hud.plan->cell_w, SV_PLAN_W);
  EXPECT_LE(sv_Hud.plan->cell_h, SV_PLAN_H);

  // Buildings without a plan of their own take the plan of their class and kind.
  int tried = 0;
  for (int prot = 1; prot < GM_MAX_GEB_PROT; ++prot) {
    const int klass = gm_GetGebaeudeKlasse(prot), kind = lpGebaeudePROT[prot].kind;
    const char* want = nullptr;
    if (klass == 1 && kind != 22 && kind != 14 && kind != 8) want = "riss_handwerksbetrieb.bmp";
    if (klass == 5) want = "riss_zunfthaus.bmp";
    if (!want || prot == smithy->prot) continue;
    GebaeudeINST* other = gm_AllocGebaeude(prot, 0xFFFF);
    if (!other) continue;
    made_.push_back(other);
    ++tried;
    ASSERT_TRUE(sv_GroundPlanPath(other, path, sizeof path)) << lpGebaeudePROT[prot].name;
    EXPECT_NE(std::string(path).find(want), std::string::npos) << lpGebaeudePROT[prot].name << ": " << path;
  }
  EXPECT_GT(tried, 0);

  // A prototype name that is not a plain file name builds no path.
  GebaeudePROT& prot = lpGebaeudePROT[smithy->prot];
  char saved[32];
  std::memcpy(saved, prot.name, sizeof saved);
  for (const char* bad : {"../SCHMIEDE", "A/B", "A\\B", ".."}) {
    std::memset(prot.name, 0, sizeof prot.name);
    std::memcpy(prot.name, bad, std::strlen(bad));
    EXPECT_FALSE(sv_GroundPlanPath(smithy, path, sizeof path)) << bad;
  }
  std::memcpy(prot.name, saved, sizeof saved);

  // Bad files give no picture.
  const std::string cut = "cut.bmp", tall = "wrongdepth.bmp";
  {
    std::vector<char> head(54 + 10, 0);
    std::FILE* f = pl_fopen(big.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    f = std::fopen(cut.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);  // header and ten bytes of pixels
    std::fclose(f);
    head[28] = 8;  // 8 bits per pixel
    f = std::fopen(tall.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    std::fclose(f);
  }
  for (const std::string& bad : {cut, tall, std::string("no_such_plan.bmp")}) {
    EXPECT_FALSE(sv_ReadBmp24(bad.c_str(), &colours)) << bad;
    EXPECT_EQ(colours.w, 0);
  }
  std::remove(cut.c_str());
  std::remove(tall.c_str());
  sv_CloseHUD();
}

TEST_F(HudTest, StatusBarOfRoundFiveAtQuarterToTen) {
  gm_CurrentTime = GameTime{5, 9, 45, 0};
  ObjekteINST* purse = gm_Obj(gm_Spieler[0].inventar);
  (void)purse;
  static int bar_count;
  sv_HudHook.event_bar_open = [] { return 1; };
  sv_HudHook.event_bar_count = [] { return bar_count; };
  sv_OpenHUD(1241);
  ASSERT_EQ(sv_Hud.frame, 1241);
  EXPECT_EQ(sv_ViewRect[2], 800 - SV_VIEW_BAND);
  struct Bar {
    int count;
    bool expand_shown;
  };
  for (const Bar& b : {Bar{3, false}, Bar{4, true}, Bar{3, false}}) {
    bar_count = b.count;
    sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
    const d2_obj_t* expand = d2_GetObj(sv_Hud.expand);
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->hidden == 0, b.expand_shown) << b.count << " buttons";
  }
  EXPECT_NE(std::string(sv_Hud.date_text).find("A.D.1405"), std::string::npos) << sv_Hud.date_text;
  EXPECT_EQ(std::string(sv_Hud.date_text).rfind(Text(77), 0), 0u) << sv_Hud.date_text;
  EXPECT_EQ(sv_Hud.minute_frame, 36);
  EXPECT_EQ(sv_Hud.hour_frame, 39);
  EXPECT_STREQ(sv_Hud.clock_text, "09:45");
  // In the open town the coat of arms of Augsburg shows; a town without
  // one shows entry 1362 in the status bar and Berlin's at the plan's place.
  ASSERT_NE(d2_GetObj(sv_Hud.arms), nullptr);
  EXPECT_EQ(sv_Hud.arms_entry, d2_FindObjID("_STADTWAPPEN_AUGSBURG"));
  EXPECT_EQ(sv_Hud.plan_arms_entry, -1);
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Nirgendwo");
  // the coat of arms is made once while absent: take the shown one away
  d2_CloseObj(sv_Hud.arms);
  sv_Hud.arms = -1;
  sv_DrawStatusBar(0, MF_WORD_TOWN);
  EXPECT_EQ(sv_Hud.arms_entry, 1362);
  EXPECT_EQ(sv_Hud.plan_arms_entry, d2_FindObjID("_STADTWAPPEN_BERLIN"));
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Augsburg");
  EXPECT_EQ(d2_GetObj(sv_Hud.compass_bg)->hidden, 1);
  EXPECT_EQ(d2_GetObj(sv_Hud.needle)->hidden, 0);

  // Inside the smithy its plan and room markers show instead, and the compass background.
  static GebaeudeINST* inside;
  inside = Building("SCHMIEDE", 0);
  ASSERT_NE(inside, nullptr);
  sv_BoxHook.entered_building = [] { return inside; };
  sv_DrawStatusBar(0, MF_WORD_TOWN);
  EXPECT_EQ(sv_Hud.arms, -1);
  ASSERT_NE(sv_Hud.plan, nullptr);
  EXPECT_EQ(sv_Hud.plan_building, inside);
  int rooms_with_icons = 0;
  for (int i = 0; i < 3; ++i)
    if (ObjekteINST* room = sv_PlanRoom(inside, i, 1)) rooms_with_icons += gm_GetRaumIcon(room) > 0;
  EXPECT_EQ(sv_Hud.marker_count, rooms_with_icons);
  EXPECT_GT(rooms_with_icons, 0);
  EXPECT_EQ(d2_GetObj(sv_Hud.compass_bg)->hidden, 0);
  EXPECT_EQ(d2_GetObj(sv_Hud.needle)->hidden, 1);
  // Hiding the HUD hides the markers too.
  sv_ShowHUD(0);
  for (int i = 0; i < sv_Hud.marker_count; ++i) EXPECT_EQ(d2_GetObj(sv_Hud.markers[i])->hidden, 1);
  sv_ShowHUD(1);
  sv_BoxHook.entered_building = nullptr;
  sv_CloseHUD();
  EXPECT_EQ(sv_Hud.frame, -1);
  EXPECT_EQ(sv_Hud.arms, -1);
  EXPECT_EQ(sv_Hud.plan, nullptr);
  EXPECT_EQ(sv_Hud.marker_count, 0);
}

TEST(HudProgress, BuildingWork) {
  const GameTime start{3, 8, 0, 0}, end{3, 16, 0, 0}, now{3, 12, 0, 0};
  auto he = [&](int type, int stage, int done, int total) {
    sv_HEView v{};
    v.type = type;
    v.stage = stage;
    v.done = done;
    v.total = total;
    v.start = start;
    v.end = end;
    return v;
  };
  struct Case {
    const char* what;
    int flags;
    bool has_he;
    sv_HEView he;
    float shown, want;
  };
  const Case cases[] = {
      {"construction in stage 2", 1, true, he(13, 2, 50, 100), -1, 0.05f},
      {"construction without its activity", 1, false, {}, -1, 0.05f},
      {"construction in stage 4 half done", 1, true, he(13, 4, 50, 100), -1, 0.5f},
      {"construction in stage 4 not begun", 1, true, he(13, 4, 0, 100), -1, 0.01f},
      {"renovation half way", 4, true, he(28, 0, 0, 0), -1, 0.5f},
      {"upgrade without its activity keeps what shows", 0x40, false, {}, 0.3f, 0.3f},
      {"renovation before construction", 5, true, he(28, 0, 0, 0), -1, 0.5f},
      {"no work", 0, false, {}, 0.3f, -1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(sv_BuildingWorkProgress(c.flags, c.has_he ? &c.he : nullptr, c.shown, &now), c.want, 1e-4) << c.what;
  EXPECT_EQ(sv_BuildingWorkType(0x80), 31);
}

TEST(HudProgress, PersonActivity) {
  const GameTime start{3, 8, 0, 0}, end{3, 16, 0, 0};
  struct Case {
    int type, stage;
    GameTime now;
    float want;
  };
  const Case cases[] = {
      {22, 0, {3, 12, 0, 0}, 0.5f},   // training: its own end
      {64, 1, {3, 12, 0, 0}, 0.01f},  // before stage 2
      {64, 2, {3, 12, 0, 0}, 0.5f},
      {64, 3, {3, 12, 0, 0}, 0.0f},   // a later stage
      {72, 0, {3, 12, 0, 0}, 0.01f},
      {98, 4, {3, 8 + 48, 0, 0}, 0.5f},  // 96 hours from its start
      {101, 5, {3, 20, 0, 0}, 0.5f},     // 24 hours from its start, also later
      {67, 0, {3, 14, 0, 0}, 0.25f},
      {50, 0, {3, 12, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    sv_HEView he{};
    he.type = c.type;
    he.stage = c.stage;
    he.start = start;
    he.end = end;
    GameTime now = start;
    gm_AddGameTime(&now, (c.now.hour - 8), 0, 0);
    EXPECT_NEAR(sv_PersonHEProgress(he, &now), c.want, 1e-3) << "type " << c.type << " stage " << c.stage;
  }
  // A zero span gives 0.
  sv_HEView same{};
  same.type = 22;
  same.start = same.end = start;
  EXPECT_EQ(sv_PersonHEProgress(same, &start), 0.0f);
}

TEST(HudPanel, OwnerTagsAreHandlesNotAddresses) {
  for (int kind : {SV_OWNER_PERSON, SV_OWNER_BUILDING, SV_OWNER_OBJECT}) {
    const sv_OwnerTag t = sv_GetOwnerTag(sv_MakeOwnerTag(kind, 767));
    EXPECT_EQ(t.kind, kind);
    EXPECT_EQ(t.index, 767);
  }
  EXPECT_EQ(sv_MakeOwnerTag(SV_OWNER_NONE, 3), nullptr);
  EXPECT_EQ(sv_MakeOwnerTag(SV_OWNER_PERSON, -1), nullptr);
  int on_stack = 0;
  EXPECT_EQ(sv_GetOwnerTag(&on_stack).kind, SV_OWNER_NONE);  // an address is no tag
  EXPECT_EQ(sv_GetOwnerTag(nullptr).kind, SV_OWNER_NONE);
}

TEST_F(HudTest, ViewRectangleLeavesTheRightBand) {
  sv_SetViewRect(0);
  EXPECT_EQ(sv_ViewRect[0], 0);
  EXPECT_EQ(sv_ViewRect[2], 800 - 106);
  EXPECT_EQ(sv_ViewRect[3], 600);
  sv_SetViewRect(1);
  EXPECT_EQ(sv_ViewRect[2], 800);
}

TEST_F(HudTest, PanelChosenForWhatWasPicked) {
  // A picked building opens the building panel with its condition.
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  ASSERT_NE(smithy, nullptr);
  sv_Pick.last_building = smithy;
  sv_Pick.highlight = reinterpret_cast<tp_d3object*>(1);
  sv_HandleInfoPanel();
  ASSERT_EQ(sv_Info.kind, SV_INFO_BUILDING);
  ASSERT_GE(sv_Info.form, 0);
  EXPECT_STREQ(d2_Forms[sv_Info.form].name, "panel\\infopanel_gebaeude");
  ASSERT_GE(sv_Info.slider, 0);
  EXPECT_EQ(d2_GetObj(sv_Info.slider)->slider.value, gm_GetGebaeudeZustand(smithy));
  EXPECT_GE(sv_Info.first, 0);
  EXPECT_EQ(sv_GetOwnerTag(d2_GetObj(sv_Info.picture)->user).kind, SV_OWNER_PERSON);

  // A trading post has neither slider nor buttons.
  sv_CloseInfoPanel();
  GebaeudeINST* post = nullptr;
  for (int prot = 1; prot < GM_MAX_GEB_PROT; ++prot)
    if (prot == 71) {
      post = gm_AllocGebaeude(prot, 0xFFFF);
      if (post) made_.push_back(post);
    }
  ASSERT_NE(post, nullptr);
  gm_SetKBInt(post->kind_block, 1, 0);  // the trading post of the home town
  sv_OpenBuildingInfo(post);
  EXPECT_EQ(std::string(sv_Info.text), "$Z" + Text(2072) + "$AAugsburg");
  EXPECT_EQ(sv_Info.kind, SV_INFO_BUILDING);
  EXPECT_EQ(sv_Info.slider, -1);
  EXPECT_EQ(sv_Info.first, -1);
  EXPECT_EQ(sv_Info.second, -1);

  // A building whose name is hidden gets no buttons.
  sv_CloseInfoPanel();
  smithy->flags |= 1;
  sv_OpenBuildingInfo(smithy);
  EXPECT_EQ(sv_Info.kind, SV_INFO_BUILDING);
  EXPECT_GE(sv_Info.slider, 0);
  EXPECT_EQ(sv_Info.first, -1);
  EXPECT_EQ(sv_Info.second, -1);
  smithy->flags &= ~1;

  // Market stalls (prototypes 146 to 151) get no object panel.
  sv_CloseInfoPanel();
  ObjekteINST stall{};
  for (int p = 146; p <= 151; ++p) {
    stall.prot = static_cast<uint16_t>(p);
    sv_OpenObjectInfo(&stall);
    EXPECT_EQ(sv_Info.form, -1) << p;
  }

  // A second picked person switches to the group.
  sv_Pick = sv_PickT{};
  sv_Pick.selected_person = &gm_Spieler[0];
  sv_Pick.person_count = 1;
  sv_HandleInfoPanel();
  EXPECT_EQ(sv_Info.kind, SV_INFO_PERSON);
  EXPECT_EQ(sv_Info.person, &gm_Spieler[0]);
  sv_Pick.person_count = 2;
  sv_HandleInfoPanel();
  EXPECT_EQ(sv_Info.kind, SV_INFO_PERSON);
  EXPECT_EQ(sv_Info.person, nullptr);
  EXPECT_EQ(std::string(sv_Info.text), "2 " + Text(14477));

  // While the player bar is open nothing changes.
  sv_InfoHook.player_bar_open = [] { return 1; };
  sv_Pick.person_count = 0;
  sv_Pick.selected_person = nullptr;
  sv_HandleInfoPanel();
  EXPECT_EQ(sv_Info.kind, SV_INFO_PERSON);
  EXPECT_EQ(std::string(sv_Info.text), "2 " + Text(14477));

  // With nothing picked in the open town the town panel shows.
  sv_InfoHook.player_bar_open = nullptr;
  sv_HandleInfoPanel();
  EXPECT_EQ(sv_Info.kind, SV_INFO_STANDARD);
  EXPECT_STREQ(d2_Forms[sv_Info.form].name, "panel\\infopanel_standard");
}

TEST_F(HudTest, LoadingBarCoversBothPhases) {
  struct Step {
    int phase, step, steps, value;
  };
  for (const Step& s : {Step{0, 0, 10, 0}, Step{0, 5, 10, 100}, Step{0, 3, 0, 200}, Step{1, 5, 10, 300},
                        Step{1, 8, 10, 360}}) {
    sv_LoadingProgress(s.phase, s.step, s.steps);
    ASSERT_EQ(sv_Hud.loading, 1);
    const d2_obj_t* slider = d2_GetObj(sv_Hud.loading_slider);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->slider.value, s.value) << s.phase << " " << s.step << "/" << s.steps;
  }
  sv_LoadingProgress(1, 9, 10);  // the last step ends it
  EXPECT_EQ(sv_Hud.loading, 0);
  EXPECT_EQ(sv_Hud.loading_done, 1);
  EXPECT_EQ(sv_Hud.loading_slider, -1);
}

TEST_F(HudTest, BuildingPanelShowsTheWorkOfItsActivity) {
  he_FreeAllHandlungen();
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  ASSERT_NE(smithy, nullptr);
  smithy->flags2 = 1;  // under construction
  const gm_handle h = he_Create(13, -1);
  Handlung* he = he_Get(h);
  ASSERT_NE(he, nullptr);
  he->geb_id = smithy->id;
  he->stage = 2;
  he->done = 40;
  he->total = 80;
  sv_OpenBuildingInfo(smithy);
  sv_UpdateInfoPanel();
  EXPECT_NEAR(sv_Info.progress, 0.05f, 1e-6);  // 5 percent before stage 4
  ASSERT_GE(sv_Info.progress_icon, 0);
  EXPECT_NEAR(d2_GetObj(sv_Info.progress_icon)->fill, 0.05f, 1e-6);
  he->stage = 4;
  sv_UpdateInfoPanel();
  EXPECT_NEAR(sv_Info.progress, 0.5f, 1e-6);
  // Another building's construction is not this one's.
  he->geb_id = smithy->id + 1;
  sv_UpdateInfoPanel();
  EXPECT_NEAR(sv_Info.progress, 0.05f, 1e-6);
  smithy->flags2 = 0;
  sv_UpdateInfoPanel();
  EXPECT_EQ(sv_Info.progress_icon, -1);
  he_FreeAllHandlungen();
}

}  // namespace

namespace {

TEST_F(HudTest, HudPictureByPanelModeOrProfession) {
  const uint8_t saved_mode = menu_Opt.panel_mode;
  const uint8_t saved_beruf = gm_Spieler[0].beruf;
  for (int mode = 1; mode <= 4; ++mode) {
    menu_Opt.panel_mode = static_cast<uint8_t>(mode);
    EXPECT_EQ(sv_GetHUDGfx(), 1241 + 4 * (mode - 1)) << mode;
  }
  menu_Opt.panel_mode = 0;
  struct ByClass {
    int klass, frame;
  };
  for (const ByClass& c : {ByClass{1, 1241}, ByClass{10, 1241}, ByClass{3, 1245}, ByClass{4, 1245},
                           ByClass{6, 1249}, ByClass{12, 1249}, ByClass{5, 1253}, ByClass{9, 1253}}) {
    int beruf = -1;
    for (int b = 0; b < 76 && beruf < 0; ++b)
      if (gm_GetBerufsKlasse(b) == c.klass) beruf = b;
    if (beruf < 0) continue;  // no profession of that class in the sample data
    gm_Spieler[0].beruf = static_cast<uint8_t>(beruf);
    EXPECT_EQ(sv_GetHUDGfx(), c.frame) << "class " << c.klass;
  }
  // Without a human player the first picture.
  gm_Spieler[0].playermode = 5;
  EXPECT_EQ(sv_GetHUDGfx(), 1241);
  menu_Opt.panel_mode = saved_mode;
  gm_Spieler[0].beruf = saved_beruf;
}

struct Opened {
  int which = -1;
  GebaeudeINST* building = nullptr;
  std::vector<int> events;
};
Opened g_opened;
int g_allow = 1;

TEST_F(HudTest, PanelButtonsOpenTheirPanelsWhenTheTutorialAllows) {
  sv_InfoHook.open_panel = [](int which, GebaeudeINST* g, int) {
    g_opened.which = which;
    g_opened.building = g;
  };
  sv_InfoHook.tutorial_event = [](int e) { g_opened.events.push_back(e); };
  sv_InfoHook.allow_panel_action = [](int) { return g_allow; };
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  ASSERT_NE(smithy, nullptr);
  auto click = [&](int handle) {
    g_opened = Opened{};
    d2_PressedID = D2_TEXTBUTTON_ID;
    d2_ClickedObj = d2_GetObj(handle);
    sv_HandleInfoPanel();
    d2_PressedID = -1;
    d2_ClickedObj = nullptr;
  };
  struct Case {
    const char* what;
    bool picked;  // the smithy picked, else nothing (the town panel)
    int button;   // 0 first, 1 second, 2 town
    int allow;
    int which;
    std::vector<int> events;
  };
  const Case cases[] = {
      {"first button of a picked workshop: its options", true, 0, 1, 1, {}},
      {"second button: the transport panel", true, 1, 1, 3, {18, 18}},
      {"second button refused by the tutorial", true, 1, 0, -1, {}},
      {"the town panel's store button: the transport panel for no building", false, 1, 1, 3, {18, 18}},
      {"the store button refused by the tutorial", false, 1, 0, -1, {}},
      {"town button: persons by office", false, 2, 1, 4, {15, 15}},
      {"town button refused by the tutorial", false, 2, 0, -1, {}},
  };
  for (const Case& c : cases) {
    sv_CloseInfoPanel();
    sv_Pick = sv_PickT{};
    if (c.picked) {
      sv_Pick.last_building = smithy;
      sv_Pick.highlight = reinterpret_cast<tp_d3object*>(1);
    }
    sv_HandleInfoPanel();
    const int handle = c.button == 0 ? sv_Info.first : c.button == 1 ? sv_Info.second : sv_Info.town_button;
    ASSERT_GE(handle, 0) << c.what;
    g_allow = c.allow;
    click(handle);
    EXPECT_EQ(g_opened.which, c.which) << c.what;
    EXPECT_EQ(g_opened.events, c.events) << c.what;
    if (c.which == 1 || c.which == 3) {
      EXPECT_EQ(g_opened.building, c.picked ? smithy : nullptr) << c.what;
    }
  }
  g_allow = 1;
}

TEST_F(HudTest, MoneySourceOfTownBuildings) {
  sv_SetMoneyDisplayObject(nullptr);
  EXPECT_EQ(sv_Hud.money_source, 0);
  GebaeudeINST* smithy = Building("SCHMIEDE");
  ASSERT_NE(smithy, nullptr);
  sv_SetMoneyDisplayObject(smithy);  // not a town building: nothing changes
  EXPECT_EQ(sv_Hud.money_source, 0);
  for (int prot = 1; prot < GM_MAX_GEB_PROT; ++prot) {
    if (gm_GetGebaeudeKlasse(prot) != 3) continue;
    GebaeudeINST* hall = gm_AllocGebaeude(prot, 0xFFFF);
    if (!hall) continue;
    made_.push_back(hall);
    sv_SetMoneyDisplayObject(hall);
    EXPECT_EQ(sv_Hud.money_source, 1);
    break;
  }
  sv_SetMoneyDisplayObject(nullptr);
  EXPECT_EQ(sv_Hud.money_source, 0);
}

}  // namespace

namespace {

GebaeudeINST* g_viewed;
int g_changed_to;

TEST_F(HudTest, PlanClickChangesToTheRoomUnderTheMouse) {
  sv_HudHook.change_room = [](int index, int prot) { g_changed_to = index == -1 ? prot : -2; };
  g_viewed = Building("SCHMIEDE", 0);
  ASSERT_NE(g_viewed, nullptr);
  sv_BoxHook.viewed_building = [] { return g_viewed; };
  sv_OpenHUD(1241);
  sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
  ASSERT_NE(sv_Hud.plan, nullptr);
  // A room of the smithy that exists and a point inside its colour (yellow, blue, red).
  const int at[3][2] = {{10, 10}, {10, 45}, {70, 45}};
  ObjekteINST* forge = nullptr;
  int px = 0, py = 0;
  for (int i = 0; i < 3 && !forge; ++i)
    if ((forge = sv_PlanRoom(g_viewed, i, 0))) px = at[i][0], py = at[i][1];
  ASSERT_NE(forge, nullptr);
  const Spieler* me = &gm_Spieler[0];
  const bool may_change = gm_GetGebaeudeRechte(me->slot, g_viewed, forge, me) & 0x4000;
  ASSERT_TRUE(may_change);  // the possessor may go into the room
  struct Case {
    const char* what;
    int x, y;  // on the screen
    bool press;
    uint32_t flags;
    bool changes;
    bool blocked = false;  // the player's blocking flag
  };
  const Case cases[] = {
      {"press over the room", 800 - 114 + px, 89 + py, true, MF_WORD_TOWN, may_change},
      {"no press", 800 - 114 + px, 89 + py, false, MF_WORD_TOWN, false},
      {"without the key flag", 800 - 114 + px, 89 + py, true, MF_WORD_TOWN & ~MF_KEYS, false},
      {"over the plan's black border", 800 - 114 + 1, 89 + 1, true, MF_WORD_TOWN, false},
      {"left of the plan", 800 - 115, 89 + py, true, MF_WORD_TOWN, false},
      {"player blocked", 800 - 114 + px, 89 + py, true, MF_WORD_TOWN, false, true},
  };
  for (const Case& c : cases) {
    g_changed_to = -1;
    d2_MouseX = c.x;
    d2_MouseY = c.y;
    inp_state.mouse.lpressed = c.press ? 1 : 0;
    sv_RoomHook.player_blocked = c.blocked ? +[] { return 1; } : nullptr;
    d2_SetCursorText("");
    sv_DrawStatusBar(0, c.flags);
    EXPECT_EQ(g_changed_to == forge->prot, c.changes) << c.what;
    // Over a room that is not changed to, its name is the cursor text.
    const bool over_room = c.x - (800 - 114) == px && (c.flags & MF_KEYS);
    EXPECT_EQ(d2_CursorText[0] != 0, over_room && !c.changes) << c.what;
  }
  inp_state.mouse.lpressed = 0;
  sv_RoomHook.player_blocked = nullptr;
  sv_BoxHook.viewed_building = nullptr;
  sv_CloseHUD();
}

}  // namespace

namespace {

TEST_F(HudTest, CartPanelOnlyForACartWithAnOwner) {
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  GebaeudeINST* free_house = Building("SCHMIEDE");
  ASSERT_NE(smithy, nullptr);
  ASSERT_NE(free_house, nullptr);
  ObjekteINST* ownerless = gm_AllocObjekt(free_house->id, 308, 1);
  ASSERT_NE(ownerless, nullptr);
  sv_OpenCartInfo(ownerless);
  EXPECT_EQ(sv_Info.form, -1);
  ObjekteINST* cart = gm_AllocObjekt(smithy->id, 308, 1);
  ASSERT_NE(cart, nullptr);
  ASSERT_NE(gm_GetObjektBesitzer(cart), nullptr);
  cart->zustand = 70;
  // Picked with nobody picked: the cart panel, its condition and its load window.
  sv_Pick.last_item = cart;
  sv_Pick.last_building = smithy;
  sv_HandleInfoPanel();
  ASSERT_EQ(sv_Info.kind, SV_INFO_CART);
  EXPECT_STREQ(d2_Forms[sv_Info.form].name, "panel\\infopanel_transporter");
  ASSERT_GE(sv_Info.slider, 0);
  EXPECT_EQ(d2_GetObj(sv_Info.slider)->slider.value, 70);
  EXPECT_EQ(sv_Info.load_window, d2_GetFormWin(sv_Info.form, 2));
  EXPECT_EQ(sv_GetOwnerTag(d2_GetObj(sv_Info.picture)->user).kind, SV_OWNER_OBJECT);
  cart->zustand = 40;
  sv_HandleInfoPanel();  // refreshed every frame
  EXPECT_EQ(d2_GetObj(sv_Info.slider)->slider.value, 40);
  gm_RemoveObjektByID(gm_GetContainerHead(smithy->id), cart->id);
  gm_RemoveObjektByID(gm_GetContainerHead(free_house->id), ownerless->id);
}

TEST_F(HudTest, HelpTextsFollowTheSetting) {
  const uint8_t saved = menu_Opt.panel_help;
  for (int help : {1, 0}) {
    menu_Opt.panel_help = static_cast<uint8_t>(help);
    sv_OpenHUD(1241);
    sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
    const d2_obj_t* ap = d2_GetObj(sv_Hud.ap_icon);
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(std::string(ap->tooltip), help ? Text(6956) : "") << help;
    sv_CloseHUD();
  }
  menu_Opt.panel_help = saved;
}

// The status bar's pictures carry their help texts under the mouse: each
// takes part in the hover test (so its text shows when the mouse rests on
// it), and a click on it reports no button.
TEST_F(HudTest, ThePicturesShowTheirHelpTextsUnderTheMouse) {
  sv_InstallHUD();
  const uint8_t saved_help = menu_Opt.panel_help;
  const int32_t saved_farbe = gm_Spieler[0].farbe;
  menu_Opt.panel_help = 1;
  gm_Spieler[0].farbe = 1342;
  sv_OpenHUD(1241);
  sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
  const struct {
    const char* what;
    int handle, text;
  } cases[] = {{"the coat of arms", sv_Hud.arms, 6955},
               {"the action points", sv_Hud.ap_icon, 6956},
               {"the emblem", sv_Hud.emblem, 6953}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const d2_obj_t* o = d2_GetObj(c.handle);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::string(o->tooltip), Text(c.text));
    const int x = o->x + o->w / 2, y = o->y + o->h / 2;
    EXPECT_EQ(d2_HitTest(x, y), o->id);
    EXPECT_EQ(d2_HoverObj, o->handle) << "the mouse rests on it";
  }
  // Beside the bar's window the coat of arms' text follows the mouse.
  const d2_obj_t* arms = d2_GetObj(sv_Hud.arms);
  vd_MoveTo(arms->x + arms->w / 2, arms->y + arms->h / 2);
  for (int i = 0; i < 3; ++i) MASTER(nullptr, MF_2D | MF_EVENTBAR | MF_MOUSE | MF_CURSOR);
  EXPECT_EQ(std::string(d2_CursorText), Text(6955));
  vd_MoveTo(1, 1);
  sv_CloseHUD();
  d2_HoverObj = -1;
  d2_CursorText[0] = 0;
  menu_Opt.panel_help = saved_help;
  gm_Spieler[0].farbe = saved_farbe;
}

}  // namespace

namespace {

int g_hud_panel = -1;

TEST_F(HudTest, HudButtonsReportTheirClicksToTheFrame) {
  sv_InstallHUD();
  sv_HudHook.open_panel = [](int index, uint32_t) { g_hud_panel = index; };
  sv_OpenHUD(1241);
  sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
  auto click = [](int handle) {
    d2_ClickedObj = d2_GetObj(handle);
    d2_PressedID = d2_ClickedObj ? d2_ClickedObj->id : -1;
  };
  for (int i = 0; i < SV_HUD_PANEL_BUTTONS; ++i) {
    click(sv_Hud.panel_button[i]);
    EXPECT_EQ(sv_Hooks.hud_panel_clicked(), i);
    EXPECT_EQ(sv_Hooks.hud_advance_clicked(), 0);
  }
  click(sv_Hud.advance);
  EXPECT_EQ(sv_Hooks.hud_panel_clicked(), -1);
  EXPECT_EQ(sv_Hooks.hud_advance_clicked(), 1);
  // Without the key flag nothing counts.
  sv_CurrentFlags = MF_WORD_TOWN & ~MF_KEYS;
  click(sv_Hud.panel_button[2]);
  EXPECT_EQ(sv_Hooks.hud_panel_clicked(), -1);
  sv_CurrentFlags = MF_WORD_TOWN;
  g_hud_panel = -1;
  sv_Hooks.open_hud_panel(4, 0);
  EXPECT_EQ(g_hud_panel, 4);
  d2_ClickedObj = nullptr;
  d2_PressedID = -1;
  sv_CloseHUD();
  EXPECT_EQ(sv_Hooks.hud_panel_clicked(), -1);
}

}  // namespace

namespace {

png_Image g_frame;

// Bright text pixels in a rectangle of the last captured frame.
int BrightPixels(int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = g_frame.argb[static_cast<size_t>(y) * g_frame.w + x];
      if (((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 140) ++n;  // text, not the frame
    }
  return n;
}

TEST_F(HudTest, TownNameAndHoveredClockAreDrawn) {
  sv_InstallHUD();
  gm_CurrentTime = GameTime{5, 9, 45, 0};
  sv_OpenHUD(1241);
  sv_SetFramePresentHook([](void*) { vd_Capture(800, 600, &g_frame); }, nullptr);
  struct Case {
    int mouse_x, mouse_y;
    bool clock_text;
  };
  for (const Case& c : {Case{300, 300, false}, Case{740, 30, true}}) {
    vd_MoveTo(c.mouse_x, c.mouse_y);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, MF_2D | MF_EVENTBAR | MF_MOUSE | MF_KEYS);
    ASSERT_EQ(g_frame.w, 800);
    // on the coat of arms' banner, inside its rim
    EXPECT_GT(BrightPixels(694, 94, 787, 112), 20) << "the town's name";
    EXPECT_EQ(BrightPixels(722, 2, 766, 16) > 10, c.clock_text) << c.mouse_x << "," << c.mouse_y;
  }
  sv_SetFramePresentHook(nullptr, nullptr);
  vd_MoveTo(1, 1);
  sv_CloseHUD();
}

}  // namespace

namespace {

TEST_F(HudTest, PortraitShowsTheProgressOfTheWorkersActivity) {
  he_FreeAllHandlungen();
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  ASSERT_NE(smithy, nullptr);
  Spieler& worker = gm_Spieler[1];
  const Spieler saved = worker;
  worker.slot = 1;
  worker.id = 4343;
  worker.playermode = 0;
  worker.portrait = 1222;
  worker.arbeitsplatz = gm_GebHandle(smithy);
  const gm_handle h = he_Create(22, worker.id);
  Handlung* he = he_Get(h);
  ASSERT_NE(he, nullptr);
  he->start = GameTime{5, 8, 0, 0};
  he->ende[0] = GameTime{5, 16, 0, 0};
  worker.handlung = h;
  gm_CurrentTime = GameTime{5, 12, 0, 0};
  sv_Pick.selected_person = &worker;
  sv_Pick.person_count = 1;
  sv_HandleInfoPanel();
  ASSERT_EQ(sv_Info.kind, SV_INFO_PERSON);
  ASSERT_GE(sv_Info.picture, 0);
  EXPECT_NEAR(d2_GetObj(sv_Info.picture)->fill, 0.5f, 1e-4);
  EXPECT_EQ(sv_GetOwnerTag(d2_GetObj(sv_Info.picture)->user).index, 1);  // the person's slot
  // A worker of a building the player does not possess shows no progress.
  smithy->possessor = 0xFFFF;
  gm_CurrentTime = GameTime{5, 14, 0, 0};
  sv_UpdateInfoPanel();
  EXPECT_NEAR(d2_GetObj(sv_Info.picture)->fill, 0.5f, 1e-4);
  smithy->possessor = 0;
  sv_UpdateInfoPanel();
  EXPECT_NEAR(d2_GetObj(sv_Info.picture)->fill, 0.75f, 1e-4);
  sv_CloseInfoPanel();
  worker = saved;
  he_FreeAllHandlungen();
}

// The building panel names the building by its prototype's text (the
// smithy, kind 18, is no dungeon, prototype 18), and the icons beside the
// panel's picture lie inside the panel: the work progress of a building and
// the activity icons of a person.
TEST_F(HudTest, PanelTextsAndIconsOfTheSmithy) {
  GebaeudeINST* smithy = Building("SCHMIEDE", 0);
  ASSERT_NE(smithy, nullptr);
  ASSERT_NE(lpGebaeudePROT[smithy->prot].kind, smithy->prot);
  smithy->flags2 = 1;  // under construction: the progress icon shows
  sv_OpenBuildingInfo(smithy);
  sv_UpdateInfoPanel();
  const std::string text = sv_Info.text;
  EXPECT_NE(text.find("$A" + Text(14 * (smithy->prot + 77))), std::string::npos) << text;
  EXPECT_EQ(text.find(Text(14 * (lpGebaeudePROT[smithy->prot].kind + 77))), std::string::npos) << text;
  const d2_t* panel = d2_GetWin(d2_GetFormWin(sv_Info.form, 0));
  ASSERT_NE(panel, nullptr);
  auto inside = [panel](int handle) {
    const d2_obj_t* o = d2_GetObj(handle);
    return o && o->x >= panel->x && o->x + o->w <= panel->x + panel->w && o->x + o->w <= d2_ScreenWidth;
  };
  EXPECT_TRUE(inside(sv_Info.progress_icon));
  smithy->flags2 = 0;
  sv_CloseInfoPanel();

  Spieler& worker = gm_Spieler[1];
  const Spieler saved = worker;
  worker.slot = 1;
  worker.id = 4343;
  worker.portrait = 1222;
  worker.arbeitsplatz = gm_GebHandle(smithy);
  sv_InfoHook.activity_icons = [](const Spieler*, int* out, int max) {
    const int icons[3] = {1194, 1195, 1196};
    for (int i = 0; i < max && i < 3; ++i) out[i] = icons[i];
    return max < 3 ? max : 3;
  };
  sv_Pick.selected_person = &worker;
  sv_Pick.person_count = 1;
  sv_HandleInfoPanel();
  ASSERT_EQ(sv_Info.kind, SV_INFO_PERSON);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(inside(sv_Info.icons[i])) << "icon " << i;
  sv_CloseInfoPanel();
  worker = saved;
}

}  // namespace

// ---- the advance-game panel --------------------------------------------------------

namespace {

// What the frames of a run saw of the panel.
struct AdvanceRun {
  int frame = 0;
  int end_at = -1;       // the frame whose input ends the panel
  int how = 0;           // 0 a key, 1 a left click, 2 a right click
  int advancing = 0;     // frames run with the panel open
  int32_t speed = -1;    // the game speed while it was open
  float pace = 0.0f;     // the characters' pace while it was open
  int form_open = 0;     // its form was loaded
  std::vector<int> events;  // tutorial event * 10 + phase
  bool key_once_open = false;  // a key ends the panel 10 frames after it opened
};
AdvanceRun g_run;

void AdvanceFrame(void*) {
  const int f = g_run.frame++;
  if (sv_AdvancingGame) {
    if (g_run.key_once_open && !g_run.advancing) {
      g_run.end_at = f + 10;
      g_run.how = 0;
    }
    ++g_run.advancing;
    g_run.speed = menu_Opt.speed;
    g_run.pace = menu_MoveSpeedFactor;
    g_run.form_open |= sv_AdvanceForm() >= 0;
  }
  if (f > 500 && sv_AdvancingGame) sv_LoopStack.exit_count = 1;  // never hang the test
  const int down = f == g_run.end_at ? 1 : f == g_run.end_at + 1 ? 0 : -1;
  if (down < 0) return;
  if (g_run.how == 0) pl_InputInjectKey(30, down);  // A
  if (g_run.how > 0) pl_InputInjectMouseButton(g_run.how == 1 ? 0 : 1, down);
}

}  // namespace

// While the panel is open the game runs at speed 750 and the characters at
// its pace; a key, a left click or a right click ends it and the player's
// speed and its pace come back.
TEST_F(HudTest, TheAdvancePanelRunsFastUntilAKeyOrAClick) {
  sv_InstallHUD();
  const int32_t saved_speed = menu_Opt.speed;
  const float saved_pace = menu_MoveSpeedFactor;
  sv_AdvanceHook.tutorial_event = [](int id, int phase) { g_run.events.push_back(id * 10 + phase); };
  sv_SetFrameInputHook(AdvanceFrame, nullptr);
  struct Case {
    int speed, how;
  };
  for (const Case& c : {Case{80, 0}, Case{0, 1}, Case{160, 2}}) {
    SCOPED_TRACE(c.how);
    menu_Opt.speed = c.speed;
    g_run = AdvanceRun{};
    g_run.end_at = 20;
    g_run.how = c.how;
    ASSERT_EQ(sv_Hooks.advance_panel_open(), 0);
    sv_Hooks.open_advance_panel();
    EXPECT_GE(g_run.advancing, 18);
    EXPECT_LE(g_run.advancing, 30) << "the input ended it";
    EXPECT_EQ(g_run.speed, 750);
    EXPECT_FLOAT_EQ(g_run.pace, 4.9375f);
    EXPECT_TRUE(g_run.form_open);
    EXPECT_EQ(g_run.events, (std::vector<int>{110, 111}));
    EXPECT_EQ(menu_Opt.speed, c.speed);
    EXPECT_FLOAT_EQ(menu_MoveSpeedFactor, c.speed * 0.00625f + 0.25f);
    EXPECT_EQ(sv_AdvancingGame, 0);
    EXPECT_EQ(sv_AdvanceForm(), -1) << "closed";
  }
  // A tutorial that refuses the panel: nothing happens, nothing is told.
  sv_AdvanceHook.allow_panel_action = [](int mask) { return mask == 0x8 ? 0 : 1; };
  g_run = AdvanceRun{};
  menu_Opt.speed = 80;
  sv_Hooks.open_advance_panel();
  EXPECT_EQ(g_run.frame, 0);
  EXPECT_TRUE(g_run.events.empty());
  EXPECT_EQ(menu_Opt.speed, 80);
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_AdvanceHook = sv_AdvanceHooks{};
  menu_Opt.speed = saved_speed;
  menu_MoveSpeedFactor = saved_pace;
}

// A click on the status bar's advance button opens the panel in the frame of
// a game played alone.
TEST_F(HudTest, TheAdvanceButtonOpensThePanel) {
  sv_InstallHUD();
  const int32_t saved_speed = menu_Opt.speed;
  sv_OpenHUD(1241);
  sv_DrawStatusBar(SV_HUD_REBUILD, MF_WORD_TOWN);
  const d2_obj_t* b = d2_GetObj(sv_Hud.advance);
  ASSERT_NE(b, nullptr);
  vd_MoveTo(b->x + b->w / 2, b->y + b->h / 2);
  sv_SetFrameInputHook(AdvanceFrame, nullptr);
  // The click on the button opens the panel (the button takes its release);
  // a key ends it.
  g_run = AdvanceRun{};
  g_run.end_at = 3;
  g_run.how = 1;
  g_run.key_once_open = true;
  for (int i = 0; i < 8 && !g_run.advancing; ++i) MASTER(nullptr, MF_2D | MF_EVENTBAR | MF_MOUSE | MF_KEYS);
  EXPECT_GT(g_run.advancing, 0) << "the panel opened";
  EXPECT_LT(g_run.frame, 100) << "the key ended it";
  EXPECT_EQ(g_run.speed, 750);
  EXPECT_EQ(menu_Opt.speed, saved_speed) << "and ended";
  sv_SetFrameInputHook(nullptr, nullptr);
  vd_MoveTo(1, 1);
  sv_CloseHUD();
}

// Tooltips over pictures and contacts, on an offscreen display over the
// sample forms, texts and prototypes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d3_types.h"
#include "err_capture.h"
#include "gm.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "sv.h"
#include "sv_decor.h"
#include "sv_info.h"
#include "sv_pick.h"
#include "sv_tooltip.h"
#include "view_display.h"

namespace {

// The fixture drives tooltips through one path. A test places pictures or fills sv_Pick, Step
// writes the mouse state and calls sv_Hooks.tooltips, and the outcome is read from sv_Tooltip and
// from the texts of the form's windows. Display and game data are opened once for the suite, while
// the mutable globals are reset before each test. Tests that call a sv_...Tooltip function
// directly get a form handle and close it themselves.
class TooltipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed ASSERT returns from this function, so the game data are not opened without a
    // display. SetUp checks the display again for each test.
    ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData();
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
  }
  static void TearDownTestSuite() {
    // The tooltip goes first, while the data and the display it uses are still open.
    sv_CloseTooltip();
    gm_Close();
    vd_Close(&display_);
  }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The pick record can hold pointers to locals of an earlier test, so it is emptied before a
    // step can read it.
    sv_Pick = sv_PickT{};
    // Closing comes before the record is overwritten. The other way round the form handle would be
    // lost and the form would stay open.
    sv_CloseTooltip();
    sv_Tooltip = sv_TooltipT{};
    // The hooks are emptied first, so what Step calls is what sv_InstallDecor puts there.
    sv_Hooks = sv_FrameHooks{};
    sv_InstallDecor();
    // The screen size is set anew because the edge test narrows the width to 400.
    main_ScreenWidth = display_.w;
    main_ScreenHeight = display_.h;
    Spieler& me = gm_Spieler[0];
    // A person is live when its slot is not 0xFFFF. Slot 0 becomes the local person here, and an
    // id that is already positive is kept.
    me.slot = 0;
    me.playermode = 6;
    if (me.id <= 0) me.id = 4242;
    gm_LocalPlayerSlot = 0;
    gm_AktStadt = 0;
    inp_state.mouse.rhold = 0;
    err_Captured().clear();
  }
  void TearDown() override {
    sv_CloseTooltip();
    // Pictures are closed here so that a test left early by an ASSERT leaves none on the display
    // for the next one.
    for (int h : pictures_) d2_CloseObj(h);
    pictures_.clear();
    inp_state.mouse.rhold = 0;
    sv_Hooks = sv_FrameHooks{};
  }
  // A picture of the entry at (x, y), optionally with an owner tag.
  int Picture(int x, int y, int entry, int tag_kind = SV_OWNER_NONE, int tag_index = 0) {
    // An EXPECT is used because ASSERT can't stand in a function that returns a value. On failure
    // the negative handle goes back to the caller.
    const int h = d2_OpenObj(x, y, entry);
    EXPECT_GE(h, 0) << entry;
    if (d2_obj_t* o = d2_GetObj(h)) {
      // A tag kind of zero leaves the user pointer null, so such a picture can be recognised by
      // its entry alone.
      o->user = tag_kind ? sv_MakeOwnerTag(tag_kind, tag_index) : nullptr;
      pictures_.push_back(h);
    }
    return h;
  }
  // One tooltip step with the mouse at (x, y) and the right button held or not.
  static void Step(int x, int y, bool hold) {
    // The mouse fields are 16 bits wide, so coordinates must fit in an int16_t.
    inp_state.mouse.x = static_cast<int16_t>(x);
    inp_state.mouse.y = static_cast<int16_t>(y);
    inp_state.mouse.rhold = hold ? 1 : 0;
    sv_Hooks.tooltips();
  }
  // Gives the lowest prototype index of that kind at or above the start, or -1 when there is none.
  // Passing the last hit plus one finds the next, as the icon-to-icon test does for its second
  // good.
  static int FirstObjectOfKind(int kind, int from = 1) {
    for (int p = from; p < GM_MAX_OBJ_PROT && p < 526; ++p)
      if (lpObjektePROT[p].kind == kind) return p;
    return -1;
  }
  static int FirstBuildingOfKind(int kind) {
    for (int p = 1; p < GM_MAX_GEB_PROT; ++p)
      if (lpGebaeudePROT[p].kind == kind) return p;
    return -1;
  }
  // The text a form window holds, "" when none.
  static std::string WindowText(int form, int n) {
    // A missing window and a window without text both give an empty string, so a comparison with
    // "" can't tell them apart.
    const d2_t* w = d2_GetWin(d2_GetFormWin(form, n));
    return w && w->txt ? std::string(w->txt) : std::string();
  }
  static std::string Text(int id) {
    char buf[IO_TEXT_BUFFER] = "";
    io_TextToString(buf, id);
    return buf;
  }
  std::vector<int> pictures_;
  static vd_Display display_;
};
vd_Display TooltipTest::display_;

TEST_F(TooltipTest, HoldOverAGoodOpensTheTradeGoodFormAndEmptyInterfaceClosesIt) {
  const int good = FirstObjectOfKind(32);
  ASSERT_GT(good, 0);
  // The picture of object prototype p is entry 206 + p, so good 10 would be entry 216.
  Picture(100, 100, 206 + good);
  Step(103, 103, false);
  EXPECT_EQ(sv_Tooltip.form, -1) << "no hold, no tooltip";
  Step(103, 103, true);
  ASSERT_GE(sv_Tooltip.form, 0);
  EXPECT_STREQ(sv_Tooltip.form_name, "ToolTip\\ToolTip_Objekte_Handelsgut");
  EXPECT_EQ(sv_Tooltip.kind, SV_TIP_GOODS);
  EXPECT_EQ(sv_Tooltip.entry, 206 + good);
  EXPECT_TRUE(sv_Hooks.tooltip_shown());
  EXPECT_EQ(sv_Tooltip.input_block, 1);
  // Each good has two texts in a row. Good 10 would have 2 x 10 + 2151 = 2171 in window 1 and 2172
  // in window 2.
  EXPECT_NE(WindowText(sv_Tooltip.form, 2).find(Text(2 * good + 2152)), std::string::npos)
      << "the description: " << WindowText(sv_Tooltip.form, 2);

  // The hold ends over the picture: the tooltip stays.
  Step(103, 103, false);
  EXPECT_GE(sv_Tooltip.form, 0);
  // Empty interface closes it and frees the input.
  Step(600, 500, false);
  EXPECT_EQ(sv_Tooltip.form, -1);
  EXPECT_FALSE(sv_Hooks.tooltip_shown());
  EXPECT_EQ(sv_Tooltip.input_block, 0);
  EXPECT_STREQ(sv_Tooltip.form_name, "");
}

TEST_F(TooltipTest, MovingFromIconToIconReplacesTheTooltip) {
  const int good = FirstObjectOfKind(32);
  const int other = FirstObjectOfKind(32, good + 1);
  ASSERT_GT(other, 0);
  Picture(100, 100, 206 + good);
  // The pictures start 20 pixels apart and the mouse moves by the same 20, so both steps point 3
  // pixels inside a picture.
  Picture(120, 100, 206 + other);
  Step(103, 103, true);
  const int first = sv_Tooltip.form;
  ASSERT_GE(first, 0);
  Step(123, 103, true);
  ASSERT_GE(sv_Tooltip.form, 0);
  EXPECT_EQ(sv_Tooltip.entry, 206 + other);
  EXPECT_NE(WindowText(sv_Tooltip.form, 1).find(Text(2 * other + 2151)), std::string::npos);
  // The new form may get the handle number of the old one, and then there is nothing left to
  // check. With a different number, the old handle must have no window 0 any more.
  EXPECT_TRUE(first == sv_Tooltip.form || d2_GetFormWin(first, 0) < 0) << "the first form was closed";
}

TEST_F(TooltipTest, OwnersAndEntriesDecideWhatIsShown) {
  const int good = FirstObjectOfKind(32);
  const int upgrade = FirstObjectOfKind(1);
  // This search may fail without ending the test: the cart row then falls back to entry 1155,
  // which shows nothing either.
  const int cart = FirstObjectOfKind(29, 300);
  const int market = FirstBuildingOfKind(10);
  const int dwelling = FirstBuildingOfKind(1);
  ASSERT_GT(upgrade, 0);
  ASSERT_GT(market, 0);
  ASSERT_GT(dwelling, 0);
  // A real building record is needed, because the building tag is looked up by the record's id.
  GebaeudeINST* g = gm_AllocGebaeude(dwelling, 0xFFFF);
  ASSERT_NE(g, nullptr);
  struct Case {
    const char* what;
    // The index is an id for a building tag and a slot number for a person tag.
    int entry, tag_kind, tag_index;
    const char* form;  // null: nothing shown
  };
  // Without a tag the entry decides: 206 + p for objects and 1010 + p for buildings, so building
  // 20 would be 1030. Entry 1155 shows nothing by itself, which proves that the tag alone opens
  // the form in the rows that use it.
  const Case cases[] = {
      {"a good's icon", 206 + good, SV_OWNER_NONE, 0, "ToolTip\\ToolTip_Objekte_Handelsgut"},
      {"a fitting's icon", 206 + upgrade, SV_OWNER_NONE, 0, "ToolTip\\ToolTip_Objekte_Upgrades"},
      {"a building's icon", 1010 + market, SV_OWNER_NONE, 0, "ToolTip\\ToolTip_Gebaeude"},
      {"a building record", 1155, SV_OWNER_BUILDING, g->id, "ToolTip\\ToolTip_Gebaeude"},
      {"the local person", 1155, SV_OWNER_PERSON, 0, "ToolTip\\ToolTip_Personen"},
      {"a free person slot", 1155, SV_OWNER_PERSON, 700, nullptr},
      {"an unknown building id", 1155, SV_OWNER_BUILDING, 999999, nullptr},
      {"a picture that stands for nothing", 1155, SV_OWNER_NONE, 0, nullptr},
      {"a cart has no upgrade tooltip", cart > 0 ? 206 + cart : 1155, SV_OWNER_NONE, 0, nullptr},
  };
  for (const Case& c : cases) {
    sv_CloseTooltip();
    // Slot 700 is marked free, so a tag that names it finds no person.
    gm_Spieler[700].slot = 0xFFFF;
    const int h = Picture(200, 200, c.entry, c.tag_kind, c.tag_index);
    Step(202, 202, true);
    if (c.form) {
      EXPECT_STREQ(sv_Tooltip.form_name, c.form) << c.what;
      EXPECT_EQ(sv_Tooltip.input_block, 1) << c.what;
    } else {
      EXPECT_EQ(sv_Tooltip.form, -1) << c.what;
      EXPECT_EQ(sv_Tooltip.input_block, 0) << c.what;
    }
    Step(700, 580, false);
    EXPECT_EQ(sv_Tooltip.form, -1) << c.what;
    // The picture is closed within the loop because the next case puts its own at the same place.
    // Its handle is then taken off the list, or TearDown would close it a second time.
    d2_CloseObj(h);
    pictures_.pop_back();
  }
  gm_FreeGebaeude(g);
}

TEST_F(TooltipTest, AMarketShowsOnlyNameIconAndDescription) {
  const int market = FirstBuildingOfKind(10);
  const int dwelling = FirstBuildingOfKind(1);
  ASSERT_GT(market, 0);
  const int f = sv_BuildingTooltip(market);
  ASSERT_GE(f, 0);
  // Building texts are 14 ids apart: building 5 would have its name at 14 x 5 + 1078 = 1148 and
  // its description at 1149.
  EXPECT_EQ(WindowText(f, 1).find(Text(14 * market + 1078)) != std::string::npos, true) << WindowText(f, 1);
  EXPECT_NE(WindowText(f, 2).find(Text(14 * market + 1079)), std::string::npos);
  EXPECT_EQ(WindowText(f, 3), "") << "no level, costs or value";
  d2_CloseForm(f);

  // The level is written into the prototype so that the expected suffix is known: level 2 must
  // read " II" after the name.
  lpGebaeudePROT[dwelling].stufe = 2;
  const int d = sv_BuildingTooltip(dwelling);
  ASSERT_GE(d, 0);
  EXPECT_NE(WindowText(d, 1).find(" II"), std::string::npos) << WindowText(d, 1);
  EXPECT_NE(WindowText(d, 3), "");
  d2_CloseForm(d);
}

TEST_F(TooltipTest, RomanLevels) {
  // Levels outside 1 to 6 give an empty string, not a null pointer, which EXPECT_STREQ would tell
  // apart from "".
  const char* const want[] = {"", "I", "II", "III", "IV", "V", "VI", "", ""};
  const int levels[] = {0, 1, 2, 3, 4, 5, 6, 7, -1};
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(sv_RomanLevel(levels[i]), want[i]) << levels[i];
}

TEST_F(TooltipTest, AGoodsTooltipKeepsClearOfTheRightEdge) {
  const int good = FirstObjectOfKind(32);
  // A narrow screen: the centred form would reach into the last 16 pixels.
  main_ScreenWidth = 400;
  const int f = sv_GoodsTooltip(good);
  ASSERT_GE(f, 0);
  const d2_t* w = d2_GetWin(d2_GetFormWin(f, 0));
  ASSERT_NE(w, nullptr);
  // The form is pushed left until its right side ends SV_TIP_EDGE before the screen's: 200 wide
  // with 16 pixels kept, it would stand at 400 - 200 - 16 = 184.
  EXPECT_EQ(w->x, 400 - w->w - SV_TIP_EDGE);
  const d2_t* inner = d2_GetWin(d2_GetFormWin(f, 1));
  ASSERT_NE(inner, nullptr);
  // Inner windows have screen coordinates of their own, so a shift of window 0 alone would leave
  // them behind. The distance of 6 must survive the move.
  EXPECT_EQ(inner->x, w->x + 6) << "the inner windows move with it";
  d2_CloseForm(f);
  // On the full screen the centred form stays where it is.
  main_ScreenWidth = display_.w;
  const int g = sv_GoodsTooltip(good);
  const d2_t* c = d2_GetWin(d2_GetFormWin(g, 0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->x, (display_.w - c->w) / 2);
  d2_CloseForm(g);
}

TEST_F(TooltipTest, AContactShowsItsHelpOnlyDuringTheHold) {
  tp_d3object contact{};
  std::snprintf(contact.name, sizeof contact.name, "Kontakt_Probe");
  tp_d3object silent{};
  std::snprintf(silent.name, sizeof silent.name, "tp_KEINE_HILFE");
  // sv_Pick will point at these two locals, so it has to be emptied before the test returns.
  sv_Pick.hover_object = &contact;
  Step(400, 300, false);
  EXPECT_EQ(sv_Tooltip.form, -1) << "no hold";
  Step(400, 300, true);
  ASSERT_GE(sv_Tooltip.form, 0);
  EXPECT_STREQ(sv_Tooltip.form_name, "ToolTip\\ToolTip_Contact");
  EXPECT_EQ(sv_Tooltip.kind, SV_TIP_CONTACT);
  EXPECT_NE(WindowText(sv_Tooltip.form, 1).find("Kontakt"), std::string::npos) << WindowText(sv_Tooltip.form, 1);
  EXPECT_NE(WindowText(sv_Tooltip.form, 2).find("Leuten"), std::string::npos);
  Step(400, 300, true);
  EXPECT_GE(sv_Tooltip.form, 0) << "the same contact keeps it";
  Step(400, 300, false);
  // This differs from a picture's tooltip, which outlives the hold while the mouse stays on the
  // picture.
  EXPECT_EQ(sv_Tooltip.form, -1) << "the end of the hold closes it";
  EXPECT_EQ(sv_Tooltip.input_block, 0);

  // Without a help label nothing shows.
  sv_Pick.hover_object = &silent;
  Step(400, 300, true);
  EXPECT_EQ(sv_Tooltip.form, -1);
  EXPECT_FALSE(sv_Hooks.tooltip_shown());
  // An object instance under the mouse is no contact.
  ObjekteINST item{};
  item.prot = static_cast<uint16_t>(FirstObjectOfKind(1));
  sv_Pick.hover_object = &contact;
  // hover_object still names the contact that has help, so it is the item alone that keeps the
  // tooltip away.
  sv_Pick.hover_item = &item;
  Step(400, 300, true);
  EXPECT_EQ(sv_Tooltip.form, -1);
  sv_Pick = sv_PickT{};
}

TEST_F(TooltipTest, APersonsCardNamesTheSpouseElseWhomItCourtsElseNobody) {
  auto person = [](int slot, int32_t id, const char* first, int sex) {
    Spieler& p = gm_Spieler[slot];
    // The whole record is replaced, so nothing of a person from the sample data shows in the card.
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.playermode = 0;
    p.id = id;
    p.vitalitaet = 100;
    p.geschlecht = static_cast<uint8_t>(sex);
    p.alter = 30;
    // Relatives are ids, with -1 for none as in the cases below, so the zeros of a fresh record
    // won't do.
    for (int32_t& v : p.verwandte) v = -1;
    std::snprintf(p.vorname, sizeof p.vorname, "%s", first);
    std::snprintf(p.name, sizeof p.name, "Probe");
    return &p;
  };
  Spieler* hans = person(600, 6001, "Hans", 0);
  Spieler* grete = person(601, 6002, "Grete", 1);
  Spieler* anna = person(602, 6003, "Anna", 1);
  struct Case {
    const char* what;
    int32_t spouse;
    bool courting;
    const char* want;  // a part of window 2
  };
  const Case cases[] = {
      {"married", 6002, false, "verheiratet mit Grete"},
      {"courting", -1, true, "wirbt um Anna"},
      {"the spouse is dead: the courting counts", 6002, true, "wirbt um Anna"},
      {"neither", -1, false, "ledig"},
  };
  for (const Case& c : cases) {
    // The courting of the case before must go, or the last case would still read "wirbt um Anna"
    // instead of "ledig".
    he_FreeAllHandlungen();
    hans->verwandte[0] = c.spouse;
    // The word "dead" in the case's label is what sets the vitality to 0, so rewording that label
    // changes the test. The other cases bring the spouse back to 100.
    grete->vitalitaet = std::strstr(c.what, "dead") ? 0 : 100;
    // Courting is an action of kind 65 that belongs to the suitor and holds the id of the courted
    // person.
    if (c.courting)
      if (Handlung* he = he_Get(he_Create(65, hans->id))) he->person2_id = anna->id;
    const int f = sv_PersonTooltip(hans);
    ASSERT_GE(f, 0) << c.what;
    EXPECT_NE(WindowText(f, 2).find(c.want), std::string::npos) << c.what << ": " << WindowText(f, 2);
    EXPECT_NE(WindowText(f, 1).find("Hans"), std::string::npos) << c.what;
    const d2_t* skills = d2_GetWin(d2_GetFormWin(f, 3));
    ASSERT_NE(skills, nullptr);
    EXPECT_GE(skills->objcount, 5) << "a label a skill";
    d2_CloseForm(f);
  }
  he_FreeAllHandlungen();
  // The pointers stay valid because they point into gm_Spieler. Freeing the slots also sets up the
  // last check, where the record exists but counts as nobody.
  for (Spieler* p : {hans, grete, anna}) p->slot = 0xFFFF;
  EXPECT_EQ(sv_PersonTooltip(hans), -1) << "a free slot";
}

TEST_F(TooltipTest, AnUpgradeNamesItsEffectInTheBuildingViewed) {
  const int dwelling = FirstBuildingOfKind(1);
  const int fitting = FirstObjectOfKind(1);
  ASSERT_GT(dwelling, 0);
  ASSERT_GT(fitting, 0);
  // The cases overwrite parts of a prototype shared by the suite, so all of it is copied here and
  // put back at the end.
  const GebaeudePROT saved = lpGebaeudePROT[dwelling];
  GebaeudeINST* g = gm_AllocGebaeude(dwelling, 0xFFFF);
  ASSERT_NE(g, nullptr);
  struct Case {
    const char* what;
    bool viewed;
    int category, value;
    int effect_text;  // -1: no effect row
    const char* mark;
  };
  // The two effect rows fit 3203 + 2 x category: 3205 for category 1 and 3209 for category 3.
  const Case cases[] = {
      {"comfort in points", true, 3, 5, 3209, "+"},
      {"productivity in percent", true, 1, 20, 3205, "20\x16"},  // the percent glyph
      {"no building viewed", false, 1, 20, -1, nullptr},
      {"category 0 is none", true, 0, 20, -1, nullptr},
  };
  for (const Case& c : cases) {
    // The three arrays belong together by index: entry 0 names the fitting, the category of its
    // effect and the size of the effect.
    lpGebaeudePROT[dwelling].slots[0] = static_cast<uint16_t>(fitting);
    lpGebaeudePROT[dwelling].ausstattung_kat[0] = static_cast<uint8_t>(c.category);
    lpGebaeudePROT[dwelling].ausstattung_wert[0] = static_cast<uint8_t>(c.value);
    sv_Pick.last_building = c.viewed ? g : nullptr;
    const int f = sv_UpgradeTooltip(fitting);
    ASSERT_GE(f, 0) << c.what;
    const std::string w3 = WindowText(f, 3);
    if (c.effect_text >= 0) {
      EXPECT_NE(w3.find(Text(c.effect_text)), std::string::npos) << c.what << ": " << w3;
      EXPECT_NE(w3.find(c.mark), std::string::npos) << c.what << ": " << w3;
    } else {
      // Text 36 belongs to the effect row, so its absence shows that the row was left out.
      EXPECT_EQ(w3.find(Text(36)), std::string::npos) << c.what << ": " << w3;
    }
    d2_CloseForm(f);
  }
  // The pick record lets go of the building before it is freed, or last_building would dangle.
  sv_Pick = sv_PickT{};
  lpGebaeudePROT[dwelling] = saved;
  gm_FreeGebaeude(g);
}

}  // namespace

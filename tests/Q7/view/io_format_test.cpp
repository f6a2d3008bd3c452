// The text formatter over the sample catalogue on the 2D layer: numbers,
// nouns with articles and plurals, money, dates, names, random texts, the
// codes left for the markup renderer and their inline slots, window switch
// and clearing, sample values, argument checks and the length limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_device.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_text.h"
#include "err_capture.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "txt.h"

namespace {

constexpr int kSlotCount = D2_INLINE_SLOTS - 1;
const char kMissingRandom[] = "io_Text(): Missing Random-Text (e.g. {r1})...";
const char kTooManyIcons[] = "io_Text(): too many icons before redraw!";

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenSampleLayer(48000));
    ASSERT_EQ(txt_loadTextFile("namen"), 1);
    io_SetLanguage("german");
    gm_AktStadt = 0;
    win_ = d2_OpenWindow(10, 10, 400, 300, D2W_TEXT);
    ASSERT_GE(win_, 0);
    err_Captured().clear();
  }
  void TearDown() override {
    for (int s : persons_) gm_Spieler[s] = Spieler{};
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    gm_Stadtspieler = nullptr;
    io_SetLanguage("german");
    d2_LayoutPass = 0;
    d2_ClearTextRefs();
    d2_Close();
    d2t_CloseSampleData();
  }

  static intptr_t F(const char* format) { return d2_MakeTextRef(format); }

  // io_TextToString into a buffer that shows whether it was written.
  static std::string Str(intptr_t source, std::initializer_list<io_Arg> args = {}) {
    char out[IO_TEXT_BUFFER];
    std::strcpy(out, "<unwritten>");
    io_TextToString(out, source, args);
    return out;
  }
  // io_Text into the emptied test window; its text afterwards.
  std::string Win(intptr_t source, std::initializer_list<io_Arg> args = {}, int* result = nullptr) {
    d2_ClearWindow(win_, 0);
    d2_SetCurrent(win_);
    const int r = io_Text(source, args);
    if (result) *result = r;
    return d2_Win[win_].txt;
  }
  static void d2_SetCurrent(int w) {
    d2_CurrentWin = w;
    d2_CurWin = w >= 0 ? &d2_Win[w] : nullptr;
  }
  void Person(int slot, int sex, const char* first) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.geschlecht = static_cast<uint8_t>(sex);
    std::strncpy(p.vorname, first, sizeof p.vorname);
    persons_.push_back(slot);
  }
  std::vector<std::string> Reports() const { return err_Captured(); }

  int win_ = -1;
  std::vector<int> persons_;
};

TEST_F(FormatTest, NumbersInWindowAndString) {
  const struct {
    const char* format;
    io_Arg arg;
    const char* window;  // io_Text
    const char* string;  // io_TextToString
  } cases[] = {
      {"%i", io_I(1234567), "1.234.567", "1234567"},
      {"%i", io_I(999), "999", "999"},
      {"%i", io_I(1000), "1.000", "1000"},
      {"%i", io_I(-123), "-123", "-123"},
      {"%i", io_I(-123456), "-123.456", "-123456"},
      {"%2i", io_I(5), "05", "05"},
      {"%7i", io_I(1234), "0.001.234", "0001234"},
      {"%I", io_I(1234567), "1234567", "1234567"},
      {"%4I", io_I(7), "0007", "0007"},
      {"%f", io_R(3.14159), "3.14", "3.14"},
      {"%f3", io_R(3.14159), "3.142", "3.142"},
      {"%8f1", io_R(2.5), "000002.5", "000002.5"},
      {"%a", io_I(3), "3\x14", "3\x14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Win(F(c.format), {c.arg}), c.window);
    EXPECT_EQ(Str(F(c.format), {c.arg}), c.string);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormatTest, FixedCodes) {
  const struct {
    const char* format;
    const char* result;
  } cases[] = {
      {"a$Sb", "a          b"},
      {"a{Sb", "a{Sb"},
      {"50%%", "50\x16"},
      {"$%", "\x16"},
      {"$a", "\x14"},
      {"{a", "\x14"},
      // Layout codes of the markup renderer pass through.
      {"$N$A%3A$Y%>%<$[$]%Z%R$B%L%F%2F%M$T{B", "$N$A%3A$Y%>%<$[$]%Z%R$B%L%F%2F%M$T{B"},
      // Unknown letters and a lone introducer at the end.
      {"%q%9k%", "%q%9k%"},
      {"%ua%Ub", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Str(F(c.format)), c.result);
    EXPECT_EQ(Win(F(c.format)), c.result);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormatTest, NounsFollowTheNumber) {
  const struct {
    const char* format;
    int number;
    const char* result;
  } cases[] = {
      {"%i %s", 1, "1 Knecht"},
      {"%i %s", 0, "0 Knechte"},
      {"%i %s", 3, "3 Knechte"},
      {"%i %S", 1, "1 Knechte"},
      {"%I %s", 3, "3 Knecht"},  // no plural mark
      {"%i %s, %s", 3, "3 Knechte, Knecht"},  // the mark is used once
      {"%i %2s", 4, "4 Knechte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Str(F(c.format), {io_I(c.number), io_I(200), io_I(200)}), c.result);
  }
  EXPECT_EQ(Str(F("%2s"), {io_I(200)}), "Knechtes");
  EXPECT_EQ(Str(F("%s"), {io_S("Wagen")}), "Wagen");
  // A noun text made by the caller as a reference.
  EXPECT_EQ(Str(F("%s"), {io_I(static_cast<int32_t>(F("Karren")))}), "Karren");
}

TEST_F(FormatTest, Articles) {
  const struct {
    const char* language;
    const char* format;
    std::vector<io_Arg> args;
    const char* result;
  } cases[] = {
      // The article goes in front of the number.
      {"german", "%b%i %S", {io_I(5), io_I(201)}, "die 5 M\xe4gde"},
      {"german", "Es sind %b%i   %S.", {io_I(5), io_I(201)}, "Es sind die 5 M\xe4gde."},
      {"german", "%B%1S", {io_I(200)}, "Die Knechte"},
      {"english", "%B%1S", {io_I(200)}, "die Knechte"},
      {"german", "%b%2s", {io_I(202)}, "des Hauses"},
      {"german", "%u%s", {io_I(200)}, "ein Knecht"},
      {"german", "%U%4s", {io_I(201)}, "Eine Magd"},
      {"german", "%e %s", {io_I(201)}, " keine Magd"},
      {"german", "%Ex%s", {io_I(202)}, "Kein Haus"},  // the character after E goes too
      // The indefinite article has no plural: its empty form still takes its space.
      {"german", "%i %U%s", {io_I(2), io_I(200)}, " 2 Knechte"},
      {"german", "%i %B%s", {io_I(2), io_I(200)}, "Die 2 Knechte"},
      // No article for a text without gender; the state is used up.
      {"german", "%b%s %s", {io_S("Wagen"), io_I(200)}, "Wagen Knecht"},
      // French elides before a vowel.
      {"french", "%b%s", {io_I(203)}, "da' Amt"},
      {"french", "%u%s", {io_I(203)}, "ein Amt"},
      {"german", "%b%s", {io_I(203)}, "das Amt"},
      // $b and {b are no article codes.
      {"german", "$b{b%s", {io_I(200)}, "$b{bKnecht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    io_SetLanguage(c.language);
    d2_ClearWindow(win_, 0);
    d2_SetCurrent(win_);
    ASSERT_GE(io_Text(F(c.format), c.args.data(), static_cast<int>(c.args.size())), 0);
    EXPECT_EQ(std::string(d2_Win[win_].txt), c.result);
  }
  // The string form removes the code E alone and takes b after any introducer.
  io_SetLanguage("german");
  EXPECT_EQ(Str(F("%E%s"), {io_I(202)}), "Kein Haus");
  EXPECT_EQ(Str(F("$b%s"), {io_I(200)}), "der Knecht");
}

TEST_F(FormatTest, BuildingsPersonsMoneyDates) {
  GebaeudeINST g{};
  g.prot = 11;
  EXPECT_EQ(Str(F("%G"), {io_B(&g)}), "Schlupfwinkel");
  std::strcpy(g.name, "Zum Hirsch");
  EXPECT_EQ(Str(F("Im %G."), {io_B(&g)}), "Im Schlupfwinkel >Zum Hirsch<.");

  Person(5, 0, "Hans");
  Person(6, 1, "Grete");
  EXPECT_EQ(Str(F("%1N1"), {io_I(5)}), "Hans");
  EXPECT_EQ(Str(F("%2N1"), {io_I(5)}), "Hans'");
  EXPECT_EQ(Str(F("%b%1N1 und %B%1N1"), {io_I(5), io_I(6)}), "der Hans und Die Grete");
  EXPECT_EQ(Str(F("$N1%N1"), {io_I(5)}), "$N1%N1");  // no name codes
  std::strcpy(gm_Staedte[0].name, "Altburg");
  gm_Stadtspieler = &gm_Spieler[7];
  EXPECT_EQ(Str(F("%b%2N1"), {io_I(7)}), "des Altburg's");

  char money[GM_GELD_TEXT];
  gm_FormatGeld(123456, gm_AktStadt, money, sizeof money);
  EXPECT_EQ(Str(F("%T"), {io_I(123456)}), money);
  EXPECT_EQ(Str(F("$T%2T"), {io_I(1)}), "$T%2T");

  gm_Staedte[1].waehrung = 399;
  EXPECT_EQ(Str(F("%w"), {io_I(1)}), "Goldgulden");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Str(F("[%w]"), {io_I(7)}), "[]");
  EXPECT_EQ(Reports().size(), 1u);

  GameTime t{};
  t.round = 5;
  EXPECT_EQ(Str(F("%D"), {io_T(&t)}), "Sommer 1405");
  t.round = 0;
  EXPECT_EQ(Str(F("%D"), {io_T(&t)}), "Fr\xfchling 1400");
}

TEST_F(FormatTest, RandomTexts) {
  // Without a count the first alternative of the group, always.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Str(213), "Guten Morgen");
  for (int k = 0; k < 20; ++k) {
    const std::string s = Str(214);
    EXPECT_TRUE(s == "Morgens: Guten Morgen" || s == "Morgens: Guten Tag" || s == "Morgens: Seid gegr\xfc\xdft") << s;
    const std::string e = Str(215);
    EXPECT_TRUE(e == "Abends: Gute Nacht" || e == "Abends: Schlaft wohl") << e;
  }
  EXPECT_TRUE(Reports().empty());
  // A format string has no group after it.
  EXPECT_EQ(Str(F("x{r1:}y")), "x{r1:}y");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], kMissingRandom);
  EXPECT_EQ(Win(F("{r1:2}")), "{r1:2}");
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(FormatTest, ArgumentChecks) {
  EXPECT_EQ(Str(F("%i und %i"), {io_I(5)}), "5 und ");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Str(F("%i"), {io_I(5), io_I(6), io_S("more")}), "5");  // extra arguments are left
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Str(F("<%i>"), {io_S("x")}), "<>");
  EXPECT_EQ(Str(F("<%s>"), {io_R(1.0)}), "<>");
  EXPECT_EQ(Str(F("<%s>"), {io_S(nullptr)}), "<>");
  EXPECT_EQ(Str(F("<%G>"), {io_B(nullptr)}), "<>");
  EXPECT_EQ(Str(F("<%D>"), {io_I(3)}), "<>");
  EXPECT_EQ(Str(F("<%s>"), {io_I(D2_TEXTREF_MIN + 100000)}), "<>");  // no such text
  EXPECT_EQ(Reports().size(), 7u);
  // The kinds of the arguments that follow are read in their own order.
  EXPECT_EQ(Str(F("%f %s %i"), {io_R(0.5), io_S("Wagen"), io_I(2)}), "0.50 Wagen 2");
}

TEST_F(FormatTest, MissingSourcesAndLimits) {
  const intptr_t unknown_ref = D2_TEXTREF_MIN + 999999;
  const intptr_t sources[] = {unknown_ref, -1, 18000};
  std::strcpy(d2_Win[win_].txt, "alt");
  d2_SetCurrent(win_);
  for (const intptr_t s : sources) {
    SCOPED_TRACE(s);
    EXPECT_EQ(io_Text(s), -1);
    EXPECT_EQ(io_TextNoArgs(s), -1);
    EXPECT_EQ(Str(s), "<unwritten>");
  }
  EXPECT_STREQ(d2_Win[win_].txt, "alt");

  const std::string longest(6080, 'a');
  EXPECT_EQ(Str(F(longest.c_str())), longest);
  const std::string too_long(6081, 'a');
  EXPECT_EQ(io_Text(F(too_long.c_str())), -1);
  EXPECT_EQ(Str(F(too_long.c_str())), "<unwritten>");
  EXPECT_STREQ(d2_Win[win_].txt, "alt");

  // An insertion that pushes the expansion past 6091 characters fails.
  const std::string near = std::string(6080, 'a') + "%S";
  const std::string big(14, 'b');
  EXPECT_EQ(Str(F((std::string(6078, 'a') + "%S").c_str()), {io_S(big.c_str())}), "<unwritten>");
  EXPECT_EQ(Str(F((std::string(6078, 'a') + "%S").c_str()), {io_S("bbbbbbbbbbbbb")}).size(), 6091u);
  EXPECT_EQ(Str(F(near.c_str()), {io_S("b")}), "<unwritten>");  // the source is too long already
  // The window holds at most 6095 characters.
  d2_ClearWindow(win_, 0);
  std::memset(d2_Win[win_].txt, 'c', 100);
  d2_Win[win_].txt[100] = '\0';
  EXPECT_EQ(io_Text(F(std::string(5996, 'd').c_str())), -1);
  EXPECT_EQ(std::strlen(d2_Win[win_].txt), 100u);
  EXPECT_EQ(io_Text(F(std::string(5995, 'd').c_str())), 0);
  EXPECT_EQ(std::strlen(d2_Win[win_].txt), 6095u);

  // No current window, or one without a text buffer.
  d2_SetCurrent(-1);
  EXPECT_EQ(io_Text(F("x")), -1);
  EXPECT_EQ(io_TextNoArgs(F("x")), -1);
  EXPECT_EQ(Str(F("x")), "x");
  const int plain = d2_OpenWindow(0, 0, 50, 50, 0);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(io_Text(F("x")), -1);
}

TEST_F(FormatTest, ResultIsTheObjectCount) {
  int r = -2;
  EXPECT_EQ(Win(F("eins"), {}, &r), "eins");
  EXPECT_EQ(r, 0);
  const int icons = d2_Sym[D2_SYM_WIN_ICONS];
  ASSERT_GE(icons, 0);
  ASSERT_GE(d2_OpenObjInWin(0, 0, icons, win_), 0);
  ASSERT_GE(d2_OpenObjInWin(20, 0, icons, win_), 0);
  EXPECT_EQ(io_Text(F(" zwei")), 2);
  EXPECT_STREQ(d2_Win[win_].txt, "eins zwei");
  // C clears the window's objects and text and stays for the renderer.
  EXPECT_EQ(io_Text(F("alt%Cneu")), 0);
  EXPECT_EQ(d2_Win[win_].objcount, 0);
  EXPECT_STREQ(d2_Win[win_].txt, "alt%Cneu");
  EXPECT_EQ(Str(F("a%Cb")), "a%Cb");
  // Into a string, C clears the destination's first 128 characters: what is
  // left of an earlier text there is gone, also when the expansion fails.
  char out[IO_TEXT_BUFFER];
  std::memset(out, 'x', sizeof out);
  io_TextToString(out, F("a%Cb"));
  EXPECT_STREQ(out, "a%Cb");
  EXPECT_EQ(std::count(out, out + 128, 'x'), 0);
  EXPECT_EQ(out[128], 'x');
  std::memset(out, 'x', sizeof out);
  io_TextToString(out, F((std::string(6070, 'a') + "%C%S").c_str()), {io_S("bbbbbbbbbbbbbbbbbbbbbbbbbbbb")});
  EXPECT_EQ(std::count(out, out + 128, '\0'), 128);
  EXPECT_EQ(out[128], 'x');
}

TEST_F(FormatTest, InlineSlots) {
  d2_t& w = d2_Win[win_];
  d2_SetCurrent(win_);
  // Sample values, never drawn: the slots keep what the codes put there.
  ASSERT_EQ(io_TextNoArgs(F("%ii%ib%ia%in%it%l%t%m%mt")), 0);
  EXPECT_STREQ(w.txt, "%ii%ib%ia%in%it%l%t%m%mt");
  const intptr_t want[] = {1210, 1210, -1, -1, 1213, 6278, 6278, -1, -1, -1};
  ASSERT_EQ(w.inl[kSlotCount], 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(w.inl[k], want[k]) << k;

  // An emptied window starts its slots again.
  d2_ClearWindow(win_, 0);
  ASSERT_EQ(io_TextNoArgs(F("%m")), 0);
  EXPECT_EQ(w.inl[kSlotCount], 1);

  // io_Text takes the values from the arguments; vv skips one.
  d2_ClearWindow(win_, 0);
  EXPECT_GE(io_Text(F("%vv%mt %i"), {io_I(1), io_I(-1), io_I(-1), io_I(7)}), 0);
  EXPECT_STREQ(w.txt, "%vv%mt 7");
  EXPECT_EQ(w.inl[kSlotCount], 2);

  // The string form leaves icon, slot and window codes alone.
  EXPECT_EQ(Str(F("%ii%ic%ib%ia%in%l%t%m%mt%W1%X")), "%ii%ic%ib%ia%in%l%t%m%mt%W1%X");
  EXPECT_EQ(Str(F("%it"), {io_I(12)}), "12t");
  EXPECT_EQ(Str(F("%vv%i"), {io_I(1), io_I(2)}), "%vv2");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormatTest, SixtyFifthIconReports) {
  d2_t& w = d2_Win[win_];
  d2_SetCurrent(win_);
  for (int k = 0; k < 64; ++k) ASSERT_GE(io_Text(F("%ii"), {io_I(-1)}), 0) << k;
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(w.inl[kSlotCount], 64);
  EXPECT_GE(io_Text(F("%ib"), {io_I(-1)}), 0);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], kTooManyIcons);
  const std::string text = w.txt;
  EXPECT_EQ(text.size(), 65u * 3);
  EXPECT_EQ(text.substr(64 * 3), "%ib");
  // Cleared, the window takes icons again.
  d2_ClearWindow(win_, 0);
  EXPECT_GE(io_Text(F("%ic"), {io_I(-1)}), 0);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(w.inl[kSlotCount], 1);
}

TEST_F(FormatTest, WindowSwitch) {
  const int form = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(form, 0);
  ASSERT_LT(form, 10);
  err_Captured().clear();
  const int first = d2_GetFormWin(form, 0);
  const int second = d2_GetFormWin(form, 1);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(d2_SetForm(form, 0), 1);
  d2_Win[first].txt[0] = '\0';
  d2_Win[second].txt[0] = '\0';
  EXPECT_EQ(io_Text(F("eins%W1zwei %i"), {io_I(2000)}), d2_Win[second].objcount);
  EXPECT_STREQ(d2_Win[first].txt, "eins ");
  EXPECT_STREQ(d2_Win[second].txt, "zwei 2.000");
  EXPECT_EQ(d2_CurrentWin, second);
  // With the form as digit.
  ASSERT_EQ(d2_SetForm(form, 0), 1);
  char code[32];
  std::snprintf(code, sizeof code, "a%%%dW1b", form);
  EXPECT_GE(io_Text(F(code)), 0);
  EXPECT_STREQ(d2_Win[first].txt, "eins a ");
  EXPECT_STREQ(d2_Win[second].txt, "zwei 2.000b");

  // Window characters outside 1..8 leave the code and the window.
  ASSERT_EQ(d2_SetForm(form, 0), 1);
  d2_Win[first].txt[0] = '\0';
  EXPECT_GE(io_Text(F("x%W9y%W0z%W")), 0);
  EXPECT_STREQ(d2_Win[first].txt, "x%W9y%W0z%W");
  EXPECT_EQ(d2_CurrentWin, first);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormatTest, SampleValues) {
  d2_SetCurrent(win_);
  const struct {
    const char* format;
    const char* result;
  } cases[] = {
      {"%i %I %2i", "999 9999 999"},
      {"%S %1N1", "XXXXXXXXX Spielername"},
      {"%T %a", "1000\x11 4\x14"},
      {"%w", "Arbeiterkantine"},
      {"%D", "Fr\xfchling 1400"},
      {"%G", "Schlupfwinkel"},
      {"%f %vv %X", "%f %vv %X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    d2_ClearWindow(win_, 0);
    EXPECT_EQ(io_TextNoArgs(F(c.format)), 0);
    EXPECT_STREQ(d2_Win[win_].txt, c.result);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FormatTest, FullRedrawCode) {
  EXPECT_EQ(Win(F("a%Xb")), "a  b");
  EXPECT_EQ(Win(F("a%2Xb")), "a%2Xb");
  EXPECT_EQ(Str(F("a%Xb")), "a%Xb");
}

TEST_F(FormatTest, GameModelServices) {
  gm_Svc.io_Text = nullptr;
  gm_Svc.io_TextToString = nullptr;
  io_InstallServices();
  ASSERT_NE(gm_Svc.io_TextToString, nullptr);
  ASSERT_NE(gm_Svc.io_Text, nullptr);
  const int32_t args[] = {3, 200};
  char out[64] = "";
  gm_Svc.io_TextToString(out, sizeof out, F("%i %s"), 2, args);
  EXPECT_STREQ(out, "3 Knechte");
  gm_Svc.io_TextToString(out, 5, F("%i %s"), 2, args);
  EXPECT_STREQ(out, "3 Kn");
  std::strcpy(out, "kept");
  gm_Svc.io_TextToString(out, sizeof out, D2_TEXTREF_MIN + 999999, 0, nullptr);
  EXPECT_STREQ(out, "kept");
  d2_ClearWindow(win_, 0);
  d2_SetCurrent(win_);
  gm_Svc.io_Text(F("%i"), 1, args);
  EXPECT_STREQ(d2_Win[win_].txt, "3");
  gm_Svc.io_Text = nullptr;
  gm_Svc.io_TextToString = nullptr;
}

// Code soup from a fixed seed: every call ends, nothing is written beyond the
// limits, and a failed call leaves the window's text as it was.
TEST_F(FormatTest, CodeSoupStaysInBounds) {
  const char alphabet[] = "%%%$${{0123456789SsGNTawDiIflmtvXWuUbBeErCFAcn: x";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  GebaeudeINST g{};
  g.prot = 11;
  GameTime t{};
  Person(5, 1, "Grete");
  const io_Arg args[] = {io_I(5),     io_I(200),  io_S("Wagen"), io_R(1.5), io_T(&t),
                         io_B(&g),    io_I(-1),   io_I(213),     io_I(0),   io_I(1234567)};
  d2_SetCurrent(win_);
  for (int k = 0; k < 600; ++k) {
    std::string text;
    const int n = 1 + static_cast<int>(next(40));
    for (int c = 0; c < n; ++c) text += alphabet[next(sizeof alphabet - 1)];
    const intptr_t ref = F(text.c_str());
    const int first = static_cast<int>(next(10));
    char out[IO_TEXT_BUFFER];
    std::strcpy(out, "<unwritten>");
    io_TextToString(out, ref, args + first, 10 - first);
    EXPECT_LT(std::strlen(out), static_cast<size_t>(IO_TEXT_BUFFER)) << text;
    if (k % 4 == 0) {
      d2_ClearWindow(win_, 0);
      d2_SetCurrent(win_);
      const int r = io_Text(ref, args + first, 10 - first);
      const d2_t* w = d2_CurWin;
      if (r >= 0 && w && w->txt) {
        EXPECT_LE(std::strlen(w->txt), 6095u) << text;
      }
      EXPECT_LE(d2_Win[win_].inl[kSlotCount], kSlotCount);
    }
  }
  err_Captured().clear();
}

TEST(FormatClosed, FailsWithoutTheLayer) {
  char out[16] = "kept";
  io_TextToString(out, 100);
  EXPECT_STREQ(out, "kept");
  EXPECT_EQ(io_Text(100), -1);
  EXPECT_EQ(io_TextNoArgs(100), -1);
}

}  // namespace

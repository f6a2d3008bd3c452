// The text catalogue: definition files, compiled text files, labels, forms,
// unloading and reloading, refused files, and the text compiler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// One message box as the hook received it, so a test can compare text, caption and style bits
// without a dialog.
struct Box {
  std::string text, caption;
  unsigned style;
};
// Grows with each captured box. SetUp empties it, and a test empties it again before a step whose
// boxes it wants to count alone.
std::vector<Box> g_boxes;
// Installed by SetUp as the message box hook. It answers PL_IDOK at once, so the code that raised
// the box carries on and the test does not wait for a click.
int Capture(const char* text, const char* caption, unsigned style) {
  g_boxes.push_back({text, caption, style});
  return PL_IDOK;
}
// Handed to err_Open in SetUp; with its empty body, a call to it leaves the test process running.
void NoExit() {}

// Binary mode keeps line ends and zero bytes exactly as given. The stream is a temporary that is
// destroyed at the end of its statement, so the file is flushed and closed before the caller loads
// it.
void WriteFile(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One text of a compiled file made by hand.
struct T {
  std::string label;
  // Stored as a single byte in the file, so the values run from 0 to 255.
  int kind;
  // Each part is written with its own terminating zero: {"S1", "S2"} becomes S1, 0, S2, 0.
  std::vector<std::string> parts;
};

// Appends the lowest byte first, whatever the byte order of the machine: 0x0102 becomes 02 01 00
// 00.
void PutInt(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
// Overwrites four bytes in place without changing the length, in the same byte order as PutInt.
// The caller must keep at + 3 inside the string, since operator[] does not check.
void SetInt(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Builds a compiled file in memory: count, first id, last id, one offset per text, fixed-size
// labels, one kind byte per text, the data size and then the data. Ids are consecutive, so the
// last one is first + count - 1. Nothing is validated here, which lets tests build odd files.
std::string Res(int first, const std::vector<T>& texts) {
  std::string offsets, labels, kinds, data;
  for (const T& t : texts) {
    // Taken before the parts are appended, so it is where this text starts in the data. "Bad0",
    // "Bad1" and "Bad2" get 0, 5 and 10.
    PutInt(&offsets, static_cast<uint32_t>(data.size()));
    std::string l = t.label;
    // Pads a short label with zeros and cuts a long one. A label that fills the whole field is
    // left without a terminator, which LabelsAreAlwaysTerminated depends on.
    l.resize(TXT_LABEL_SIZE, '\0');
    labels += l;
    kinds.push_back(static_cast<char>(t.kind));
    for (const std::string& p : t.parts) data += p + '\0';
  }
  std::string s;
  PutInt(&s, static_cast<uint32_t>(texts.size()));
  PutInt(&s, static_cast<uint32_t>(first));
  PutInt(&s, static_cast<uint32_t>(first + static_cast<int>(texts.size()) - 1));
  s += offsets + labels + kinds;
  PutInt(&s, static_cast<uint32_t>(data.size()));
  return s + data;
}

// Plain texts "<prefix><i>" with labels "<prefix>+<i>".
std::string PlainRes(int first, int n, const std::string& prefix) {
  // The number in text and label counts from 0 and not from the id: PlainRes(2, 1, "M") puts text
  // "M0" with label "M+0" at id 2.
  std::vector<T> texts;
  for (int i = 0; i < n; ++i)
    texts.push_back({prefix + "+" + std::to_string(i), TXT_KIND_PLAIN, {prefix + std::to_string(i)}});
  return Res(first, texts);
}

// Keeps an id without a text, "(null)", apart from an id whose text is empty.
std::string Text(int id) {
  const char* t = txt_GetText(id);
  return t ? t : "(null)";
}

class TxtTest : public ::testing::Test {
 protected:
  fs::path gfx = fs::current_path() / "gfx";
  // Tells TearDown and Mount whether a vfs_exit is due. A test that calls vfs_init itself has to
  // set it.
  bool mounted = false;

  // The allocator starts before the catalogue loads anything, so that TearDown can count blocks.
  // The hook is in place before the test body runs, so its boxes end up in g_boxes.
  void SetUp() override {
    g_boxes.clear();
    m_init(8192);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Capture);
    fs::create_directories(gfx);
  }
  // The order matters: texts are freed and the file tree is closed before the blocks are counted,
  // and the allocator shuts down only after the count. The language outlives a single test, so it
  // goes back to "german", the folder Put uses by default.
  void TearDown() override {
    txt_FreeTextFiles();
    txt_SetLanguage("german");
    if (mounted) vfs_exit(0);
    // Everything the catalogue allocated is freed again.
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    m_shutdown();
    err_Close();
    pl_SetMessageBoxHook(nullptr);
  }
  void Put(const std::string& name, const std::string& bytes, const std::string& lang = "german") {
    WriteFile(gfx / ("textbin_" + lang) / name, bytes);
  }
  // The tree is scanned once: files are put before mounting.
  void Mount() {
    // A second call drops the old tree and scans again, which is how a test makes a deleted file
    // disappear from it.
    if (mounted) vfs_exit(0);
    // A failing ASSERT returns from Mount only; the test body goes on.
    ASSERT_EQ(vfs_init((gfx.string() + "/").c_str(), 0), 1);
    mounted = true;
  }
  // Comparing the whole list checks the number and order of the boxes along with their texts.
  std::vector<std::string> Messages() {
    std::vector<std::string> m;
    for (const Box& b : g_boxes) m.push_back(b.text);
    return m;
  }
};

// ---------------------------------------------------------------------------
// Definition files

TEST_F(TxtTest, DefinitionSkipsCommentsAndDropsTheExtension) {
  Put("texts.res", PlainRes(0, 2, "T"));
  Put("more.res", PlainRes(2, 1, "M"));
  Mount();
  // gone.txt is never put on disk, so reading either commented include would raise a box and fail
  // the load. The last line covers a different extension and a CRLF line end.
  WriteFile("Game/Zarne_Loc_Text.def",
            "// #include \"gone.txt\"\n"
            "#include \"texts.txt\"\n"
            "  #include \"gone.txt\"  // left out for now\n"
            "a line without an include\n"
            "\n"
            "#include \"more.dat\"\r\n");
  // The real path resolves backslashes and case.
  ASSERT_EQ(txt_LoadTextDefinition("game\\zarne_loc_text.def"), 1);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(txt_IsLoaded(), 1);
  // Records are numbered in the order of the include lines, and names match without regard to
  // case.
  EXPECT_EQ(txt_FindTextFile("texts"), 0);
  EXPECT_EQ(txt_FindTextFile("MORE"), 1);
  EXPECT_EQ(txt_FindTextFile("gone"), -1);
  EXPECT_EQ(Text(1), "T1");
  EXPECT_EQ(Text(2), "M0");
  EXPECT_STREQ(txt_GetTextRecord(0)->name, "texts");
  EXPECT_EQ(txt_GetTextRecord(1)->first, 2);
}

TEST_F(TxtTest, MissingDefinitionShowsAWarningBox) {
  Mount();
  EXPECT_EQ(txt_LoadTextDefinition("nowhere/zarne_loc_text.def"), 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Could not open Textfiledefinition!");
  EXPECT_EQ(g_boxes[0].caption, "Error");
  // The mask keeps bits 4 to 7 of the style, so the remaining bits, such as the choice of buttons,
  // are not compared.
  EXPECT_EQ(g_boxes[0].style & 0xF0u, PL_MB_ICONWARNING);
  EXPECT_EQ(txt_IsLoaded(), 0);
}

TEST_F(TxtTest, MissingTextFileFailsTheDefinition) {
  Put("texts.res", PlainRes(0, 2, "T"));
  Mount();
  // The first include can be loaded and the second cannot; one missing file is enough to fail the
  // definition.
  WriteFile("a.def", "#include \"texts.txt\"\n#include \"nothere.txt\"\n");
  EXPECT_EQ(txt_LoadTextDefinition("a.def"), 0);
  // The message names the compiled file: the extension from the definition has become .res and the
  // language folder stands in front.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not open textfile:textbin_german\\nothere.res"});
  EXPECT_EQ(txt_IsLoaded(), 0);
  EXPECT_EQ(txt_FindTextFile("nothere"), -1);
}

TEST_F(TxtTest, DefinitionLimits) {
  Put("texts.res", PlainRes(0, 2, "T"));
  Mount();
  std::string lines;
  // The same name may be repeated, and each line takes a record of its own, so one small file is
  // enough to fill the table.
  for (int i = 0; i < TXT_MAX_FILES; ++i) lines += "#include \"texts.txt\"\n";
  WriteFile("full.def", lines);
  WriteFile("over.def", lines + "#include \"texts.txt\"\n");
  WriteFile("quote.def", "#include \"texts.txt\"\n#include \"texts.txt\n");

  // A 129th name or an include without both quotes ends the reading: nothing loads.
  EXPECT_EQ(txt_LoadTextDefinition("over.def"), 0);
  EXPECT_EQ(txt_FindTextFile("texts"), -1);
  EXPECT_EQ(txt_LoadTextDefinition("quote.def"), 0);
  EXPECT_EQ(txt_FindTextFile("texts"), -1);
  // These two refusals are reported by the return value alone, without a box.
  EXPECT_TRUE(g_boxes.empty());

  // 128 names fill every record; no further file finds a record.
  EXPECT_EQ(txt_LoadTextDefinition("full.def"), 1);
  EXPECT_STREQ(txt_GetTextRecord(TXT_MAX_FILES - 1)->name, "texts");
  EXPECT_EQ(txt_loadTextFile("texts"), 0);
}

// ---------------------------------------------------------------------------
// Files, ids and labels

TEST_F(TxtTest, FilesMeetingInIdRanges) {
  // The ranges 10..12 and 13..15 touch without overlapping. "Menue+0" at 10 and "menue+0" at 13
  // differ only in case and so count as the same label.
  Put("a.res", Res(10, {{"Menue+0", 255, {"a10"}}, {"Menue+1", 255, {"a11"}}, {"Menue+2", 1, {"a12", "x"}}}));
  Put("b.res", Res(13, {{"menue+0", 255, {"b13"}}, {"B+1", 9, {"b14"}}, {"", 255, {"b15"}}}));
  Mount();
  // Loaded in the other order: the lowest id still wins a repeated label.
  ASSERT_EQ(txt_loadTextFile("b"), 1);
  ASSERT_EQ(txt_loadTextFile("a"), 1);
  for (int id = 10; id <= 15; ++id)
    EXPECT_EQ(Text(id), std::string(id < 13 ? "a" : "b") + std::to_string(id));
  EXPECT_EQ(txt_GetText(9), nullptr);
  EXPECT_EQ(txt_GetText(16), nullptr);
  EXPECT_EQ(txt_GetText(-1), nullptr);
  // Valid ids end at TXT_MAX_IDS - 1.
  EXPECT_EQ(txt_GetText(TXT_MAX_IDS), nullptr);
  EXPECT_EQ(txt_FindLabel("MENUE+0"), 10);
  EXPECT_EQ(txt_FindLabel("menue+2"), 12);
  EXPECT_EQ(txt_FindLabel("B+1"), 14);
  EXPECT_EQ(txt_FindLabel("Menue+3"), -1);
  EXPECT_EQ(txt_FindLabel(""), -1);  // ids without a label never match
  EXPECT_EQ(txt_FindLabel(nullptr), -1);
  EXPECT_STREQ(txt_GetLabel(13), "menue+0");
  EXPECT_EQ(txt_GetKind(12), 1);
  EXPECT_EQ(txt_GetKind(14), 9);
  EXPECT_EQ(txt_GetKind(16), TXT_KIND_PLAIN);
  // One past the largest loaded id, 15.
  EXPECT_EQ(txt_GetNextFreeId(), 16);
  // "b" was loaded first and holds record 0, so "a" has record 1 although its ids are lower.
  EXPECT_EQ(txt_FindTextFile("A"), 1);
}

TEST_F(TxtTest, NextFreeIdFollowsTheLargestLastId) {
  Put("high.res", PlainRes(5, 5, "H"));  // 5..9
  Put("wide.res", PlainRes(0, 11, "W"));  // 0..10
  Put("low.res", PlainRes(0, 3, "L"));   // 0..2
  Mount();
  ASSERT_EQ(txt_loadTextFile("high"), 1);
  // "high" ends at 9, which gives 10. "wide" ends at 10 and raises it to 11, and "low" ends at 2
  // and must not pull it back, so the value is a maximum and not the end of the latest file.
  EXPECT_EQ(txt_GetNextFreeId(), 10);
  ASSERT_EQ(txt_loadTextFile("wide"), 1);
  EXPECT_EQ(txt_GetNextFreeId(), 11);
  ASSERT_EQ(txt_loadTextFile("low"), 1);
  EXPECT_EQ(txt_GetNextFreeId(), 11);
}

TEST_F(TxtTest, LabelsAreAlwaysTerminated) {
  std::vector<T> texts = {{std::string(TXT_LABEL_SIZE, 'L'), 255, {"x"}}};
  std::string res = Res(0, texts);
  Put("long.res", res);
  Mount();
  ASSERT_EQ(txt_loadTextFile("long"), 1);
  // The label fills its field to the last byte. The loader has to give up one character for the
  // terminator, or reading the label would run on into the bytes behind it.
  EXPECT_EQ(std::string(txt_GetLabel(0)), std::string(TXT_LABEL_SIZE - 1, 'L'));
}

TEST_F(TxtTest, LanguageFoldersAndNames) {
  Put("texts.res", PlainRes(0, 1, "E"), "english");
  Put("historie/Luebeck.res", PlainRes(1, 1, "H"));
  Put("texts.res", PlainRes(0, 1, "G"));
  Mount();
  EXPECT_STREQ(txt_GetLanguage(), "german");
  // An empty name and names with path characters are refused, because the name becomes part of a
  // folder name.
  for (const char* bad : {"", "../german", "a/b", "c:\\x"}) EXPECT_EQ(txt_SetLanguage(bad), 0) << bad;
  EXPECT_EQ(txt_SetLanguage(nullptr), 0);
  ASSERT_EQ(txt_SetLanguage("english"), 1);
  ASSERT_EQ(txt_loadTextFile("texts"), 1);
  EXPECT_EQ(Text(0), "E0");
  // The texts of the old language are released before the switch; the next load then reads from
  // the new folder.
  txt_FreeTextFiles();
  ASSERT_EQ(txt_SetLanguage("german"), 1);
  ASSERT_EQ(txt_loadTextFile("historie\\Luebeck"), 1);
  EXPECT_EQ(Text(1), "H0");
  EXPECT_EQ(txt_FindTextFile("HISTORIE\\LUEBECK"), 0);

  // A name never leaves the language folder.
  g_boxes.clear();
  // This file does exist in the english folder, so the refusal comes from the name itself and not
  // from a missing file.
  EXPECT_EQ(txt_loadTextFile("..\\textbin_english\\texts"), 0);
  // A name of TXT_NAME_SIZE characters leaves no room for the terminator.
  EXPECT_EQ(txt_loadTextFile(std::string(TXT_NAME_SIZE, 'n').c_str()), 0);
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].text, "txt_loadTextFile: bad textfile name:..\\textbin_english\\texts");
}

TEST_F(TxtTest, FreeTextFilesClearsEverything) {
  Put("a.res", PlainRes(3, 2, "A"));
  Mount();
  WriteFile("a.def", "#include \"a.txt\"\n");
  // Loading through a definition, and not through txt_loadTextFile, gives the later check of
  // txt_IsLoaded a set state to clear.
  ASSERT_EQ(txt_LoadTextDefinition("a.def"), 1);
  txt_FreeTextFiles();
  EXPECT_EQ(txt_GetText(3), nullptr);
  EXPECT_STREQ(txt_GetLabel(3), "");
  EXPECT_EQ(txt_GetKind(3), TXT_KIND_PLAIN);
  EXPECT_EQ(txt_FindLabel("A+0"), -1);
  EXPECT_EQ(txt_FindTextFile("a"), -1);
  EXPECT_EQ(txt_GetNextFreeId(), 0);
  EXPECT_EQ(txt_IsLoaded(), 0);
  EXPECT_STREQ(txt_GetTextRecord(0)->name, "");
  // Indexes inside the table give a record even when it is unused, with an empty name; the first
  // index past it gives null, which a loop can use as its end.
  EXPECT_EQ(txt_GetTextRecord(TXT_MAX_FILES), nullptr);
}

// ---------------------------------------------------------------------------
// Forms

TEST_F(TxtTest, TextForms) {
  Put("forms.res", Res(0, {{"", 0, {"a", "b", "c", "d", "e", "f", "g", "h"}},
                           {"", 1, {"A", "", "C", "", "", "", "G", ""}},
                           {"", 2, {"A", "B", "C", "D", "E", "", "", ""}},
                           {"", 0, {"S1", "S2"}}}));  // the file's last text: the forms end early
  Mount();
  ASSERT_EQ(txt_loadTextFile("forms"), 1);
  struct Case {
    int id, form, kind;
    const char* want;
  };
  // Kind 4 takes parts 1 to 4 and kind 8 takes parts 5 to 8 by adding 4 to the form. So {0, 4, 8}
  // reads part 8, "h", and {0, 0, 8} reads part 4, "d". A result below 1 becomes part 1, as with
  // form -3. Other kinds use the form as a plain part number.
  const Case cases[] = {
      {0, 1, 4, "a"}, {0, 4, 4, "d"}, {0, 1, 8, "e"}, {0, 4, 8, "h"}, {0, 0, 4, "a"}, {0, -3, 4, "a"},
      {0, 0, 8, "d"}, {0, 2, 0, "b"}, {0, 2, 255, "b"},
      // empty forms
      {1, 2, 4, "A"},  // kind 4: form 1
      {1, 1, 8, ""},   // the fifth part, also when it is empty
      {1, 2, 8, ""},   // form 6 empty, form 7 not passed: form 5
      {1, 3, 8, "G"},  // form 7 itself
      {1, 4, 8, "G"},  // form 8 empty: form 7
      {2, 4, 8, "E"},  // forms 8 and 7 empty: form 5
      {2, 2, 8, "E"},
      {1, 2, 0, ""},  // any other kind: the empty form
      // missing forms at the end of the text data
      {3, 2, 4, "S2"}, {3, 3, 4, "S1"}, {3, 4, 8, "S1"}, {3, 3, 0, ""}, {3, 9, 8, "S1"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(txt_GetTextForm(txt_GetText(c.id), c.form, c.kind), c.want)
        << "id " << c.id << " form " << c.form << " kind " << c.kind;
  // The empty fifth form is the fifth part itself.
  const char* t1 = txt_GetText(1);
  // The data is A, 0, 0, C, 0, 0, 0, G, 0, 0. The first four parts take 2, 1, 2 and 1 bytes, so
  // the fifth starts at offset 6. Comparing pointers shows that no substitute empty string is
  // returned.
  EXPECT_EQ(txt_GetTextForm(t1, 1, 8), t1 + 6);
  EXPECT_STREQ(txt_GetTextForm(nullptr, 1, 4), "");

  // Texts outside the catalogue are read as they are.
  static const char own[] = "m1\0m2\0m3\0m4\0p1\0p2\0p3\0p4";
  // Plural form 3 is part 3 + 4 = 7. The array holds all eight parts, so the search stays inside
  // it.
  EXPECT_STREQ(txt_GetTextForm(own, 3, 8), "p3");
}

// ---------------------------------------------------------------------------
// Unloading and reloading

TEST_F(TxtTest, UnloadAndReloadKeepOtherFiles) {
  Put("a.res", PlainRes(10, 3, "A"));
  Put("b.res", Res(13, {{"B+0", 1, {"b13", "x"}}, {"B+1", 255, {"b14"}}}));
  Put("c.res", PlainRes(15, 2, "C"));
  Mount();
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(txt_loadTextFile(n), 1);
  // Holds the addresses and not copies, so the later comparisons show that the other files' texts
  // did not move in memory. Callers may keep such pointers while another file is unloaded.
  std::vector<const char*> before;
  for (int id = 10; id <= 16; ++id) before.push_back(txt_GetText(id));

  txt_UnloadTextFile("B");
  const int r = txt_FindTextFile("b");
  ASSERT_EQ(r, 1);
  EXPECT_EQ(txt_GetTextRecord(r)->data, nullptr);
  // The id range stays in the record after the data is gone, so a reload can put the texts back at
  // the same ids.
  EXPECT_EQ(txt_GetTextRecord(r)->first, 13);
  EXPECT_EQ(txt_GetTextRecord(r)->last, 14);
  // An unloaded file's ids show an empty text and keep labels and kinds.
  ASSERT_NE(txt_GetText(13), nullptr);
  EXPECT_STREQ(txt_GetText(13), "");
  EXPECT_STREQ(txt_GetTextForm(txt_GetText(13), 2, 8), "");
  EXPECT_EQ(txt_FindLabel("b+1"), 14);
  EXPECT_EQ(txt_GetKind(13), 1);
  for (int id : {10, 11, 12, 15, 16}) EXPECT_EQ(txt_GetText(id), before[static_cast<size_t>(id - 10)]);
  txt_UnloadTextFile("b");      // twice: nothing
  txt_UnloadTextFile("nobody");

  ASSERT_EQ(txt_ReloadTextFile("b"), 1);
  EXPECT_EQ(Text(13), "b13");
  EXPECT_STREQ(txt_GetTextForm(txt_GetText(13), 2, 4), "x");
  EXPECT_EQ(Text(14), "b14");
  // The reload reuses the file's record, so its index stays valid.
  EXPECT_EQ(txt_FindTextFile("b"), r);
  for (int id : {10, 11, 12, 15, 16}) EXPECT_EQ(txt_GetText(id), before[static_cast<size_t>(id - 10)]);
  EXPECT_EQ(Text(12), "A2");
  EXPECT_EQ(Text(15), "C0");

  // A reload without an unload replaces the text data.
  ASSERT_EQ(txt_ReloadTextFile("a"), 1);
  EXPECT_EQ(Text(11), "A1");
  EXPECT_EQ(txt_ReloadTextFile("nobody"), 0);
}

TEST_F(TxtTest, ReloadOfAMissingOrBrokenFile) {
  Put("a.res", PlainRes(0, 2, "A"));
  Put("b.res", PlainRes(2, 2, "B"));
  Mount();
  ASSERT_EQ(txt_loadTextFile("a"), 1);
  ASSERT_EQ(txt_loadTextFile("b"), 1);

  // Broken on disk: the loaded texts stay as they are.
  std::string bad = PlainRes(0, 2, "A");
  // The size field now promises one byte more than the file holds.
  bad.resize(bad.size() - 1);
  Put("a.res", bad);
  g_boxes.clear();
  EXPECT_EQ(txt_ReloadTextFile("a"), 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  // rfind with position 0 checks only that the text begins this way; the reason that follows is
  // left open.
  EXPECT_EQ(g_boxes[0].text.rfind("txt_ReloadTextFile: bad textfile:textbin_german\\a.res", 0), 0u) << g_boxes[0].text;
  EXPECT_EQ(Text(1), "A1");

  // Unloaded and then gone from disk: the record stays unloaded.
  txt_UnloadTextFile("a");
  fs::remove(gfx / "textbin_german" / "a.res");
  // The tree still lists the deleted file until it is scanned again.
  Mount();
  g_boxes.clear();
  EXPECT_EQ(txt_ReloadTextFile("a"), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not open textfile:textbin_german\\a.res"});
  EXPECT_STREQ(txt_GetText(1), "");
  EXPECT_EQ(txt_GetTextRecord(0)->data, nullptr);
  EXPECT_EQ(Text(3), "B1");
}

// ---------------------------------------------------------------------------
// Refused files

TEST_F(TxtTest, BadTextFilesAreRefused) {
  // A sound file at ids 100..102 that stays loaded beside each broken one, to show that a refusal
  // does not disturb it.
  const std::string good = PlainRes(100, 3, "G");
  // Three texts at ids 20..22: N at 0, first at 4, last at 8, offsets at 12,
  // labels at 24, kinds at 264, S at 267, text data (15 bytes) at 271.
  const std::string base = PlainRes(20, 3, "Bad");
  // Pins the layout the cases patch by offset: 12 + 3 * 4 + 3 * 80 + 3 + 4 = 271, then three texts
  // of 5 bytes. If the label size changed, the test would stop here and not patch the wrong
  // fields.
  ASSERT_EQ(base.size(), 271u + 15u);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Works on a copy, so each case differs from the sound file in one field only.
  auto with = [&](size_t at, uint32_t v) {
    std::string s = base;
    SetInt(&s, at, v);
    return s;
  };
  // The head agrees with itself, as 18431 + 2 - 1 = 18432, so the check of last against count has
  // nothing to object to and the id limit is what is tested.
  std::string ids_high = PlainRes(18431, 1, "X");
  SetInt(&ids_high, 0, 2);
  SetInt(&ids_high, 8, 18432);
  // Several cases sit right on a limit. The last id should be 22, so 23 is wrong; offset 15 equals
  // the data size and so points just past the end; sizes 16 and 14 miss the true 15 by one each
  // way. The huge values would overflow or turn negative in careless 32-bit arithmetic.
  const Case cases[] = {
      {"empty file", ""},
      {"truncated head", base.substr(0, 8)},
      {"no texts", with(0, 0)},
      {"huge count", with(0, 0x7FFFFFFF)},
      {"negative first id", with(4, 0xFFFFFFFF)},
      {"ids past 18431", ids_high},
      {"last id does not match", with(8, 23)},
      {"truncated offsets", base.substr(0, 20)},
      {"truncated labels", base.substr(0, 100)},
      {"offset past the text data", with(16, 15)},
      {"huge offset", with(12, 0xFFFFFFF0)},
      {"size larger than the file", with(267, 16)},
      {"huge size", with(267, 0x7FFFFFFF)},
      {"zero size", with(267, 0)},
      {"bytes after the text data", base + "x"},
      {"size smaller than the data", with(267, 14)},
      {"text data not terminated", base.substr(0, base.size() - 1) + "x"},
  };
  Put("good.res", good);
  Put("bad.res", base);
  Mount();
  ASSERT_EQ(txt_loadTextFile("bad"), 1);  // the unchanged file is fine
  txt_FreeTextFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.res", c.bytes);  // the tree already holds the name
    // Loaded anew in each round, since the round ends by freeing everything; the bad file thus
    // meets a table with one file in it.
    ASSERT_EQ(txt_loadTextFile("good"), 1);
    const char* g0 = txt_GetText(100);
    g_boxes.clear();
    EXPECT_EQ(txt_loadTextFile("bad"), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text.rfind("txt_loadTextFile: bad textfile:textbin_german\\bad.res (", 0), 0u)
        << g_boxes[0].text;
    EXPECT_EQ(txt_FindTextFile("bad"), -1);
    EXPECT_EQ(txt_GetText(20), nullptr);
    EXPECT_EQ(txt_FindLabel("Bad+0"), -1);
    EXPECT_EQ(txt_GetText(100), g0);
    EXPECT_EQ(Text(102), "G2");
    // Still one past 102: the refused file's ids must not count.
    EXPECT_EQ(txt_GetNextFreeId(), 103);
    txt_FreeTextFiles();
  }
}

// ---------------------------------------------------------------------------
// The text compiler

int RunTxtc(const std::string& args, std::string* err = nullptr) {
  // The command goes through the shell, so args may hold redirections of its own. The error output
  // lands in a file that each run overwrites.
  const std::string cmd = zt_Tool("txtc") + " " + args + " 2> txtc_err.txt";
  const int rc = std::system(cmd.c_str());
  if (err) *err = ReadFile("txtc_err.txt");
  // A compiler that was ended by a signal gives -1, which no test mistakes for the exit code 1 of
  // a refused source.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(TxtTest, CompilerRoundTrip) {
  // This test does not call Put, which would otherwise have created the folder.
  fs::create_directories(gfx / "textbin_german");
  // The source mixes a byte order mark, both line ends, labelled blocks and gaps in the ids.
  // Blanks around a text are trimmed, so \s is needed to keep one at either end: text 122 reads as
  // a blank, a\b|c, the byte 0x11 and a blank.
  WriteFile("src.txt",
            "\xEF\xBB\xBF# a comment\n"
            "@block Menue 100\r\n"
            "100 = Neues Spiel\n"
            "101 =   Spiel laden  \n"
            "103 = Grüße | mit Strich\n"  // 102 is left out: an empty text
            "@end\n"
            "@forms m 110 = der Knecht|des Knechtes|dem Knecht|den Knecht|die Knechte\n"
            "@block Gruss\n"
            "@random 120 = Guten Tag|Seid gegrüßt|Gott zum Gruße\n"
            "@kind 9 121 = eins\n"
            "@end\n"
            "122 = \\sa\\\\b\\|c\\x11\\s\n"
            "123 =\n");
  ASSERT_EQ(RunTxtc("src.txt " + (gfx / "textbin_german" / "src.res").string()), 0);
  EXPECT_FALSE(fs::exists(gfx / "textbin_german" / "src.res.tmp"));
  Mount();
  ASSERT_EQ(txt_loadTextFile("src"), 1);
  // One file covers the whole span from 100 to 123, so the ids between its texts, such as 105,
  // read as empty and not as null.
  const txt_TextRecord* rec = txt_GetTextRecord(txt_FindTextFile("src"));
  EXPECT_EQ(rec->first, 100);
  EXPECT_EQ(rec->last, 123);

  EXPECT_EQ(Text(100), "Neues Spiel");
  EXPECT_EQ(Text(101), "Spiel laden");
  EXPECT_EQ(Text(102), "");
  // The literal is split because a hex escape takes in every hex digit that follows; without the
  // split the "e" would belong to \xDF.
  EXPECT_EQ(Text(103), "Gr\xFC\xDF" "e | mit Strich");  // Latin-1; '|' is plain in plain texts
  EXPECT_EQ(Text(122), " a\\b|c\x11 ");
  EXPECT_EQ(Text(123), "");
  EXPECT_EQ(Text(105), "");
  EXPECT_EQ(txt_FindLabel("menue+0"), 100);
  EXPECT_EQ(txt_FindLabel("Menue+3"), 103);
  EXPECT_EQ(txt_FindLabel("Menue+2"), -1);  // filled ids have no label
  // Text 110 stands after @end, outside a block, so it gets no label.
  EXPECT_STREQ(txt_GetLabel(110), "");
  EXPECT_EQ(txt_FindLabel("Gruss+0"), 120);  // the block starts at its first text
  EXPECT_EQ(txt_FindLabel("Gruss+1"), 121);
  EXPECT_EQ(txt_GetKind(100), TXT_KIND_PLAIN);
  EXPECT_EQ(txt_GetKind(102), TXT_KIND_PLAIN);
  EXPECT_EQ(txt_GetKind(110), TXT_KIND_MASCULINE);
  // The kind carries the number of variants, here three, so a reader knows how many parts it may
  // choose from.
  EXPECT_EQ(txt_GetKind(120), TXT_KIND_RANDOM + 3);
  EXPECT_EQ(txt_GetKind(121), 9);

  const char* knecht = txt_GetText(110);
  EXPECT_STREQ(txt_GetTextForm(knecht, 2, TXT_SINGULAR), "des Knechtes");
  EXPECT_STREQ(txt_GetTextForm(knecht, 1, TXT_PLURAL), "die Knechte");
  // Plural form 3 is part 7, which the source leaves out, so the lookup falls back to part 5.
  EXPECT_STREQ(txt_GetTextForm(knecht, 3, TXT_PLURAL), "die Knechte");  // missing forms are empty
  const char* gruss = txt_GetText(120);
  EXPECT_STREQ(txt_GetTextForm(gruss, 2, 0), "Seid gegr\xFC\xDFt");
  EXPECT_STREQ(txt_GetTextForm(gruss, 3, 0), "Gott zum Gru\xDF" "e");

  std::string err;
  ASSERT_EQ(RunTxtc("--dump " + (gfx / "textbin_german" / "src.res").string() + " > dump.txt", &err), 0) << err;
  const std::string dump = ReadFile("dump.txt");
  // The five given forms are filled up to eight, hence the three bars at the end. The random text
  // below keeps just its three variants.
  EXPECT_NE(dump.find("\n110 0 - = der Knecht|des Knechtes|dem Knecht|den Knecht|die Knechte|||\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\n120 11 Gruss+0 = Guten Tag|Seid gegr\\xFC\\xDFt|Gott zum Gru\\xDFe\n"), std::string::npos);
}

TEST_F(TxtTest, CompilerRefusesBadSources) {
  struct Case {
    std::string source;
    const char* error;
  };
  // The euro sign is valid UTF-8 but has no Latin-1 code, while \xC3 followed by "(" is a broken
  // sequence. Id 18432 is one past the highest. \x00 would end a text early, as zero separates the
  // parts. A block name of 78 characters plus "+0" makes a label of 80, one too long.
  const Case cases[] = {
      {"1 = a\n2 = Preis: 5 \xE2\x82\xAC\n", "src.txt:2: character U+20AC is not in Latin-1"},
      {"1 = \xC3(\n", "src.txt:1: invalid UTF-8"},
      {"5 = a\n5 = b\n", "src.txt:2: text id 5 does not ascend"},
      {"7 = a\n6 = b\n", "does not ascend"},
      {"18432 = a\n", "bad text id"},
      {"-1 = a\n", "bad text id"},
      {"x = a\n", "bad text id"},
      {"1 a\n", "missing '='"},
      {"= a\n", "expected: ID = TEXT"},
      {"@forms m 1 = 1|2|3|4|5|6|7|8|9\n", "more than 8 forms"},
      {"@forms x 1 = a\n", "gender must be m, f or n"},
      {"@random 1 = 1|2|3|4|5|6|7|8|9|10|11\n", "more than 10 variants"},
      {"@kind 256 1 = a\n", "kind must be 0..255"},
      {"@plural 1 = a\n", "unknown directive @plural"},
      {"1 = a\\q\n", "unknown escape"},
      {"1 = a\\x0\n", "two hex digits"},
      {"1 = a\\x00b\n", "\\x00 is not allowed"},
      {"@block B 10\n9 = a\n", "below the start of its label block"},
      {"@block B 0\n1 = a\n@end x\n", "@end takes nothing"},
      {"@block " + std::string(78, 'L') + " 0\n0 = a\n", "longer than 79 characters"},
      {"# nothing\n\n", "no texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    WriteFile("src.txt", c.source);
    // Removed first, so that an output left from an earlier run cannot be taken for one of this
    // run.
    fs::remove("out.res");
    std::string err;
    EXPECT_EQ(RunTxtc("src.txt out.res", &err), 1);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_FALSE(fs::exists("out.res"));
    EXPECT_FALSE(fs::exists("out.res.tmp"));
  }
  // A label of exactly 79 characters still fits.
  WriteFile("src.txt", "@block " + std::string(77, 'L') + " 0\n0 = a\n");
  EXPECT_EQ(RunTxtc("src.txt out.res"), 0);
}

// ---------------------------------------------------------------------------
// The sample catalogue of the build

TEST_F(TxtTest, SampleCatalogue) {
  const std::string data = zt_GameData();
  // Mounts the build's data and not the fixture's gfx folder, so it bypasses Mount and sets the
  // flag by hand.
  ASSERT_EQ(vfs_init((data + "/gfx/").c_str(), 0), 1);
  mounted = true;
  ASSERT_EQ(txt_LoadTextDefinition((data + "/game/zarne_loc_text.def").c_str()), 1);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(txt_FindTextFile("system"), 0);
  EXPECT_NE(Text(115).find("%s"), std::string::npos);
  for (int id : {125, 130, 212, 4963, 5122, 5379, 6179, 6180, 6181, 6182, 6247, 6248, 6249}) EXPECT_NE(Text(id), "") << id;
  // The town report: its problem texts run from the first part of a pair into the second.
  for (int id = 6155; id <= 6190; ++id) EXPECT_NE(Text(id), "") << id;
  // The first text of each pair, 6155, 6157 and so on up to 6177, ends in a blank, because the
  // second is appended directly.
  for (int id = 6155; id < 6179; id += 2) EXPECT_EQ(Text(id).back(), ' ') << id;
  EXPECT_EQ(txt_FindLabel("_HAUPTMENUE+0"), 100);
  EXPECT_EQ(Text(76), "Fr\xFChling");
  // The kinds repeat 0, 1, 2 along the ids: 56 gives 0, 58 gives 2 and 59 gives 0 again.
  for (int id = 56; id <= 64; ++id) EXPECT_EQ(txt_GetKind(id), (id - 56) % 3) << id;
  EXPECT_STREQ(txt_GetTextForm(txt_GetText(56), 2, TXT_SINGULAR), "des");
  EXPECT_STREQ(txt_GetTextForm(txt_GetText(200), 3, TXT_PLURAL), "Knechten");
  EXPECT_EQ(txt_GetKind(140), TXT_KIND_RANDOM + 3);
  EXPECT_EQ(txt_GetNextFreeId(), 16009);  // after Augsburg's history, 16000 .. 16008
}

// A file's ids run from its first to its last text, so a later file whose
// range spans another's texts blanks them: every text of every file must
// still read the same once the whole catalogue is loaded.
TEST_F(TxtTest, SampleCatalogueKeepsEveryFilesTexts) {
  const std::string data = zt_GameData();
  const std::string def = data + "/game/zarne_loc_text.def";
  ASSERT_EQ(vfs_init((data + "/gfx/").c_str(), 0), 1);
  mounted = true;
  ASSERT_EQ(txt_LoadTextDefinition(def.c_str()), 1);
  // The names are copied, since txt_FreeTextFiles clears them in the records.
  std::vector<std::string> names;
  // Runs until the index passes the table and null comes back; unused records have an empty name
  // and are skipped.
  for (int i = 0; const txt_TextRecord* r = txt_GetTextRecord(i); ++i)
    if (r->name[0]) names.push_back(r->name);
  // With few or no names the loops below would check next to nothing and still pass.
  ASSERT_GT(names.size(), 10u);
  std::vector<std::pair<int, std::string>> texts;  // id, first file providing it
  for (const std::string& name : names) {
    txt_FreeTextFiles();
    ASSERT_EQ(txt_loadTextFile(name.c_str()), 1) << name;
    // The table was just emptied, so the file loaded alone sits in record 0.
    const txt_TextRecord* r = txt_GetTextRecord(0);
    for (int id = r->first; id <= r->last; ++id)
      if (!Text(id).empty()) texts.emplace_back(id, name);
  }
  txt_FreeTextFiles();
  ASSERT_EQ(txt_LoadTextDefinition(def.c_str()), 1);
  // If one file has a text at 11 and a later file runs from 10 to 12 with nothing at 11, the later
  // file's empty filler replaces the text, and this reports the id and the file that lost it.
  for (const auto& [id, name] : texts)
    EXPECT_FALSE(Text(id).empty()) << "text " << id << " of " << name << " is blanked by a later file";
}

}  // namespace

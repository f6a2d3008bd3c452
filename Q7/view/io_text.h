// Texts of the view: the selected text language, displayed person names and
// the small helpers of the text formatter (article elision, the number in
// front of a noun).
#pragma once
#include <cstdint>
#include <initializer_list>

enum {
  IO_LANG_GERMAN = 0,
  IO_LANG_ENGLISH = 1,
  IO_LANG_FRENCH = 2,
  IO_LANG_ITALIAN = 3,
  IO_LANG_SPANISH = 4,
  IO_LANG_COUNT = 5,
  IO_LANG_NONE = 0xFFFF,  // before the first selection and after an unknown name
  IO_LANG_NAME_SIZE = 64,
};

// Person slots with a meaning of their own.
enum {
  IO_PERSON_NONE = 0xFFFF,         // no person (as -1)
  IO_PERSON_PLACEHOLDER = 0xFFFE,  // a stand-in person without fields
};

// Cases and name forms of io_GetPersonName.
enum { IO_CASE_GENITIVE = 2 };
enum {
  IO_NAME_FIRST = 1,           // first name
  IO_NAME_TITLED = 2,          // title, first and family name
  IO_NAME_OFFICE = 3,          // office title, first and family name
  IO_NAME_PROFESSION = 4,      // profession or second title, first name
  IO_NAME_OFFICE_ONLY = 5,     // the office title alone
  IO_NAME_FAMILY = 6,          // family name, else first name
  IO_NAME_FULL = 7,            // first and family name
  IO_NAME_TITLE_IN_CASE = 8,   // office or title in the case, first name
};

// Bytes of the buffers the routines below write (the text and its zero);
// longer results are cut.
enum {
  IO_NAME_SIZE = 160,
  IO_ARTICLE_SIZE = 64,
  IO_NUMBER_SIZE = 32,
};

// Selects the language by name (upper-cased, at most 63 characters): its
// index 0..4, or IO_LANG_NONE (which then becomes the selection).
int io_SetLanguage(const char* name);
int io_GetLanguage(void);
// Upper-case name of a language index; "" outside the table.
const char* io_GetLanguageName(int index);

// The displayed name of a person slot in a name form (1..8) and case into
// out (IO_NAME_SIZE bytes). 1, or 0 for an unknown person (out then holds
// the "unknown person" text). Forms outside 1..8 write "" and return 1.
int io_GetPersonName(int slot, int kase, int form, char* out);
// The same for texts with line layout: "$A" instead of the space between a
// title and the name, and a few differences of its own.
int io_GetPersonNameMarked(int slot, int kase, int form, char* out);

// Copies the article to out (IO_ARTICLE_SIZE bytes); before a noun that
// begins with a vowel or 'y' its last character becomes an apostrophe.
void io_ElideArticle(const char* noun, const char* article, char* out);
// The run of digits that ends at text[position] into out (IO_NUMBER_SIZE
// bytes, "" when text[position] is no digit); returns the index where the
// run begins (position + 1 when it is empty).
int io_GetNumberBefore(const char* text, int position, char* out);

// ---- the text formatter ----------------------------------------------------
// A text source is a text reference: a catalogue id (0..18431) or a
// reference of the 2D layer's text table (d2_MakeTextRef) at 18432 and
// above. An unknown reference is a missing text.
//
// Arguments are a counted list of typed values, taken in the order of the
// codes in the text; a code whose argument is missing or of the wrong kind
// inserts nothing and is reported.
struct GameTime;
struct io_Arg {
  enum Kind : uint8_t { INT, STRING, REAL, TIME, BUILDING } kind;
  union {
    int32_t i;            // ids, numbers, amounts, town indices, person slots
    const char* s;        // a noun or name as text
    double real;
    const GameTime* time;
    const void* building; // a building instance (first byte: prototype index)
  };
};
inline io_Arg io_I(int32_t v) { io_Arg a; a.kind = io_Arg::INT; a.i = v; return a; }
inline io_Arg io_S(const char* s) { io_Arg a; a.kind = io_Arg::STRING; a.s = s; return a; }
inline io_Arg io_R(double v) { io_Arg a; a.kind = io_Arg::REAL; a.real = v; return a; }
inline io_Arg io_T(const GameTime* t) { io_Arg a; a.kind = io_Arg::TIME; a.time = t; return a; }
inline io_Arg io_B(const void* b) { io_Arg a; a.kind = io_Arg::BUILDING; a.building = b; return a; }

enum { IO_TEXT_BUFFER = 6096 };  // bytes io_TextToString may write

// Appends the expanded text to the current window of the 2D layer; the
// window's object count after the append (the index of the first object the
// text makes), -1 on failure.
int io_Text(intptr_t source, const io_Arg* args = nullptr, int count = 0);
// Expands into dst (IO_TEXT_BUFFER bytes); dst is left as it was on failure,
// but for the first 128 bytes, which a C code clears.
void io_TextToString(char* dst, intptr_t source, const io_Arg* args = nullptr, int count = 0);
// Appends with sample values in place of arguments; 0, or -1 on failure.
int io_TextNoArgs(intptr_t source);

// The same with the arguments written in place: io_Text(ref, {io_I(5), io_S("x")}).
inline int io_Text(intptr_t source, std::initializer_list<io_Arg> args) {
  return io_Text(source, args.begin(), static_cast<int>(args.size()));
}
inline void io_TextToString(char* dst, intptr_t source, std::initializer_list<io_Arg> args) {
  io_TextToString(dst, source, args.begin(), static_cast<int>(args.size()));
}

// Fills the game model's formatter entries (gm_Svc.io_Text and
// gm_Svc.io_TextToString); each of their 32-bit arguments becomes an INT.
void io_InstallServices(void);

// Script interpreter: loading and preprocessing of ".esc" scripts, the compile
// pass, execution straight from the preprocessed text, and the table of
// native commands through which scripts reach the program.
#pragma once
#include <cstdint>

// Limits.
enum {
  EVT_MAX_SCRIPTS = 128,
  EVT_MAX_SOURCE = 64000,  // bytes of source read; a longer file is cut
  EVT_MAX_LINES = 2048,
  EVT_MAX_VARS = 128,  // global variables of one script
  EVT_MAX_FUNCTIONS = 64,
  EVT_MAX_INCLUDES = 8,
  EVT_MAX_FRAMES = 16,
  EVT_MAX_LEVELS = 8,  // open while/if levels of one frame
  EVT_MAX_LOCALS = 8,
  EVT_MAX_PARAMS = 8,
  EVT_STACK_SIZE = 1024,
  EVT_MAX_COMMANDS = 256,
  EVT_NAME_SIZE = 32,     // names up to 31 characters
  EVT_TOKEN_SIZE = 96,    // tokens up to 95 characters
  EVT_STRING_SIZE = 96,   // string values: 95 characters and a zero
  EVT_RING_LINES = 31,    // error ring entries
  EVT_RING_TEXT = 128,    // text of one entry, 127 characters and a zero
  EVT_MAX_OUTER = 32,     // outer current scripts
  EVT_VAR_RECORD = 48,    // bytes a variable record books (stack, memory size)
  EVT_FUNCTION_RECORD = 332,
  // Default work of one time slice, in statements and jumps back of while
  // loops. A step takes about a microsecond or less, so a runaway loop gives
  // the frame back within some tens of milliseconds, while a multi-step loop
  // of well over ten thousand passes still finishes in its frame.
  EVT_SLICE_STEPS = 50000,
};

// evt_TypeCode
enum { EVT_INT = 1, EVT_BYTE = 2, EVT_CHAR = 2, EVT_VOID = 5, EVT_STRING = 6, EVT_FLOAT = 7 };

// Script flags.
enum : uint32_t { EVT_RUNNING = 0x1, EVT_ENDING = 0x2 };

// Step modes.
enum { EVT_STEP_NORMAL = 0, EVT_STEP_SINGLE = 1, EVT_STEP_MULTI = 2 };

// A script never holds a real address: where a string operand stands for the
// string buffer, its value is this fixed handle (non-zero, so an assignment of
// a string expression copies the buffer).
#define EVT_STRING_OPERAND 0x00535452

// Read position "the script's current one" for evt_ScriptError.
#define EVT_POS_CURRENT (-2)
#define EVT_POS_NONE (-1)

// Variable record: globals, locals, parameters and imported program variables.
struct evt_Var {
  int32_t Type;  // low 4 bits: evt_TypeCode
  char Name[EVT_NAME_SIZE];
  int32_t Count;  // elements
  int32_t Local;  // 1 for a local of a call frame
  void* Data;     // storage: int/float 4, byte/char 1, string 96 bytes per element
};

struct evt_Function {
  char Name[EVT_NAME_SIZE];
  int32_t Brace;  // offset of the body's opening brace, -1 none
  int32_t ParamCount;
  int32_t ParamTypes[EVT_MAX_PARAMS];
  char ParamNames[EVT_MAX_PARAMS][EVT_NAME_SIZE];
};

// Native commands. Each argument slot is pointer-sized; a handler gets the
// address of every slot: an int32_t for int and byte, a float's 32 bits for
// float (the integer value converted), a char* to a 96-byte copy for a string.
union evt_Slot {
  int32_t i;
  char* s;
};
using evt_Handler = int32_t (*)(void** args);

struct command_entry {  // in memory only, never saved
  char Name[EVT_NAME_SIZE];
  int32_t ParamCount;  // 0..8; a command with 8 parameters is never called
  int32_t ParamTypes[EVT_MAX_PARAMS];
  evt_Handler Handler;  // null: free entry
  int32_t ResultType;   // 1 int, 5 void, 7 float (float results read as 0)
};

inline int32_t evt_ArgInt(void** args, int i) { return *static_cast<int32_t*>(args[i]); }
inline const char* evt_ArgString(void** args, int i) { return *static_cast<char**>(args[i]); }
float evt_ArgFloat(void** args, int i);  // the slot's 32 bits read as a float

struct evt_Level {
  int32_t Start;  // position of the keyword that opened it
  int32_t Cond;
  int32_t Kind;  // 1 while, 2 if
  int32_t Braceless;
};

struct evt_t;

struct evt_Frame {
  const evt_Function* Function;
  evt_t* Code;     // the script whose text the function is in
  int32_t CodeId;  // its id, to notice a script freed under a frame
  int32_t ReturnPos;
  int32_t StackTop;  // restored when the frame is left
  int32_t LocalCount;
  evt_Var Locals[EVT_MAX_LOCALS];
  int32_t LevelCount;
  evt_Level Levels[EVT_MAX_LEVELS];
  int32_t LastClosedCond;  // condition of the level closed last (for else)
};

struct evt_IncludeSlot {
  evt_t* Script;
  int32_t Id;
};

// The script record (in memory only).
struct evt_t {
  char Name[256];  // empty: free slot
  int32_t Id;      // -1 for a free slot
  int32_t LocationId;
  evt_Var* Vars;
  int32_t VarCount;
  evt_Function* Functions;
  int32_t FunctionCount;
  int32_t Pos;  // read position in the current frame's text, -1 none
  char* Source;
  int32_t SourceLength;  // with the terminating zero
  uint32_t Flags;
  evt_Frame Frames[EVT_MAX_FRAMES];
  int32_t FrameCount;
  int32_t* Lines;  // line starts, ended by -1
  int32_t LineCount;
  uint8_t* Stack;
  int32_t StackTop;
  evt_IncludeSlot Includes[EVT_MAX_INCLUDES];
  command_entry* Pending;  // native command waiting to be resumed
  evt_Slot PendingArgs[EVT_MAX_PARAMS - 1];
  evt_Handler Resume;  // set by a handler that asks to be called again
  int32_t StepMode;
  int32_t UniverseSwitch;
  int32_t Universe;  // 3D universe current at load time (-1 without the hook)
  int32_t Owner;     // character slot the script is bound to, -1 none
  // Kept for the command sets of other modules.
  int32_t Context[2];
  int32_t IsLocal;
  uint32_t SleepTicks;
  // Interpreter bookkeeping.
  evt_t* Addressed;  // include addressed by "name." until the next operator
  int32_t AddressedId;
  int32_t LastOp;    // number of the last operator read (0 after another token)
  int32_t Busy;      // time slices or frames running this script's text
  int32_t StopRequest;  // 1 stop, 2 free, once nothing runs it any more
  int32_t Compiling;
  int32_t CompileFailed;
};

// Error ring.
struct evt_ErrorLine {
  int32_t Line;  // 0 none
  char Text[EVT_RING_TEXT];
};
static_assert(sizeof(evt_ErrorLine) == 132, "error line entry");

// Character script binding: two location ids and the link to the script.
struct evt_OwnerBinding {
  int32_t LocationId[2];
  int32_t ScriptId;  // -1 none
};

// Token kinds of evt_Tokenize.
enum {
  EVT_TK_END = 0,
  EVT_TK_KEYWORD,
  EVT_TK_OPERATOR,
  EVT_TK_STRING,
  EVT_TK_INT,
  EVT_TK_FLOAT,
  EVT_TK_VARIABLE,
  EVT_TK_TYPE,
  EVT_TK_FUNCTION,
  EVT_TK_COMMAND,
  EVT_TK_INCLUDE,
  EVT_TK_UNKNOWN,
};
// Keyword numbers.
enum { EVT_KW_WHILE = 1, EVT_KW_IF, EVT_KW_RETURN, EVT_KW_ELSE, EVT_KW_INCLUDE, EVT_KW_SINGLESTEP,
       EVT_KW_NORMALSTEP, EVT_KW_MULTISTEP, EVT_KEYWORD_COUNT = 8 };
// Operator numbers.
enum {
  EVT_OP_EQ = 1, EVT_OP_ASSIGN, EVT_OP_INC, EVT_OP_PLUS, EVT_OP_DEC, EVT_OP_MINUS, EVT_OP_NE,
  EVT_OP_LBRACE, EVT_OP_RBRACE, EVT_OP_SEMI, EVT_OP_COMMA, EVT_OP_LPAREN, EVT_OP_RPAREN,
  EVT_OP_QUOTE, EVT_OP_SLASHSLASH, EVT_OP_LE, EVT_OP_LT, EVT_OP_GE, EVT_OP_GT, EVT_OP_DIV,
  EVT_OP_MUL, EVT_OP_OROR, EVT_OP_ANDAND, EVT_OP_OR, EVT_OP_AND, EVT_OP_BLANK, EVT_OP_LBRACKET,
  EVT_OP_RBRACKET, EVT_OP_DOT, EVT_OPERATOR_COUNT = 29
};

struct evt_Token {
  int32_t Kind;
  int32_t Number;  // keyword, operator or type code
  int32_t Value;   // int literal
  int32_t Start;   // position of the token's first character
  evt_Var* Var;
  evt_Function* Function;
  evt_t* Owner;  // script the function or variable belongs to (null: local or imported)
  command_entry* Command;
  evt_t* Include;
  char Text[EVT_TOKEN_SIZE];
};

// Tables (evt_tables.cpp).
extern const char* const evt_Keywords[EVT_KEYWORD_COUNT + 1];    // [1..8]
extern const char* const evt_Operators[EVT_OPERATOR_COUNT + 1];  // [1..29]
struct evt_TypeWord {
  const char* Word;
  int32_t Code;
};
extern const evt_TypeWord evt_TypeWords[6];

// Open and close.
int evt_Open(void);
void evt_Close(void);

// Loading. A path that starts with a drive letter and "\engine\gfx\" (either
// slash, any case) is looked up below the file tree's root, so the script
// folder "x:\engine\gfx\scripts\" is the tree's "scripts/"; other paths go to
// the tree as they are. The folder text is left out of the name.
evt_t* evt_LoadScript(const char* path);
evt_t* evt_LoadScriptByName(const char* name);
evt_t* evt_FindScriptById(int id);
evt_t* evt_FindScriptByName(const char* name);
evt_t* evt_GetScript(int slot);  // slot 0..127 of the table (free ones too)
void evt_UnloadAllScripts(void);
void evt_FreeScript(evt_t* sc);
int evt_CountScripts(void);
int evt_GetScriptMemSize(const evt_t* sc);
int evt_Compile(evt_t* sc);

// Preprocessing: in (len bytes) becomes one line of text in out (len + 1
// bytes); lines (EVT_MAX_LINES + 1 entries) gets the line starts ended by -1.
// Returns the text's length; *line_count the number of line starts.
int evt_Preprocess(const char* in, int len, char* out, int32_t* lines, int* line_count);
int evt_LineOf(const evt_t* sc, int pos);  // line number of a read position, 0 none
// Reads the next token at the script's read position.
int evt_Tokenize(evt_t* sc, evt_Token* tok);

// Running.
struct evt_Arg {
  int32_t Int;
  const char* Text;  // null for a number
};
int evt_RunScriptNoArgs(evt_t* sc);
// Arguments as main's parameters ask: an int for int and byte, a const char*
// for string.
int evt_RunScript(evt_t* sc, int argc, ...);
int evt_RunScriptArgs(evt_t* sc, int argc, const evt_Arg* args);
int evt_RunScriptArgText(evt_t* sc, const char* text);
int evt_StopScript(evt_t* sc);
void evt_ExecScript(evt_t* sc);
void evt_UpdateScripts(void);
evt_t* evt_CurrentScript(void);

// Current location id (-1 none), stamped on loaded scripts.
extern int evt_LocationId;
void evt_ResetLocationId(void);

// The 3D universe of the engine: without hooks scripts keep the universe alone.
void evt_SetUniverseHooks(int (*current)(void), void (*select)(int universe));
// The binding of a character slot (null when it has none). Without the hook a
// script bound to an owner never runs.
void evt_SetOwnerHook(evt_OwnerBinding* (*binding)(int owner));
// Binds a script to a character slot and links the binding to the script.
void evt_SetOwner(evt_t* sc, int owner);

// Errors and notices.
void evt_ScriptError(evt_t* sc, int pos, const char* text);
int evt_ErrorSerial(void);                         // entries added so far
const evt_ErrorLine* evt_GetErrorLine(int serial);  // null when gone or not yet added
const evt_ErrorLine* evt_GetErrorRing(int index);   // ring entry 0..30

extern char evt_StringBuffer[EVT_STRING_SIZE];

// 3D object and scene events.
using evt_EventHandlerFunc = void (*)(void* target, int code, const char* name);
void evt_RunEventScript(void* target, int code, const char* name);
evt_EventHandlerFunc evt_GetEventHandler(void* target, int code, const char* name);
extern int evt_EventScriptId;  // id of the script the last event started, -1 none

// Native commands and imported variables.
int evt_ImportCommand(const char* name, evt_Handler handler, int result_type, int param_count, ...);
int evt_ImportCommandTypes(const char* name, evt_Handler handler, int result_type, int param_count,
                           const int* types);
command_entry* evt_FindCommand(const char* name);
evt_Var* evt_ImportVariable(const char* name, void* address, int type);  // strings: 96 bytes
int32_t evt_CallCommand(command_entry* entry);
void evt_ResumeCommand(evt_t* sc);
extern command_entry* evt_ResumedCommand;  // the entry called again, null on a first call
// A waiting handler asks to be called again in the current script's next slice.
void evt_Wait(evt_Handler self);

// Bound on work per time slice: a slice ends after this many statements or
// jumps back of while loops, and the script goes on where it stopped in its
// next slice. evt_Open sets EVT_SLICE_STEPS; a tool may set another after it
// (0 or less: EVT_SLICE_STEPS again).
void evt_SetSliceLimit(long steps);

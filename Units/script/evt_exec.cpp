// Execution of the script interpreter: call frames, statements, expressions
// and the time slices of running scripts.
#include "evt.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "evt_intern.h"
#include "m_alloc.h"

using namespace evt_in;

namespace {

// Bounds the recursion of Evaluate, which calls itself for brackets, indexes, comparisons and both
// sides of "&&" and "||". The depth is counted across all scripts, so a script started from within
// another one's expression adds to the same count.
const int kMaxEvalDepth = 200;
const int kMaxWord = 63;

evt_t* g_Outer[EVT_MAX_OUTER];
int g_EvalDepth;

// ---------------------------------------------------------------------------
// small helpers

int32_t LoadInt(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Keeps the low 32 bits of a 64-bit result, so script arithmetic wraps instead of overflowing a
// signed int: 2147483647 + 1 becomes -2147483648.
int32_t Wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

void* Elem(const evt_Var* v, int i) {
  return static_cast<uint8_t*>(v->Data) + (size_t)i * (size_t)ElemSize(v->Type);
}

bool SliceLimitHit() { return g_SliceSteps >= g_SliceLimit; }

void DoStopOrFree(evt_t* sc);
int DoStop(evt_t* sc);

// Gives back one use of the script's text, taken by a time slice or by a frame that runs a
// function of an include. The last user carries out a stop or free that was put off meanwhile, so
// s may be gone when this returns.
void Release(evt_t* s) {
  if (--s->Busy > 0 || !s->StopRequest) return;
  DoStopOrFree(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// pending commands and frames

namespace {

// Removes the top frame and frees its locals by putting the stack top back to where it was on
// entry.
void DropFrame(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) return;
  sc->StackTop = f->StackTop;
  evt_t* code = f->Code;
  // Only a frame in another script's text holds a use of that text. The id is compared because the
  // include may have been freed, and its slot taken again, while the frame was open.
  bool other = code && code != sc && code->Id == f->CodeId;
  std::memset(f, 0, sizeof *f);
  sc->FrameCount--;
  // Comes last, when the frame is already gone, since it may free the include or start its exit
  // function.
  if (other) Release(code);
}

}  // namespace

namespace evt_in {

// String arguments of a waiting command are heap copies owned by the script and are freed here.
// Slots for other types hold plain values and must not go to m_free.
void DropPending(evt_t* sc) {
  if (sc->Pending) {
    for (int i = 0; i < EVT_MAX_PARAMS - 1 && i < sc->Pending->ParamCount; ++i)
      if (sc->Pending->ParamTypes[i] == EVT_STRING) m_free(sc->PendingArgs[i].s);
  }
  std::memset(sc->PendingArgs, 0, sizeof sc->PendingArgs);
  sc->Pending = nullptr;
  sc->Resume = nullptr;
}

// Frames are dropped one by one rather than by zeroing the count, so that each include gets back
// the use its frame held.
void ResetRun(evt_t* sc) {
  DropPending(sc);
  while (sc->FrameCount > 0) DropFrame(sc);
  sc->StackTop = 0;
  sc->Addressed = nullptr;
  sc->LastOp = 0;
}

}  // namespace evt_in

// ---------------------------------------------------------------------------
// reading ahead

namespace {

// Looks at the next token without moving on.
int PeekToken(evt_t* sc, evt_Token* tok) {
  // Reading a token changes the position, the last operator and the addressed include. All of them
  // are put back, otherwise a look ahead could end a statement early or lose the "name." in front
  // of a symbol.
  int pos = sc->Pos, last = sc->LastOp, aid = sc->AddressedId;
  evt_t* addr = sc->Addressed;
  int kind = evt_Tokenize(sc, tok);
  sc->Pos = pos;
  sc->LastOp = last;
  sc->Addressed = addr;
  sc->AddressedId = aid;
  return kind;
}

bool PeekOperator(evt_t* sc, int op) {
  evt_Token t;
  return PeekToken(sc, &t) == EVT_TK_OPERATOR && t.Number == op;
}

// Whether the next character behind blanks is c.
bool NextCharIs(evt_t* sc, char c) {
  evt_t* code = CodeOf(sc);
  int len = SourceLen(code), p = sc->Pos;
  if (p < 0) return false;
  while (p < len && code->Source[p] == ' ') ++p;
  return p < len && code->Source[p] == c;
}

// Where the next token starts (behind blanks).
int NextTokenAt(evt_t* sc) {
  evt_t* code = CodeOf(sc);
  int len = SourceLen(code), p = sc->Pos;
  // Without a position the end of the text is returned, so an expression with a fixed end stops at
  // once.
  if (p < 0) return len;
  while (p < len && code->Source[p] == ' ') ++p;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// execution

namespace evt_in {

// Loads and compiles the script named by the string that follows, then binds it to the first
// include slot whose script is no longer valid. A script that loads but does not compile is freed
// again, and any failure halts the including script.
void Include(evt_t* sc) {
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_STRING) {
    Error(sc, "Wrong include parameter!");
    Halt(sc);
    return;
  }
  evt_t* inc = evt_LoadScriptByName(t.Text);
  if (!inc || !evt_Compile(inc)) {
    if (inc) evt_FreeScript(inc);
    Error(sc, "Error including the script!");
    Halt(sc);
    return;
  }
  for (evt_IncludeSlot& s : sc->Includes)
    if (!IncludeValid(s)) {
      s.Script = inc;
      s.Id = inc->Id;
      return;
    }
  // All eight taken: it stays loaded but unbound.
}

}  // namespace evt_in

namespace {

// The variable's element index: an optional "[" index "]".
bool ReadIndex(evt_t* sc, const evt_Var* v, int* index) {
  *index = 0;
  if (!NextCharIs(sc, '[')) {
    if (v->Data && v->Count >= 1) return true;
  } else {
    evt_Token t;
    // Reads the "[" itself; Evaluate then runs up to the "]" and consumes it.
    evt_Tokenize(sc, &t);
    *index = Evaluate(sc, -1);
    if (!Running(sc)) return false;
    if (*index >= 0 && *index < v->Count && v->Data) return true;
  }
  Error(sc, "Array index out of bounce: '%s'", v->Name);
  Halt(sc);
  return false;
}

// Joins the running result with the next operand. Evaluate starts with EVT_OP_ASSIGN, so the first
// operand simply becomes the result. Operators without arithmetic, and 0 for "no operator", leave
// the result alone.
int32_t Apply(evt_t* sc, int op, int32_t result, int32_t operand) {
  switch (op) {
    case EVT_OP_ASSIGN: return operand;
    case EVT_OP_PLUS: return Wrap((int64_t)result + operand);
    case EVT_OP_MINUS: return Wrap((int64_t)result - operand);
    case EVT_OP_MUL: return Wrap((int64_t)result * operand);
    case EVT_OP_DIV:
      if (operand == 0) {
        // Reported, but the script goes on with 0 as the quotient.
        Error(sc, "Division by zero!");
        return 0;
      }
      // The true quotient, 2147483648, does not fit an int32_t and the C++ division would be
      // undefined, so the wrapped value is returned.
      if (result == INT32_MIN && operand == -1) return INT32_MIN;
      return result / operand;
    case EVT_OP_OR: return result | operand;
    case EVT_OP_AND: return result & operand;
    default: return result;
  }
}

// Position of an "&&" or "||" behind something other than blanks in the rest
// of the expression, before any bracket, ',', ';' or '{' (and before end); -1
// none. *stop receives where a search without a find ended.
int FindLogical(evt_t* sc, int end, int* stop) {
  evt_t* code = CodeOf(sc);
  const char* s = code->Source;
  int len = SourceLen(code);
  bool content = false;
  int i = sc->Pos < 0 ? len : sc->Pos;
  for (; i < len && (end < 0 || i < end); ++i) {
    char c = s[i];
    if (std::strchr("()[],;{", c)) break;
    // Looking one character ahead stays inside the buffer because the source ends with a zero.
    if ((c == '&' && s[i + 1] == '&') || (c == '|' && s[i + 1] == '|')) {
      // An operator with nothing in front of it has its left side evaluated already, so only one
      // behind some content is a place to split.
      if (content) return i;
      break;
    }
    if (c != ' ') content = true;
  }
  *stop = i;
  return -1;
}

// Counts the depth down again on every way out of Evaluate, which has many returns.
struct DepthGuard {
  DepthGuard() { ++g_EvalDepth; }
  ~DepthGuard() { --g_EvalDepth; }
};

// The default stands for ">", the one comparison left; Evaluate passes no other operators.
int32_t Compare(int op, int32_t a, int32_t b) {
  switch (op) {
    case EVT_OP_EQ: return a == b;
    case EVT_OP_NE: return a != b;
    case EVT_OP_LE: return a <= b;
    case EVT_OP_LT: return a < b;
    case EVT_OP_GE: return a >= b;
    default: return a > b;
  }
}

}  // namespace

namespace evt_in {

// Works strictly from left to right without precedence: 2+3*4 goes 2, 5, 20. Reading stops at a
// position given by end, or behind a ",", ";", ")" or "]", which is consumed. A return of 0 may
// also mean that the script stopped, so callers check Running before using the value.
int32_t Evaluate(evt_t* sc, int end) {
  if (!Running(sc)) return 0;
  if (g_EvalDepth >= kMaxEvalDepth) {
    Error(sc, "Expression too complex!");
    Halt(sc);
    return 0;
  }
  DepthGuard guard;
  int32_t result = 0, operand = 0;
  int pending = EVT_OP_ASSIGN;
  int plain_until = -1;  // no "&&"/"||" to split at before this position
  // Cleared so that the ";" or "," of an earlier expression does not end this one before its first
  // token.
  sc->LastOp = 0;
  evt_Token tok;
  for (;;) {
    if (!Running(sc)) return 0;
    if (end >= 0 && NextTokenAt(sc) >= end) break;
    // The separator was read in the previous pass. LastOp keeps its number, which is how
    // ExecStatement learns that a ";" was consumed in here.
    if (sc->LastOp == EVT_OP_COMMA || sc->LastOp == EVT_OP_SEMI) break;
    // The last search proved the text free of a split point up to plain_until, so it is not
    // searched again for each token.
    if (sc->Pos >= plain_until) {
      int split = FindLogical(sc, end, &plain_until);
      if (split >= 0) {
        plain_until = -1;
        // The left side is evaluated on its own first, because a comparison takes everything up to
        // its end as its right side. In "a==1 && b==2" the first "==" thus compares with 1 and not
        // with the value of "1 && b==2".
        result = Evaluate(sc, split);
        if (!Running(sc)) return 0;
      }
    }
    evt_Tokenize(sc, &tok);
    switch (tok.Kind) {
      case EVT_TK_END:
        return result;
      case EVT_TK_VARIABLE: {
        const evt_Var* v = tok.Var;
        int index;
        if (!ReadIndex(sc, v, &index)) return 0;
        const void* p = Elem(v, index);
        switch (v->Type & 15) {
          // Bytes are read as signed: a stored 200 comes back as -56.
          case EVT_BYTE: operand = (int8_t)*static_cast<const uint8_t*>(p); break;
          case EVT_STRING:
            // The text travels through the one shared buffer while the operand only carries the
            // handle. The next string read overwrites it, so whoever wants the text copies it
            // before evaluating further.
            CopyText(evt_StringBuffer, sizeof evt_StringBuffer, static_cast<const char*>(p), EVT_STRING_SIZE - 1);
            operand = EVT_STRING_OPERAND;
            break;
          case EVT_FLOAT: break;  // integers only: the operand stays
          default: operand = LoadInt(p); break;
        }
        break;
      }
      case EVT_TK_INT:
        operand = tok.Value;
        break;
      case EVT_TK_STRING:
        CopyText(evt_StringBuffer, sizeof evt_StringBuffer, tok.Text);
        operand = EVT_STRING_OPERAND;
        break;
      case EVT_TK_COMMAND:
        operand = evt_CallCommand(tok.Command);
        if (!Running(sc)) return 0;
        break;
      case EVT_TK_INCLUDE:
        continue;  // the next name is looked up in the include
      case EVT_TK_UNKNOWN:
        Error(sc, "Unknown symbol: '%s'", tok.Text);
        Halt(sc);
        return 0;
      case EVT_TK_OPERATOR:
        switch (tok.Number) {
          case EVT_OP_EQ: case EVT_OP_NE: case EVT_OP_LE: case EVT_OP_LT: case EVT_OP_GE: case EVT_OP_GT: {
            // Everything behind the comparison is its right side, so "a < b + 1" compares a with b
            // + 1.
            int32_t rest = Evaluate(sc, end);
            if (!Running(sc)) return 0;
            return Compare(tok.Number, result, rest);
          }
          case EVT_OP_OROR: {
            int32_t rest = Evaluate(sc, end);
            return Running(sc) ? (result | rest) : 0;
          }
          case EVT_OP_ANDAND: {
            // Both sides are evaluated, so commands on the right run even when the left is 0. The
            // values are joined bitwise, as with "||" above; comparisons deliver 0 or 1.
            int32_t rest = Evaluate(sc, end);
            return Running(sc) ? (result & rest) : 0;
          }
          case EVT_OP_LPAREN:
            operand = Evaluate(sc, -1);
            if (!Running(sc)) return 0;
            break;
          case EVT_OP_RPAREN: case EVT_OP_RBRACKET:
            return result;
          default:
            break;
        }
        break;
      default:
        // Float literals, type words, keywords and script functions (which
        // are not called inside an expression) leave the operand as it was.
        break;
    }
    // Runs for operator tokens too. Behind an operand pending is 0, so "+" changes nothing here
    // and only becomes the pending operator for the next operand.
    result = Apply(sc, pending, result, operand);
    pending = tok.Kind == EVT_TK_OPERATOR ? tok.Number : 0;
  }
  return result;
}

}  // namespace evt_in

namespace {

// Creates a local of the top frame on the script's stack; its record books 48 bytes.
evt_Var* AddLocal(evt_t* sc, evt_Frame* f, const char* name, int type, int count) {
  // An int books 48 + 4 = 52 bytes and a string 48 + 96 = 144, so seven strings (1008 bytes) fit
  // into the 1024 of the stack and an eighth does not. The caller makes sure that a free entry is
  // left in Locals.
  int need = EVT_VAR_RECORD + ElemSize(type) * count;
  if (sc->StackTop + need > EVT_STACK_SIZE) return nullptr;
  evt_Var& v = f->Locals[f->LocalCount++];
  std::memset(&v, 0, sizeof v);
  v.Type = type & 15;
  CopyText(v.Name, sizeof v.Name, name);
  v.Count = count;
  v.Local = 1;
  v.Data = sc->Stack + sc->StackTop + EVT_VAR_RECORD;
  sc->StackTop += need;
  return &v;
}

// Pushes a frame for func and moves the read position to its body. Nothing of the body runs here;
// ExecStatement reads on from the brace. With from_text the arguments are read from the call in
// the script, otherwise they come from g_CommandLine.
int EnterFunction(evt_t* sc, const evt_Function* func, evt_t* owner, bool from_text) {
  if (!func) {
    Error(sc, "evt_EnterFunction: Unknown function...");
    return 0;
  }
  if (sc->FrameCount >= EVT_MAX_FRAMES) {
    Error(sc, "evt_EnterFunction: Callstack overflow...");
    return 0;
  }
  // func->Brace is an offset into the owner's text, so the frame must name that script for the
  // position to have a meaning.
  evt_t* code = owner && Valid(owner) ? owner : sc;
  int32_t values[EVT_MAX_PARAMS] = {};
  char strings[EVT_MAX_PARAMS][EVT_STRING_SIZE] = {};
  if (from_text) {
    sc->Pos += 1;  // the "(" behind the name: an operator, so the addressing ends
    sc->Addressed = nullptr;
    // Without parameters no Evaluate runs that would consume the ")", so it is stepped over here.
    if (func->ParamCount == 0) sc->Pos += 1;
    for (int i = 0; i < func->ParamCount; ++i) {
      // Arguments are evaluated before the new frame exists, so their names are looked up in the
      // caller's frame.
      values[i] = Evaluate(sc, -1);
      if (!Running(sc)) return 0;
      // Copied at once, since the next string argument goes through the same buffer.
      if (func->ParamTypes[i] == EVT_STRING) CopyText(strings[i], EVT_STRING_SIZE, evt_StringBuffer);
    }
  } else if (g_CommandLine) {
    for (int i = 0; i < func->ParamCount; ++i) {
      values[i] = g_CommandLine->Args[i];
      CopyText(strings[i], EVT_STRING_SIZE, g_CommandLine->Strings[i]);
    }
  }
  // The position is behind the ")" now; LeaveFunction continues the caller there.
  if (evt_Frame* caller = Top(sc)) caller->ReturnPos = sc->Pos;
  evt_Frame* f = &sc->Frames[sc->FrameCount++];
  std::memset(f, 0, sizeof *f);
  f->Function = func;
  f->Code = code;
  f->CodeId = code->Id;
  f->StackTop = sc->StackTop;
  // As if a true condition had just closed, so an "else" without an "if" before it in this
  // function is skipped.
  f->LastClosedCond = 1;
  // Keeps the include from being freed while one of its functions is open; DropFrame gives this
  // use back.
  if (code != sc) code->Busy++;
  for (int i = 0; i < func->ParamCount; ++i) {
    int type = func->ParamTypes[i];
    evt_Var* v = AddLocal(sc, f, func->ParamNames[i], type, 1);
    if (!v) {
      Error(sc, "Could not allocate symbol...out of memory!");
      Halt(sc);
      return 0;
    }
    switch (type) {
      case EVT_BYTE: *static_cast<uint8_t*>(v->Data) = (uint8_t)values[i]; break;
      case EVT_STRING: CopyText(static_cast<char*>(v->Data), EVT_STRING_SIZE, strings[i]); break;
      case EVT_FLOAT: StoreFloat(v->Data, (float)values[i]); break;
      default: StoreInt(v->Data, values[i]); break;
    }
  }
  sc->Pos = func->Brace;
  return 1;
}

// Returns 1 when a caller goes on, 0 when the script is at its end.
int LeaveFunction(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) {
    sc->Flags &= ~EVT_RUNNING;
    return 0;
  }
  // The exit function does not return to frames below it: they belong to the run that was stopped.
  // Its frame stays and the caller halts the script.
  if (f->Function && f->Function == FindFunction(sc, "exit")) return 0;
  DropFrame(sc);
  if (evt_Frame* caller = Top(sc)) {
    sc->Pos = caller->ReturnPos;
    return 1;
  }
  sc->Flags &= ~EVT_RUNNING;
  return 0;
}

bool OpenLevel(evt_t* sc, evt_Frame* f, int start, int32_t cond, int kind, bool braceless) {
  if (f->LevelCount >= EVT_MAX_LEVELS) {
    Error(sc, "Too many looplevel...");
    return false;
  }
  evt_Level& l = f->Levels[f->LevelCount++];
  l.Start = start;
  l.Cond = cond;
  l.Kind = kind;
  l.Braceless = braceless ? 1 : 0;
  return true;
}

// Closes the innermost level; true when a while jumped back to its keyword.
bool CloseLevel(evt_t* sc, evt_Frame* f) {
  // The level is removed before the jump back. The keyword is then read again, evaluates its
  // condition afresh and opens a new level if it still holds.
  evt_Level l = f->Levels[--f->LevelCount];
  f->LastClosedCond = l.Cond;
  if (l.Kind != 1) return false;
  sc->Pos = l.Start;
  // Counted here as well because a loop may pass many times without a ";", which would otherwise
  // escape the slice limit.
  ++g_SliceSteps;
  return true;
}

// Skips a braced block whose "{" is the next token; returns the position of
// its closing "}" (-1 when the text ends first).
int SkipBlock(evt_t* sc) {
  evt_Token t;
  evt_Tokenize(sc, &t);
  // The "{" just read counts as the first level. In "{ a; { b; } c; }" the depth goes 1, 2, 1, 0
  // and the last brace is returned. The read position ends up behind it.
  int depth = 1;
  while (evt_Tokenize(sc, &t) != EVT_TK_END) {
    if (t.Kind != EVT_TK_OPERATOR) continue;
    if (t.Number == EVT_OP_LBRACE) ++depth;
    if (t.Number == EVT_OP_RBRACE && --depth == 0) return t.Start;
  }
  return -1;
}

// Skips up to the next ";"; returns its position (-1 when the text ends first).
int SkipToSemicolon(evt_t* sc) {
  evt_Token t;
  while (evt_Tokenize(sc, &t) != EVT_TK_END)
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_SEMI) return t.Start;
  return -1;
}

// Evaluates the condition and opens a level for the body, or skips the body. The body itself is
// read by ExecStatement, which closes the level at its "}" or ";".
void Conditional(evt_t* sc, const evt_Token* kw) {
  int kind = kw->Number == EVT_KW_WHILE ? 1 : 2;
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR || t.Number != EVT_OP_LPAREN) {
    Error(sc, "Syntax error: '(' missing!");
    return;
  }
  int32_t cond = Evaluate(sc, -1);
  evt_Frame* f = Top(sc);
  if (!Running(sc) || !f) return;
  bool brace = PeekOperator(sc, EVT_OP_LBRACE);
  if (cond != 0) {
    OpenLevel(sc, f, kw->Start, cond, kind, !brace);
    return;
  }
  if (kind == 1) {
    if (brace) {
      SkipBlock(sc);
      return;
    }
    evt_Token next;
    // An operator, such as the ";" of an empty body, is left for ExecStatement to read.
    if (PeekToken(sc, &next) == EVT_TK_OPERATOR) return;
    if (SkipToSemicolon(sc) < 0) Error(sc, "Syntax error: ';' missing!");
    return;
  }
  // A false if: its level closes on the body's "}" or ";", which is read next.
  OpenLevel(sc, f, kw->Start, 0, kind, !brace);
  int at = brace ? SkipBlock(sc) : SkipToSemicolon(sc);
  // Goes back onto the "}" or ";" so that ExecStatement reads it and closes the level. That
  // records the condition 0 in LastClosedCond, which makes a following "else" run.
  if (at >= 0) sc->Pos = at;
}

void Else(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) return;
  if (f->LastClosedCond == 0) {
    // The else part runs. A braced part gets a level of its own, so that its
    // closing brace has a level to close instead of leaving the function.
    if (PeekOperator(sc, EVT_OP_LBRACE)) OpenLevel(sc, f, sc->Pos, 1, 2, false);
    return;
  }
  // Skipped: a braced part, or everything up to and including the next ";",
  // whichever comes first ("else if (...) { }" skips the whole if).
  evt_Token t;
  for (;;) {
    if (PeekToken(sc, &t) == EVT_TK_END) {
      evt_Tokenize(sc, &t);
      return;
    }
    // The brace is only looked at, not read, because SkipBlock expects to read it itself.
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACE) {
      SkipBlock(sc);
      return;
    }
    evt_Tokenize(sc, &t);
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_SEMI) return;
  }
}

// The index is read first, then the operator. "=" evaluates up to and including the ";", while
// "++" and "--" leave it for ExecStatement.
void Assign(evt_t* sc, const evt_Token* vt) {
  evt_Var* v = vt->Var;
  int index;
  if (!ReadIndex(sc, v, &index)) return;
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR) return;
  int type = v->Type & 15;
  if (t.Number == EVT_OP_ASSIGN) {
    int32_t value = Evaluate(sc, -1);
    if (!Running(sc)) return;
    void* p = Elem(v, index);
    switch (type) {
      // Only the low 8 bits are kept: 300 is stored as 44.
      case EVT_BYTE: *static_cast<uint8_t*>(p) = (uint8_t)value; break;
      case EVT_FLOAT: StoreFloat(p, (float)value); break;
      case EVT_STRING:
        // A string expression yields the non-zero handle and its text waits in the buffer. A plain
        // 0 leaves the variable unchanged.
        if (value != 0) CopyText(static_cast<char*>(p), EVT_STRING_SIZE, evt_StringBuffer);
        break;
      default: StoreInt(p, value); break;
    }
  } else if (t.Number == EVT_OP_INC || t.Number == EVT_OP_DEC) {
    int d = t.Number == EVT_OP_INC ? 1 : -1;
    void* p = Elem(v, index);
    if (type == EVT_INT || type == EVT_VOID) StoreInt(p, Wrap((int64_t)LoadInt(p) + d));
    else if (type == EVT_BYTE) *static_cast<uint8_t*>(p) = (uint8_t)(*static_cast<uint8_t*>(p) + d);
  }
}

void DeclareLocal(evt_t* sc, int type) {
  evt_Token name, t;
  evt_Tokenize(sc, &name);
  evt_Frame* f = Top(sc);
  if (name.Kind == EVT_TK_VARIABLE && name.Var->Local) {
    Error(sc, "Syntax error: Propably duplicate symbol...");
    Halt(sc);
    return;
  }
  // The name must be unknown so far, so a local cannot hide a global, a function or a command of
  // the same name.
  if (name.Kind != EVT_TK_UNKNOWN || !f) {
    Error(sc, "Syntax error: unknown");
    Halt(sc);
    return;
  }
  evt_Tokenize(sc, &t);
  int count = 1;
  if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACKET) {
    evt_Token size;
    evt_Tokenize(sc, &size);
    // A size that is no int literal or lies out of range leaves a single element.
    if (size.Kind == EVT_TK_INT && size.Value >= 1 && size.Value <= kMaxArraySize) count = size.Value;
  }
  // Parameters sit in the same table, so a function with three of them has room for five more
  // locals.
  if (f->LocalCount >= EVT_MAX_LOCALS) {
    Error(sc, "Too many locals!");
    return;
  }
  if (!AddLocal(sc, f, name.Text, type, count)) {
    Error(sc, "Stack Overflow!");
    Halt(sc);
  }
}

void Keyword(evt_t* sc, const evt_Token* kw) {
  switch (kw->Number) {
    case EVT_KW_WHILE:
    case EVT_KW_IF:
      Conditional(sc, kw);
      break;
    case EVT_KW_RETURN:
      // Still needed, as it moves the read position over the expression and its ";".
      Evaluate(sc, -1);  // the value is not used
      if (Running(sc) && !LeaveFunction(sc)) Halt(sc);
      break;
    case EVT_KW_ELSE:
      Else(sc);
      break;
    case EVT_KW_INCLUDE:
      Include(sc);
      break;
    case EVT_KW_SINGLESTEP:
      sc->StepMode = EVT_STEP_SINGLE;
      break;
    case EVT_KW_NORMALSTEP:
      sc->StepMode = EVT_STEP_NORMAL;
      break;
    case EVT_KW_MULTISTEP:
      sc->StepMode = EVT_STEP_MULTI;
      break;
    default:
      Error(sc, "Keyword is not surported!");
      Halt(sc);
      break;
  }
}

// Runs tokens until a ";" has been read, here or inside an expression or declaration. A "}" does
// not end the statement, so one call may close blocks, leave a function and go on in the caller.
void ExecStatement(evt_t* sc) {
  sc->Addressed = nullptr;
  evt_Token tok;
  bool semi = false;
  while (Running(sc) && !semi) {
    evt_Tokenize(sc, &tok);
    switch (tok.Kind) {
      case EVT_TK_END:
        sc->Flags &= ~EVT_RUNNING;
        return;
      case EVT_TK_OPERATOR:
        // A function body opens no level, so a "}" with none open is the end of the function.
        // Other operators are passed over, among them the "{" of a body.
        if (tok.Number == EVT_OP_RBRACE) {
          evt_Frame* f = Top(sc);
          if (f && f->LevelCount > 0) {
            // A jump back is where a loop without a ";" in it would spin: the
            // slice ends there once its bound is reached, and the next one
            // starts again at the loop's keyword.
            if (CloseLevel(sc, f) && SliceLimitHit()) return;
          } else if (!LeaveFunction(sc)) {
            Halt(sc);
            return;
          }
        }
        break;
      case EVT_TK_VARIABLE:
        Assign(sc, &tok);
        break;
      case EVT_TK_FUNCTION:
        EnterFunction(sc, tok.Function, tok.Owner, true);
        break;
      case EVT_TK_COMMAND:
        evt_CallCommand(tok.Command);
        break;
      case EVT_TK_TYPE:
        DeclareLocal(sc, tok.Number);
        break;
      case EVT_TK_KEYWORD:
        Keyword(sc, &tok);
        break;
      case EVT_TK_INCLUDE:
        break;  // the next name is looked up in the include
      default:
        Error(sc, "Unknown symbol : '%s'", tok.Text);
        Halt(sc);
        return;
    }
    if (sc->LastOp == EVT_OP_SEMI) semi = true;
  }
  if (!semi || !Running(sc)) return;
  // Behind the ";" a braceless level closes (a while jumps back).
  evt_Frame* f = Top(sc);
  if (f && f->LevelCount >= 1 && f->Levels[f->LevelCount - 1].Braceless) CloseLevel(sc, f);
}

// 0 when exit was entered (the script is freed once it finishes), 1 when freed.
int DoStop(evt_t* sc) {
  DropPending(sc);
  const evt_Function* ex = (sc->Flags & EVT_ENDING) ? nullptr : FindFunction(sc, "exit");
  if (ex) {
    sc->Flags = EVT_RUNNING | EVT_ENDING;
    if (EnterFunction(sc, ex, sc, false)) {
      sc->StepMode = EVT_STEP_MULTI;
      // Runs the first slice of exit right away. If the slice limit cuts it short,
      // evt_UpdateScripts carries on, as EVT_RUNNING is set.
      evt_ExecScript(sc);
      return 0;
    }
    // exit could not be entered: the script ends now.
  }
  int id = sc->Id;
  sc->Id = 0;
  sc->Flags = 0;
  if (sc->Owner >= 0 && g_OwnerHook)
    if (evt_OwnerBinding* b = g_OwnerHook(sc->Owner))
      if (b->ScriptId == id) b->ScriptId = -1;
  evt_ScriptError(nullptr, EVT_POS_NONE, "Script done...");
  evt_FreeScript(sc);
  return 1;
}

void DoStopOrFree(evt_t* sc) {
  int what = sc->StopRequest;
  // Cleared first, because DoStop may run a slice of exit, and the Release at its end would act on
  // the old request again.
  sc->StopRequest = 0;
  if (what == 2) evt_FreeScript(sc);
  else if (what == 1) DoStop(sc);
}

// Compiles and finds main.
const evt_Function* Prepare(evt_t* sc) {
  // A script whose text is in use is refused, as compiling it again would pull the functions from
  // under the open frames.
  if (!Valid(sc) || sc->Busy > 0 || !g_CommandLine) return nullptr;
  if (!evt_Compile(sc)) return nullptr;
  const evt_Function* main = FindFunction(sc, "main");
  if (!main) evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:No entrypoint(main) found in script...");
  return main;
}

// Puts the arguments into g_CommandLine, where EnterFunction picks them up, and marks the script
// as running. Its first statement waits for a time slice. A wrong argument count stops the script.
int Launch(evt_t* sc, const evt_Function* main, int argc, const evt_Arg* args) {
  if (argc != main->ParamCount) {
    evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:Wrong parameter count...");
    evt_StopScript(sc);
    return 0;
  }
  for (int i = 0; i < argc; ++i) {
    if (main->ParamTypes[i] == EVT_STRING) CopyText(g_CommandLine->Strings[i], EVT_STRING_SIZE, args[i].Text ? args[i].Text : "");
    else g_CommandLine->Args[i] = args[i].Int;
  }
  if (!EnterFunction(sc, main, sc, false)) return 0;
  sc->Flags |= EVT_RUNNING;
  char text[300];
  std::snprintf(text, sizeof text, "Run script: %s", sc->Name);
  evt_ScriptError(nullptr, EVT_POS_NONE, text);
  return 1;
}

}  // namespace

int evt_RunScriptNoArgs(evt_t* sc) {
  if (!Valid(sc) || sc->Busy > 0 || !g_CommandLine) return 0;
  if (!evt_Compile(sc)) {
    // A failed compile frees the script here, so the caller must not use sc afterwards. The
    // variants with arguments leave it loaded.
    evt_FreeScript(sc);
    return 0;
  }
  const evt_Function* main = FindFunction(sc, "main");
  if (!main) {
    evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:No entrypoint(main) found in script...");
    return 0;
  }
  if (!EnterFunction(sc, main, sc, false)) return 0;
  sc->Flags |= EVT_RUNNING;
  sc->StepMode = EVT_STEP_NORMAL;
  char text[300];
  std::snprintf(text, sizeof text, "Run script: %s", sc->Name);
  evt_ScriptError(nullptr, EVT_POS_NONE, text);
  return 1;
}

int evt_RunScriptArgs(evt_t* sc, int argc, const evt_Arg* args) {
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  return Launch(sc, main, argc, args);
}

int evt_RunScript(evt_t* sc, int argc, ...) {
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  evt_Arg args[EVT_MAX_PARAMS] = {};
  // The types to read come from main, so nothing is read unless the counts agree; Launch reports
  // the difference. A float parameter takes an int as well, which EnterFunction converts.
  if (argc == main->ParamCount) {
    va_list ap;
    va_start(ap, argc);
    for (int i = 0; i < argc; ++i) {
      if (main->ParamTypes[i] == EVT_STRING) args[i].Text = va_arg(ap, const char*);
      else args[i].Int = va_arg(ap, int);
    }
    va_end(ap);
  }
  return Launch(sc, main, argc, args);
}

int evt_RunScriptArgText(evt_t* sc, const char* text) {
  std::vector<std::string> words;
  for (const char* p = text ? text : ""; *p;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char* q = p;
    while (*q && *q != ' ') ++q;
    // A longer word is cut to 63 characters and its rest is dropped, as p moves behind the whole
    // word.
    words.emplace_back(p, (size_t)std::min<ptrdiff_t>(q - p, kMaxWord));
    p = q;
  }
  if (words.size() > 7) return 0;
  if (words.empty()) return evt_RunScriptNoArgs(sc);
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  evt_Arg args[7] = {};
  for (size_t i = 0; i < words.size(); ++i) {
    // Both forms are filled in, as main's parameter type decides in Launch which one counts. A
    // word that does not begin with a digit has the number 0. The words live until Launch has
    // copied them.
    args[i].Text = words[i].c_str();
    args[i].Int = std::isdigit((unsigned char)words[i][0]) ? ParseInt(words[i].c_str()) : 0;
  }
  return Launch(sc, main, (int)words.size(), args);
}

// Returns 1 only if the script was freed at once; 0 also stands for an invalid script, a stop put
// off, or an exit function still to finish.
int evt_StopScript(evt_t* sc) {
  if (!Valid(sc)) return 0;
  if (sc->Busy > 0) {
    // Its text is running: the stop waits for the end of its time slice.
    if (!sc->StopRequest) sc->StopRequest = 1;
    // Makes Running fail, so the current slice ends soon and its Release carries out the stop. A
    // request to free is not lowered to a stop.
    sc->Flags &= ~EVT_RUNNING;
    return 0;
  }
  return DoStop(sc);
}

// Gives one time slice to a script. It may be entered from within another script's slice, so the
// current script and the step count are saved and put back, and the inner slice has a limit of its
// own.
void evt_ExecScript(evt_t* sc) {
  if (!Valid(sc)) return;
  evt_t* prev = g_Current;
  bool pushed = g_OuterCount < EVT_MAX_OUTER;
  if (pushed) g_Outer[g_OuterCount++] = g_Current;
  g_Current = sc;
  long steps = g_SliceSteps;
  g_SliceSteps = 0;
  sc->Busy++;
  bool ending = (sc->Flags & EVT_ENDING) != 0;
  // A script tied to a location runs only while that location is current, unless it switches
  // universes or is ending. One bound to an owner must also match one of the owner's two
  // locations.
  bool runs = sc->LocationId == -1 || sc->LocationId == evt_LocationId || sc->UniverseSwitch || ending ||
              sc->Pos < 0;
  if (runs && sc->Owner >= 0) {
    evt_OwnerBinding* b = g_OwnerHook ? g_OwnerHook(sc->Owner) : nullptr;
    runs = b && (sc->LocationId == b->LocationId[0] || sc->LocationId == b->LocationId[1]);
  }
  if (runs) {
    bool switch_universe = (sc->UniverseSwitch || ending) && g_UniCurrent && g_UniSelect;
    int remembered = 0;
    if (switch_universe) {
      remembered = g_UniCurrent();
      g_UniSelect(sc->Universe);
    }
    if (sc->Pending) {
      // A waiting command gets this slice in place of a statement.
      evt_ResumeCommand(sc);
    } else {
      do {
        // Only EVT_STEP_MULTI repeats; in the other modes a slice is one statement.
        ExecStatement(sc);
        ++g_SliceSteps;
      } while (sc->StepMode == EVT_STEP_MULTI && Running(sc) && !sc->Pending && !SliceLimitHit());
    }
    if (switch_universe) g_UniSelect(remembered);
  }
  g_SliceSteps = steps;
  // Set again because code run in the slice may have changed it, as evt_UpdateScripts does.
  // Release may run exit or free the script, so sc is not touched after it.
  g_Current = sc;
  Release(sc);
  g_Current = prev;
  if (pushed) g_OuterCount--;
}

// Goes through the table in slot order. A script started during the pass gets its first slice in
// the same pass if its slot lies further on, otherwise in the next one.
void evt_UpdateScripts(void) {
  if (!g_Scripts) return;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    evt_t* sc = &g_Scripts[i];
    if (!(sc->Flags & EVT_RUNNING)) continue;
    g_Current = sc;
    evt_ExecScript(sc);
  }
  g_Current = nullptr;
}


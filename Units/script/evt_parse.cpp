// Tokens and the compile pass of the script interpreter.
#include "evt.h"

#include <cctype>
#include <cstring>

#include "evt_intern.h"
#include "m_alloc.h"

using namespace evt_in;

// ---------------------------------------------------------------------------
// lookups

namespace {

// Gives the script whose tables the next name is looked up in: the include named just before, as
// in "util.x", or else the script whose text is running.
evt_t* Addressed(evt_t* sc) {
  evt_t* a = sc->Addressed;
  // The Id is compared as well, because the record could by now belong to another script.
  if (a && Valid(a) && a->Id == sc->AddressedId) return a;
  sc->Addressed = nullptr;
  return CodeOf(sc);
}

// The first match wins: locals of the top frame, then the variables of addr, then imported ones. A
// local therefore hides a global of the same name. The owner is set just for a variable of addr
// and stays null for locals and imports.
evt_Var* FindVariable(evt_t* sc, evt_t* addr, const char* name, evt_t** owner) {
  *owner = nullptr;
  if (evt_Frame* f = Top(sc))
    for (int i = 0; i < f->LocalCount; ++i)
      if (!std::strcmp(f->Locals[i].Name, name)) return &f->Locals[i];
  if (addr && addr->Vars)
    for (int i = 0; i < addr->VarCount; ++i)
      if (!std::strcmp(addr->Vars[i].Name, name)) {
        *owner = addr;
        return &addr->Vars[i];
      }
  for (evt_ImportBlock* b = g_Imports; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i)
      if (!std::strcmp(b->Vars[i].Name, name)) return &b->Vars[i];
  return nullptr;
}

// Zero means that the text is no type word, so callers can test the result directly.
int TypeWord(const char* text) {
  for (const evt_TypeWord& t : evt_TypeWords)
    if (!std::strcmp(t.Word, text)) return t.Code;
  return 0;
}

// An include is addressed by its script's name, with or without the folder
// and the extension ("#include "util.esc"" makes "util.x").
bool IncludeNamed(const evt_t* inc, const char* text) {
  if (SameNoCase(inc->Name, text)) return true;
  const char* base = inc->Name;
  for (const char* p = inc->Name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char stem[256];
  CopyText(stem, sizeof stem, base);
  if (char* dot = std::strrchr(stem, '.')) *dot = 0;
  return SameNoCase(stem, text);
}

// Searches the direct includes of addr in slot order and does not descend into their own includes.
// Slots whose script is no longer valid are passed over.
evt_t* FindInclude(evt_t* addr, const char* text) {
  if (!addr) return nullptr;
  for (evt_IncludeSlot& s : addr->Includes)
    if (IncludeValid(s) && IncludeNamed(s.Script, text)) return s.Script;
  return nullptr;
}

}  // namespace

namespace evt_in {

// Unlike include names, function names are compared with regard to case.
evt_Function* FindFunction(const evt_t* addr, const char* name) {
  if (!addr || !addr->Functions) return nullptr;
  for (int i = 0; i < addr->FunctionCount; ++i)
    if (!std::strcmp(addr->Functions[i].Name, name)) return &addr->Functions[i];
  return nullptr;
}

}  // namespace evt_in

// ---------------------------------------------------------------------------
// tokens

namespace {

bool IsOpChar(const char* s, int i) {
  char c = s[i];
  // A dot behind a digit belongs to the word, so "1.5" stays one token, while the dot in "util.x"
  // ends the word "util". The test for i == 0 avoids reading in front of the text.
  if (c == '.') return i == 0 || !std::isdigit((unsigned char)s[i - 1]);
  // The zero is excluded first because strchr would find the string's own terminator.
  return c != 0 && std::strchr("=+-!{};,()\"/<>*|& []", c) != nullptr;
}

}  // namespace

namespace evt_in {

// Reads digits up to the first other character and gives 0 if there are none. The unsigned sum
// makes large numbers wrap instead of overflowing: 4294967297 gives 1.
int32_t ParseInt(const char* t) {
  uint32_t v = 0;
  for (; std::isdigit((unsigned char)*t); ++t) v = v * 10u + (uint32_t)(*t - '0');
  return (int32_t)v;
}

int SourceLen(const evt_t* code) { return code->Source ? code->SourceLength - 1 : 0; }

}  // namespace evt_in

// Reads one token at sc->Pos, moves Pos behind it and returns its kind. LastOp holds the
// operator's number, or 0 for other tokens but string literals, which leave the quote's number.
// Words are tested in a fixed order: keyword, number, variable, type, function, command, include.
// A variable therefore hides a function or command of the same name.
int evt_Tokenize(evt_t* sc, evt_Token* tok) {
  tok->Kind = EVT_TK_END;
  tok->Number = 0;
  tok->Value = 0;
  tok->Var = nullptr;
  tok->Function = nullptr;
  tok->Owner = nullptr;
  tok->Command = nullptr;
  tok->Include = nullptr;
  tok->Text[0] = 0;
  evt_t* code = CodeOf(sc);
  const char* src = code->Source;
  int len = SourceLen(code);
  int p = sc->Pos;
  tok->Start = p;
  // Fewer than two characters left: the end (so a final '}' is never read).
  if (!src || p < 0 || len - p < 2) {
    sc->LastOp = 0;
    return EVT_TK_END;
  }
  while (src[p] == ' ') ++p;
  tok->Start = p;
  if (len - p < 2) {
    sc->LastOp = 0;
    return EVT_TK_END;
  }
  if (IsOpChar(src, p)) {
    // The first operator that fits is taken, so one that is the beginning of another must stand
    // behind it in the table. Counting starts at 1 because 0 in LastOp means no operator.
    for (int k = 1; k <= EVT_OPERATOR_COUNT; ++k) {
      const char* op = evt_Operators[k];
      size_t n = std::strlen(op);
      if (std::strncmp(src + p, op, n) != 0) continue;
      sc->LastOp = k;
      // An operator ends the addressing of an include, so the names behind it are looked up in the
      // running script again.
      sc->Addressed = nullptr;
      tok->Number = k;
      if (k == EVT_OP_QUOTE) {
        // A literal without its closing quote ends with the text.
        int q = p + 1;
        while (src[q] && src[q] != '"') ++q;
        // With the opening quote at 10 and the text "ab", q is 13: two characters are copied and
        // Pos becomes 14. There are no escapes; the next quote ends the literal.
        CopyText(tok->Text, sizeof tok->Text, src + p + 1, (size_t)(q - p - 1));
        sc->Pos = src[q] ? q + 1 : q;
        tok->Kind = EVT_TK_STRING;
        return tok->Kind;
      }
      CopyText(tok->Text, sizeof tok->Text, op);
      sc->Pos = p + (int)n;
      tok->Kind = EVT_TK_OPERATOR;
      return tok->Kind;
    }
    // A '!' that starts no operator is a word of its own, so reading moves on.
    tok->Text[0] = src[p];
    tok->Text[1] = 0;
    sc->Pos = p + 1;
    sc->LastOp = 0;
    tok->Kind = EVT_TK_UNKNOWN;
    return tok->Kind;
  }
  int q = p;
  while (src[q] && !IsOpChar(src, q)) ++q;
  CopyText(tok->Text, sizeof tok->Text, src + p, (size_t)(q - p));
  sc->Pos = q;
  sc->LastOp = 0;
  const char* t = tok->Text;
  for (int k = 1; k <= EVT_KEYWORD_COUNT; ++k) {
    if (!std::strncmp(t, evt_Keywords[k], std::strlen(evt_Keywords[k]))) {
      tok->Number = k;
      return tok->Kind = EVT_TK_KEYWORD;
    }
  }
  if (std::isdigit((unsigned char)t[0])) {
    // A float is passed on as text alone; Value stays 0.
    if (std::strchr(t, '.')) return tok->Kind = EVT_TK_FLOAT;
    tok->Value = ParseInt(t);
    return tok->Kind = EVT_TK_INT;
  }
  evt_t* addr = Addressed(sc);
  evt_t* owner = nullptr;
  if (evt_Var* v = FindVariable(sc, addr, t, &owner)) {
    tok->Var = v;
    tok->Owner = owner;
    return tok->Kind = EVT_TK_VARIABLE;
  }
  if (int type = TypeWord(t)) {
    tok->Number = type;
    return tok->Kind = EVT_TK_TYPE;
  }
  if (evt_Function* f = FindFunction(addr, t)) {
    tok->Function = f;
    tok->Owner = addr;
    return tok->Kind = EVT_TK_FUNCTION;
  }
  if (command_entry* c = evt_FindCommand(t)) {
    tok->Command = c;
    return tok->Kind = EVT_TK_COMMAND;
  }
  // Tested last, so any other meaning of the word comes first. The dot must follow the word
  // directly.
  if (src[q] == '.') {
    if (evt_t* inc = FindInclude(addr, t)) {
      // The dot is stepped over here. Read as a token of its own, it would clear Addressed and the
      // name behind it would be sought in the wrong script.
      sc->Pos = q + 1;
      sc->Addressed = inc;
      sc->AddressedId = inc->Id;
      tok->Include = inc;
      return tok->Kind = EVT_TK_INCLUDE;
    }
  }
  return tok->Kind = EVT_TK_UNKNOWN;
}

// ---------------------------------------------------------------------------
// compile pass

namespace {

// Appends a variable to the table that evt_Compile has set up with EVT_MAX_VARS entries. Returns
// false with an error when the table or the memory is exhausted.
bool AddVariable(evt_t* sc, const char* name, int type, int count, evt_Var** out) {
  if (sc->VarCount >= EVT_MAX_VARS) {
    Error(sc, "Too many variables!");
    return false;
  }
  void* data = m_alloc_debug((size_t)ElemSize(type) * (size_t)count, "evt:var");
  if (!data) {
    Error(sc, "Could not allocate symbol...out of memory!");
    return false;
  }
  // The count rises only after the storage exists, so a failed allocation leaves no entry behind.
  evt_Var& v = sc->Vars[sc->VarCount++];
  std::memset(&v, 0, sizeof v);
  v.Type = type & 15;
  CopyText(v.Name, sizeof v.Name, name);
  v.Count = count;
  v.Local = 0;
  v.Data = data;
  if (out) *out = &v;
  return true;
}

// Reads the parameter list, starting behind the "(", as pairs of type and name. The body is not
// parsed here; evt_Compile walks on through it and counts its braces.
bool DeclareParams(evt_t* sc, const char* name) {
  if (sc->FunctionCount >= EVT_MAX_FUNCTIONS) {
    Error(sc, "Too many functions!");
    return false;
  }
  evt_Function f;
  std::memset(&f, 0, sizeof f);
  CopyText(f.Name, sizeof f.Name, name);
  // Stays -1 if no opening brace follows.
  f.Brace = -1;
  evt_Token t, n;
  for (;;) {
    evt_Tokenize(sc, &t);
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_RPAREN) break;
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_COMMA) continue;
    // The end of the text also lands here, so a list without its ")" ends in an error and not in
    // an endless loop.
    if (t.Kind != EVT_TK_TYPE) {
      Error(sc, "Missing operand!");
      return false;
    }
    evt_Tokenize(sc, &n);
    // The name already finds a variable, either one of this script or an imported one.
    if (n.Kind == EVT_TK_VARIABLE) {
      Error(sc, "Dublicate symbolname!");
      return false;
    }
    if (n.Kind != EVT_TK_UNKNOWN) {
      Error(sc, "Missing operand!");
      return false;
    }
    // Only int, byte, char and string parameters are kept.
    if ((t.Number == EVT_INT || t.Number == EVT_BYTE || t.Number == EVT_STRING) &&
        f.ParamCount < EVT_MAX_PARAMS) {
      f.ParamTypes[f.ParamCount] = t.Number;
      CopyText(f.ParamNames[f.ParamCount], EVT_NAME_SIZE, n.Text);
      f.ParamCount++;
    }
  }
  // The brace is kept as an offset into the text. Pos stays where it is, so the main loop still
  // meets this brace and counts it.
  if (const char* brace = std::strchr(sc->Source + sc->Pos, '{')) f.Brace = (int32_t)(brace - sc->Source);
  // Entered only when the whole list has been read; a faulty declaration leaves no function
  // behind.
  sc->Functions[sc->FunctionCount++] = f;
  return true;
}

// The token behind the name decides what is declared: ";" or "=" a single variable, "[" an array,
// "(" a function. False ends the compile pass; forms not known here are passed over with true.
bool Declare(evt_t* sc, int type) {
  evt_Token name, t;
  evt_Tokenize(sc, &name);
  if (name.Kind != EVT_TK_UNKNOWN) return true;  // a known name: the declaration is ignored
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR) return true;
  evt_Var* v = nullptr;
  switch (t.Number) {
    case EVT_OP_SEMI:
      return AddVariable(sc, name.Text, type, 1, nullptr);
    case EVT_OP_ASSIGN: {
      if (!AddVariable(sc, name.Text, type, 1, &v)) return false;
      evt_Token init;
      evt_Tokenize(sc, &init);
      // An integer literal is converted to the variable's type: 5 becomes 5.0 in a float, 300
      // becomes 44 in a byte. What follows up to the ";" is left to the main loop, which passes
      // over it.
      if (init.Kind == EVT_TK_INT) {
        switch (v->Type) {
          case EVT_BYTE: *static_cast<uint8_t*>(v->Data) = (uint8_t)init.Value; break;
          case EVT_FLOAT: StoreFloat(v->Data, (float)init.Value); break;
          case EVT_STRING: break;
          default: StoreInt(v->Data, init.Value); break;
        }
      }
      return true;
    }
    case EVT_OP_LBRACKET: {
      evt_Token size, close, semi;
      evt_Tokenize(sc, &size);
      int count = 1;
      // Sizes from 1 to 65536 are accepted. Any other reports an error and counts as 1, so that
      // the declaration can still be read to its end.
      if (size.Kind == EVT_TK_INT && size.Value >= 1 && size.Value <= kMaxArraySize) {
        count = size.Value;
      } else {
        Error(sc, "Illegal array size...");
      }
      evt_Tokenize(sc, &close);
      if (close.Kind != EVT_TK_OPERATOR || close.Number != EVT_OP_RBRACKET) {
        Error(sc, "Missing ']'!");
        return false;
      }
      evt_Tokenize(sc, &semi);
      if (semi.Kind != EVT_TK_OPERATOR || semi.Number != EVT_OP_SEMI) {
        Error(sc, "Expecting ';'");
        return false;
      }
      return AddVariable(sc, name.Text, type, count, nullptr);
    }
    case EVT_OP_LPAREN:
      return DeclareParams(sc, name.Text);
    default:
      return true;
  }
}

}  // namespace

// Builds the tables of global variables and functions in one pass over the text and loads the
// includes on the way. Statements in function bodies are not checked. Returns 1 on success; after
// a failed pass the tables are freed and the result is 0.
int evt_Compile(evt_t* sc) {
  // The old tables are freed below, so a script that is busy must not be compiled.
  if (!Valid(sc) || !sc->Source || sc->Busy > 0) return 0;
  ResetRun(sc);
  FreeTables(sc);
  // Includes of an earlier pass are loaded again by this one.
  for (evt_IncludeSlot& s : sc->Includes) {
    if (IncludeValid(s)) evt_FreeScript(s.Script);
    s = {};
  }
  // The tables start at full size, so entries do not move while the pass adds to them.
  evt_Var* vars = static_cast<evt_Var*>(m_alloc_debug(sizeof(evt_Var) * EVT_MAX_VARS, "evt_t:vars"));
  evt_Function* funcs =
      static_cast<evt_Function*>(m_alloc_debug(sizeof(evt_Function) * EVT_MAX_FUNCTIONS, "evt_t:funcs"));
  if (!vars || !funcs) {
    m_free(vars);
    m_free(funcs);
    return 0;
  }
  // Set before the first token, because the tokenizer already looks up earlier declarations of
  // this pass here.
  sc->Vars = vars;
  sc->Functions = funcs;
  sc->Pos = 0;
  sc->Compiling = 1;
  sc->CompileFailed = 0;
  int depth = 0;
  bool ok = true;
  evt_Token t;
  while (ok) {
    if (evt_Tokenize(sc, &t) == EVT_TK_END) break;
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACE) {
      ++depth;
    } else if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_RBRACE) {
      // A surplus "}" ends the pass at once; a missing one shows only at the end, when depth is
      // still above 0.
      if (--depth < 0) {
        Error(sc, "Syntax Error: too many '}'...");
        ok = false;
      }
    } else if (t.Kind == EVT_TK_KEYWORD && t.Number == EVT_KW_INCLUDE) {
      Include(sc);
      if (sc->CompileFailed) ok = false;
    } else if (t.Kind == EVT_TK_TYPE && depth == 0) {
      if (!Declare(sc, t.Number) || sc->CompileFailed) ok = false;
    }
  }
  if (ok && depth != 0) {
    Error(sc, "Syntax Error: Wrong braces-count...");
    ok = false;
  }
  sc->Compiling = 0;
  if (!ok) {
    FreeTables(sc);
    return 0;
  }
  int nv = sc->VarCount, nf = sc->FunctionCount;
  // An empty table stays null, so the test below takes null for a failure only when there was
  // something to copy.
  evt_Var* v = nv ? static_cast<evt_Var*>(m_alloc_debug(sizeof(evt_Var) * (size_t)nv, "evt:sc->Vars")) : nullptr;
  evt_Function* f =
      nf ? static_cast<evt_Function*>(m_alloc_debug(sizeof(evt_Function) * (size_t)nf, "evt:sc->Functions")) : nullptr;
  if ((nv && !v) || (nf && !f)) {
    m_free(v);
    m_free(f);
    FreeTables(sc);
    return 0;
  }
  // The copy takes over the Data pointers. Just the two large arrays are freed afterwards, not the
  // storage of the variables. Pointers to entries obtained during the pass are invalid from then
  // on.
  if (nv) std::memcpy(v, vars, sizeof(evt_Var) * (size_t)nv);
  if (nf) std::memcpy(f, funcs, sizeof(evt_Function) * (size_t)nf);
  m_free(vars);
  m_free(funcs);
  sc->Vars = v;
  sc->Functions = f;
  return 1;
}

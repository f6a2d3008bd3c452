// Native commands and imported variables of the script interpreter.
#include "evt.h"

#include <cstdarg>
#include <cstring>

#include "err.h"
#include "evt_intern.h"
#include "m_alloc.h"

using namespace evt_in;

// ---------------------------------------------------------------------------
// native commands and imported variables

int evt_ImportCommandTypes(const char* name, evt_Handler handler, int result_type, int param_count,
                           const int* types) {
  // Without a command table nothing can be registered. This is the one refusal that gives no
  // message.
  if (!g_Commands) return 0;
  // The limit leaves room for the closing zero, so a name of exactly EVT_NAME_SIZE characters is
  // refused.
  if (!name || std::strlen(name) >= EVT_NAME_SIZE) {
    err_Message("evt_ImportCommand: Commandnamelength is invalid...");
    return 0;
  }
  if (evt_FindCommand(name)) {
    err_Message("evt_ImportCommand: Commandname already exists...");
    return 0;
  }
  if (!handler) {
    err_Message("evt_ImportCommand: No handler...");
    return 0;
  }
  if (param_count < 0 || param_count > EVT_MAX_PARAMS) {
    err_Message("evt_ImportCommand: Too many parameters...");
    return 0;
  }
  for (int i = 0; i < EVT_MAX_COMMANDS; ++i) {
    command_entry& e = g_Commands[i];
    // A null Handler marks a free slot, and evt_FindCommand skips slots by the same test. That is
    // why a command without a handler is refused above.
    if (e.Handler) continue;
    std::memset(&e, 0, sizeof e);
    CopyText(e.Name, sizeof e.Name, name);
    e.ParamCount = param_count;
    // Without a type list every parameter counts as an int.
    for (int k = 0; k < param_count; ++k) e.ParamTypes[k] = types ? types[k] : EVT_INT;
    e.Handler = handler;
    e.ResultType = result_type;
    // evt_CallCommand recognises a sleeping command by this pointer, not by its name.
    if (!std::strcmp(name, "Sleep")) g_SleepHandler = handler;
    return 1;
  }
  err_Message("evt_ImportCommand: Too many commands!");
  return 0;
}

int evt_ImportCommand(const char* name, evt_Handler handler, int result_type, int param_count, ...) {
  int types[EVT_MAX_PARAMS] = {};
  // A count out of range reads no arguments and leaves the types at zero. evt_ImportCommandTypes
  // then refuses it with its message.
  if (param_count > 0 && param_count <= EVT_MAX_PARAMS) {
    va_list ap;
    va_start(ap, param_count);
    for (int i = 0; i < param_count; ++i) types[i] = va_arg(ap, int);
    va_end(ap);
  }
  return evt_ImportCommandTypes(name, handler, result_type, param_count, types);
}

command_entry* evt_FindCommand(const char* name) {
  if (!g_Commands || !name) return nullptr;
  for (int i = 0; i < EVT_MAX_COMMANDS; ++i)
    if (g_Commands[i].Handler && !std::strcmp(g_Commands[i].Name, name)) return &g_Commands[i];
  return nullptr;
}

// Duplicate names are not refused. FindVariable walks the blocks from the oldest, so the first
// import of a name is the one found.
evt_Var* evt_ImportVariable(const char* name, void* address, int type) {
  if (!name || !address) return nullptr;
  evt_ImportBlock* b = g_Imports;
  while (b && b->Next) b = b->Next;
  // A new block is linked in when there is none yet or the last is full: the 17th variable opens
  // the second block.
  if (!b || b->Count == 16) {
    evt_ImportBlock* n = static_cast<evt_ImportBlock*>(m_alloc_debug(sizeof(evt_ImportBlock), "evt:t"));
    if (!n) return nullptr;
    if (b) b->Next = n;
    else g_Imports = n;
    b = n;
  }
  evt_Var& v = b->Vars[b->Count++];
  std::memset(&v, 0, sizeof v);
  CopyText(v.Name, sizeof v.Name, name);
  v.Type = type & 15;
  v.Count = 1;
  v.Local = 0;
  // Only the address is kept, so the variable must stay alive as long as scripts can find this
  // record.
  v.Data = address;
  return &v;
}

// Called by a handler that has not finished its work. The mark is read once the handler returns,
// by evt_CallCommand or evt_ResumeCommand; with no current script nothing happens.
void evt_Wait(evt_Handler self) {
  if (g_Current) g_Current->Resume = self;
}

int32_t evt_CallCommand(command_entry* entry) {
  evt_t* sc = g_Current;
  if (!sc || !entry || !entry->Handler) return 0;
  // Slots and string copies of this call (a nested call has its own).
  evt_Slot slots[EVT_MAX_PARAMS] = {};
  char copies[EVT_MAX_PARAMS][EVT_STRING_SIZE];
  int n = entry->ParamCount;
  sc->Pos += 1;  // the "(" behind the name: an operator, so the addressing ends
  sc->Addressed = nullptr;
  for (int i = 0; i < n; ++i) {
    int32_t v = Evaluate(sc, -1);
    // An argument can stop the script. The handler is then not called at all, rather than with
    // half its arguments.
    if (!Running(sc)) return 0;
    switch (entry->ParamTypes[i]) {
      case EVT_STRING:
        // The text is copied at once because evaluating the next argument may fill the same buffer
        // again.
        CopyText(copies[i], EVT_STRING_SIZE, evt_StringBuffer);
        slots[i].s = copies[i];
        break;
      // Bytes keep the low eight bits: 300 arrives as 44.
      case EVT_BYTE: slots[i].i = (uint8_t)v; break;
      case EVT_FLOAT: {
        // Expressions are integers: a float parameter gets the value as a
        // float, not its bit pattern, so SetPos(o, 100, 0, 50) means 100.0.
        const float f = (float)v;
        std::memcpy(&slots[i].i, &f, sizeof f);
        break;
      }
      default: slots[i].i = v; break;
    }
  }
  // The last argument must have ended at the ")". With two parameters declared, "f(1, 2, 3)" stops
  // at a comma instead and is an error.
  if (n > 0 && sc->LastOp != EVT_OP_RPAREN) {
    Error(sc, "Expecting ')'...possible wrong parameter-count");
    Halt(sc);
    return 0;
  }
  // No argument was evaluated, so nothing has read the ")" yet.
  if (n == 0) sc->Pos += 1;
  if (n >= EVT_MAX_PARAMS) return 0;  // only seven arguments can be stored
  void* args[EVT_MAX_PARAMS];
  // Entries past the declared parameters point to zeroed slots, so all pointers can be read.
  for (int i = 0; i < EVT_MAX_PARAMS; ++i) args[i] = &slots[i];
  // Cleared first, so that a value found after the call comes from evt_Wait.
  sc->Resume = nullptr;
  command_entry* resumed = evt_ResumedCommand;
  evt_ResumedCommand = nullptr;  // a first call
  int32_t r = entry->Handler(args);
  evt_ResumedCommand = resumed;
  // A wait counts in single-step mode or when it is the Sleep handler's. Otherwise the request is
  // dropped and the script runs on.
  if (sc->Resume && (sc->StepMode == EVT_STEP_SINGLE || sc->Resume == g_SleepHandler) && Valid(sc)) {
    evt_Handler resume = sc->Resume;
    DropPending(sc);  // a second waiting call in one statement replaces the first
    for (int i = 0; i < n; ++i) {
      if (entry->ParamTypes[i] == EVT_STRING) {
        // The slots point into this function's stack, which is gone when the command is resumed,
        // so strings move to the heap.
        char* copy = static_cast<char*>(m_alloc_debug(EVT_STRING_SIZE, "evt:pendingstring"));
        if (copy) CopyText(copy, EVT_STRING_SIZE, slots[i].s);
        sc->PendingArgs[i].s = copy;
      } else {
        sc->PendingArgs[i].i = slots[i].i;
      }
    }
    sc->Pending = entry;
    sc->Resume = resume;
  } else {
    sc->Resume = nullptr;
  }
  return entry->ResultType == EVT_FLOAT ? 0 : r;
}

// Calls the waiting handler again with its stored arguments. A handler that still has to wait must
// call evt_Wait each time; otherwise the command counts as done.
void evt_ResumeCommand(evt_t* sc) {
  if (!Valid(sc) || !sc->Pending) return;
  command_entry* e = sc->Pending;
  command_entry* prev_resumed = evt_ResumedCommand;
  evt_t* prev_current = g_Current;
  g_Current = sc;
  // Tells the handler that this is a repeated call; a first call sees null here.
  evt_ResumedCommand = e;
  sc->Pending = nullptr;
  sc->Resume = nullptr;
  void* args[EVT_MAX_PARAMS];
  evt_Slot spare = {};
  for (int i = 0; i < EVT_MAX_PARAMS - 1; ++i) args[i] = &sc->PendingArgs[i];
  // The last entry has no stored argument behind it and points to a zeroed spare.
  args[EVT_MAX_PARAMS - 1] = &spare;
  e->Handler(args);
  // The handler may have freed the script, so its fields are touched only after this test.
  if (Valid(sc)) {
    if (sc->Resume) {
      sc->Pending = e;  // still waiting
    } else {
      sc->Pending = e;
      DropPending(sc);  // done: the stored string copies are freed
    }
  }
  evt_ResumedCommand = prev_resumed;
  g_Current = prev_current;
}

// Loading a shared library at run time. Paths are given as the settings
// write them: '\' separates folders and a trailing ".dll" names the library,
// which on this system is the ".so" of the same name. A relative path is
// looked for beside the running program first, then from the working folder.
#pragma once
#include <cstddef>

struct pl_Module;
// The library, or null (pl_ModuleError tells why).
pl_Module* pl_ModuleOpen(const char* path);
// An exported symbol, or null.
void* pl_ModuleSymbol(pl_Module* module, const char* name);
void pl_ModuleClose(pl_Module* module);
// The system's text of the last failure of this thread ("" when none).
const char* pl_ModuleError(void);
// The path as this system names it: '\' -> '/', ".dll" at the end -> ".so".
void pl_ModuleMapPath(const char* path, char* out, size_t size);

// Stop requests from outside (SIGINT, SIGTERM): after pl_StopSignalsInstall
// pl_StopSignalled is 1 once one has arrived.
int pl_StopSignalsInstall(void);
int pl_StopSignalled(void);

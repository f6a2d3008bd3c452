// The registry values of the current user, kept in a settings file of their
// own: $XDG_CONFIG_HOME/zarne/registry.ini ($HOME/.config when the variable is
// unset). A key path ("Software\Maker\module") is a section, a value a string
// key of it. Key paths and value names compare without regard to case, as in
// the registry. Main thread only.
#pragma once
#include <cstddef>

// The file's path; false when neither XDG_CONFIG_HOME nor HOME is set or the
// path does not fit.
bool pl_RegistryFile(char* out, size_t size);
// 1 when the key exists: a value was stored under it or under a key below it.
int pl_RegKeyExists(const char* key);
// Copies the value into out (cut to size - 1 characters) and returns its full
// length, so a caller sees a value longer than its buffer; -1 when it is missing.
int pl_RegGetString(const char* key, const char* value, char* out, size_t size);
// Stores the value exactly as given (the folder and file are made on the first
// write; the file is replaced atomically). 1 on success; 0 when it cannot be
// stored (a line break in any argument, a key holding ']', a value name holding
// '=' or starting with ';' or '[', no config folder).
int pl_RegSetString(const char* key, const char* value, const char* text);

// Settings files with the semantics of the Win32 profile functions:
// sections and keys compared without regard to case, names and values trimmed, a value
// in double quotes loses them, a missing file gives every key its default.
#pragma once

// Copies the value (or the default) into out, cut to size - 1 characters;
// returns the number of characters copied.
int pl_GetProfileString(const char* section, const char* key, const char* def, char* out, int size,
                        const char* file);
// The value's leading decimal number (0 when it has none), or the default when the key is missing.
int pl_GetProfileInt(const char* section, const char* key, int def, const char* file);
// Sets a key (creating file and section as needed); a null value deletes the
// key, a null key the whole section. The file is replaced atomically. 1 on success;
// 0 for a line break in any argument, a key holding '=' or starting with ';' or '[',
// a section that is blank or holds ']', or a file that exists but cannot be read.
int pl_WriteProfileString(const char* section, const char* key, const char* value, const char* file);

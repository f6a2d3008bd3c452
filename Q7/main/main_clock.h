// Sound banks preloaded for the whole run.
#pragma once
#include <cstddef>

struct Samplebank;

enum { MAIN_PRELOAD_SLOTS = 96 };

// Reads the list file ("#include \"bank\"" lines) and loads its banks. 1 on success.
int main_PreloadSound(const char* list_path);
// Releases every preloaded bank.
void main_FreeSound(void);
// The bank in a slot of the preload table; null when empty or outside.
Samplebank* main_PreloadedBank(int slot);
// Path of a speech bank relative to the sound folder: "sprache_<language>/<file>"
// when that file exists under GamePath's "sfx/", else "sprache/<file>".
void main_SpeechBankPath(const char* file, char* out, size_t size);

// Sound banks preloaded for the whole run.
#pragma once

// Reads the list file ("#include \"bank\"" lines) and loads its banks. 1 on success.
int main_PreloadSound(const char* list_path);
// Releases every preloaded bank.
void main_FreeSound(void);

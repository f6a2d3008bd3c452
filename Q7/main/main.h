// The program: start-up, the main loop and the shutdown chain.
#pragma once

#define MAIN_PATH_MAX 260

// Program-wide paths, filled at start-up.
extern char main_ProgramFolder[MAIN_PATH_MAX];       // without the trailing '/'
extern char main_ProgramFolderSlash[MAIN_PATH_MAX];  // with it
extern char main_SettingsFile[MAIN_PATH_MAX];
extern char main_GfxPath[MAIN_PATH_MAX];
extern char main_GamePath[MAIN_PATH_MAX];
extern char main_CommandLine[1024];  // upper-cased
extern char main_Language[64];
extern int main_SfxOn;  // [Sound] sfx
extern int main_MsxOn;  // [Sound] msx

// The whole program; returns its exit code (1 when another instance runs or
// the text catalogue cannot be loaded).
int main_OpenEngine(const char* command_line);
// The shutdown chain; safe to call more than once.
void main_Shutdown(void);

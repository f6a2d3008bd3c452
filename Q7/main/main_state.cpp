/*
 * Gives the program-wide paths, flags and counters their storage; those without an initialiser
 * start as 0 or empty text, and the screen is 800 x 600 until the settings are read.
 */
#include "main_state.h"

char main_ProgramFolder[MAIN_PATH_MAX];
char main_ProgramFolderSlash[MAIN_PATH_MAX];
char main_SettingsFile[MAIN_PATH_MAX];
char main_GfxPath[MAIN_PATH_MAX];
char main_GamePath[MAIN_PATH_MAX];
char main_CommandLine[1024];
char main_Language[64];
int main_SfxOn;
int main_MsxOn;
int main_WeatherOn;
int main_Windowed;
int main_ScreenWidth = 800, main_ScreenHeight = 600;
int main_TextureDivider;

uint32_t main_GameMode;
int main_RoundCounter = 1;
int main_Difficulty = 2;
int main_Quit;
int main_NextGame;
int main_RestartDisplay;
int main_GameOver;
int main_RoundEnd;
int main_RoundEndReceived;
int main_DisplayOpen;

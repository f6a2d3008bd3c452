// The new game's wizard: the city on the map, the difficulty, the history,
// the player (names, sex, faith, coat of arms and a profession preset or a
// character built in the character scene), the player count of a hosted
// network game, and the new player with his parents at the game's start.
// Main thread only.
#pragma once
#include <cstdint>

struct tp_d3object;
struct ch_t;

enum : int {
  MAIN_TALENTS = 5,
  MAIN_NAME_MAX = 32,     // 31 characters in the forms
  MAIN_NAME_TYPED = 12,   // characters an input takes
  MAIN_WAPPEN_FIRST = 1342,
  MAIN_WAPPEN_COUNT = 8,
  MAIN_CITIES = 32,       // prepared city files listed
  MAIN_PLAYER_AGE = 18,
  MAIN_APPEARANCE_PRESET = 87,  // a profession preset's appearance number
};

// The talents in their order (texts 4819 + talent).
enum : int { MAIN_NEGOTIATING = 0, MAIN_CRAFTSMANSHIP, MAIN_STEALTH, MAIN_COMBAT, MAIN_RHETORIC };

// The player's choices, kept until the game starts.
struct main_PlayerChoices {
  char vorname[MAIN_NAME_MAX];
  char name[MAIN_NAME_MAX];
  int alter;           // MAIN_PLAYER_AGE once the player form is done, 0 before
  int beruf;
  int wappen;          // interface picture 1342..1349
  int geschlecht;      // 1 female
  int glauben;         // 0 or 1
  int beruf_vater, beruf_mutter;
  uint8_t talente[MAIN_TALENTS];
  int stufe;           // the level of a profession preset
  char modell[MAIN_NAME_MAX];  // the character model, "" for the profession's
  int aussehen;        // appearance number: "_CHARACTER_ICONS" + the model's number
  int mission;         // the mission index of the history choice
};
extern main_PlayerChoices main_Player;
// The mission choice of the history step: 255 none, else a mission index.
extern uint8_t main_MissionChoice;
// The wizard's message box while the character scene loads (a form), -1 none.
extern int main_WizardBox;

// ---- the menus ----------------------------------------------------------------------
// The city on the map (universe 0): 1 when a city was chosen and, alone, the
// rest of the wizard was completed; main_CityName holds the city.
int main_ChooseCity(int unused, int net);
// The city's marker at the map's dummy "dummy_<NAME>"; null without one.
tp_d3object* main_ShowStadtpunkt(const char* name);
// 1 when a difficulty was chosen (main_Difficulty, stored as the default).
int main_ChooseDifficulty(void);
// The history and the player: 1 when completed (GMODE_ALONE added to
// main_GameMode), else 0 with main_GameMode 0.
int main_NewGameWizard(void);
// 1 own character, 0 profession preset, -1 back.
int main_ChooseCharacterIntro(void);
// The player count of a hosted game (2..8): 1 when confirmed.
int main_ChoosePlayerCount(void);

// Character creation. The player form: 1 when completed; with the back flag
// the first step does not leave.
int main_ChoosePlayer(uint32_t flags, int back);
// The profession class: 1 when one was chosen (main_Player.beruf).
int main_ChooseProfession(uint32_t flags);
// The character scene (universe 1): parents, talents, profession, look.
int main_ChooseCharacter(void);
int main_ChooseTalents(void);
int main_ChooseAppearance(void);
// A figure of the model at the dummy with its status text; null without
// the dummy or the model.
ch_t* main_CreateFamilyFigure(const char* dummy, const char* model, int status_text);

// The chosen profession's preset into the choices: its talents, its level
// and the preset appearance.
void main_TakeProfessionPreset(void);
// The new game's human player with his parents, from main_Player: run at the
// game's start alone, after the prepared city save is loaded.
void main_CreateNewGamePlayer(void);

// ---- the rules the menus follow ----------------------------------------------------
// The talent step of the character scene's record (main_Character, with the
// parents' talent choices, 0..4, -1 while not chosen): each parent's talent gives 63; a pool of 126 is spent in
// steps of 21, no talent above 126 nor below what the parents gave.
struct main_TalentPool {
  int minimum[MAIN_TALENTS];
  int value[MAIN_TALENTS];
  int pool;
};
enum : int { MAIN_TALENT_PARENT = 63, MAIN_TALENT_POOL = 126, MAIN_TALENT_STEP = 21, MAIN_TALENT_MAX = 126 };
struct main_CharacterRecord {
  int father, mother;
  main_TalentPool talents;
};
extern main_CharacterRecord main_Character;
void main_InitTalents(main_TalentPool* t, int father_talent, int mother_talent);
int main_CanLowerTalent(const main_TalentPool* t, int talent);
int main_CanRaiseTalent(const main_TalentPool* t, int talent);
// 1 when the value changed.
int main_LowerTalent(main_TalentPool* t, int talent);
int main_RaiseTalent(main_TalentPool* t, int talent);
// The OK of the talent form: every point spent.
int main_TalentsSpent(const main_TalentPool* t);

// The parents' professions by the talent their figure stands for; 0 outside 0..4.
int main_FatherProfession(int talent);
int main_MotherProfession(int talent);

// The looks of a sex: count, the model and number of entry i, and the entry
// `step` places on, wrapping around the list.
struct main_Look {
  const char* model;
  int number;
};
int main_LookCount(int sex);
const main_Look* main_GetLook(int sex, int index);
int main_NextLook(int sex, int index, int step);

// The history buttons offered in a text language: their text ids and modes
// (real 1, fake 2 only in language 0, none 0); their count.
int main_HistoryButtons(int language, int* texts, int* modes, int max);

// The prepared city files of "gamedata/cities" (".NET" for a network game,
// else ".CTY") whose header reads and names a town fit for a file name, in
// listing order. A file that does not read is reported and left out.
struct main_CityFile {
  char town[32];
};
int main_ListCities(int net, main_CityFile* out, int max);

// The network game's start on every machine: the game data through the
// host, the player's character and person, the mission, the start money,
// the town populated by the host and prepared everywhere in step.
#include "init_network.h"

#include <cstdio>
#include <cstring>

#include "cm.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_scene.h"
#include "d3t.h"
#include "gm.h"
#include "init_city.h"
#include "init_stadt.h"
#include "init_start.h"
#include "io_text.h"
#include "ls.h"
#include "ls_intern.h"
#include "main.h"
#include "main_game.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "main_state.h"
#include "mis.h"
#include "pl_time.h"
#include "sim_intern.h"
#include "sv.h"

init_NetworkHooksT init_NetworkHooks = {init_NetworkCharacter};

namespace {

constexpr int kTextSending = 6346, kTextReceiving = 6347, kTextPopulating = 6348, kTextPreparing = 6349,
              kTextWaiting = 6350;
constexpr int kSysMachineCount = 6, kSysMission = 9;
constexpr int kGameSpeed = 2;
constexpr uint32_t kSyncFlags = MF_WORD_MENU;  // 0x24087
constexpr char kScene[] = "scenes/*network.ed3";
constexpr char kDefaultCity[] = "AUGSBURG.NET";
constexpr int kNoMission = 0xFF;  // the host's -1
constexpr int kFixedMission = 5;  // a category without a start time

bool Uploads() { return (cm_GetNetRoleFlags() & INIT_NET_UPLOADS) != 0; }
bool Lost() { return cm_IsAbort() || main_Quit; }

// Window messages and commands until done() holds; false once the link is lost or the program quits.
template <typename Done>
bool WaitUntil(Done done) {
  while (!done()) {
    if (Lost()) return false;
    sv_PumpMessages();
    sv_ProcessCommands();
    pl_SleepMs(1);
  }
  return true;
}

// A request filed again while the ring refuses it, then waited for; its
// ring slot, -1 on a lost link or a quit.
template <typename File>
int RequestAndWait(File file) {
  int r = -1;
  if (!WaitUntil([&] { return (r = file()) >= 0; })) return -1;
  if (!WaitUntil([&] { return cm_GetRequestStatus(r) != 0; })) return -1;
  return r;
}

void ShowText(int id, int count = -1) {
  char text[IO_TEXT_BUFFER];
  if (count >= 0)
    io_TextToString(text, id, {io_I(count)});
  else
    io_TextToString(text, id);
  init_ShowNetworkStatus(text);
}

int LoadingPicture() {
  char full[64];
  std::snprintf(full, sizeof full, "%s%s", "_LOADING_PIC", d2_ResClass == 1 ? "_1024" : d2_ResClass == 2 ? "_1152" : "");
  const int id = d2_FindObjID(full);
  return id >= 0 ? id : d2_FindObjID("_LOADING_PIC");
}

// The network scene in a free universe while body() runs; the previous
// universe current again afterwards.
template <typename Body>
void InNetworkScene(Body body) {
  const int back = d3_CurrentUniverse;
  const int u = d3_GetFreeUniverse();
  if (u >= 0) {
    d3_SelectUniverse(u, 1);
    if (!d3_LoadScene(kScene, nullptr, nullptr)) main_Note("init_NetworkGame: no %s", kScene);
  }
  body();
  if (u >= 0) {
    d3_SelectUniverse(u, 1);
    d3_ClearUniverse();
  }
  d3_SelectUniverse(back, 1);
}

// A record's name of at most n bytes into a longer buffer.
void CopyName(char* out, const char* name, size_t n) {
  const size_t len = strnlen(name, n - 1);
  std::memcpy(out, name, len);
  out[len] = 0;
}

// Step 5: this machine's character, its names kept for the next game.
void Character(Spieler* rec) {
  menu_Identity id;
  menu_ReadIdentity(main_SettingsFile, MENU_ID_NETWORK, &id);
  char first[INIT_NET_NAME + 1], family[INIT_NET_NAME + 1];
  init_CutNetworkName(id.name, first);
  init_CutNetworkName(id.family, family);
  std::memcpy(rec->vorname, first, sizeof first);
  InNetworkScene([&] {
    if (main_LoadingForm >= 0) d2_ShowForm(main_LoadingForm, 0);
    if (init_NetworkHooks.character) init_NetworkHooks.character(rec, family);
    if (main_LoadingForm >= 0) d2_ShowForm(main_LoadingForm, 1);
  });
  std::memset(rec->name, 0, sizeof rec->name);
  std::memcpy(rec->name, family, strnlen(family, sizeof rec->name - 1));
  rec->vorname[sizeof rec->vorname - 1] = 0;
  CopyName(id.name, rec->vorname, sizeof rec->vorname);
  CopyName(id.family, rec->name, sizeof rec->name);
  menu_WriteIdentity(main_SettingsFile, MENU_ID_NETWORK, &id);
  d2_ClearScreen();
  d2_SetScreenBackground(LoadingPicture());
  d2_RedrawScreen();
}

// Step 8: the host's choice to every machine, then the mission of its category.
bool Mission(Spieler* me) {
  if (Uploads()) {
    uint8_t data[8] = {kNoMission};
    const uint32_t now = pl_TimeMs();
    std::memcpy(data + 4, &now, 4);
    if (RequestAndWait([&] { return cm_RequestSysMessage(kSysMission, data, sizeof data); }) < 0) return false;
  }
  if (!WaitUntil([] { return cm_GetMissionMode() != MAIN_MISSION_UNSET; })) return false;
  main_MissionChoice = static_cast<uint8_t>(cm_GetMissionMode());
  if (main_MissionChoice != kNoMission) {
    const uint32_t start = main_MissionChoice == kFixedMission ? 0u : static_cast<uint32_t>(cm_GetHistoryNumber());
    mis_AssignRandomMission(me->id, main_MissionChoice, start);
  }
  return true;
}

// The step at which the start gave up, noted for debugging.
int Failed(int rc, int step) {
  main_Note("init_NetworkGame: step %d failed%s", step, cm_IsAbort() ? " (link lost)" : "");
  return rc;
}

// The laws of a new game: the core file carries none.
void ResetLaws() {
  ls_Laws* laws = ls_GetLaws();
  for (int i = 0; i < SIM_GESETZE; ++i) laws->value[i] = sim_Gesetze[i].anfang;
}

}  // namespace

void init_ResetNetworkHooks(void) { init_NetworkHooks = init_NetworkHooksT{init_NetworkCharacter}; }

void init_NetworkGameFile(const char* path, char* out, int size) {
  if (size <= 0) return;
  if (path && path[0])
    std::snprintf(out, static_cast<size_t>(size), "%s", path);
  else
    std::snprintf(out, static_cast<size_t>(size), "%s/%s", INIT_CITY_DIR, kDefaultCity);
}

void init_CutNetworkName(const char* name, char* out) {
  const size_t n = name ? strnlen(name, INIT_NET_NAME) : 0;
  if (n) std::memcpy(out, name, n);
  out[n] = 0;
}

int init_NetworkStartMoney(int mo_money) { return mo_money ? INIT_NET_MO_MONEY : INIT_NET_MONEY; }

void init_ShowNetworkStatus(const char* text) {
  if (main_LoadingForm >= 0) {
    const int w = d2_GetFormWin(main_LoadingForm, 1);
    if (w >= 0 && d2_SetForm(main_LoadingForm, 1)) {
      d2_ClearWindow(w, 0);
      char line[D2_WIN_TEXT];
      std::snprintf(line, sizeof line, "$C%s", text ? text : "");
      io_Text(d2_MakeTextRef(line));
    }
  }
  d2_RedrawScreen();
}

int init_NetworkCharacter(Spieler* record, char* family) {
  // The player form reads the character's names: the network names stand in
  // for them while it runs.
  menu_Identity saved, id;
  menu_ReadIdentity(main_SettingsFile, MENU_ID_CHARACTER, &saved);
  id = saved;
  CopyName(id.name, record->vorname, sizeof record->vorname);
  CopyName(id.family, family, INIT_NET_NAME + 1);
  menu_WriteIdentity(main_SettingsFile, MENU_ID_CHARACTER, &id);
  main_Player = main_PlayerChoices{};
  const int chosen = main_ChoosePlayer(MF_WORD_MENU, 1);
  if (chosen && !main_Quit && main_ChooseProfession(MF_WORD_MENU)) main_TakeProfessionPreset();
  menu_ReadIdentity(main_SettingsFile, MENU_ID_CHARACTER, &id);
  std::snprintf(id.name, sizeof id.name, "%s", saved.name);
  std::snprintf(id.family, sizeof id.family, "%s", saved.family);
  menu_WriteIdentity(main_SettingsFile, MENU_ID_CHARACTER, &id);

  const main_PlayerChoices& c = main_Player;
  if (c.vorname[0]) {
    std::memset(record->vorname, 0, sizeof record->vorname);
    std::memcpy(record->vorname, c.vorname, strnlen(c.vorname, sizeof record->vorname - 1));
  }
  if (c.name[0]) {
    char cut[INIT_NET_NAME + 1];
    init_CutNetworkName(c.name, cut);
    std::memcpy(family, cut, sizeof cut);
  }
  std::memset(record->name, 0, sizeof record->name);
  std::memcpy(record->name, family, strnlen(family, sizeof record->name - 1));
  record->alter = MAIN_PLAYER_AGE;
  record->farbe = c.wappen ? c.wappen : MAIN_WAPPEN_FIRST;
  record->geschlecht = static_cast<uint8_t>(c.geschlecht);
  record->konfession = static_cast<uint8_t>(c.glauben);
  record->beruf = static_cast<uint8_t>(c.beruf);
  return 1;
}

int init_NetworkGame(char* path) {
  // 1. The roles.
  cm_SetMissionMode(MAIN_MISSION_UNSET);
  ShowText(kTextWaiting, main_PlayerCount);
  cm_SetNetRoleFlags(0);
  if (!WaitUntil([] { return cm_GetNetRoleFlags() != 0; })) return Failed(INIT_NET_RECV_FAILED, 1);
  // 2. The host's file to every machine.
  if (Uploads()) {
    char file[MAIN_PATH_MAX];
    init_NetworkGameFile(path, file, sizeof file);
    if (path && !path[0]) std::snprintf(path, MAIN_PATH_MAX, "%s", file);
    ShowText(kTextSending);
    if (!ls_SendGame(file)) return Failed(INIT_NET_SEND_FAILED, 2);
  }
  // 3. The game data.
  ShowText(kTextReceiving);
  ResetLaws();
  if (!ls_RecvGame()) return Failed(INIT_NET_RECV_FAILED, 3);
  // 4.-5. The names and the character.
  Spieler rec{};
  Character(&rec);
  // 6. The player count.
  if (Uploads()) {
    const uint8_t count[4] = {main_PlayerCount};
    if (RequestAndWait([&] { return cm_RequestSysMessage(kSysMachineCount, count, sizeof count); }) < 0)
      return Failed(INIT_NET_RECV_FAILED, 6);
  }
  // 7. This machine's human player.
  const int r = RequestAndWait([&] {
    return cm_RequestAllocClientSpieler(-1, -1, rec.alter, rec.beruf, rec.farbe, rec.geschlecht, rec.konfession,
                                        rec.vorname, rec.name);
  });
  Spieler* me = r >= 0 ? init_RequestedPerson(r) : nullptr;
  if (!me) return Failed(INIT_NET_RECV_FAILED, 7);
  // 8. The mission.
  if (!Mission(me)) return Failed(INIT_NET_RECV_FAILED, 8);
  // 9. The start money.
  const int town = gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_AktStadt : 0;
  const int32_t amount = gm_Waehrung2Credits(init_NetworkStartMoney(main_MoMoney), town);
  const int32_t my_id = me->id;
  if (RequestAndWait([&] { return cm_RequestMoveCredits(my_id, -1, town, amount); }) < 0)
    return Failed(INIT_NET_RECV_FAILED, 9);
  // 10. Everybody's data arrived.
  if (!WaitUntil([] { return (cm_GetNetRoleFlags() & INIT_NET_START) != 0; }))
    return Failed(INIT_NET_RECV_FAILED, 10);
  // 11. The town's people.
  if (Uploads()) {
    ShowText(kTextPopulating);
    init_StartDynastien(gm_AktStadt);
  }
  // 12.-13. The town prepared in step.
  sv_NetworkSync(kSyncFlags);
  if (Lost()) return Failed(INIT_NET_RECV_FAILED, 12);
  ShowText(kTextPreparing);
  gm_srnd(12345);
  init_PrepareStadt();
  sv_NetworkSync(kSyncFlags);
  if (Lost()) return Failed(INIT_NET_RECV_FAILED, 13);
  // 14. The markets and the game speed.
  if (Uploads()) {
    init_FillMarkt(gm_AktStadt);
    for (int t = 0; t < GM_MAX_STAEDTE; ++t)
      if (gm_Staedte[t].name[0]) {
        gm_RequestMarktUpdate(t);
        gm_RandomMarktPreise(t);
      }
    // A speed already set is no request at all.
    if (cm_GetGameSpeed() != kGameSpeed && RequestAndWait([] { return cm_RequestSetGameSpeed(kGameSpeed); }) < 0)
      return Failed(INIT_NET_RECV_FAILED, 14);
  }
  // 15. The mission panel.
  main_LoadingScreen = 0;
  if (main_MissionChoice <= kFixedMission) {
    const int32_t id = me->id;
    InNetworkScene([&] { mis_ShowPlayerMission(id); });
  }
  return INIT_NET_READY;
}

int init_ResumeNetworkGame(const char* name) {
  ShowText(kTextWaiting, main_PlayerCount);
  cm_SetNetRoleFlags(0);
  if (!WaitUntil([] { return cm_GetNetRoleFlags() != 0; })) return INIT_NET_SEND_FAILED;
  const char* save = name ? name : "";
  char file[MAIN_PATH_MAX];
  if (Uploads()) {
    ShowText(kTextSending);
    std::snprintf(file, sizeof file, "gamedata/network/%s.SRV", save);
    if (!ls_SendGame(file)) return INIT_NET_SEND_FAILED;
    const uint8_t count[4] = {main_PlayerCount};
    if (RequestAndWait([&] { return cm_RequestSysMessage(kSysMachineCount, count, sizeof count); }) < 0)
      return INIT_NET_SEND_FAILED;
  }
  if (!WaitUntil([] { return (cm_GetNetRoleFlags() & INIT_NET_START) != 0; })) return INIT_NET_SEND_FAILED;
  std::snprintf(file, sizeof file, "gamedata/network/%s.SAV", save);
  if (!ls_LoadGame(file)) main_Note("init_ResumeNetworkGame: %s not loaded", file);
  sv_NetworkSync(kSyncFlags);
  if (Lost()) return INIT_NET_SEND_FAILED;
  ShowText(kTextPreparing);
  init_PrepareStadt();
  main_LoadingScreen = 0;
  return INIT_NET_READY;
}

// The network game's set-up: the network menu and its load menu, hosting a
// new or a saved game, the search for games announced on the local network,
// the host's address typed in, and the start block.
#include "main_network.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_input.h"
#include "err.h"
#include "init_city.h"
#include "inp.h"
#include "io_text.h"
#include "ls.h"
#include "main_forms.h"
#include "main_game.h"
#include "main_menu.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_save.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_hud.h"
#include "sv_panel.h"
#include "tb.h"
#include "vfs.h"

// Sets a network game up and leaves the outcome in globals: the start block, the host address, the
// game path, the mode, the player count and the city name. Two choice menus run steps that return
// 1 once a game stands, and that 1 closes the menus above them in turn. Hosting fills the block
// from the user's choices or from a save's header. Joining listens for datagrams, turns the
// accepted ones into entries, lists them and copies the block of the chosen entry. The steps add
// their flags to the mode that the menu above has set before calling them.
main_StartBlockT main_StartBlock;
char main_HostAddress[MAIN_HOST_MAX];
char main_NetworkGamePath[MAIN_HOST_MAX];

main_NetworkHooksT main_NetworkHooks = {nt_CollectBroadcastsWith};

void main_ResetNetworkHooks(void) { main_NetworkHooks = {nt_CollectBroadcastsWith}; }

namespace {

using namespace main_forms;

constexpr uint32_t kFlags = MF_WORD_MENU;
// Both hosting paths put this into main_HostAddress, so the host's own game connects to its own
// machine.
const char kLoopback[] = "127.0.0.1";

enum : int {
  kTextTitle = 6331,
  kTextHostNew = 6332,
  kTextJoinNew = 6333,
  kTextLoad = 6334,
  kTextHostSaved = 6335,
  kTextJoinResumed = 6336,
  kTextAddress = 6340,
  kTextConnect = 6342,
  kTextSearching = 6343,
  kTextGame = 6354,
  kTextJoin = 6355,
  kTextSearchAgain = 6356,
  kTextEnterAddress = 6357,
};

// The list of games: a picture and a text window per row of 128 pixels.
constexpr int kRowHeight = 128;
// Row k starts at 12 + 128 * k, so the eighth row starts at 908. The text is 120 high, which
// leaves 8 pixels to the next one.
constexpr int kRowTop = 12;
constexpr int kArmsX = 8, kTextX = 136, kTextW = 400, kTextH = 120;
constexpr int kButtonRowY = 8;
constexpr int kSpinX = 640, kSpinY = 360;

bool EscapeOrRightClick() { return inp_state.lastkey == kKeyEscape || inp_state.mouse.rreleased; }

// A name of the block: zero-filled, cut to 31 characters.
void PutName(char* out, const char* name) {
  // The whole field is cleared first, so nothing of an earlier, longer name stays in the block. Of
  // 40 characters 31 are copied and the last byte stays zero; a null name gives an empty one.
  std::memset(out, 0, MAIN_BLOCK_NAME);
  if (name) std::memcpy(out, name, strnlen(name, MAIN_BLOCK_NAME - 1));
}

// A name of the block that names files and pictures: terminated within its
// bytes and fit for a path.
bool NameFits(const char* name) {
  // The terminator is looked for first: menu_CityNameIsSafe gets no length and must not be handed
  // a name without an end.
  return std::memchr(name, 0, MAIN_BLOCK_NAME) != nullptr && menu_CityNameIsSafe(name);
}

// The block holds 16 bits for the port. A value outside them becomes 0 instead of wrapping: 70000
// would otherwise turn into 4464.
uint16_t PortValue(int port) { return port >= 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0; }

void SetHost(const char* address) { std::snprintf(main_HostAddress, sizeof main_HostAddress, "%s", address); }

// A menu step was left: the screen gets the menu's background again.
void BackToMenu() {
  d2_ClearScreen();
  main_SetMenuBackground();
}

// The handle of the first input of a form's window, -1 none.
int InputOf(int form, int win) {
  const d2_t* w = d2_GetWin(d2_GetFormWin(form, win));
  // The window is tested in the loop's condition, so a form without it runs no pass and gives -1.
  for (int k = 0; w && k < w->objcount; ++k)
    if (const d2_obj_t* o = d2_GetObj(w->objects[k]); o && o->inuse && o->type == D2_INPUT) return o->handle;
  return -1;
}

// ---- the two choice menus ------------------------------------------------------------------

struct Step {
  int text;
  // When false, main_GameMode stays as the menu above has set it.
  bool sets_mode;
  // Replaces the whole mode and is not or-ed in, so flags left by an earlier attempt are dropped.
  uint32_t mode;
  int (*run)(void);
};

// A step's function takes no argument, so the kind of game searched for is bound here.
int JoinNewGame() { return main_SearchNetworkGames(0); }
int JoinResumedGame() { return main_SearchNetworkGames(1); }

// "Menu\CHOOSENETWORK" with the title and one button per step in a radio
// group; a click runs its step, whose 1 ends the menu with 1.
int RunChoice(sv_Loop self, const Step* steps, int n) {
  const int form = LoadCentred("Menu\\CHOOSENETWORK");
  if (form < 0) return 0;
  TextIn(form, 0, kTextTitle);
  // Holds three handles, so n must not exceed 3: the radio group and Clicked get n itself.
  int button[3] = {-1, -1, -1};
  for (int i = 0; i < n && i < 3; ++i) {
    // The result of io_Text serves as the index of the new button among the window's objects; a
    // negative one leaves the handle at -1.
    const int first = io_Text(steps[i].text);
    button[i] = first >= 0 ? d2_GetWinObj(form, 0, first) : -1;
  }
  const int group = d2_CreateRadioGroup(n, button);

  Leave leave;
  // The key that opened this menu must not count as a key pressed in it.
  inp_state.lastkey = 0;
  while (MASTER(self, kFlags)) {
    // Leaving does not break the loop. MASTER ends it, and the passes until then must take no more
    // input.
    if (leave.leaving) continue;
    // Return on a selected button presses it.
    d2_UpdateRadioGroup(group);
    if (EscapeOrRightClick() || d2_PressedID == D2_CANCEL_ID) {
      leave.Now(0);
      continue;
    }
    const int pressed = Clicked(button, n);
    if (pressed < 0) continue;
    const Step& s = steps[pressed];
    // Set before the step runs, because the steps add GMODE_HOST or GMODE_RESUME to it.
    if (s.sets_mode) main_GameMode = s.mode;
    d2_ShowForm(form, 0);
    // A 1 ends this menu too, so a save hosted from the load menu closes both menus. After a 0 the
    // hidden form is shown again.
    if (s.run() == 1) {
      leave.Now(1);
      continue;
    }
    d2_ShowForm(form, 1);
  }
  d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return leave.result;
}

// ---- the search ------------------------------------------------------------------------------

struct Search {
  int form = -1, list = -1, group = -1;
  int button[3] = {-1, -1, -1};  // join, search again, enter an address
  nt_SessionEntry entries[MAIN_ANNOUNCE_MAX];
  int found = 0;
  // The member number is not the entry number, since entries that are not listed are skipped. With
  // entries 0 and 2 listed this holds 0 and 2.
  int member_entry[MAIN_ANNOUNCE_MAX];  // the entry of each member of the group
  int members = 0;
};

void OpenSearchForm(Search& s) {
  s.form = d2_LoadForm(0, 0, "Menu\\SEARCH_NETWORK");
  if (s.form < 0) return;
  d2_ScaleFormPos(s.form, 2);
  d2_AlignForm(s.form, 1);
  const int frame = d2_GetFormWin(s.form, 0);
  sv_FitWindowToGfx(frame);
  TextIn(s.form, 1, kTextTitle);
  s.list = d2_GetFormWin(s.form, 2);
  // Eight rows do not fit the screen: the list scrolls by rows.
  sv_AddSpinControl(kSpinX, kSpinY, frame, s.list, kRowHeight, nullptr, nullptr, nullptr);
  char captions[3][IO_TEXT_BUFFER];
  const int texts[3] = {kTextJoin, kTextSearchAgain, kTextEnterAddress};
  for (int i = 0; i < 3; ++i) io_TextToString(captions[i], texts[i]);
  sv_AddButtonRow(d2_GetFormWin(s.form, 3), kButtonRowY, s.button, 3, captions[0], captions[1], captions[2]);
  // Joining needs a selected game; the search loop switches the button on and off from then on.
  d2_EnableObj(s.button[0], 0);
}

// Listens for announcements, then lists the games searched for.
void SearchAndList(Search& s, int resumed) {
  const int notice = sv_ShowMessage(kTextSearching, 0);
  main_LoadingScreen = 1;
  // Without a hook the search finds nothing, and the rest runs as for a silent network.
  const int n = main_NetworkHooks.collect
                    ? main_NetworkHooks.collect(MAIN_ANNOUNCE_PORT, MAIN_ANNOUNCE_MS, s.entries, MAIN_ANNOUNCE_MAX,
                                                main_FilterAnnouncement)
                    : 0;
  // A failure or a count beyond the array becomes 0, so the loop below stays within entries.
  s.found = n > 0 && n <= MAIN_ANNOUNCE_MAX ? n : 0;
  if (notice >= 0) d2_CloseForm(notice);
  main_LoadingScreen = 0;

  d2_ClearWindow(s.list, 1);
  // The group holds the handles of the old pictures, so it is made anew with each search.
  if (s.group >= 0) d2_DeleteRadioGroup(s.group);
  s.group = -1;
  s.members = 0;
  int pictures[MAIN_ANNOUNCE_MAX];
  for (int k = 0; k < s.found; ++k) {
    const nt_SessionEntry& e = s.entries[k];
    if (!main_ListsGame(&e, resumed)) continue;
    const main_StartBlockT b = main_EntryBlock(&e);
    // The row follows the entry's number, not the member's: with entries 0 and 2 listed the rows
    // are at 12 and 268.
    const int y = kRowTop + kRowHeight * k;
    const int picture = ImageButton(kArmsX, y, sv_CoatOfArmsEntry(b.city, -1), s.list);
    if (picture < 0) continue;
    pictures[s.members] = picture;
    s.member_entry[s.members++] = k;
    const int text = d2_OpenWindowInWin(kTextX, y, kTextW, kTextH, D2W_TEXT, s.list);
    // The game is a member already, so it can be chosen even without its text window.
    if (text < 0) continue;
    // io_Text takes no window here, so both variables for the current one must name this row's
    // text before it is called.
    d2_CurrentWin = text;
    d2_CurWin = d2_GetWin(text);
    const io_Arg args[] = {io_S(e.Address), io_S(b.city), io_I(b.players)};
    io_Text(kTextGame, args, 3);
  }
  // An empty group would be free for the next one made: none then.
  if (s.members > 0) {
    s.group = d2_CreateRadioGroup(s.members, pictures);
    // A game is chosen by a click, not by the pointer passing over it.
    if (s.group >= 0) d2_Radio[s.group].flags |= 1;
  }
}

// The entry of the selected game, -1 none.
int SelectedEntry(const Search& s) {
  // The group's selection is a member number and is checked against the members before it is
  // turned into an entry number.
  const int sel = s.group >= 0 ? d2_GetRadioGroup(s.group) : -1;
  return sel >= 0 && sel < s.members ? s.member_entry[sel] : -1;
}

void Join(const nt_SessionEntry& e, int resumed) {
  SetHost(e.Address);
  // Stored in the settings, where main_ChooseHostIP reads its preset address.
  menu_WriteHost(main_SettingsFile, main_HostAddress);
  const main_StartBlockT b = main_EntryBlock(&e);
  // The host's block as far as the announcement carries it.
  const size_t kept = e.Kind == NT_SESSION_RESUMED ? MAIN_BLOCK_SIZE : MAIN_BLOCK_NEW_COPY;
  // Just the bytes the announcement carried are copied; behind them main_StartBlock keeps what it
  // held.
  std::memcpy(&main_StartBlock, &b, kept);
  // A count of 0 or above 8 comes from the sender and is ignored: main_PlayerCount then stays as
  // it was.
  if (b.players >= 1 && b.players <= MAIN_BLOCK_PLAYERS) main_PlayerCount = b.players;
  if (!resumed) return;
  std::snprintf(main_CityName, sizeof main_CityName, "%s", b.city);
  std::snprintf(main_NetworkGamePath, sizeof main_NetworkGamePath, "%s", b.save);
  // Or-ed in, so the GMODE_NETWORK set by the menu above is kept.
  main_GameMode |= GMODE_RESUME;
}

}  // namespace

// ---- the start block --------------------------------------------------------------------------

void main_SetNewGameBlock(const char* city, int players, int port) {
  main_StartBlockT& b = main_StartBlock;
  b.kind = MAIN_BLOCK_KIND;
  b.mode = MAIN_BLOCK_NEW;
  b.size = MAIN_BLOCK_SIZE;
  PutName(b.city, city);
  b.players = static_cast<uint8_t>(players);
  b.port = PortValue(port);
}

void main_SetResumedBlock(const ls_Header* header, const char* save, int port) {
  main_StartBlockT& b = main_StartBlock;
  b.kind = MAIN_BLOCK_KIND;
  b.mode = MAIN_BLOCK_RESUMED;
  b.size = MAIN_BLOCK_SIZE;
  // The header must not be null. The hosting caller has checked its player count for 1 to 8
  // before.
  b.players = header->menschen;
  b.port = PortValue(port);
  PutName(b.city, header->stadt);
  PutName(b.save, save);
  // Both records are packed: the ids are copied as bytes.
  std::memcpy(reinterpret_cast<char*>(&b) + offsetof(main_StartBlockT, ids),
              reinterpret_cast<const char*>(header) + offsetof(ls_Header, netz), sizeof(int32_t) * MAIN_BLOCK_PLAYERS);
}

// ---- the search's rules -----------------------------------------------------------------------

int main_FilterAnnouncement(const char* sender, const unsigned char* data, int length, nt_SessionEntry* entries,
                            int count, int maximum) {
  // A null array or a negative count gives 0. The refusals below return count unchanged, which
  // tells the caller that nothing was added.
  if (!entries || count < 0) return 0;
  // At least 6 bytes must be there, because kind, mode and size are read from them next.
  if (count >= maximum || !sender || !data || length <= 5) return count;
  // The search for the end stops at the field's size. A sender that fills the whole field would
  // leave no byte for the terminator and is refused.
  const size_t sender_len = strnlen(sender, sizeof entries->Address);
  if (sender_len == 0 || sender_len >= sizeof entries->Address) return count;
  main_StartBlockT b;
  // Just the start of the block is filled here; its other fields may not be read before the full
  // copy below.
  std::memcpy(&b, data, 6);
  if (b.kind != MAIN_BLOCK_KIND || (b.mode != MAIN_BLOCK_NEW && b.mode != MAIN_BLOCK_RESUMED) ||
      b.size != MAIN_BLOCK_SIZE)
    return count;
  // The block claims 106 bytes: so many must have arrived.
  if (length < MAIN_BLOCK_SIZE) return count;
  // The length is known to cover the block now, so the names can be read.
  std::memcpy(&b, data, MAIN_BLOCK_SIZE);
  // The names name files and pictures.
  if (!NameFits(b.city)) return count;
  // The save's name is tested for a resumed game alone; in a new game's announcement it is not
  // used.
  if (b.mode == MAIN_BLOCK_RESUMED && !NameFits(b.save)) return count;
  for (int i = 0; i < count; ++i)
    if (std::strncmp(entries[i].Address, sender, sizeof entries[i].Address) == 0) return count;
  // The array is written after the last check, so a refused datagram leaves it untouched. One
  // sender has one entry, and its first accepted announcement stays.
  nt_SessionEntry& e = entries[count];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.Address, sender, sender_len);
  const bool resumed = b.mode == MAIN_BLOCK_RESUMED;
  std::memcpy(e.StartBlock, data, resumed ? MAIN_BLOCK_SIZE : MAIN_BLOCK_NEW_COPY);
  e.Kind = resumed ? NT_SESSION_RESUMED : NT_SESSION_NEW;
  return count + 1;
}

main_StartBlockT main_EntryBlock(const nt_SessionEntry* entry) {
  main_StartBlockT b;
  std::memset(&b, 0, sizeof b);
  if (!entry) return b;
  const size_t n = entry->Kind == NT_SESSION_RESUMED ? MAIN_BLOCK_SIZE : MAIN_BLOCK_NEW_COPY;
  std::memcpy(&b, entry->StartBlock, n);
  // An entry not made by the search may hold anything: its names end in it.
  b.city[MAIN_BLOCK_NAME - 1] = 0;
  b.save[MAIN_BLOCK_NAME - 1] = 0;
  return b;
}

int main_SamePlayers(const main_StartBlockT* block, const ls_Header* header) {
  if (!block || !header) return 0;
  const int n = header->menschen;
  if (n < 1 || n > MAIN_BLOCK_PLAYERS) return 0;
  // The ids are copied out because both records are packed. With n = 2 the ids 5, 7 and 7, 5 do
  // not match, while a third id is not looked at.
  int32_t mine[MAIN_BLOCK_PLAYERS], theirs[MAIN_BLOCK_PLAYERS];
  std::memcpy(mine, reinterpret_cast<const char*>(header) + offsetof(ls_Header, netz), sizeof mine);
  std::memcpy(theirs, reinterpret_cast<const char*>(block) + offsetof(main_StartBlockT, ids), sizeof theirs);
  return std::memcmp(mine, theirs, sizeof(int32_t) * static_cast<size_t>(n)) == 0;
}

int main_HaveResumedSave(const main_StartBlockT* block) {
  // The name came over the network and becomes part of a path, so it is tested before the path is
  // built.
  if (!block || !block->save[0] || !NameFits(block->save)) return 0;
  // Folder, longest name, extension and terminator take 17 + 31 + 4 + 1 = 53 of these 56 bytes.
  char path[16 + MAIN_BLOCK_NAME + 8];
  std::snprintf(path, sizeof path, "Gamedata\\network\\%s.SAV", block->save);
  t_vfs_file* f = vfs_Tfopen(path, "rb", vfs_GetRoot());
  if (!f) return 0;
  // Shared by all calls and overwritten by each, so this must not run on two threads at once.
  static ls_Header h;
  const int ok = ls_ReadHeader(f, &h);
  vfs_fclose(f);
  return ok && main_SamePlayers(block, &h);
}

int main_ListsGame(const nt_SessionEntry* entry, int resumed) {
  if (!entry) return 0;
  // The kind is compared first, so a save file is opened just for resumed games when those are
  // searched for.
  if (entry->Kind != (resumed ? NT_SESSION_RESUMED : NT_SESSION_NEW)) return 0;
  if (!resumed) return 1;
  const main_StartBlockT b = main_EntryBlock(entry);
  return main_HaveResumedSave(&b);
}

// ---- the menus ---------------------------------------------------------------------------------

int main_NetworkMenu(void) {
  main_MissionChoice = MAIN_MISSION_UNSET;
  // The two new-game steps set the same mode; main_HostNewNetworkGame then adds GMODE_HOST. The
  // load step starts without GMODE_NEW.
  const Step steps[] = {
      {kTextHostNew, true, GMODE_NEW | GMODE_NETWORK, main_HostNewNetworkGame},
      {kTextJoinNew, true, GMODE_NEW | GMODE_NETWORK, JoinNewGame},
      {kTextLoad, true, GMODE_NETWORK, main_ChooseNetworkLoad},
  };
  return RunChoice(sv_LoopOf(&main_NetworkMenu), steps, 3);
}

int main_ChooseNetworkLoad(void) {
  // The zeros are not used: sets_mode is false, so GMODE_NETWORK from the network menu stays.
  const Step steps[] = {
      {kTextHostSaved, false, 0, main_HostSavedNetworkGame},
      {kTextJoinResumed, false, 0, JoinResumedGame},
  };
  return RunChoice(sv_LoopOf(&main_ChooseNetworkLoad), steps, 2);
}

int main_HostNewNetworkGame(void) {
  if (!main_ChoosePlayerCount()) {
    BackToMenu();
    return 0;
  }
  // The menu's picture is dropped for the map of the city choice. BackToMenu sets it again when
  // that choice is left.
  d2_FreeScreenBackground();
  // The 1 lists the prepared network saves and skips difficulty and history.
  if (!main_ChooseCity(0, 1)) {
    BackToMenu();
    return 0;
  }
  // Built after the city choice, which fills main_CityName.
  std::snprintf(main_NetworkGamePath, sizeof main_NetworkGamePath, "%s/%s.net", INIT_CITY_DIR, main_CityName);
  SetHost(kLoopback);
  main_GameMode |= GMODE_HOST;
  main_SetNewGameBlock(main_CityName, main_PlayerCount, main_GamePort);
  main_SetFullScreenView();
  return 1;
}

int main_HostSavedNetworkGame(void) {
  if (!menu_LoadNetworkGame()) return 0;
  // The name goes into the block and names the save on every machine.
  const size_t len = strnlen(menu_LoadPath, MAIN_BLOCK_NAME);
  // A length of MAIN_BLOCK_NAME means that no terminator was found. Such a name is refused and not
  // cut, since a cut one would name another save.
  if (len == 0 || len >= MAIN_BLOCK_NAME || !menu_CityNameIsSafe(menu_LoadPath)) {
    err_MessageF("main_HostSavedNetworkGame(): save name refused: %s\n", menu_LoadPath);
    return 0;
  }
  char save[MAIN_BLOCK_NAME] = {};
  std::memcpy(save, menu_LoadPath, len);
  char path[32 + MAIN_BLOCK_NAME];
  std::snprintf(path, sizeof path, "gamedata/network/%s.SAV", save);
  t_vfs_file* f = vfs_Tfopen(path, "rb", vfs_GetRoot());
  if (!f) return 0;
  static ls_Header h;
  const int ok = ls_ReadHeader(f, &h);
  vfs_fclose(f);
  // The block holds 8 players.
  if (!ok || h.menschen < 1 || h.menschen > MAIN_BLOCK_PLAYERS) {
    err_MessageF("main_HostSavedNetworkGame(): %s holds no network game\n", path);
    return 0;
  }
  // No check follows, so a refused save has changed none of these globals.
  SetHost(kLoopback);
  main_PlayerCount = h.menschen;
  main_GameMode |= GMODE_HOST | GMODE_RESUME;
  // For a resumed game this is the bare name of the save, without folder or extension, as Join
  // stores it too.
  std::snprintf(main_NetworkGamePath, sizeof main_NetworkGamePath, "%s", save);
  main_SetResumedBlock(&h, save, main_GamePort);
  return 1;
}

// Sets the address and nothing of the start block. The form opens with the address stored last.
int main_ChooseHostIP(void) {
  char host[MAIN_HOST_MAX];
  menu_ReadHost(main_SettingsFile, host, sizeof host);
  const int form = LoadCentred("Menu\\CHOOSENETWORK_IP");
  if (form < 0) return 0;
  TextIn(form, 2, kTextAddress);
  // May be -1. The loop then gets no text, and the form can only be left with 0.
  const int input = InputOf(form, 0);
  // An input holds 254 characters.
  char shown[D2_INPUT_TEXT - 1] = {};
  std::memcpy(shown, host, strnlen(host, sizeof shown - 1));
  d2_SetObjValue(input, shown);
  d2_SetInputFocus(input);
  TextIn(form, 1, kTextConnect);
  d2_SetMouseCursor(0, 0);

  Leave leave;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_ChooseHostIP), kFlags)) {
    if (leave.leaving) continue;
    if (EscapeOrRightClick() || d2_PressedID == D2_CANCEL_ID) {
      leave.Now(0);
      continue;
    }
    if (d2_PressedID != D2_TEXTBUTTON_ID && inp_state.lastkey != kKeyReturn) continue;
    const char* text = input >= 0 ? reinterpret_cast<const char*>(d2_GetObjValue(input)) : nullptr;
    // An empty address keeps the form open.
    if (!text || !*text) continue;
    // Copied while the form is still open, because the text is read from its input.
    SetHost(text);
    menu_WriteHost(main_SettingsFile, main_HostAddress);
    leave.Now(1);
  }
  d2_CloseForm(form);
  return leave.result;
}

int main_SearchNetworkGames(int resumed) {
  // Static, so it is reset at the start of each call; the old handles and entries must not be
  // taken for new ones.
  static Search s;
  s = Search{};
  OpenSearchForm(s);
  if (s.form < 0) return 0;

  Leave leave;
  bool search = true;
  uint32_t last_search = 0;
  inp_state.lastkey = 0;
  while (MASTER(sv_LoopOf(&main_SearchNetworkGames), kFlags)) {
    if (leave.leaving) continue;
    // The first pass searches at once, later ones when more than 125 ticks have gone by or the
    // button asked for it.
    if (search || tb_Ticks.load() - last_search > MAIN_SEARCH_TICKS) {
      search = false;
      SearchAndList(s, resumed);
      // Taken after the search, so the time spent listening does not count towards the pause
      // before the next one.
      last_search = tb_Ticks.load();
      continue;
    }
    if (EscapeOrRightClick() || d2_PressedID == D2_CANCEL_ID) {
      leave.Now(0);
      continue;
    }
    // Return joins the selected game; the group would take it as a click.
    const bool return_key = inp_state.lastkey == kKeyReturn;
    d2_UpdateRadioGroup(s.group);
    // Read after the group's update, so a click of this pass counts already.
    const int selected = SelectedEntry(s);
    d2_EnableObj(s.button[0], selected >= 0);
    const int pressed = Clicked(s.button, 3);
    // Button and Return both need a selection; without one they do nothing.
    if ((pressed == 0 || return_key) && selected >= 0) {
      Join(s.entries[selected], resumed);
      leave.Now(1);
    } else if (pressed == 1) {
      search = true;
    } else if (pressed == 2) {
      d2_ShowForm(s.form, 0);
      // An accepted address ends the search as well, and the form stays hidden until it is closed
      // below.
      if (main_ChooseHostIP() == 1) {
        leave.Now(1);
        continue;
      }
      d2_ShowForm(s.form, 1);
    }
  }
  if (s.group >= 0) d2_DeleteRadioGroup(s.group);
  d2_CloseForm(s.form);
  // The structure outlives the call, so the closed handles are taken out of it.
  s.form = -1;
  s.group = -1;
  return leave.result;
}

// srvclient: one player's game in a network session, without window or view:
// connects to the host at 127.0.0.1 like the game, takes part in the session
// start (the uploading player sends the city's network save), then runs
// rounds of commands of its own and writes its model tables to a file.
//
//   srvclient -port P -out FILE [-seed S] [-rounds N] [-limit SECONDS]
//             [-upload PATH] [-root DIR] [-gamedata DIR] [-speed K]
//
// Rounds come in blocks of 10, each block closed by a sync of all players;
// after the block in which N rounds are done and a day change was seen, a
// last sync fixes the moment at which the tables are taken, and a further
// one lets every player write them before anybody leaves. PATH (default
// "gamedata/cities/AUGSBURG.NET") lies below ROOT (default "<build>/srvclient").
//
// Exit codes: 0 done, 1 bad arguments or no model, 2 no connection, 3 the
// host was lost, 4 the time limit passed, 5 the game transfer failed.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "err.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "nt.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "sim.h"
#include "tb.h"
#include "vfs.h"

namespace {

enum : int { kDone = 0, kUsage = 1, kNoConnection = 2, kLost = 3, kTimeout = 4, kTransfer = 5 };
enum : int { kBlock = 10 };  // rounds between two syncs
enum : int { kSysReady = 1, kSysDayEnd = 2, kSysSync = 14 };

struct Options {
  int port = 0;
  std::string out;
  uint32_t seed = 1;
  int rounds = 40;
  int limit_s = 90;
  std::string upload = "gamedata/cities/AUGSBURG.NET";
  std::string root;
  std::string gamedata;
  int speed = 4;
};

Options g_opt;
uint32_t g_deadline;  // pl_TimeMs at which every wait gives up

// A generator of this machine's own: the model's random numbers are drawn
// in step on every machine and must not be touched by the choice of commands.
uint32_t g_rng;
uint32_t Next() {
  g_rng = g_rng * 1103515245u + 12345u;
  return (g_rng >> 8) & 0xFFFFFFu;
}
int Pick(int n) { return (int)(Next() % (uint32_t)n); }

// What the system messages told while they executed, in execution order.
int g_days;                 // day changes executed
int g_sync_request = -1;    // ring slot of the sync being waited for
int g_days_at_sync = -1;    // g_days when that sync came back
bool g_snapshot_due;        // take the tables when the sync comes back
std::vector<uint8_t> g_snapshot;

int Fail(int code, const char* what) {
  std::fprintf(stderr, "srvclient: %s\n", what);
  std::fflush(stderr);
  return code;
}

bool TimedOut() { return (int32_t)(pl_TimeMs() - g_deadline) >= 0; }

// The model's record tables as one block: name, size and bytes of each.
void AppendTable(std::vector<uint8_t>& all, const char* name, const void* data, size_t size) {
  all.insert(all.end(), name, name + std::strlen(name) + 1);
  const uint32_t n = (uint32_t)size;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&n);
  all.insert(all.end(), b, b + 4);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  all.insert(all.end(), p, p + size);
}

std::vector<uint8_t> Tables() {
  std::vector<uint8_t> all;
  // The handles of this machine's characters and 3D objects, which no
  // command writes, are written as 0.
  static ObjekteINST objects[GM_MAX_OBJEKTE];
  std::memcpy(objects, lpObjekteINST, sizeof objects);
  for (ObjekteINST& o : objects) o.character = 0;
  AppendTable(all, "objects", objects, sizeof objects);
  static GebaeudeINST buildings[GM_MAX_GEBAEUDE];
  std::memcpy(buildings, lpGebaeudeINST, sizeof buildings);
  for (GebaeudeINST& g : buildings) g.d3obj = 0;
  AppendTable(all, "buildings", buildings, sizeof buildings);
  // Each machine plays its own person as the local human (kind 6) and sees
  // the others' as remote ones (7): written as 7, the tables compare alike.
  static Spieler persons[GM_MAX_SPIELER];
  std::memcpy(persons, gm_Spieler, sizeof persons);
  for (Spieler& p : persons) {
    if (p.slot != GM_FREE_SLOT && p.playermode == 6) p.playermode = 7;
    p.character = 0;
  }
  AppendTable(all, "persons", persons, sizeof persons);
  AppendTable(all, "dynasties", gm_Dynastien, sizeof gm_Dynastien);
  AppendTable(all, "towns", gm_Staedte, sizeof gm_Staedte);
  AppendTable(all, "markets", gm_Maerkte, sizeof gm_Maerkte);
  AppendTable(all, "favour", gm_Gunst, sizeof gm_Gunst);
  AppendTable(all, "favour 2", gm_Gunst2, sizeof gm_Gunst2);
  AppendTable(all, "offices", amt_Aemter, sizeof amt_Aemter);
  AppendTable(all, "id counter", &gm_IdCounter, sizeof gm_IdCounter);
  AppendTable(all, "object count", &gm_ObjectCount, sizeof gm_ObjectCount);
  AppendTable(all, "game time", &gm_CurrentTime, sizeof gm_CurrentTime);
  // The town simulation as the savegame carries it.
  uint8_t town[LS_STADTSIM_BYTES];
  ls_PackStadtSim(town);
  AppendTable(all, "town simulation", town, sizeof town);
  return all;
}

// The system messages as the game runs them, watched: a day change counts,
// and this machine's sync coming back marks the moment (the tables are
// taken right there when asked, before any later command runs).
int ExSysMessage(cm_Command* cmd, cm_StatusEntry* status) {
  const int r = cm_ExSysMessage(cmd, status);
  const int sub = cmd->Data[0];
  if (sub == kSysDayEnd && r == 0) ++g_days;
  if (sub == kSysSync && status && g_sync_request >= 0 && status == &cm_StatusRing[g_sync_request]) {
    g_days_at_sync = g_days;
    if (g_snapshot_due) {
      g_snapshot = Tables();
      g_snapshot_due = false;
    }
  }
  return r;
}

// Leaving a transfer wait: the time limit counts as a quit.
int PumpMessages() { return TimedOut() ? 1 : 0; }

// One command pass; a day change is answered with a new ready report.
void Pass() {
  cm_CommandPass();
  if (cm_GetDayEnd()) {
    cm_ClearDayEnd();
    while (cm_RequestSysMessage(kSysReady, nullptr, 0) < 0 && !cm_IsAbort() && !TimedOut()) cm_CommandPass();
  }
}

// Passes until done() holds; kLost or kTimeout when it cannot come.
template <class F>
int PassUntil(F done) {
  while (!done()) {
    if (cm_IsAbort()) return kLost;
    if (TimedOut()) return kTimeout;
    Pass();
    if (!done()) pl_SleepMs(1);
  }
  return kDone;
}

// Files a request, passing while the ring has no room for it.
template <class F>
int Request(F request, int* index) {
  for (;;) {
    const int i = request();
    if (i >= 0) {
      *index = i;
      return kDone;
    }
    if (cm_IsAbort()) return kLost;
    if (TimedOut()) return kTimeout;
    Pass();
    pl_SleepMs(1);
  }
}

int WaitRequest(int index) {
  return PassUntil([index] { return cm_GetRequestStatus(index) != 0; });
}

// A sync of all players (the game's network sync, subtype 14). The leaving
// sync comes back to every machine at once, and the first to see its own
// leaves and so ends the session: a machine that loses the host while it
// waits for its own leaving sync has all the same sent it after writing its
// tables, so that loss is the session's end, not a fault.
int Sync(bool snapshot, bool leaving = false) {
  uint8_t name[CM_SYSMSG_DATA] = {};
  std::snprintf(reinterpret_cast<char*>(name), sizeof name, "srvclient");
  int index = -1;
  int rc = Request([&] { return cm_RequestSysMessage(kSysSync, name, sizeof name); }, &index);
  if (rc != kDone) return rc;
  g_sync_request = index;
  g_days_at_sync = -1;
  g_snapshot_due = snapshot;
  rc = WaitRequest(index);
  g_sync_request = -1;
  if (leaving && cm_IsAbort() && cm_GetRequestStatus(index) != 1) {
    std::printf("srvclient: the session ended while leaving\n");
    return kDone;
  }
  if (rc == kDone && cm_GetRequestStatus(index) != 1) return Fail(kLost, "a sync was rejected");
  return rc;
}

// The persons the commands work on: every used citizen slot, in slot order
// (the same on every machine).
std::vector<int> g_persons;
int MarktProt() {
  for (int p = 1; p < GM_MAX_OBJ_PROT; ++p)
    if (gm_GetMarktEintrag(0, p)) return p;
  return 0;
}

// The town's commands: the simulating machine (the uploading one) runs the
// event generator and publishes the statistics; every machine binds persons
// to cutscenes, takes seats at the tavern's regulars' table and files
// crimes, which the players refuse without a crime table, and laws.
bool g_simulating;
int32_t g_tavern = -1;  // a building with a dark corner, -1 none
enum : int { kDarkCorner = 300, kRegularsTable = 301 };

enum : int { kKinds = 11 };
struct Counts {
  int requests = 0, accepted = 0, rejected = 0;
  int accepted_by_kind[kKinds] = {}, rejected_by_kind[kKinds] = {};
};
Counts g_counts;

// One round: one command of the mix, or a transaction of two money moves.
int Round() {
  const int a = g_persons[(size_t)Pick((int)g_persons.size())];
  const int b = g_persons[(size_t)Pick((int)g_persons.size())];
  const int32_t ida = gm_Spieler[a].id, idb = gm_Spieler[b].id;
  const int32_t amount = 1 + Pick(500);
  // A move between persons takes at most what a has now (it may have less
  // by the time the host runs it: then it is refused).
  const int32_t has = gm_GetStadtGeld(gm_Obj(gm_Spieler[a].inventar), 0);
  const int32_t part = has > 0 ? 1 + Pick(has) : amount;
  std::vector<int> filed;
  auto file = [&](auto request) {
    int index = -1;
    const int rc = Request(request, &index);
    if (rc == kDone) filed.push_back(index);
    return rc;
  };
  int rc = kDone;
  const int kind = Pick(kKinds);
  enum : int { kKate = 1, kLaws = 26 };
  switch (kind) {
    case 0:  // money from outside
      rc = file([&] { return cm_RequestMoveCredits(ida, -1, 0, amount); });
      break;
    case 1:  // money between two persons; refused when a lacks it
      rc = file([&] { return cm_RequestMoveCredits(idb, ida, 0, part); });
      break;
    case 2: {  // a staged attribute change
      const int32_t delta = amount;
      rc = file([&] {
        if (!cm_BeginAttributeChange(&gm_Spieler[a], ida)) return -1;
        if (cm_AddAttributeDelta(4, 1, (int)offsetof(Spieler, fortschritt), &delta) != 0) return -1;
        return cm_RequestChangeAttribute();
      });
      break;
    }
    case 3:
      rc = file([&] { return cm_RequestChangeFloat(ida, (int)offsetof(Spieler, glaube), (float)amount / 64.0f); });
      break;
    case 4:
      rc = file([&] {
        return cm_RequestChangeBits(ida, (int)offsetof(Spieler, flags2), 4, 1 << Pick(24), 1 << Pick(24));
      });
      break;
    case 5:  // a transaction
      rc = file([] { return cm_BeginTransaction("srvclient"); });
      if (rc == kDone) rc = file([&] { return cm_RequestMoveCredits(idb, ida, 0, part); });
      if (rc == kDone) rc = file([&] { return cm_RequestMoveCredits(ida, -1, 0, amount); });
      if (rc == kDone) rc = file([] { return cm_EndTransaction("srvclient"); });
      break;
    case 7:  // a cottage for a, which is freed again
    case 8:  // a citizen, who dies
    case 9: {  // a person for a character, whose figure is freed
      int first = -1;
      if (kind == 7) rc = Request([&] { return cm_RequestAllocObjekt(kKate, ida, 0, nullptr); }, &first);
      if (kind == 8) {
        const int age = 20 + Pick(30), beruf = Pick(20), sex = Pick(2);
        rc = Request([&] { return cm_RequestAllocSpieler(4, -1, -1, age, -1, beruf, 0, sex); }, &first);
      }
      if (kind == 9) {
        const int beruf = Pick(20);
        rc = Request([&] { return cm_RequestAllocCharacter(4, -1, -1, beruf, 0, 0); }, &first);
      }
      if (rc == kDone) rc = WaitRequest(first);
      if (rc != kDone) break;
      filed.push_back(first);
      const gm_handle h = cm_GetRequestStatus(first) == 1 ? cm_GetRequestResult(first) : 0;
      if (!h) break;
      if (kind == 7) {
        const int32_t id = gm_Geb(h)->id;
        rc = file([&] { return cm_RequestFree(id); });
      } else {
        const int32_t id = gm_Spieler[h - 1].id;
        rc = file([&] { return kind == 8 ? cm_RequestKillSpieler(id, 0) : cm_RequestFreeChr(id); });
      }
      break;
    }
    case 10: {  // the town
      const int what = Pick(4);
      if (what == 0) {
        // The generator's state travels as type 86; the last word of the
        // round is waited for (those before it ran by then).
        sim_EventGenerator g{};
        sim_GetEventGenerator(&g);
        if (g_simulating) sim_CalcStadtStatistik();
        if (g_simulating && (g.enabled != 1 || g.basis == 0.0f)) {
          rc = file([] { return sim_RequestInitEventGenerator(1, 0.3f, 0.4f, 2.0f); });
        } else if (g_simulating) {
          sim_RunEventGenerator();
          rc = file([&] { return cm_RequestSetEventGenerator(&g, SIM_EVT_ENBL); });
        } else {
          rc = file([&] { return cm_RequestSetEventGenerator(&g, SIM_EVT_DSBL); });
        }
      } else if (what == 1) {
        int32_t persons[16];
        for (int32_t& p : persons) p = -1;
        persons[0] = ida;
        persons[1] = idb;
        const int32_t cut = 1 + Pick(3);
        rc = file([&] { return cm_RequestCutsceneReady(cut, persons); });
      } else if (what == 2 && g_tavern >= 0) {
        // A seat at the regulars' table where the tavern has one, else the
        // dark corner cleared (once in two rounds).
        const GebaeudeINST* t = gm_GetGebaeudeByID(g_tavern);
        const ObjekteINST* table = t ? gm_FindObjektTief(t->inhalt, kRegularsTable) : nullptr;
        bool seated = false;
        for (int i = 1; table && i <= 4; ++i) seated = seated || gm_KBInt(table->kind_block, i) == ida;
        if (table)
          rc = file([&] { return cm_RequestStammtisch(seated ? CM_WORD_LEAV : CM_WORD_JOIN, ida, g_tavern); });
        else
          rc = file([&] { return cm_RequestDunkleEcke(CM_WORD_CLER, ida, g_tavern, -1, 0); });
      } else {
        uint8_t crime[CM_STRAFTAT_BYTES] = {};
        std::memcpy(crime + CM_ST_OPFER, &ida, 4);
        std::memcpy(crime + CM_ST_TAETER, &idb, 4);
        const int32_t none = -1;
        std::memcpy(crime + CM_ST_ORT, &none, 4);
        crime[CM_ST_GESETZ] = (uint8_t)Pick(kLaws + 2);  // the last two name no law: the host refuses them
        rc = file([&] { return cm_RequestAddStraftat(crime); });
        const int32_t law = Pick(kLaws), level = Pick(3);
        if (rc == kDone) rc = file([&] { return cm_RequestSetGesetz(law, level, 0); });
      }
      break;
    }
    default: {  // a market price, which the host relays without a model
      const int prot = MarktProt();
      const MarktEintrag* e = prot ? gm_GetMarktEintrag(0, prot) : nullptr;
      if (!e) {
        rc = file([&] { return cm_RequestMoveCredits(idb, -1, 0, amount); });
        break;
      }
      MarktEintrag neu = *e;
      neu.preis = e->preis + (float)(amount % 7) - 3.0f;
      rc = file([&] { return cm_RequestChangeMarktEintrag(0, &neu); });
      break;
    }
  }
  for (int index : filed) {
    if (rc != kDone) break;
    rc = WaitRequest(index);
    if (rc != kDone) break;
    ++g_counts.requests;
    if (cm_GetRequestStatus(index) == 1) {
      ++g_counts.accepted;
      ++g_counts.accepted_by_kind[kind];
    } else {
      ++g_counts.rejected;
      ++g_counts.rejected_by_kind[kind];
    }
  }
  return rc;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  return pl_WriteReplace(path.c_str(), data.data(), data.size(), -1) == 0;
}

void NoExit() {}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return false;
    const std::string k = argv[i];
    const char* v = argv[++i];
    if (k == "-port")
      g_opt.port = std::atoi(v);
    else if (k == "-out")
      g_opt.out = v;
    else if (k == "-seed")
      g_opt.seed = (uint32_t)std::strtoul(v, nullptr, 10);
    else if (k == "-rounds")
      g_opt.rounds = std::atoi(v);
    else if (k == "-limit")
      g_opt.limit_s = std::atoi(v);
    else if (k == "-upload")
      g_opt.upload = v;
    else if (k == "-root")
      g_opt.root = v;
    else if (k == "-gamedata")
      g_opt.gamedata = v;
    else if (k == "-speed")
      g_opt.speed = std::atoi(v);
    else
      return false;
  }
  return g_opt.port > 0 && g_opt.port <= 65535 && !g_opt.out.empty() && g_opt.rounds >= 0 && g_opt.limit_s > 0;
}

// The game model, the engine without a device for the town scene, the file
// tree for the upload and the time base for the command system.
bool OpenGame() {
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(1 << 18);
  const std::string daten = g_opt.gamedata + "/game/data/";
  if (gm_Open(daten.c_str()) != 0) return false;
  sim_InstallServices();
  amt_InitAemter();
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  d3_CreateCameras();
  d3_SelectUniverse(0, 1);
  ls_InstallScene();
  if (!vfs_init(g_opt.root.c_str(), 0)) return false;
  if (tb_Open(14, 0) == 0) return false;
  cm_SetExecutor(cmdt_SYS_MESSAGE, ExSysMessage);
  ls_TransferHk.sv_PumpMessages = PumpMessages;
  return true;
}

// Connects as the game does (its command system opens with a sync that the
// host echoes); a host that is not listening yet is tried again.
int Connect() {
  for (;;) {
    if (nt_Connect("127.0.0.1", g_opt.port) >= 0) {
      cm_Open();
      if (!cm_IsAbort()) return kDone;
      nt_Disconnect();
    }
    if (TimedOut()) return kNoConnection;
    pl_SleepMs(50);
  }
}

int Session() {
  int rc = Connect();
  if (rc != kDone) return Fail(rc, "no connection to the host");
  std::printf("srvclient: connected\n");
  std::fflush(stdout);
  // The role message.
  cm_SetNetRoleFlags(0);
  rc = PassUntil([] { return cm_GetNetRoleFlags() != 0; });
  if (rc != kDone) return Fail(rc, "no role from the host");
  const bool uploads = (cm_GetNetRoleFlags() & 0x01) != 0;
  if (uploads && !ls_SendGame(g_opt.upload.c_str()))
    return Fail(cm_IsAbort() ? kLost : TimedOut() ? kTimeout : kTransfer, "the game was not sent");
  if (!ls_RecvGame()) return Fail(cm_IsAbort() ? kLost : TimedOut() ? kTimeout : kTransfer, "no game received");
  // The player is requested at once, its first message after the game (no
  // character creation here).
  int index = -1;
  rc = Request(
      [] {
        cm_Command c;
        std::memset(&c, 0, sizeof c);
        c.Type = cmdt_ALLOC_CLIENTSPIELER;
        return cm_Request(&c);
      },
      &index);
  if (rc == kDone) rc = WaitRequest(index);
  if (rc != kDone) return Fail(rc, "no answer to the player allocation");
  if (cm_GetRequestStatus(index) != 1) return Fail(kTransfer, "the player allocation was refused");
  std::printf("srvclient: player allocated\n");
  std::fflush(stdout);
  rc = PassUntil([] { return (cm_GetNetRoleFlags() & 0x04) != 0; });
  if (rc != kDone) return Fail(rc, "no start from the host");
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && (p.playermode == 4 || p.playermode == 5)) g_persons.push_back((int)(&p - gm_Spieler));
  if (g_persons.empty()) return Fail(kTransfer, "the game has no persons");
  g_simulating = uploads;
  // The first tavern with a regulars' table, else the first with a dark corner.
  int32_t corner = -1;
  for (int i = 0; i < GM_MAX_GEBAEUDE && g_tavern < 0; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.id <= 0 || gm_GetGebaeudeByID(g.id) != &g) continue;
    if (gm_FindObjektTief(g.inhalt, kRegularsTable)) g_tavern = g.id;
    if (corner < 0 && gm_FindObjektTief(g.inhalt, kDarkCorner)) corner = g.id;
  }
  if (g_tavern < 0) g_tavern = corner;
  g_rng = g_opt.seed * 2654435761u + (uint32_t)cm_GetMachineIndex();
  std::printf("srvclient: playing as player %d\n", (int)cm_GetMachineIndex());
  std::fflush(stdout);
  if (uploads && g_opt.speed != cm_GetGameSpeed()) {
    rc = Request([] { return cm_RequestSetGameSpeed(g_opt.speed); }, &index);
    if (rc == kDone) rc = WaitRequest(index);
    if (rc != kDone) return Fail(rc, "no answer to the game speed");
  }
  rc = Request([] { return cm_RequestSysMessage(kSysReady, nullptr, 0); }, &index);
  if (rc != kDone) return Fail(rc, "no ready report");
  // Blocks of rounds, each closed by a sync; the decision to stop is taken
  // at a sync, where every machine has run the same commands.
  int done = 0;
  for (;;) {
    // The round start of the simulating machine: the statistics published
    // and the generator run (started first).
    if (g_simulating) {
      sim_CalcStadtStatistik();
      sim_EventGenerator g{};
      sim_GetEventGenerator(&g);
      if (g.enabled == 1 && g.basis != 0.0f)
        sim_RunEventGenerator();
      else
        sim_RequestInitEventGenerator(1, 0.3f, 0.4f, 2.0f);
    }
    for (int i = 0; i < kBlock; ++i) {
      rc = Round();
      if (rc != kDone) return Fail(rc, "a round did not end");
      ++done;
    }
    rc = Sync(false);
    if (rc != kDone) return Fail(rc, "a sync did not come back");
    if (done >= g_opt.rounds && g_days_at_sync > 0) break;
  }
  rc = Sync(true);
  if (rc != kDone || g_snapshot.empty()) return Fail(rc == kDone ? kLost : rc, "the last sync did not come back");
  if (!WriteFile(g_opt.out, g_snapshot)) return Fail(kUsage, "the tables were not written");
  // Nobody leaves before every machine has written its tables.
  rc = Sync(false, true);
  if (rc != kDone) return Fail(rc, "the leaving sync did not come back");
  std::printf("srvclient: done rounds=%d requests=%d accepted=%d rejected=%d days=%d kinds", done, g_counts.requests,
              g_counts.accepted, g_counts.rejected, g_days);
  for (int k = 0; k < kKinds; ++k) std::printf(" %d/%d", g_counts.accepted_by_kind[k], g_counts.rejected_by_kind[k]);
  std::printf("\n");
  std::fflush(stdout);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) {
    std::fprintf(stderr,
                 "usage: srvclient -port P -out FILE [-seed S] [-rounds N] [-limit SECONDS] [-upload PATH] "
                 "[-root DIR] [-gamedata DIR] [-speed K]\n");
    return kUsage;
  }
  const std::string data = DefaultGameData();
  if (g_opt.gamedata.empty()) g_opt.gamedata = data;
  if (g_opt.root.empty()) g_opt.root = data + "/../srvclient";
  g_deadline = pl_TimeMs() + (uint32_t)g_opt.limit_s * 1000u;
  if (!OpenGame()) return Fail(kUsage, "the game model cannot be opened");
  const int rc = Session();
  nt_Disconnect();
  tb_Close();
  return rc;
}

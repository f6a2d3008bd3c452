// amtprobe: runs one council round on the sample model without a network.
// A few computer persons apply for open offices, the council decides, and
// the offices are listed; then the offices section is saved into a memory
// file, loaded back and saved again, and the two copies are compared.
//
//   amtprobe [GAMEDATA]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "err.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {

void NoExit() {}

void Pass() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// Command passes until the request is done; its status.
int Warte(int r) {
  if (r < 0) return 2;
  for (int i = 0; i < 100000 && cm_GetRequestStatus(r) == 0; ++i) Pass();
  return cm_GetRequestStatus(r);
}

std::vector<uint8_t> Speichere() {
  std::vector<uint8_t> block(1024);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  if (!f || !amt_fio_SaveAemter(f)) return {};
  const int n = vfs_fclose(f);
  block.resize(static_cast<size_t>(n > 0 ? n : 0));
  return block;
}

bool Lade(std::vector<uint8_t> bytes) {
  t_vfs_file* f = vfs_OpenMemFile(bytes.data(), static_cast<unsigned>(bytes.size()), "RN");
  if (!f) return false;
  const int r = amt_fio_LoadAemter(f);
  vfs_fclose(f);
  return r == 1;
}

}  // namespace

int main(int argc, char** argv) {
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(64);
  const std::string daten = (argc > 1 ? std::string(argv[1]) : DefaultGameData()) + "/game/data/";
  if (gm_Open(daten.c_str()) != 0) {
    std::fprintf(stderr, "amtprobe: no prototype files in %s\n", daten.c_str());
    return 1;
  }
  cm_Open();
  amt_InitAemter();

  // Computer persons, each fitting the profile of the kind it applies for.
  struct Bewerber {
    int kind, alter, stufe;
  };
  const Bewerber bewerber[] = {{1, 20, 1}, {4, 24, 2}, {7, 18, 1}, {10, 26, 3}};
  std::vector<Spieler*> personen;
  for (size_t i = 0; i < sizeof bewerber / sizeof bewerber[0]; ++i) {
    const Bewerber& b = bewerber[i];
    const int beruf = gm_GetBerufFromKlasseStufe(1 + static_cast<int>(i), b.stufe);
    const uint16_t slot = gm_AllocSpieler(3, -1, -1, b.alter, nullptr, beruf, 0, static_cast<int>(i % 2));
    if (slot == GM_FREE_SLOT) {
      std::fprintf(stderr, "amtprobe: no person slot\n");
      return 1;
    }
    personen.push_back(&gm_Spieler[slot]);
  }
  // The kind-10 applicant climbed the first groups already.
  personen[3]->amt[0] = 3;

  // The term starts: every council office opens.
  amt_StartAmtsperiode();
  for (size_t i = 0; i < personen.size(); ++i) Warte(amt_RequestBewerbung(personen[i], bewerber[i].kind));

  amt_CheckSitzungen();
  // Without a computer player's vote a sole applicant is installed directly.
  for (size_t i = 0; i < personen.size(); ++i) {
    Spieler* p = personen[i];
    if (p->amtsart != 0 || p->amt[1] == 0) continue;
    for (const Amt& a : amt_Aemter)
      if (a.mamt == p->amt[1] && a.status == AMT_OFFEN && a.pcount > 0) {
        Warte(amt_RequestBesetzeAmt(a.id, p, 255));
        break;
      }
  }

  bool besetzt = false;
  for (const Amt& a : amt_Aemter) {
    std::printf("amt %d kind %d holder %d status %d\n", a.id, a.mamt, static_cast<int>(a.mplayerid), a.status);
    for (const Spieler* p : personen)
      if (a.mplayerid == p->id && a.status == AMT_BESETZT) besetzt = true;
  }
  if (!besetzt) {
    std::printf("no office with an applicant is held\n");
    return 1;
  }

  const std::vector<uint8_t> erste = Speichere();
  const bool geladen = erste.size() == 559 && Lade(erste);
  const std::vector<uint8_t> zweite = Speichere();
  if (!geladen || erste != zweite) {
    std::printf("offices section: round trip differs (%zu bytes)\n", erste.size());
    return 1;
  }
  std::printf("offices %zu bytes, round trip identical\n", erste.size());
  gm_Close();
  m_shutdown();
  err_Close();
  return 0;
}

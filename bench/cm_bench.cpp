// Commands: executed per second alone, and the round trip of one request
// through a relay host on loopback against a bare TCP echo of the same
// message size, measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "cm.h"
#include "cm_relay.h"
#include "err.h"
#include "gm.h"
#include "m_alloc.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "tb.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One turn of the command cycle: send what was requested, receive, then execute. Both measurements
// drive the command layer only through this step.
void Pass() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// One attribute change of a person: a byte of its talents.
int RequestOne(Spieler* p) {
  // The change is opened for the person, filled with one delta and then requested, in that order.
  // The byte is addressed by its offset within Spieler, so a layout change is followed at compile
  // time. The number returned is what RelayRoundTrip polls for completion.
  cm_BeginAttributeChange(p, p->id);
  int8_t delta = 1;
  cm_AddAttributeDelta(1, 1, static_cast<int>(offsetof(Spieler, talente)), &delta);
  return cm_RequestChangeAttribute();
}

void WriteZeroFile(const char* name, size_t size) {
  std::vector<char> zero(size, 0);
  FILE* f = std::fopen(name, "wb");
  if (!f) return;
  std::fwrite(zero.data(), 1, zero.size(), f);
  std::fclose(f);
}

double AloneCommandsPerSecond(Spieler* p) {
  // 25 batches of 4000 make 100000 commands. The rate is computed from these constants, not from a
  // count of executed commands, so a larger batch must still be finished by the two passes after
  // it. Requesting is inside the timed span too.
  const int kBatch = 4000;
  const int kRounds = 25;
  auto t0 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kBatch; ++i) RequestOne(p);
    Pass();
    Pass();
  }
  auto t1 = Clock::now();
  return kBatch * kRounds / Seconds(t0, t1);
}

// Mean round trip of one request through the relay, in microseconds.
double RelayRoundTrip(Spieler* p, int rounds) {
  // Only one request is under way at a time: the next is made once the status leaves 0 or the
  // layer reports an abort. The mean covers all rounds, so 2000 rounds in 0.1 s would give 50 us.
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    int r = RequestOne(p);
    while (cm_GetRequestStatus(r) == 0 && !cm_IsAbort()) Pass();
  }
  auto t1 = Clock::now();
  return Seconds(t0, t1) * 1e6 / rounds;
}

// Mean round trip of a 145-byte message through a bare echo thread, in microseconds.
double BareEchoRoundTrip(int rounds) {
  int listener = pl_SockTcp();
  pl_SockSetReuseAddr(listener, 1);
  // Port 0 lets the system pick a free port, which is read back below for the client to connect
  // to.
  pl_SockBind(listener, PL_INADDR_LOOPBACK, 0);
  pl_SockListen(listener, 1);
  const int port = pl_SockLocalPort(listener);
  std::thread echo([&] {
    int s = pl_SockAccept(listener, nullptr, nullptr);
    uint8_t buf[CM_MAX_MESSAGE];
    for (;;) {
      int got = 0;
      // TCP is a byte stream, so a message may arrive in pieces, say 100 and then 45 bytes. The
      // loop gathers a whole message before it is echoed.
      while (got < CM_MAX_MESSAGE) {
        int n = pl_SockRecv(s, buf + got, CM_MAX_MESSAGE - got);
        if (n <= 0) {
          pl_SockClose(s);
          return;
        }
        got += n;
      }
      pl_SockSend(s, buf, CM_MAX_MESSAGE);
    }
  });
  int c = pl_SockTcp();
  pl_SockConnect(c, PL_INADDR_LOOPBACK, static_cast<uint16_t>(port));
  uint8_t msg[CM_MAX_MESSAGE] = {};
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    pl_SockSend(c, msg, CM_MAX_MESSAGE);
    int got = 0;
    while (got < CM_MAX_MESSAGE) {
      int n = pl_SockRecv(c, msg + got, CM_MAX_MESSAGE - got);
      if (n <= 0) break;
      got += n;
    }
  }
  auto t1 = Clock::now();
  // Closing the client ends the echo thread's receive with 0 or less, which lets join return. The
  // listener is closed last because the thread uses it by reference.
  pl_SockClose(c);
  echo.join();
  pl_SockClose(listener);
  return Seconds(t0, t1) * 1e6 / rounds;
}

}  // namespace

int main() {
  m_init(64);
  tb_Open(14, 0);
  WriteZeroFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteZeroFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open("./") != 0) {
    std::printf("cannot open the model\n");
    return 1;
  }
  std::remove("A_Geb.dat");
  std::remove("A_Obj.dat");
  uint16_t slot = gm_AllocSpieler(4, -1, -1, 30, nullptr, 0, 0, 0);
  Spieler* p = &gm_Spieler[slot];

  cm_Open();
  const double alone = AloneCommandsPerSecond(p);
  std::printf("alone: %.0f commands executed per second\n", alone);

  CmRelay relay;
  if (!relay.Open()) {
    std::printf("relay: cannot listen on loopback\n");
    return 1;
  }
  relay.Start();
  if (nt_Connect("127.0.0.1", relay.Port()) < 0) {
    std::printf("relay: cannot connect\n");
    return 1;
  }
  cm_Open();
  const int kRounds = 2000;
  const double via_relay = RelayRoundTrip(p, kRounds);
  // The relay is shut down before the bare echo is timed, so the two do not run side by side.
  nt_Disconnect();
  relay.Stop();
  const double bare = BareEchoRoundTrip(kRounds);
  std::printf("round trip through the relay: %.1f us, bare TCP echo of %d bytes: %.1f us, ratio %.2f\n",
              via_relay, CM_MAX_MESSAGE, bare, via_relay / bare);

  gm_Close();
  tb_Close();
  m_shutdown();
  return 0;
}

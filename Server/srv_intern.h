// The network game host: connection slots, framing, queues, the host
// thread's phases, command execution, relay and the game clock. Everything
// runs on the host thread except Init and Exit.
#pragma once
#include <atomic>
#include <cstdint>

#include "cm_types.h"

#define SRV_SLOTS 16
#define SRV_QUEUE_RECORDS 8192
#define SRV_BLOCK_SIZE 106          // the start block copied from the game
#define SRV_BROADCAST_PORT 12345
#define SRV_BROADCAST_MS 3000
#define SRV_DEADLINE_MS 300000      // a closed connection's silence before the drop
#define SRV_PASS_MS 15
#define SRV_FIRST_MS 30000          // a new connection's first message must come within this
#define SRV_STALL_MS 60000          // output pending with no byte taken
#define SRV_SILENT_MS 600000        // silence of a slot the host awaits
#define SRV_OUT_RESERVE 64          // out records kept for the host's own messages
#define SRV_SOCKET_BUFFER 262144    // default receive and send buffer of a player's connection
#define SRV_SOCKET_BUFFER_MIN 4096
#define SRV_SOCKET_BUFFER_MAX (16 << 20)

enum : uint32_t {
  SRVF_CONNECTED = 0x1,
  SRVF_NEW = 0x2,
  SRVF_NEEDS_GAME = 0x4,
  SRVF_UPLOADING = 0x8,
  SRVF_WAIT_ALLOC = 0x10,
  SRVF_READY = 0x20,
  SRVF_SYNC_HELD = 0x40,
  SRVF_MSG_COMPLETE = 0x80,
  SRVF_SEND_IDLE = 0x100,
};

// One connection slot. A queue record's Prev/Next are indices into the
// slot's own array of that queue (-1 none).
struct srv_Connection {
  uint32_t flags;
  int socket;
  cm_Command recv_buf;
  cm_Command send_buf;
  uint16_t received;
  uint16_t sent;
  uint32_t deadline;
  cm_Command exec_records[SRV_QUEUE_RECORDS];
  cm_Command out_records[SRV_QUEUE_RECORDS];
  cm_Command held_sync;
  int32_t exec_head, out_head;
  int32_t exec_free, out_free;
  int32_t last_person, last_building, last_object;
  uint32_t first_by;     // a new connection's first message is due by then
  uint32_t stall_since;  // last progress of pending output
  uint32_t peer_ip;      // the peer's IPv4 address, host order
  int32_t own_person;    // the person its allocation created (-1 none yet)
};
extern srv_Connection srv_Connections[SRV_SLOTS];

// ---- settings and session state (srv_main)
extern std::atomic<int> srv_StopRequest;
extern int srv_NumPlayers;
extern int srv_Port;
extern char srv_GamePath[261];
extern int srv_ListenSocket;
// Receive and send buffer of each player's connection, bytes ([Network] SocketBuffer).
extern int srv_SocketBuffer;
extern uint8_t srv_StartBlock[SRV_BLOCK_SIZE];
extern uint32_t srv_LoadSize;
extern uint32_t srv_LoadReceived;
extern uint8_t* srv_LoadBuf;
extern int32_t srv_SendProgress[SRV_SLOTS];

// Phases of the host thread; srv_Phase is read by the pumps (a drop while
// waiting for connections frees the seat, later it ends the session).
enum : int {
  SRV_PH_IDLE,
  SRV_PH_WAITING,
  SRV_PH_UPLOAD,
  SRV_PH_FORWARD,
  SRV_PH_ALLOC,
  SRV_PH_MAIN,
};
extern int srv_Phase;
extern uint8_t srv_LoadFlags;  // header flags of the loaded upload
// The hosting player's slot (its game connects from this machine), -1 none.
extern int srv_HostSlot;

// A line of the host's own log channel.
void srv_LogAt(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define srv_Log(...) srv_LogAt(__FILE__, __LINE__, __VA_ARGS__)

void srv_Thread(void* start_block);
int srv_Open(void);
void srv_Close(void);
void nt_SendSessionBroadcast(int port, const void* block);
// The host's own message: type, sender 255, request -1, the payload at 16,
// every other byte 0.
void srv_Compose(cm_Command* c, uint8_t type);
// Loads the upload buffer into the host's model; 1 loaded, 0 refused.
int srv_RecvGame(void);
// One forwarding pass over the slots that need the game; 1 while some slot
// still needed it, 0 when none did, -1 when the session ends.
int srv_ForwardPass(void);

// ---- connection slots and framing (srv_conn)
int srv_OpenListenSocket(int port);
int srv_AcceptConnection(void);
int srv_DropConnection(int slot);
int srv_RecvSlot(int slot);
int srv_SendSlot(int slot);
int srv_RecvAll(void);
int srv_SendAll(void);
int srv_QueueIn(int slot, const cm_Command* msg);
int srv_QueueOut(int slot, const cm_Command* msg);
void srv_FreeOut(int slot, cm_Command* rec);
int srv_SlotsInUse(void);
// Waits up to max_ms until a connection has something to move: bytes to
// read (unless a complete message still waits for room), room for pending
// output, or, while players are awaited, a connection to accept. The count
// of sockets ready, 0 when the time ran out.
int srv_WaitForTraffic(uint32_t max_ms);
// Records in a slot's execution queue / out queue.
int srv_InCount(int slot);
int srv_OutCount(int slot);

// ---- command execution, relay and clock (srv_exec)
extern int srv_ClockRunning;
extern uint32_t srv_NextTick;
extern int srv_GameSpeed;
extern uint32_t srv_TickInterval;
extern const uint32_t srv_TickIntervals[5];
#define SRV_TRANSACTION_MS 30000  // an open transaction's end must come within this
// Installs the host's executors and starts the clock state afresh (stopped,
// speed 2, no sync held, no transaction open).
void srv_InstallExecutors(void);
// One main-loop pass after the wait: sync release, clock, pumps, command
// pass and the send pump again; 0, or -1 when the session ends.
int srv_MainPass(uint32_t now);
// The sync release and the clock of a pass; 0, or -1 when an out queue was full.
int srv_ClockPass(uint32_t now);
// The longest a pass may wait for traffic from now on: SRV_PASS_MS, less
// when the clock's next step is due sooner.
uint32_t srv_PassWaitMs(uint32_t now);
int srv_ExecCommands(void);

// ---- clocks: the millisecond clock the host reads (tests set a manual one)
uint32_t srv_NowMs(void);
void srv_SetClock(uint32_t (*now)(void));

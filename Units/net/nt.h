// Network client: one non-blocking TCP connection to the host that carries
// command records one message at a time, and the UDP broadcast of the LAN
// search.
//
// A message is the first Length bytes of a command record: Type (u8) at 0,
// Length (u16 little-endian, head included) at 1, the rest passed through.
// The record buffers handed to nt_RecvCommand / nt_SendCommand hold at
// least NT_MAX_MESSAGE bytes.
#pragma once
#include <cstddef>
#include <cstdint>

enum : unsigned {
  NT_HEAD_SIZE = 16,     // head of a command record: the shortest message
  NT_MAX_MESSAGE = 145,  // head and payload: the longest message
};

// One host found by the LAN search.
struct nt_SessionEntry {
  char Address[16];             // sender's IPv4 address, dotted, zero-terminated
  unsigned char StartBlock[108];  // start block: 42 bytes (new game) or 106 (resumed game)
  int32_t Kind;                 // NT_SESSION_NEW or NT_SESSION_RESUMED
};
static_assert(sizeof(nt_SessionEntry) == 128);
static_assert(offsetof(nt_SessionEntry, Address) == 0);
static_assert(offsetof(nt_SessionEntry, StartBlock) == 16);
static_assert(offsetof(nt_SessionEntry, Kind) == 124);

enum : int32_t { NT_SESSION_NEW = 63, NT_SESSION_RESUMED = 127 };

// Start block announced by a host (read as 16-bit little-endian words).
enum : unsigned {
  NT_START_BLOCK_SIZE = 106,
  NT_START_BLOCK_NEW_COPY = 42,  // bytes kept of a new-game block
  NT_START_MODE_NEW = 1,
  NT_START_MODE_RESUMED = 4,
};

// Client state.
extern int nt_Socket;              // -1 when not connected
extern void* nt_RecvCommand;       // record being received; null: no receive wanted
extern uint16_t nt_RecvCount;      // its bytes received
extern void* nt_SendCommand;       // record being sent; null: nothing to send
extern uint16_t nt_SendCount;      // its bytes sent
extern int nt_ConnectionLost;      // set when the connection was closed
extern uint32_t nt_BytesReceived;  // totals since nt_Connect
extern uint32_t nt_BytesSent;
extern uint32_t nt_LastReceiveMs;   // pl_TimeMs of the connect or of the last byte received
extern int nt_BroadcastSocket;     // -1 when closed

// Connects to host (name or dotted address) and port; the socket or -1.
int nt_Connect(const char* host, int port);
void nt_Disconnect(void);
// One step of receiving / sending the record in its slot; 1 when not
// connected or the connection was just closed, else 0. A record is done when
// its slot has become null.
int nt_Recv(void);
int nt_Send(void);

// Broadcast socket. The target address is 255.255.255.255 unless set.
void nt_OpenBroadcast(int port);
int nt_SendBroadcast(const void* data, int length);  // bytes sent, or -1
void nt_CloseBroadcast(void);
int nt_SetBroadcastAddress(const char* text);  // 0, or -1 when not a dotted address

// LAN search: collects announcements on port for time_ms milliseconds or
// until maximum entries are found. The number found, -2 for a maximum of 0
// or less, -1 when the socket cannot be made.
int nt_CollectBroadcasts(int port, int time_ms, nt_SessionEntry* entries, int maximum);
// The test of one received datagram: the sender's dotted address, the bytes
// and their count, and the count entries found so far (room for maximum).
// Returns the new count: one more when it added an entry.
using nt_AnnounceFilter = int (*)(const char* sender, const unsigned char* data, int length,
                                  nt_SessionEntry* entries, int count, int maximum);
// The LAN search with the caller's test of each datagram; null: the test
// of nt_CollectBroadcasts.
int nt_CollectBroadcastsWith(int port, int time_ms, nt_SessionEntry* entries, int maximum,
                             nt_AnnounceFilter filter);

// The local host's address as dotted text (empty when unknown).
const char* nt_GetLocalIp(void);
// Logs the text of a socket error code on channel 1.
void nt_ReportSocketError(int code);

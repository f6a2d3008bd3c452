// Seeds of fuzz_cmqueue: for each command type given, an input that
// receives one whole record of that type (ids of none, small fields; the
// command words and values that the tavern, law and town executors take
// past their checks) and runs the execution queue, then the same record as
// an own request.
//
//   cmqueue_seed OUT_DIR TYPE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cm.h"
#include "cm_intern.h"
#include "sim.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cmqueue_seed OUT_DIR TYPE...\n");
    return 2;
  }
  for (int a = 2; a < argc; ++a) {
    const int type = std::atoi(argv[a]);
    cm_Command c = cm_BlankCommand(static_cast<uint8_t>(type));
    for (int off = 16; off + 4 <= 40; off += 4) cm_Set32(&c, off, -1);  // ids of none
    cm_Set8(&c, 20, 1);
    // Fields an executor checks before anything else: a known word, a law
    // in range, a generator that may run.
    struct Field {
      int type, off;
      int32_t value;
    };
    static const Field kFields[] = {
        {cmdt_DUNKLE_ECKE, 16, (int32_t)CM_WORD_CLER}, {cmdt_STAMMTISCH, 16, (int32_t)CM_WORD_JOIN},
        {cmdt_SET_GESETZ, 16, 3},                     {cmdt_SET_EVENT_GENERATOR, 16, 1},
        {cmdt_SET_EVENT_GENERATOR, 28, 0},            {cmdt_SET_EVENT_GENERATOR, 32, 0},
        {cmdt_SET_EVENT_GENERATOR, 36, 0},            {cmdt_SET_EVENT_GENERATOR, 44, 0},
        {cmdt_SET_EVENT_GENERATOR, 52, SIM_EVT_SET},
    };
    for (const Field& f : kFields)
      if (f.type == type) cm_Set32(&c, f.off, f.value);
    const int size = cm_GetCommandSize(&c);
    const int n = size > 0 && size <= CM_MAX_MESSAGE ? size : CM_MAX_MESSAGE;
    c.Length = static_cast<uint16_t>(n);
    c.Sender = 1;
    c.RequIndex = -1;
    c.Count = 1;
    c.NextPart = 0;
    uint8_t in[2 * CM_MAX_MESSAGE];
    size_t len = 0;
    in[len++] = 0;                           // a received message
    in[len++] = static_cast<uint8_t>(n - 1);  // of n bytes
    std::memcpy(in + len, &c, static_cast<size_t>(n));
    len += static_cast<size_t>(n);
    in[len++] = 2;  // execute
    in[len++] = 3;  // an own request of the type with its first payload bytes
    in[len++] = 0;
    in[len++] = static_cast<uint8_t>(type);
    std::memcpy(in + len, c.Data, 8);
    len += 8;
    in[len++] = 4;  // send
    in[len++] = 2;
    const std::string file = std::string(argv[1]) + "/type" + std::to_string(type) + ".bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(in, 1, len, f) != len) return 1;
    std::fclose(f);
  }
  return 0;
}

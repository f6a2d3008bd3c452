// The town's commands: the event generator's state (type 86).
#include <cmath>
#include <cstring>

#include "cm_intern.h"
#include "sim.h"

namespace {

constexpr int kWerte = 16;  // the nine values
constexpr int kWort = 52;   // the command word

sim_EventGenerator Werte(const cm_Command* cmd) {
  sim_EventGenerator g;
  std::memcpy(&g, reinterpret_cast<const uint8_t*>(cmd) + kWerte, sizeof g);
  return g;
}

// A peer's values that the generator could not run on; null when sound.
const char* Fehler(const sim_EventGenerator& g) {
  if (g.enabled < -1 || g.enabled > 1) return "enabled value out of range";
  if (g.laeuft < SIM_EVT_NONE || g.laeuft > SIM_EVT_STURM) return "running kind out of range";
  if (!std::isfinite(g.basis) || !std::isfinite(g.zufall) || !std::isfinite(g.akku) || !std::isfinite(g.schwelle))
    return "value not finite";
  return nullptr;
}

}  // namespace

int cm_ExSetEventGenerator(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  const sim_EventGenerator g = Werte(cmd);
  if (const char* why = Fehler(g)) {
    CM_LOG("cm_ExSetEventGenerator(): command %d refused: %s", (int)cmd->Count, why);
    return 1;
  }
  if (!sim_ExecEventGenerator(&g, cm_Get32(cmd, kWort))) return 1;  // an unknown word changes nothing
  if (status) status->Status = 1;
  return 0;
}

int cm_RequestSetEventGenerator(const sim_EventGenerator* werte, int32_t wort) {
  if (!werte) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_EVENT_GENERATOR);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + kWerte, werte, sizeof *werte);
  cm_Set32(&c, kWort, wort);
  return cm_Request(&c);
}

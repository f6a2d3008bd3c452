// Office commands: applications (68), changes of holder and status (69) and
// exchanges (92).
#include "amt.h"
#include "cm.h"
#include "cm_intern.h"

namespace {

// Guards the uint8_t casts in the request functions below: without it 256 would go out as 0 and -1
// as 255, each naming another value.
bool FitsU8(int v) { return v >= 0 && v <= 255; }

// Status 1 for an accepted change, 2 for a rejected one; non-zero rejects.
int Ergebnis(int ok, cm_StatusEntry* status) {
  if (status) status->Status = ok ? 1 : 2;
  // The amt_Exec calls return non-zero for success while an executor returns 0 for it, so the
  // result is inverted here.
  return ok ? 0 : 1;
}

}  // namespace

int cm_ExAmtsbewerbung(cm_Command* cmd, cm_StatusEntry* status) { return Ergebnis(amt_ExecBewerbung(cmd), status); }

int cm_ChkAmtsbewerbung(cm_Command* cmd) { return amt_CheckBewerbung(cmd) ? 0 : 1; }

int cm_ExSetAmt(cm_Command* cmd, cm_StatusEntry* status) { return Ergebnis(amt_ExecSetAmt(cmd), status); }

int cm_ChkSetAmt(cm_Command* cmd) { return amt_CheckSetAmt(cmd) ? 0 : 1; }

int cm_ExSwapAemter(cm_Command* cmd, cm_StatusEntry* status) {
  // Rejection is entered first, so the early return leaves 2 behind and only a completed exchange
  // turns it into 1.
  if (status) status->Status = 2;
  if (!amt_ExecSwapAemter(cmd)) return 1;
  if (status) status->Status = 1;
  return 0;
}

int cm_RequestAmtsbewerbung(int32_t person_id, int amt_a, int amt_b, int kind) {
  // Out-of-range arguments return -1 before a command is built, so nothing is requested.
  if (!FitsU8(amt_a) || !FitsU8(amt_b) || !FitsU8(kind)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_AMTSBEWERBUNG);
  cm_Set32(&c, 16, person_id);
  cm_Set8(&c, 20, static_cast<uint8_t>(amt_a));
  cm_Set8(&c, 21, static_cast<uint8_t>(amt_b));
  cm_Set8(&c, 22, static_cast<uint8_t>(kind));
  return cm_Request(&c);
}

int cm_RequestSetAmt(int amt_id, int32_t holder_id, int status, int schalter, int32_t accuser_id) {
  if (!FitsU8(amt_id) || !FitsU8(status) || !FitsU8(schalter)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_AMT);
  cm_Set8(&c, 16, static_cast<uint8_t>(amt_id));
  // Fields are packed without padding: the one-byte office at 16 puts this 32-bit id at the
  // unaligned offset 17.
  cm_Set32(&c, 17, holder_id);
  cm_Set8(&c, 21, static_cast<uint8_t>(status));
  cm_Set8(&c, 22, static_cast<uint8_t>(schalter));
  cm_Set32(&c, 23, accuser_id);
  // Fills bytes 27 to 30, the end of the 31-byte length kSize gives type 69.
  cm_Set32(&c, 27, 0);
  return cm_Request(&c);
}

int cm_RequestSwapAemter(int32_t initiator_id, int amt_a, int amt_b, int32_t ap_kosten) {
  if (!FitsU8(amt_a) || !FitsU8(amt_b)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SWAP_AEMTER);
  cm_Set32(&c, 16, initiator_id);
  cm_Set8(&c, 20, static_cast<uint8_t>(amt_a));
  cm_Set8(&c, 21, static_cast<uint8_t>(amt_b));
  cm_Set32(&c, 22, ap_kosten);
  return cm_Request(&c);
}

// Cutscene the auction of a lease (type 10) and the salon visit (type 11).
//
// The auction: bidders in slots 0..7, the leased building at param int 124,
// the starting price at param int 128. Up to five rounds in which everyone
// bids at once; the highest bid of a round leads, the leader at the end holds
// the lease and the town stays the owner.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "cm.h"
#include "cut_types.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_types.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "snd_sound.h"
#include "sv_box.h"

namespace {

enum : int {
  kBidders = 8,
  // The auction's context, an int array handed to every decision.
  kCtxLast = 0,        // [0..7] last bids, -1 missing or dropped out
  kCtxPrice = 8,
  kCtxIds = 9,         // [9..16] person ids, -1 none
  kCtxBuilding = 17,
  kCtxCount = 18,
  kCtxCountdown = 19,
  kCtxInts = 20,
  // Record parameters and decision fields.
  kParamBuilding = CUT_PARAMS,
  kParamPrice = CUT_PARAMS + 4,
  kInfoBid = CUTI_DATA,
  kInfoBids = CUTI_DATA + 4,
  // Person kinds.
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kTreasurer = 11,
  kTown = 18,
  // Building prototype kinds that are leased.
  kForest = 11,
  kMine = 13,
  kTreasury = 277,     // object prototype of the town's treasury
  kSalonRoom = 23,
  kPanelTicks = 1500,
  kStartCountdown = 10,
  kLastCountdown = 5,  // at most five rounds
  kStep = 32000,
  kSliderSteps = 32,
};
constexpr uint32_t kWaitBit = 0x8000;

enum : int {
  kTextAnnounce = 7351,
  kTextOpen = 5816,
  kTextRound = 5817,
  kTextWinner = 5818,
  kTextNobody = 5819,
  kTextCurrency = 5820,
  kTextBid = 5821,
};

// The two closing lines of the announcement.
const char kAnnounceNet[] = "Die Versteigerung beginnt, sobald alle Bieter bereit sind.";
const char kAnnounceAlone[] = "Die Versteigerung beginnt zur angesetzten Stunde.";

struct Auctioneer {
  const char* voice;
  int speaker;
  const char* model;
};
const Auctioneer kAuctioneers[3] = {
    {"M1", -5, "buerger3_DICKER"},
    {"M2", -4, "wirt2_DICKER"},
    {"W1", -2, "buergerin2_FRAU"},
};
const char* const kKindNames[3] = {"WALDSTUECK", "STEINBRUCH", "MINE"};
const char* const kFallbackModels[3] = {"buerger_MANN", "buerger2_MANN", "handwerker3_MANN"};

Spieler* Existing(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }

int LeasedKind(const GebaeudeINST* g) {
  if (!g || !g->prot || g->prot >= GM_MAX_GEB_PROT || !lpGebaeudePROT) return -1;
  const int kind = lpGebaeudePROT[g->prot].kind;
  return kind >= kForest && kind <= kMine ? kind - kForest : -1;
}

const Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}

Spieler* TownPerson() {
  if (gm_Stadtspieler && gm_Stadtspieler->slot != GM_FREE_SLOT) return gm_Stadtspieler;
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.playermode == kTown) return &p;
  return nullptr;
}

Spieler* FirstOfKind(int kind) {
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.playermode == kind) return &p;
  return nullptr;
}

// The treasury object: in the town hall, else anywhere the town person holds.
const ObjekteINST* Treasury(const Spieler* town) {
  if (const ObjekteINST* k = gm_GetStadtGebaeudeKasse(1)) return k;
  if (!town) return nullptr;
  const gm_handle* head = gm_GetContainerHead(town->id);
  return head ? gm_FindObjektTief(*head, kTreasury) : nullptr;
}

int32_t SliderMax(int32_t price, int32_t cash) {
  if (gm_Svc.ob_GetMoneySliderMax) return gm_Svc.ob_GetMoneySliderMax(price, cash, kSliderSteps);
  const int64_t top = static_cast<int64_t>(price) + static_cast<int64_t>(kSliderSteps) * 10000;
  return static_cast<int32_t>(cash < top ? cash : top);
}

void Note(const char* fmt, int32_t value) {
  if (!cut_Note) return;
  char line[64];
  std::snprintf(line, sizeof line, fmt, static_cast<int>(value));
  cut_Note(line);
}

// ---- the auction's own state while its main runs (one at a time) ------------

struct Show {
  int form = -1;           // "cutscenes\pacht_main", -1 none
  Samplebank* intro = nullptr;
  Samplebank* gebote = nullptr;
  Samplebank* kommentare = nullptr;
  ch_t* auctioneer = nullptr;
  ch_t* bidders[kBidders] = {};
};

void Print(const Show& s, int text, const io_Arg* args, int count) {
  if (cut_Invisible() || s.form < 0 || !d2_SetForm(s.form, 0)) return;
  io_Text(text, args, count);
}

tp_d3object* SceneObject(int mask, const char* name) {
  if (cut_Invisible() || !d3_Universe) return nullptr;
  return d3_FindObject(nullptr, mask, nullptr, name);
}

void SetEasel(int set) {
  tp_d3object* o = SceneObject(D3M_MESH | D3M_GROUP, "ub_STAFELEI");
  if (!o || !o->draw) return;
  for (int i = 0; i < o->draw->inst_count && i < 3; ++i)
    if (o->draw->inst[i].stock) SelectTextureSet(o, &o->draw->inst[i], set, 1);
}

ch_t* CreateAt(const char* model, const char* dummy) {
  ch_t* c = cut_CreateCharacter(model, 0);
  if (!c) return nullptr;
  if (tp_d3object* d = SceneObject(D3M_DUMMY | D3M_MESH | D3M_GROUP, dummy)) ch_SetToObject(c, d);
  return c;
}

// The person's own figure's model, or null without one.
const char* OwnModel(const Spieler* p) {
  const ch_t* c = p->character ? ch_FromHandle(p->character) : nullptr;
  return c && c->name[0] ? c->name : nullptr;
}

// The requests of the outcome, made on the master's machine only.
void RequestLease(GebaeudeINST* g, const Spieler* winner, int32_t price) {
  const Spieler* town = TownPerson();
  const int32_t town_id = town ? town->id : -1;
  // No transaction: the owner command's check, which transactions run,
  // accepts only buildings that are for sale.
  if (winner) {
    // The lease fields: the winning bid and the round the lease began.
    const int32_t fields[2] = {price, gm_CurrentTime.round};
    if (cm_BeginAttributeChange(g, g->id) &&
        cm_AddAttributeDiff(4, 2, static_cast<int>(offsetof(GebaeudeINST, v157)), fields) == 0)
      cm_RequestChangeAttribute();
  }
  cm_RequestSetGebBesitzer(g->id, town_id, winner ? winner->id : town_id);
  if (winner) {
    const ObjekteINST* kasse = Treasury(town);
    const int32_t kasse_id = kasse ? kasse->id : -1;
    const Spieler* treasurer = FirstOfKind(kTreasurer);
    const int32_t tenth = price / 10;
    if (treasurer && treasurer != winner) {
      cm_RequestMoveCreditsUnchecked(kasse_id, winner->id, gm_AktStadt, price - tenth);
      cm_RequestMoveCreditsUnchecked(treasurer->id, winner->id, gm_AktStadt, tenth);
    } else if (treasurer) {
      cm_RequestMoveCreditsUnchecked(kasse_id, winner->id, gm_AktStadt, price - tenth);
    } else {
      cm_RequestMoveCreditsUnchecked(kasse_id, winner->id, gm_AktStadt, price);
    }
  }
}

// The leading bidder and his bid, kept over rounds in which he passes.
struct Lead {
  int bidder = -1;
  int32_t bid = 0;
};

// One round's decisions into the context, in slot order; the active count.
// Within a round the leader changes only on a higher bid.
int Tally(int32_t* ctx, Lead* lead) {
  const int32_t floor = ctx[kCtxPrice];
  int32_t best = -1;
  int active = 0;
  for (int j = 0; j < kBidders; ++j) {
    const uint8_t* info = cut_CutInfo(j);
    const int32_t id = ctx[kCtxIds + j];
    const int32_t bid = cut_Get32(info, kInfoBid);
    // A bidder who dropped out stays out, and a bid below the price (which
    // no panel of ours offers) comes from a faulty or forged peer: both pass.
    // Cash is not tested: the machines read it at different moments.
    const bool bids = j < ctx[kCtxCount] && id != -1 && ctx[kCtxLast + j] != -1 &&
                      cut_Get32(info, CUTI_PERSON) == id && cut_Get32(info, kInfoBids) == 1 &&
                      Existing(id) && bid >= floor;
    if (!bids) {
      ctx[kCtxLast + j] = -1;
      continue;
    }
    ctx[kCtxLast + j] = bid;
    ++active;
    if (bid > best) {
      best = bid;
      lead->bidder = j;
      lead->bid = bid;
      ctx[kCtxPrice] = bid;
    }
  }
  return active;
}

// The bidder index of a person in the context, -1 none.
int BidderOf(const int32_t* ctx, int32_t id) {
  if (id == -1) return -1;
  for (int j = 0; j < kBidders; ++j)
    if (ctx[kCtxIds + j] == id) return j;
  return -1;
}

void Pass(uint8_t* info, int32_t price) {
  cut_Set32(info, kInfoBid, price);
  cut_Set32(info, kInfoBids, 0);
}

// The bid panel: a slider from the price up to the money slider's bound in
// the town's currency and a time bar. The amount in credits, -1 passes.
int32_t BidPanel(int32_t price, int32_t top) {
  if (!d2_Obj) return -1;
  const int form = d2_LoadForm(0, 0, "cutscenes\\pacht");
  if (form < 0) return -1;
  d2_CenterForm(form);
  const int w0 = d2_GetFormWin(form, 0);
  if (d2_SetForm(form, 0)) {
    io_Text(kTextCurrency, {io_I(gm_AktStadt)});
    io_Text(kTextBid);
  }
  int bar = -1, amount = -1;
  const int low = gm_Credits2Waehrung(price, gm_AktStadt);
  const int high = gm_Credits2Waehrung(top, gm_AktStadt) > low ? gm_Credits2Waehrung(top, gm_AktStadt) : low;
  if (const d2_t* w = d2_GetWin(w0)) {
    bar = d2_OpenSliderInWin((w->w - 300) / 2, 8, 300, 0, 100, SV_BOX_TIMERBAR_BANK,
                             D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, w0);
    amount = d2_OpenSliderInWin(24, 96, w->w - 48, low, high, SV_BOX_TIMERBAR_BANK, D2S_HORIZONTAL | D2S_MINMAX, w0);
    if (amount >= 0) d2_SetObjValue(amount, low, high, low);
  }
  if (bar >= 0) cut_TimeBar(bar, kPanelTicks, 1);
  int32_t result = -1;
  bool leave = false;
  while (!leave && cut_RunFrame(cut_Run.frame_flags | kWaitBit)) {
    if (d2_PressedID == D2_TEXTBUTTON_ID) {
      const int value = amount >= 0 ? static_cast<int>(d2_GetObjValue(amount)) : low;
      result = gm_Waehrung2Credits(value, gm_AktStadt);
      leave = true;
    } else if (d2_PressedID == D2_CANCEL_ID) {
      leave = true;
    } else if (bar >= 0 && cut_TimeBar(bar, kPanelTicks, 0) == 0) {
      leave = true;
    }
  }
  d2_CloseForm(form);
  if (result < 0) return -1;
  // The currency's rounding may leave the range: the bid stays inside it.
  if (result < price) result = price;
  if (result > top) result = top;
  return result;
}

}  // namespace

int cut_StartAuktion(uint8_t* rec) {
  if (!rec) return 0;
  GebaeudeINST* g = gm_GetGebaeudeByID(cut_Get32(rec, kParamBuilding));
  if (!g) return 0;
  static char text[IO_TEXT_BUFFER];
  text[0] = 0;
  io_TextToString(text, kTextAnnounce, {io_B(g), io_I(cut_Get32(rec, kParamPrice))});
  const bool net = cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0;
  const intptr_t first = d2_MakeTextRef(text);
  const intptr_t second = d2_MakeTextRef(net ? kAnnounceNet : kAnnounceAlone);
  const int n = rec[CUT_COUNT] < CUT_PARTICIPANTS ? static_cast<int>(rec[CUT_COUNT]) : static_cast<int>(CUT_PARTICIPANTS);
  for (int i = 0; i < n; ++i) {
    const Spieler* p = Existing(cut_Participant(rec, i));
    if (p && (p->playermode == kLocalHuman || p->playermode == kRemoteHuman))
      cut_MessageBox(p->id, rec, first, second);
  }
  return 1;
}

void cut_HumanAuktion(uint8_t* info, void* context) {
  int32_t* ctx = static_cast<int32_t*>(context);
  const Spieler* p = LocalPlayer();
  if (!ctx || !p) return;
  const int j = BidderOf(ctx, p->id);
  if (j < 0 || ctx[kCtxLast + j] == -1) return;
  const int32_t price = ctx[kCtxPrice];
  Pass(info, price);
  const int32_t cash = gm_GetBargeld(p);
  if (cash < price) return;
  const int32_t bid = BidPanel(price, SliderMax(price, cash));
  if (bid < 0) return;
  cut_Set32(info, kInfoBid, bid);
  cut_Set32(info, kInfoBids, 1);
}

void cut_AIAuktion(uint8_t* info, void* context) {
  int32_t* ctx = static_cast<int32_t*>(context);
  if (!ctx || !info) return;
  const int32_t b = ctx[kCtxPrice];
  // The record keeps the last round's decision: every bidder is preset.
  Pass(info, b);
  const int j = BidderOf(ctx, cut_Get32(info, CUTI_PERSON));
  if (j < 0 || ctx[kCtxLast + j] == -1) return;
  // The round names the deciding person; a lookup only for other callers.
  const int32_t id = ctx[kCtxIds + j];
  const Spieler* p = cut_DecidingPerson && cut_DecidingPerson->id == id && cut_DecidingPerson->slot != GM_FREE_SLOT
                         ? cut_DecidingPerson
                         : Existing(id);
  if (!p) return;
  const int32_t c = ctx[kCtxCountdown];
  const int32_t cash = gm_GetBargeld(p);
  int64_t limit = static_cast<int64_t>(b) + static_cast<int64_t>(c) * kStep;
  const float r1 = cut_rndfloat();
  if (cash * (r1 / 6 + 0.3) < static_cast<double>(limit)) {
    const float r2 = cut_rndfloat();
    limit = static_cast<int64_t>(cash * (r2 / 6 + 0.3));
  }
  if (limit < b || limit <= 0) return;
  const float r3 = cut_rndfloat();
  if (!(r3 > static_cast<float>(b) / static_cast<float>(limit))) return;
  const int64_t top = 2 * static_cast<int64_t>(b) < limit ? 2 * static_cast<int64_t>(b) : limit;
  const uint32_t m = cut_rnd(static_cast<uint32_t>(top - b));
  const int64_t o = b + static_cast<int64_t>(m * (c * 0.1));
  const int64_t bid = o + o % 32;
  cut_Set32(info, kInfoBid, static_cast<int32_t>(bid < 0x7FFFFFFF ? bid : 0x7FFFFFFF));
  cut_Set32(info, kInfoBids, 1);
}

void cut_MainAuktion(uint8_t* rec) {
  if (!rec) return;
  const Auctioneer& a = kAuctioneers[cut_rnd(3)];
  cut_PlayMusic(nullptr);
  GebaeudeINST* g = gm_GetGebaeudeByID(cut_Get32(rec, kParamBuilding));
  const int kind = LeasedKind(g);
  if (kind < 0) {
    // The lowered music comes back also when nothing is auctioned.
    cut_StopMusic();
    return;
  }
  int32_t ctx[kCtxInts];
  const int n = rec[CUT_COUNT] < kBidders ? static_cast<int>(rec[CUT_COUNT]) : static_cast<int>(kBidders);
  for (int j = 0; j < kBidders; ++j) {
    const int32_t id = j < n ? cut_Participant(rec, j) : -1;
    ctx[kCtxIds + j] = id;
    ctx[kCtxLast + j] = j < n && !Existing(id) ? -1 : 0;
  }
  ctx[kCtxPrice] = cut_Get32(rec, kParamPrice);
  ctx[kCtxBuilding] = g->id;
  ctx[kCtxCount] = n;
  ctx[kCtxCountdown] = kStartCountdown;

  Show s;
  s.intro = cut_LoadSpeechBank("VERSTEIGERUNG_INTRO.sbf", 1);
  s.gebote = cut_LoadSpeechBank("VERSTEIGERUNG_GEBOTE.sbf", 1);
  s.kommentare = cut_LoadSpeechBank("VERSTEIGERUNG_KOMMENTARE.sbf", 1);
  cut_LoadScene("Versteigerung.ed3");
  SetEasel(kind);
  s.auctioneer = CreateAt(a.model, "dummy_AUKTIONATOR");
  for (int j = 0; j < n; ++j) {
    const Spieler* p = Existing(ctx[kCtxIds + j]);
    if (!p) continue;
    // Drawn for every bidder, also one with its own figure: whether a figure
    // exists is this machine's business, the draws are every machine's.
    const char* fallback = kFallbackModels[cut_rnd(3)];
    if (cut_Invisible()) continue;
    const char* own = OwnModel(p);
    char dummy[24];
    std::snprintf(dummy, sizeof dummy, "dummy_RP_%02i", j);
    s.bidders[j] = CreateAt(own ? own : fallback, dummy);
  }

  const int behaviour = cut_RunScript("cutscenes\\auktion\\behavior_auktionator.esc");
  const int flight = cut_RunScript("cutscenes\\auktion\\Enterfly_auktion.esc");
  char name[64] = "";
  if (!cut_Invisible()) std::snprintf(name, sizeof name, "_VERSTEIGERUNG_INTRO_%s_00", a.voice);
  cut_PlayVoice(-8, s.intro, name, -1, 0);
  if (!cut_Invisible()) std::snprintf(name, sizeof name, "_VERSTEIGERUNG_INTRO_%s", kKindNames[kind]);
  cut_PlayVoice(a.speaker, s.intro, name, static_cast<int>(cut_rnd(3)), 500);
  if (d2_Obj) {
    s.form = d2_LoadForm(0, 0, "cutscenes\\pacht_main");
    if (s.form >= 0 && cut_Invisible()) d2_ShowForm(s.form, 0);
  }
  {
    const io_Arg args[2] = {io_B(g), io_I(ctx[kCtxPrice])};
    Print(s, kTextOpen, args, 2);
  }
  cut_WaitScript(flight);

  Lead lead;
  for (int c = kStartCountdown, round = 0;; ++round) {
    ctx[kCtxCountdown] = c;
    cut_type(rec, ctx);
    if (c > 6 && cut_rnd(3) != 0) {
      const int variant = static_cast<int>(cut_rnd(6));
      const int speaker = cut_rnd(4) != 0 ? -4 : -2;
      const uint32_t delay = 50 + cut_rnd(512);
      cut_PlayVoice(speaker, s.kommentare, "_VERSTEIGERUNG_KOMMENTARE", variant, delay);
    }
    const int active = Tally(ctx, &lead);
    if (active < 2) break;
    if (c > 6) {
      const int variant = 2 * active < n ? 2 + static_cast<int>(cut_rnd(4)) : static_cast<int>(cut_rnd(2));
      cut_PlayVoice(a.speaker, s.gebote, "_VERSTEIGERUNG_GEBOTE", variant, 250);
      ctx[kCtxPrice] += 32;
      const io_Arg args[5] = {io_B(g), io_I(round + 2), io_I(5), io_I(active), io_I(lead.bid)};
      Print(s, kTextRound, args, 5);
    }
    cut_Wait(5);
    --c;
    if (c == kLastCountdown) break;
  }

  const Spieler* winner = lead.bidder >= 0 ? Existing(ctx[kCtxIds + lead.bidder]) : nullptr;
  if (!winner) {
    cut_PlayVoice(a.speaker, s.gebote, "_VERSTEIGERUNG_GEBOTE", 7, 0);
    const io_Arg args[1] = {io_B(g)};
    Print(s, kTextNobody, args, 1);
    if (cut_IsMaster()) RequestLease(g, nullptr, 0);
    if (cut_Note) cut_Note("result unleased");
  } else {
    // The winner pays his own bid, without the gavel's step.
    const int32_t price = lead.bid;
    cut_PlayVoice(a.speaker, s.gebote, "_VERSTEIGERUNG_GEBOTE", 6, 0);
    const io_Arg args[2] = {io_I(winner->slot), io_I(price)};
    Print(s, kTextWinner, args, 2);
    if (cut_IsMaster()) RequestLease(g, winner, price);
    Note("result leased %i", winner->id);
  }

  cut_PlayVoice(a.speaker, s.gebote, "_VERSTEIGERUNG_GEBOTE", 8, 500);
  cut_WaitScript(cut_RunScript("cutscenes\\auktion\\Auktion_Outro.esc"));
  if (s.form >= 0) d2_CloseForm(s.form);
  cut_FadeToBlack();
  cut_StopScript(behaviour);
  cut_WaitScript(behaviour);
  for (ch_t*& c : s.bidders)
    if (c) cut_DeleteCharacter(c);
  if (s.auctioneer) cut_DeleteCharacter(s.auctioneer);
  cut_UnloadScene();
  if (!cut_Invisible()) snd_ClearQueue();
  cut_UnloadSampleBank(s.intro);
  cut_UnloadSampleBank(s.gebote);
  cut_UnloadSampleBank(s.kommentare);
  cut_StopMusic();
}

void cut_MainSalon(uint8_t* rec) {
  if (!rec) return;
  cut_PlayMusic(nullptr);
  const int32_t place = cut_Get32(rec, CUT_PLACE);
  const bool building = place != -1 && gm_GetGebaeudeByID(place) != nullptr;
  if (building)
    cut_EnterBuilding(place, kSalonRoom);
  else
    cut_LoadScene("ob_SALON.ed3");
  cut_Wait(5);
  const int32_t host = cut_Participant(rec, 0);
  if (cut_IsMaster() && Existing(host)) {
    const int n = rec[CUT_COUNT] < 5 ? rec[CUT_COUNT] : 5;
    for (int i = 1; i < n; ++i) {
      const int32_t guest = cut_Participant(rec, i);
      if (!Existing(guest)) continue;
      cm_RequestChangeGunst(host, guest, 10, 1);
      cm_RequestChangeGunst(guest, host, 10, 1);
    }
  }
  if (!building) {
    cut_FadeToBlack();
    cut_UnloadScene();
  }
  cut_StopMusic();
}

void cut_RegisterAuktion(void) {
  cut_RegisterType(10, cut_MainAuktion, cut_HumanAuktion, cut_AIAuktion, cut_StartAuktion, 1);
  cut_RegisterType(11, cut_MainSalon, nullptr, nullptr, nullptr, 0);
}

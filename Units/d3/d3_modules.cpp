// Fills the engine's services table with the engine modules that are
// built: an entry a caller (a test) has set already is kept.
#include <cstring>

#include "d3_anim.h"
#include "d3_io.h"
#include "d3_lights.h"
#include "d3par.h"
#include "d3_services.h"
#include "d3fl.h"
#include "d3s.h"
#include "d3sky.h"
#include "d3sm.h"
#include "ts.h"

static_assert(sizeof(d3_Services) % sizeof(void (*)()) == 0, "the services table holds function pointers only");

void d3_InstallModules(void) {
  d3_Services built{};
  ts_Install(&built);
  d3io_Install(&built);
  d3l_Install(&built);
  d3an_Install(&built);
  d3fl_Install(&built);
  d3sm_Install(&built);
  d3sky_Install(&built);
  d3s_Install(&built);
  d3par_Install(&built);
  constexpr size_t n = sizeof(d3_Services) / sizeof(void (*)());
  void (*mine[n])();
  void (*offer[n])();
  std::memcpy(mine, &d3_Svc, sizeof d3_Svc);
  std::memcpy(offer, &built, sizeof built);
  for (size_t i = 0; i < n; ++i)
    if (!mine[i]) mine[i] = offer[i];
  std::memcpy(&d3_Svc, mine, sizeof d3_Svc);
}

// The GL driver keeps its allocations until the process ends: no leak report
// from the sanitizer for the engine tests (the allocator's own totals show leaks).
// Defined in one source only: as an inline function of a header the
// sanitizer's own default could win at link time.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

// The GL driver keeps its allocations until the process ends: no leak report
// from the sanitizer for the 2D layer's tests (the allocator's own totals,
// checked by the fixtures, show leaks of ours).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

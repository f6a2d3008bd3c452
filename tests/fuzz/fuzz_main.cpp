// Driver for the fuzz targets in builds without libFuzzer: runs the target on
// each file named on the command line, then on a few built-in inputs. With
// libFuzzer (ZARNE_LIBFUZZER) only the built-in inputs are run, once, before
// fuzzing starts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Empty, short and patterned inputs, so a run without files still checks something.
static void BuiltinInputs() {
  std::vector<uint8_t> buf;
  LLVMFuzzerTestOneInput(buf.data(), 0);
  for (size_t n : {1u, 2u, 4u, 10u, 17u, 64u, 1000u}) {
    buf.assign(n, 0);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(i * 37 + n);
    if (n >= 2) buf[0] = 0x1F, buf[1] = 0x8B;
    LLVMFuzzerTestOneInput(buf.data(), n);
    for (auto& b : buf) b = 0xFF;
    LLVMFuzzerTestOneInput(buf.data(), n);
  }
}

#ifdef ZARNE_LIBFUZZER
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuiltinInputs();
  return 0;
}
#else
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  BuiltinInputs();
  std::puts("fuzz driver: done");
  return 0;
}
#endif

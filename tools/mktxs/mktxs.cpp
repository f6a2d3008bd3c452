// mktxs: writes a texture-set file (.TXS) from a text list.
//   mktxs out.TXS in.txt
// One set per line: its texture names separated by spaces ('#' starts a
// comment); every set names the same number of textures, at most 63
// characters each.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mktxs out.TXS in.txt\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mktxs: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<std::vector<std::string>> sets;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (auto h = line.find('#'); h != std::string::npos) line.resize(h);
    std::istringstream l(line);
    std::vector<std::string> names;
    for (std::string w; l >> w;) {
      if (w.size() > 63) {
        std::fprintf(stderr, "mktxs: line %d: name longer than 63 characters\n", n);
        return 1;
      }
      names.push_back(w);
    }
    if (names.empty()) continue;
    if (!sets.empty() && names.size() != sets[0].size()) {
      std::fprintf(stderr, "mktxs: line %d: %zu names, the first set has %zu\n", n, names.size(), sets[0].size());
      return 1;
    }
    sets.push_back(names);
  }
  if (sets.empty()) {
    std::fprintf(stderr, "mktxs: %s: no sets\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0x23F209AEu);
  put(static_cast<uint32_t>(sets.size()));
  put(static_cast<uint32_t>(sets[0].size()));
  for (const auto& s : sets)
    for (const auto& n : s) {
      out.insert(out.end(), n.begin(), n.end());
      out.push_back(0);
    }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "mktxs: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// dbgsym: writes the symbol file that the crash dump reads.
//
//   dbgsym <elf program> [<out.dbg>]
//
// Every defined function symbol of the ELF .symtab (STT_FUNC, size > 0) becomes
// an address range first..first+size-1, as an offset from the image's lowest
// PT_LOAD address (0 for a position-independent program). Names are demangled.
// The name list holds the source units: a local symbol belongs to the STT_FILE
// symbol before it. A global symbol has no file symbol; a run of globals packed
// tightly between two local functions of the same unit takes that unit, any
// other global carries no unit (its name index is the name count).
//
// Layout, all little-endian 32-bit: N, then N bytes of symbol data: key, name
// count, range count, name-list length, the name list (L, text), the range list
// (L, first, last, name index, text). The words behind the 16-byte head are
// XORed with a running key that starts as the key word and is rotated left by
// 5 bits before each word.
#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "write_replace.h"

namespace {

constexpr unsigned kRotation = 5;  // must match the crash dump reader
constexpr uint64_t kMaxGap = 64;     // padding between functions of one object

struct Func {
  uint64_t first;
  uint64_t size;
  std::string name;
  int unit;  // -1 none
  bool local;
  size_t order;
};

[[noreturn]] void Fail(const std::string& msg) {
  std::fprintf(stderr, "dbgsym: %s\n", msg.c_str());
  std::exit(1);
}

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s(out);
  std::free(out);
  return s;
}

void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((unsigned char)(x >> (8 * i)));
}

void PutText(std::vector<unsigned char>& v, const std::string& s) {
  Put32(v, (uint32_t)(s.size() + 1));
  v.insert(v.end(), s.begin(), s.end());
  v.push_back(0);
}

std::string DefaultOutput(const std::string& program) {
  const size_t slash = program.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = program.rfind('.');
  if (dot != std::string::npos && dot >= name_at) return program.substr(0, dot + 1) + "dbg";
  return program + ".dbg";
}

template <typename T>
const T* At(const std::vector<char>& file, uint64_t offset, uint64_t count = 1) {
  if (offset > file.size() || count > (file.size() - offset) / sizeof(T)) Fail("truncated ELF file");
  return reinterpret_cast<const T*>(file.data() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: dbgsym <elf program> [<out.dbg>]\n");
    return 2;
  }
  const std::string in_path = argv[1];
  const std::string out_path = argc == 3 ? argv[2] : DefaultOutput(in_path);

  std::ifstream in(in_path, std::ios::binary);
  if (!in) Fail("cannot open " + in_path);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const Elf64_Ehdr* eh = At<Elf64_Ehdr>(file, 0);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0) Fail(in_path + " is not an ELF file");
  if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_ident[EI_DATA] != ELFDATA2LSB)
    Fail(in_path + " is not a 64-bit little-endian ELF file");
  if (eh->e_phentsize != sizeof(Elf64_Phdr) && eh->e_phnum) Fail("unexpected program header size");
  if (eh->e_shentsize != sizeof(Elf64_Shdr) && eh->e_shnum) Fail("unexpected section header size");

  // Image base: the lowest PT_LOAD address.
  const Elf64_Phdr* ph = At<Elf64_Phdr>(file, eh->e_phoff, eh->e_phnum);
  uint64_t base = UINT64_MAX;
  for (int i = 0; i < eh->e_phnum; ++i)
    if (ph[i].p_type == PT_LOAD) base = std::min<uint64_t>(base, ph[i].p_vaddr);
  if (base == UINT64_MAX) Fail("no loadable segment");

  const Elf64_Shdr* sh = At<Elf64_Shdr>(file, eh->e_shoff, eh->e_shnum);
  const Elf64_Shdr* symtab = nullptr;
  for (int i = 0; i < eh->e_shnum; ++i)
    if (sh[i].sh_type == SHT_SYMTAB) symtab = &sh[i];
  if (!symtab) Fail(in_path + " has no symbol table (stripped?)");
  if (symtab->sh_link >= eh->e_shnum) Fail("bad string table index");
  const Elf64_Shdr& strtab = sh[symtab->sh_link];
  const char* strings = At<char>(file, strtab.sh_offset, strtab.sh_size);
  auto name_of = [&](uint32_t off) -> const char* {
    if (off >= strtab.sh_size || !std::memchr(strings + off, 0, strtab.sh_size - off)) Fail("bad symbol name");
    return strings + off;
  };
  if (symtab->sh_entsize != sizeof(Elf64_Sym)) Fail("unexpected symbol size");
  const uint64_t sym_count = symtab->sh_size / sizeof(Elf64_Sym);
  const Elf64_Sym* syms = At<Elf64_Sym>(file, symtab->sh_offset, sym_count);

  std::vector<std::string> units;
  std::map<std::string, int> unit_index;
  std::vector<Func> funcs;
  int current_unit = -1;
  for (uint64_t i = 0; i < sym_count; ++i) {
    const Elf64_Sym& s = syms[i];
    const int type = ELF64_ST_TYPE(s.st_info);
    const int bind = ELF64_ST_BIND(s.st_info);
    if (type == STT_FILE) {
      const std::string name = name_of(s.st_name);
      if (name.empty()) {
        current_unit = -1;
        continue;
      }
      auto [it, added] = unit_index.emplace(name, (int)units.size());
      if (added) units.push_back(name);
      current_unit = it->second;
      continue;
    }
    if (type != STT_FUNC || s.st_size == 0 || s.st_shndx == SHN_UNDEF) continue;
    if (s.st_value < base) continue;
    const uint64_t first = s.st_value - base;
    if (first + s.st_size - 1 > 0xFFFFFFFFull) continue;  // offsets are 32-bit
    const bool local = bind == STB_LOCAL;
    funcs.push_back({first, s.st_size, Demangle(name_of(s.st_name)), local ? current_unit : -1, local, (size_t)i});
  }

  // A run of globals between two local functions of the same unit takes that
  // unit, when the run is packed tightly between them (gaps no larger than
  // function alignment), so that no other object's code can lie in between.
  std::vector<Func*> order;
  for (Func& f : funcs) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Func* a, const Func* b) { return a->first < b->first; });
  auto tight = [](const Func* a, const Func* b) { return b->first >= a->first + a->size && b->first - (a->first + a->size) < kMaxGap; };
  for (size_t i = 0; i < order.size();) {
    if (order[i]->local) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < order.size() && !order[end]->local) ++end;
    if (i > 0 && end < order.size()) {
      const Func* left = order[i - 1];
      const Func* right = order[end];
      bool packed = left->unit >= 0 && left->unit == right->unit;
      for (size_t k = i - 1; packed && k < end; ++k) packed = tight(order[k], order[k + 1]) || order[k + 1]->first == order[k]->first;
      if (packed)
        for (size_t k = i; k < end; ++k) order[k]->unit = left->unit;
    }
    i = end;
  }

  // Address order; one range per start address (aliases share it).
  std::stable_sort(funcs.begin(), funcs.end(), [](const Func& a, const Func& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.local != b.local) return !a.local;  // globals first
    return a.order < b.order;
  });
  funcs.erase(std::unique(funcs.begin(), funcs.end(),
                          [](const Func& a, const Func& b) { return a.first == b.first && a.size == b.size; }),
              funcs.end());

  std::vector<unsigned char> names;
  for (const std::string& u : units) PutText(names, u);
  std::vector<unsigned char> ranges;
  for (const Func& f : funcs) {
    Put32(ranges, (uint32_t)(f.name.size() + 1));
    Put32(ranges, (uint32_t)f.first);
    Put32(ranges, (uint32_t)(f.first + f.size - 1));
    Put32(ranges, f.unit >= 0 ? (uint32_t)f.unit : (uint32_t)units.size());
    ranges.insert(ranges.end(), f.name.begin(), f.name.end());
    ranges.push_back(0);
  }

  std::vector<unsigned char> data;
  // Key word: a hash of the contents, so the same program gives the same file.
  uint32_t key = 2166136261u;
  for (unsigned char c : names) key = (key ^ c) * 16777619u;
  for (unsigned char c : ranges) key = (key ^ c) * 16777619u;
  Put32(data, key);
  Put32(data, (uint32_t)units.size());
  Put32(data, (uint32_t)funcs.size());
  Put32(data, (uint32_t)names.size());
  data.insert(data.end(), names.begin(), names.end());
  data.insert(data.end(), ranges.begin(), ranges.end());
  if (data.size() > 0x7FFFFFFF) Fail("symbol data too large");
  for (size_t i = 4; i < data.size() / 4; ++i) {
    key = (key << kRotation) | (key >> (32 - kRotation));
    for (int b = 0; b < 4; ++b) data[4 * i + b] ^= (unsigned char)(key >> (8 * b));
  }

  std::vector<unsigned char> out;
  Put32(out, (uint32_t)data.size());
  out.insert(out.end(), data.begin(), data.end());

  std::string err;
  if (!WriteReplace(out_path, out.data(), out.size(), &err)) Fail(err);
  return 0;
}

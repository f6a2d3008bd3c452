// Model files: the input as a whole file, as the body of a model chunk, and
// as the body of a fast-load chunk behind a good model chunk; each is loaded
// (which may append and rewrite a fast-load chunk) and loaded again.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../../tools/mkbgf/bgf_write.h"
#include "d3_io.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "vfs.h"

// The file tree is opened once: a plain file is read from disk at each open,
// so every input only replaces the file's bytes.
static bool OpenTree() {
  static const bool open = [] {
    fz_Start({"fz", "fz/objects"});
    if (!fz_WriteFile("fz/objects/f.bgf", nullptr, 0) || !vfs_init("fz", 0)) return false;
    d3_SetBasePath("objects/");
    return true;
  }();
  return open;
}

static void LoadTwice(const std::vector<uint8_t>& file) {
  if (!fz_WriteFile("fz/objects/f.bgf", file)) return;
  for (int i = 0; i < 2; ++i) {
    d3_LoadModel("f", nullptr);
    d3_ReleaseAllStockObjects();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!OpenTree()) return 0;
  const std::vector<uint8_t> in(data, data + size);
  LoadTwice(in);
  LoadTwice(bgfw::Chunked(in));
  bgfw::Model m;
  m.materials.resize(1);
  m.materials[0].base.assign(1, 'A');
  bgfw::Mesh mesh;
  mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.tris = {{{0, 1, 2}, {0, 1, 0}, {0, 0, 1}, 0}};
  m.meshes = {mesh};
  bgfw::Bytes fast;
  fast.Tok(45).Int(static_cast<int32_t>(size + 4)).Int(static_cast<int32_t>(D3_FASTCHUNK_TAG)).Raw(in);
  std::vector<uint8_t> file = bgfw::Write(m);
  file.insert(file.end(), fast.b.begin(), fast.b.end());
  LoadTwice(file);
  return 0;
}

// Model loading: the first load of a 5,000-triangle model (parsing, merging,
// normals, writing the fast-load chunk) against the second (the fast-load
// chunk), in one run; prints both times and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "bgf_write.h"
#include "d3_io.h"
#include "m_alloc.h"
#include "vfs.h"

namespace fs = std::filesystem;

int main() {
  const fs::path dir = fs::temp_directory_path() / ("d3_load_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "objects");
  // A grid of 50 x 50 quads (5,000 triangles), four materials.
  bgfw::Model m;
  // Four materials give the valid indices 0 to 3 used by the triangles below.
  for (const char* n : {"HOLZ", "STEIN", "DACH", "PUTZ"}) {
    bgfw::Material mt;
    mt.base = n;
    m.materials.push_back(mt);
  }
  bgfw::Mesh mesh;
  const int n = 50;
  // The points are stored row by row, 51 to a row, which the index arithmetic below depends on.
  // The wavy height gives the surface normals that vary.
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      mesh.points.push_back({static_cast<float>(x), static_cast<float>(y), std::sin(0.3f * x) * std::cos(0.2f * y)});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The corners of one square: for x = 1, y = 2 they are a = 103, b = 104, c = 154 and d =
      // 155.
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      const float u0 = static_cast<float>(x) / n, u1 = static_cast<float>(x + 1) / n;
      const float v0 = static_cast<float>(y) / n, v1 = static_cast<float>(y + 1) / n;
      // Materials change in blocks of 13 squares: x = 20, y = 30 gives 1 + 2 = 3, and the
      // remainder keeps larger sums within 0 to 3.
      const int mat = (x / 13 + y / 13) % 4;
      // Both triangles share the diagonal from a to d and run round in the same direction, so
      // their faces point to the same side.
      mesh.tris.push_back({{a, b, d}, {u0, u1, u1}, {v0, v0, v1}, mat});
      mesh.tris.push_back({{a, d, c}, {u0, u1, u0}, {v0, v1, v1}, mat});
    }
  m.meshes = {mesh};
  const std::vector<uint8_t> bytes = bgfw::Write(m);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything loads it.
  std::ofstream(dir / "objects" / "grid.bgf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  m_init(64);
  vfs_init(dir.c_str(), 0);
  d3_SetBasePath("objects/");
  // Times only d3_LoadModel. Releasing all stock objects afterwards, outside the timed span, makes
  // the next call load from the file again instead of finding the model in memory.
  auto load = [] {
    const auto t0 = std::chrono::steady_clock::now();
    tp_stockobject* s = d3_LoadModel("grid", nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!s) std::puts("d3_load_bench: the model did not load");
    d3_ReleaseAllStockObjects();
    return ms;
  };
  // The order matters: the first load writes the fast-load chunk that the second one reads.
  const double first = load();
  const double second = load();
  std::printf("d3_load_bench: 5000 triangles: first load %.2f ms (parse and write the fast-load chunk), "
              "second load %.2f ms (fast-load chunk), ratio %.1f\n",
              first, second, second > 0 ? first / second : 0.0);
  vfs_exit(0);
  m_shutdown();
  fs::remove_all(dir);
  return 0;
}

// The grid path search on small hand-made walk grids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "path.h"

namespace {

// A walk grid of side n, every cell of one class; rows of a picture
// (one character per cell: '.' the fill class, '#' class 13, 'w' class 10,
// 'a' class 12, 'x' class 0) overwrite the top rows.
struct Grid {
  tp_supermap map{};
  std::vector<tp_supermapcell> cells;
  explicit Grid(int n, int32_t fill = D3SM_PFLASTER, const std::vector<std::string>& rows = {}) {
    cells.assign(static_cast<size_t>(n) * n, tp_supermapcell{});
    map.n = n;
    map.cells = cells.data();
    for (auto& c : cells) c.klass = fill;
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) {
        int32_t k = fill;
        switch (rows[y][x]) {
          case '#': k = D3SM_BORDER; break;
          case 'w': k = D3SM_WASSER; break;
          case 'a': k = D3SM_PATHINSIDE; break;
          case 'x': k = D3SM_BLOCKED; break;
          default: break;
        }
        Set(static_cast<int>(x), static_cast<int>(y), k);
      }
  }
  void Set(int x, int y, int32_t k) { cells[static_cast<size_t>(y) * map.n + x].klass = k; }
  int32_t At(int x, int y) const { return cells[static_cast<size_t>(y) * map.n + x].klass; }
};

struct Path {
  std::vector<uint8_t> buf;
  path_List list{};
  explicit Path(int capacity = 512) : buf(2 * static_cast<size_t>(capacity)) {
    list.capacity = capacity;
    list.cells = buf.data();
  }
  int X(int i) const { return buf[2 * i]; }
  int Y(int i) const { return buf[2 * i + 1]; }
};

// Every step goes to one of the eight neighbours.
void ExpectConnected(const Path& p) {
  for (int i = 1; i < p.list.count; ++i) {
    EXPECT_LE(std::abs(p.X(i) - p.X(i - 1)), 1) << "step " << i;
    EXPECT_LE(std::abs(p.Y(i) - p.Y(i - 1)), 1) << "step " << i;
    EXPECT_FALSE(p.X(i) == p.X(i - 1) && p.Y(i) == p.Y(i - 1)) << "step " << i;
  }
}

TEST(PathSearch, FindsAConnectedPathFromStartToGoal) {
  Grid g(16);
  Path p;
  ASSERT_EQ(path_Search(&p.list, &g.map, 2, 3, 12, 9, 0), 2 + 3 * 16);
  ASSERT_GE(p.list.count, 2);
  EXPECT_EQ(p.X(0), 2);
  EXPECT_EQ(p.Y(0), 3);
  EXPECT_EQ(p.X(p.list.count - 1), 12);
  EXPECT_EQ(p.Y(p.list.count - 1), 9);
  ExpectConnected(p);
  // Diagonal steps make the path as long as the larger distance.
  EXPECT_EQ(p.list.count, 11);
}

TEST(PathSearch, RefusedSearchesGiveMinusOneAndAnEmptyList) {
  struct Case {
    const char* what;
    int sx, sy, gx, gy, walk_class;
    int32_t goal_class;
    int expect;  // -1, or 1 for a path
  };
  const Case cases[] = {
      {"goal of class 13", 1, 1, 5, 5, 0, D3SM_BORDER, -1},
      {"goal of class 13, walk class 4", 1, 1, 5, 5, 4, D3SM_BORDER, -1},
      {"water goal, walk class 0", 1, 1, 5, 5, 0, D3SM_WASSER, -1},
      {"water goal, walk class 3", 1, 1, 5, 5, 3, D3SM_WASSER, -1},
      {"water goal, walk class 4 passes", 1, 1, 5, 5, 4, D3SM_WASSER, 1},
      {"goal column below 0", 1, 1, -1, 5, 0, D3SM_PFLASTER, -1},
      {"goal row at the side", 1, 1, 5, 8, 0, D3SM_PFLASTER, -1},
      {"start outside", 9, 1, 5, 5, 0, D3SM_PFLASTER, -1},
      {"unknown walk class", 1, 1, 5, 5, 6, D3SM_PFLASTER, -1},
  };
  for (const Case& c : cases) {
    Grid g(8);
    if (c.gx >= 0 && c.gx < 8 && c.gy >= 0 && c.gy < 8) g.Set(c.gx, c.gy, c.goal_class);
    Path p;
    p.list.count = 99;
    const int r = path_Search(&p.list, &g.map, c.sx, c.sy, c.gx, c.gy, c.walk_class);
    if (c.expect < 0) {
      EXPECT_EQ(r, -1) << c.what;
      EXPECT_EQ(p.list.count, 0) << c.what;
    } else {
      EXPECT_GE(r, 0) << c.what;
      EXPECT_GT(p.list.count, 0) << c.what;
    }
  }
  Path p;
  EXPECT_EQ(path_Search(&p.list, nullptr, 1, 1, 2, 2, 0), -1);
  Grid odd(12);  // not a power of two
  EXPECT_EQ(path_Search(&p.list, &odd.map, 1, 1, 2, 2, 0), -1);
}

TEST(PathSearch, StartEqualToGoalIsAOneCellPath) {
  Grid g(8);
  Path p;
  EXPECT_EQ(path_Search(&p.list, &g.map, 3, 4, 3, 4, 0), 3 + 4 * 8);
  ASSERT_EQ(p.list.count, 1);
  EXPECT_EQ(p.X(0), 3);
  EXPECT_EQ(p.Y(0), 4);
}

TEST(PathSearch, EnclosedStartOrWalledGoalHasNoPath) {
  Grid ring(16, D3SM_PFLASTER, {"", "", "", " ###", " # #", " ###"});
  Path p;
  EXPECT_EQ(path_Search(&p.list, &ring.map, 2, 4, 12, 12, 0), -1);
  EXPECT_EQ(path_Search(&p.list, &ring.map, 12, 12, 2, 4, 0), -1);
  EXPECT_EQ(p.list.count, 0);
}

TEST(PathSearch, GoesThroughTheGapOfAWallAndNeverOnIt) {
  Grid g(16, D3SM_PFLASTER,
         {"", "", "", "", "", "", "", "#######.########"});
  Path p;
  ASSERT_GE(path_Search(&p.list, &g.map, 2, 2, 13, 13, 3), 0);
  ExpectConnected(p);
  bool through_gap = false;
  for (int i = 0; i < p.list.count; ++i) {
    EXPECT_NE(g.At(p.X(i), p.Y(i)), D3SM_BORDER) << "cell " << i;
    if (p.X(i) == 7 && p.Y(i) == 7) through_gap = true;
  }
  EXPECT_TRUE(through_gap);
  EXPECT_EQ(p.X(p.list.count - 1), 13);
  EXPECT_EQ(p.Y(p.list.count - 1), 13);
}

TEST(PathSearch, PrefersCheapCellsOnALongerRoute) {
  // Class 1 costs 20 for walk class 0, class 12 costs 0.5: the path leaves
  // the straight line for the cheap row above it.
  Grid g(16, D3SM_UNKNOWN, {"", "", "", "", "", "", "", " aaaaaaaaaaaaaa"});
  Path p;
  ASSERT_GE(path_Search(&p.list, &g.map, 2, 8, 13, 8, 0), 0);
  ExpectConnected(p);
  for (int i = 1; i + 1 < p.list.count; ++i) EXPECT_EQ(p.Y(i), 7) << "cell " << i;
  // Walk class 1 pays about the same everywhere and keeps to the straight row.
  Path q;
  ASSERT_GE(path_Search(&q.list, &g.map, 2, 8, 13, 8, 1), 0);
  for (int i = 0; i < q.list.count; ++i) EXPECT_EQ(q.Y(i), 8) << "cell " << i;
}

TEST(PathSearch, LongPathIsCutAfterTheCapacityFromTheStart) {
  Grid g(32);
  Path p(3);
  ASSERT_EQ(path_Search(&p.list, &g.map, 1, 1, 30, 1, 0), 1 + 32);
  ASSERT_EQ(p.list.count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.X(i), 1 + i);
    EXPECT_EQ(p.Y(i), 1);
  }
}

TEST(PathSearch, LargestGridReachesItsFarCellsButNotTheListEndIndex) {
  Grid g(256);
  Path p(1024);
  ASSERT_GE(path_Search(&p.list, &g.map, 1, 1, 254, 255, 3), 0);
  EXPECT_EQ(p.X(p.list.count - 1), 254);
  EXPECT_EQ(p.Y(p.list.count - 1), 255);
  ExpectConnected(p);
  // Cell (255, 255) has the index that marks a list's end.
  EXPECT_EQ(path_Search(&p.list, &g.map, 1, 1, 255, 255, 3), -1);
}

TEST(PathSearch, OldStampsOfAGridAreNotTakenForANewSearchAfterTheStampWraps) {
  // A search leaves its stamps in the grid; the grid is then walled off and
  // waits while other grids take every other stamp value, so its next search
  // runs with the same stamp as the first.
  Grid a(16);
  Path p;
  ASSERT_GE(path_Search(&p.list, &a.map, 2, 2, 13, 2, 0), 0);
  for (int y = 0; y < 16; ++y) a.Set(7, y, D3SM_BORDER);
  Grid b(8);
  for (int i = 0; i < 65534; ++i) path_Search(&p.list, &b.map, 1, 1, 1, 1, 0);
  // The way back starts among the first search's goal-side cells.
  EXPECT_EQ(path_Search(&p.list, &a.map, 13, 2, 2, 2, 0), -1);
  EXPECT_EQ(p.list.count, 0);
}

}  // namespace

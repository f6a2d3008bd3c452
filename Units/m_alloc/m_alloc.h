// Tagged memory allocator, entry pools and the start-up record table.
#pragma once
#include <cstddef>

void m_init(int slots);
void* m_alloc_debug(size_t size, const char* tag);  // zero-filled; null for size 0 or before m_init
void m_free(void* ptr);
int m_check_ptr(const void* ptr);  // 1 for null and for live blocks
void m_shutdown(void);
void m_Report(const char* filter);
void m_SetReportSwitch(int on);  // makes m_shutdown run m_Report

struct m_Totals {
  int slots;
  long cur_bytes, max_bytes;
  int cur_blocks, max_blocks;
};
m_Totals m_GetTotals(void);

// Entry pools: a caller-owned head (null = empty pool) to a list of blocks.
struct m_PoolBlock;
using tp_m_pool = m_PoolBlock*;
struct m_PoolIterator {
  m_PoolBlock* block;
  int index;  // next entry to test
  int left;   // used entries still to visit in the block
};
void* m_pool_alloc(tp_m_pool* pool, int entry_size, int per_block);
void m_pool_free(tp_m_pool* pool, void* payload);
void* m_pool_first(tp_m_pool pool, m_PoolIterator* it);
void* m_pool_next(m_PoolIterator* it);
void m_pool_destroy(tp_m_pool* pool);
int m_pool_clear(tp_m_pool* pool);

void tr_startup(int count);
void tr_shutdown(void);

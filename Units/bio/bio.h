// Typed values on file-tree handles: little-endian 32-bit values, strings,
// vectors, counted arrays, CRC-32, list-file lines and small path helpers.
#pragma once
#include <cstddef>
#include <cstdint>

struct t_vfs_file;

long bio_rd_byte(t_vfs_file* f, void* dst);
long bio_rd_int(t_vfs_file* f, void* dst);
long bio_rd_string(t_vfs_file* f, char* buf, size_t size);  // stops at size - 1 characters
long bio_rd_vec3(t_vfs_file* f, void* dst);
long bio_rd_vec4(t_vfs_file* f, void* dst);
long bio_wr_byte(t_vfs_file* f, uint8_t value);
long bio_wr_int(t_vfs_file* f, int32_t value);
long bio_wr_string(t_vfs_file* f, const char* text);
long bio_wr_vec3(t_vfs_file* f, const void* vec);
long bio_wr_vec4(t_vfs_file* f, const void* vec);
long bio_wr_array(t_vfs_file* f, int32_t elem_size, int32_t count, const void* data);
int32_t bio_rd_array_quick(t_vfs_file* f, int32_t elem_size, void** out);
uint32_t bio_crc32(const void* data, size_t length);
// The running CRC-32 of the gzip and zip trailers, as zlib's crc32(): start
// from 0, pass each piece with the value of the last. Folds with carry-less
// multiplication where the processor has it.
uint32_t bio_crc32_add(uint32_t crc, const void* data, size_t length);
char* bio_rd_list_line(t_vfs_file* f);
char* bio_strip_dir_ext(char* path);
int bio_file_exists(const char* path);

// Little-endian bytes of a hand-made file part, built so the readers meet
// what old and damaged files hold.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace d3t {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
  Bytes& Vec(float x, float y, float z) { return Float(x).Float(y).Float(z); }
  Bytes& Str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  // A counted array: count, element size, then count x size bytes of fill.
  Bytes& Array(int32_t count, int32_t size, uint8_t fill) {
    Int(count).Int(size);
    b.insert(b.end(), static_cast<size_t>(count) * static_cast<size_t>(size), fill);
    return *this;
  }
  Bytes& Raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& Add(const Bytes& o) { return Raw(o.b); }
};

}  // namespace d3t

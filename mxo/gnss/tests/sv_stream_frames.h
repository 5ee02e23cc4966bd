#pragma once
// Station, bias and ephemeris frames with chosen fields, for the tests of
// what a stream says about itself; other fields are 0.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gnss_test_support.h"

namespace svframes {

struct Field {
  int64_t pos;  // bit from the message number on
  int n;
  int64_t v;
};

inline std::vector<uint8_t> Msg(uint16_t id, int64_t bits, std::initializer_list<Field> fields) {
  std::vector<uint8_t> body(size_t((bits + 7) / 8), 0);
  auto put = [&](int64_t pos, int n, uint64_t v) {
    for (int i = 0; i < n; ++i) {
      const int64_t q = pos + i;
      if (v >> (n - 1 - i) & 1) body[size_t(q / 8)] |= uint8_t(0x80 >> (q % 8));
    }
  };
  put(0, 12, id);
  for (const auto& f : fields) put(f.pos, f.n, uint64_t(f.v) & (f.n == 64 ? ~0ull : (1ull << f.n) - 1));
  return gnsstest::Frame(body);
}

inline std::vector<uint8_t> Eph1019(int week10, int toe) { return Msg(1019, 488, {{18, 10, week10}, {288, 16, toe / 16}}); }
inline std::vector<uint8_t> Eph1044(int week10, int toe) { return Msg(1044, 485, {{446, 10, week10}, {246, 16, toe / 16}}); }
inline std::vector<uint8_t> Eph1045(int galWeek, int toe) { return Msg(1045, 496, {{18, 12, galWeek}, {294, 14, toe / 60}}); }
inline std::vector<uint8_t> Eph1042(int bdsWeek, int toe) { return Msg(1042, 511, {{18, 13, bdsWeek}, {299, 17, toe / 8}}); }
inline std::vector<uint8_t> Sta1006(int id, double x, double y, double z, double h) {
  auto r = [](double m) { return int64_t(m * 1e4 + (m < 0 ? -0.5 : 0.5)); };
  return Msg(1006, 168, {{12, 12, id}, {34, 38, r(x)}, {74, 38, r(y)}, {114, 38, r(z)}, {152, 16, r(h)}});
}
inline std::vector<uint8_t> Glo1020(int slot, int channel) {
  return Msg(1020, 360, {{12, 6, slot}, {18, 5, channel + 7}});
}
// biases in units of 0.02 m for the mask's signals, L1 C/A first
inline std::vector<uint8_t> Glo1230(int mask, std::initializer_list<int> biases) {
  std::vector<Field> f;
  int64_t p = 32;
  for (int b : biases) f.push_back({p, 16, b}), p += 16;
  std::vector<uint8_t> out = Msg(1230, p, {{12, 12, 7}, {24, 1, 1}, {28, 4, mask}});
  // the biases need a second pass: Msg takes a fixed list
  std::vector<uint8_t> body(out.begin() + 3, out.end() - 3);
  for (const auto& x : f)
    for (int i = 0; i < x.n; ++i) {
      const int64_t q = x.pos + i;
      if (uint64_t(x.v) >> (x.n - 1 - i) & 1) body[size_t(q / 8)] |= uint8_t(0x80 >> (q % 8));
    }
  return gnsstest::Frame(body);
}

}  // namespace svframes

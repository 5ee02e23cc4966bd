#include "gnss/trimble/TrimbleRT27.h"

#include <gtest/gtest.h>

#include <vector>

#include "gnss/GnssTypes.h"

using namespace trimble;
using namespace gnss;

namespace {

std::vector<uint8_t> Packet(uint8_t page, uint8_t reply, const std::vector<uint8_t>& data, uint8_t etx = 0x03) {
  std::vector<uint8_t> p = {0x02, 0x00, 0x57, uint8_t(data.size() + 4), 6, page, reply, 0};
  p.insert(p.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(uint8_t(sum));
  p.push_back(etx);
  return p;
}

// the result of the packet's last byte
int Feed(TrimbleDecoder& d, const std::vector<uint8_t>& p) {
  int r = 0;
  for (uint8_t b : p) r = d.InputByte(b);
  return r;
}

void BE(std::vector<uint8_t>& b, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * (n - 1 - i))));
}

struct Meas {
  int s, trk;
  int snr;
  int64_t psr;  // full (1/128 m) or difference (1/256 m)
  int64_t phase;
  bool dop = false;
  int64_t dopv = 0;
  bool fl2 = false, overflow = false;
};

void Sat(std::vector<uint8_t>& r, int sat, int sys, const std::vector<Meas>& ms) {
  r.push_back(8);
  r.push_back(uint8_t(sat));
  r.push_back(uint8_t(sys));
  r.push_back(0);
  r.push_back(uint8_t(ms.size()));
  r.push_back(0), r.push_back(0);
  r.push_back(0);  // satellite flags
  for (const Meas& m : ms) {
    std::vector<uint8_t> f;
    f.push_back(uint8_t(m.s));
    f.push_back(uint8_t(m.trk));
    BE(f, uint64_t(m.snr), 2);
    BE(f, uint64_t(m.psr), (m.s == 0 || m.s == 6) ? 4 : 2);
    BE(f, uint64_t(m.phase), 6);
    f.push_back(0);
    f.push_back(uint8_t((m.fl2 ? 0x80 : 0) | (m.dop ? 0x04 : 0)));
    if (m.fl2) f.push_back(uint8_t(m.overflow ? 0x02 : 0));
    if (m.dop) BE(f, uint64_t(m.dopv), 3);
    r.push_back(uint8_t(f.size() + 1));
    r.insert(r.end(), f.begin(), f.end());
  }
}

std::vector<uint8_t> Record(int week, int nsat, const std::function<void(std::vector<uint8_t>&)>& sats) {
  std::vector<uint8_t> r = {0};
  BE(r, uint64_t(week), 2);
  BE(r, 345600000, 4);
  BE(r, 0, 3);
  r.push_back(uint8_t(nsat));
  r.push_back(0);
  sats(r);
  return r;
}

}  // namespace

TEST(TrimbleDecoder, PacketsAndPages) {
  TrimbleDecoder d;
  std::vector<size_t> got;
  d.OnPackage = [&](uint8_t t, utils::ByteSpan p) {
    EXPECT_EQ(t, 0x57);
    got.push_back(p.size());
  };
  auto ok = Packet(0x11, 7, std::vector<uint8_t>(6, 0xAB));  // L = 10
  ASSERT_EQ(ok.size(), 16u);
  auto bad = Packet(0x11, 7, std::vector<uint8_t>(6, 0xAB), 0x04);
  d.InputBuf(bad);
  d.InputBuf(ok);
  EXPECT_EQ(got, std::vector<size_t>{16});
  EXPECT_EQ(d.GetBody().size(), 6u);
  EXPECT_TRUE(d.CHECKSUM_Over());
  EXPECT_TRUE(d.IsPageOver());

  // page 2 of 2 with another reply number is refused at byte 8
  TrimbleDecoder p;
  int n = 0;
  p.OnPackage = [&](uint8_t, utils::ByteSpan) { ++n; };
  p.InputBuf(Packet(0x12, 9, {1, 2, 3}));
  EXPECT_FALSE(p.IsPageOver());
  auto second = Packet(0x22, 8, {4, 5});
  int r = 0;
  for (size_t i = 0; i < 8; ++i) r = p.InputByte(second[i]);
  EXPECT_EQ(r, -1);
  p.InputBuf(Packet(0x22, 9, {4, 5}));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(p.IsPageOver());

  // a wrong checksum: refused and counted, and so are the later pages of
  // its record; the next record is taken
  TrimbleDecoder c;
  std::vector<uint8_t> pages;
  c.OnPackage = [&](uint8_t, utils::ByteSpan p) { pages.push_back(p[5]); };
  auto badSum = Packet(0x11, 7, {1, 2, 3});
  badSum[badSum.size() - 2] ^= 0x40;
  EXPECT_EQ(Feed(c, badSum), -1);
  EXPECT_EQ(c.ChecksumErrors, 1u);
  auto page1 = Packet(0x13, 4, {1, 2}), page2 = Packet(0x23, 4, {3, 4}), page3 = Packet(0x33, 4, {5, 6});
  page2[page2.size() - 2] ^= 0x01;
  for (const auto& p : {page1, page2, page3}) (void)Feed(c, p);
  EXPECT_EQ(c.ChecksumErrors, 2u);
  EXPECT_EQ(c.BrokenRecordPages, 1u);
  for (const auto& p : {Packet(0x12, 5, {7}), Packet(0x22, 5, {8})}) EXPECT_EQ(Feed(c, p), 1);
  EXPECT_EQ(pages, (std::vector<uint8_t>{0x13, 0x12, 0x22}));

  // a length below 3 cannot end after the record header: refused
  TrimbleDecoder s;
  std::vector<uint8_t> tiny = {0x02, 0x00, 0x57, 0x02};
  for (size_t i = 0; i < tiny.size(); ++i) r = s.InputByte(tiny[i]);
  EXPECT_EQ(r, -1);
}

TEST(TrimbleRT27, SignalsAndReferences) {
  auto rec = Record(2190, 3, [](std::vector<uint8_t>& r) {
    Sat(r, 7, 0, {{0, 0, 457, 22000000LL * 128, -32768, true, -640},  // L1, reference
                  {1, 2, 400, 512, 65536}});                            // L2W, +2 m
    Sat(r, 3, 7, {{6, 26, 380, 21000000LL * 128, 0, false, 0, true, true}});
    Sat(r, 3, 10, {{6, 26, 380, 21000000LL * 128, 0}});
  });
  TrimbleRT27 t;
  std::vector<WObsSignal> sigs;
  ASSERT_FALSE(t.DecodeBuf(rec, [&](int, WObsSignal& s, const utils::Error&) {
    sigs.push_back(s);
    return true;
  }));
  ASSERT_EQ(sigs.size(), 4u);
  EXPECT_EQ(sigs[0].SigId, 2);
  EXPECT_DOUBLE_EQ(sigs[0].PsV, 22000000);
  EXPECT_EQ(sigs[0].Cnr, 45);  // 457 / 10, truncated
  EXPECT_DOUBLE_EQ(sigs[0].PhV, 1.0);
  EXPECT_DOUBLE_EQ(sigs[0].Doppler, -10.0);
  EXPECT_EQ(sigs[1].SigId, 10);
  EXPECT_DOUBLE_EQ(sigs[1].PsV, 22000002);
  EXPECT_DOUBLE_EQ(sigs[1].PhV, -2.0);
  EXPECT_EQ(sigs[2].NaviSys, SYS_BDS);
  EXPECT_DOUBLE_EQ(sigs[2].PsV, 21000000 + 33554431.0);  // overflow flag
  EXPECT_DOUBLE_EQ(sigs[2].PhV, 0.5);                    // system 7, satellite <= 5
  EXPECT_DOUBLE_EQ(sigs[3].PhV, 0.0);                    // the same under system 10
  EXPECT_DOUBLE_EQ(t.RefPsr[0], 22000000);

  int calls = 0;
  TrimbleRT27 old;
  old.DecodeBuf(Record(1023, 1, [](std::vector<uint8_t>& r) { Sat(r, 7, 0, {{0, 0, 400, 128, 0}}); }),
                [&](int, WObsSignal&, const utils::Error&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);

  // 40 GPS and 40 Galileo satellites: each keeps its own reference, so the
  // L2 and E5a ranges of the 36th and later ones are their own plus 2 m
  TrimbleRT27 many;
  std::vector<WObsSignal> got;
  many.DecodeBuf(Record(2190, 80,
                        [](std::vector<uint8_t>& r) {
                          for (int sys : {0, 3})
                            for (int i = 1; i <= 40; ++i)
                              Sat(r, i, sys, {{0, 0, 400, int64_t(i) * 128000, 0}, {sys == 0 ? 1 : 2, 2, 400, 512, 0}});
                        }),
                 [&](int, WObsSignal& s, const utils::Error&) {
                   got.push_back(s);
                   return true;
                 });
  ASSERT_EQ(got.size(), 160u);
  for (size_t k = 0; k < got.size(); k += 2) {
    EXPECT_DOUBLE_EQ(got[k].PsV, got[k].SatId * 1000.0);
    EXPECT_DOUBLE_EQ(got[k + 1].PsV, got[k].SatId * 1000.0 + 2) << int(got[k].NaviSys) << " " << int(got[k].SatId);
  }
  EXPECT_DOUBLE_EQ(many.RefPsr[35], 36 * 1000.0);
  EXPECT_DOUBLE_EQ(many.RefPsr[39], 40 * 1000.0);
  EXPECT_DOUBLE_EQ(many.RefPsr[3 * TrimbleRT27::kSlotsPerSystem + 39], 40 * 1000.0);

  // a record cut anywhere decodes what it holds and never reads past it
  for (size_t cut = 0; cut < rec.size(); ++cut) {
    TrimbleRT27 c;
    std::vector<uint8_t> part(rec.begin(), rec.begin() + std::ptrdiff_t(cut));
    (void)c.DecodeBuf(part, [](int, WObsSignal&, const utils::Error&) { return true; });
  }
}

namespace {

// A refused candidate does not hide the packet that starts inside it: a
// doubled STX, a false start whose end byte is wrong over a whole packet, a
// false start with a long length still pending when the input ends.
TEST(TrimbleDecoder, RefusedCandidatesHideNoPacket) {
  const auto ok = Packet(0x11, 7, std::vector<uint8_t>(6, 0xAB));
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"doubled STX", cat({{0x02}, ok})},
      {"false start whose end byte is wrong", cat({{0x02, 0x00, 0x57, uint8_t(ok.size())}, ok, {0x00, 0x00}})},
      {"long length pending at the end", cat({{0x02, 0x00, 0x57, 0xFF, 0x06, 0x11, 0x07, 0x00}, ok})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrimbleDecoder d;
    std::vector<std::vector<uint8_t>> got;
    d.OnPackage = [&](uint8_t, utils::ByteSpan p) { got.emplace_back(p.begin(), p.end()); };
    d.InputBuf(c.stream);
    d.InputDone();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ok);
  }
}

}  // namespace

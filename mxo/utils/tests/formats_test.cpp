/*
 * Checks byte containers, packet codecs, number sections and a use counter by feeding them small
 * exact inputs and comparing sizes, result codes and stored bytes. One object is often carried
 * through many steps, so the order of statements matters: later expectations build on the state
 * left by earlier ones. Decoders report by result codes and, for data packages, also by a callback
 * that fires when a packet is complete. Real threads are used where a list or a counter is shared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "temp_dir_support.h"
#include "utils/DataPackage.h"
#include "utils/MemBlock.h"
#include "utils/SEBufPack.h"
#include "utils/Sections.h"

using namespace utils;
using utils::testing::ScopedTempCwd;
using utils::testing::Slurp;

namespace {
std::string Txt(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// The span borrows the bytes of s and owns nothing. A temporary string passed here lives only to
// the end of the full expression, so the span must not be kept beyond it.
std::span<const uint8_t> B(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(MemBlockTest, BlocksFillInOrder) {
  auto pool = NewMemBlockPool(1024);
  auto l = NewMemBlockSyncListEx(pool, 102400);
  EXPECT_EQ(l->CacheInfo(), "0, 0(B)");
  EXPECT_EQ(l->PopMemBlock(), nullptr);
  std::string a(1500, 'a'), b(600, 'b');
  // With blocks of 1024 bytes, the 1500 'a' fill one block and put 476 into a second. The next 600
  // bytes top that block up with 548 and leave 52 for a third, which gives the counts and write
  // indexes checked below.
  EXPECT_EQ(l->Write(a).first, 1500);
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(l->Write(b).first, 600);
  EXPECT_EQ(l->Count(), 3);
  EXPECT_EQ(l->Size(), 2100);
  EXPECT_EQ(Txt(l->GetBytes()), a + b);
  // Reading all bytes takes nothing out of the list: the three blocks are still there to be
  // popped.
  EXPECT_EQ(l->Count(), 3);
  auto first = l->PopMemBlock();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->write_idx, 1024);
  auto second = l->PopCopyBuf();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Txt(*second), std::string(476, 'a') + std::string(548, 'b'));
  auto third = l->PopMemBlock();
  EXPECT_EQ(third->write_idx, 52);
  EXPECT_EQ(l->Size(), 0);
  Release2Pool(first);
  Release2Pool(third);
  EXPECT_GE(pool->SpareCount(), 2u);
  // A block that comes out of the pool must look fresh, with its write index at 0 and no tag, or a
  // new user would append after old data.
  auto reused = pool->GetBlock();
  EXPECT_EQ(reused->write_idx, 0);
  EXPECT_TRUE(reused->tag.IsNone());
}

TEST(MemBlockTest, LimitIsStrictAndWholeWrite) {
  auto pool = NewMemBlockPool(1024);
  auto l = NewMemBlockSyncListEx(pool, 102400);
  EXPECT_EQ(l->MaxSize(), 102400);
  EXPECT_EQ(l->Write(std::string(102000, 'x')).first, 102000);
  // 102000 + 401 is one byte over 102400, so the whole write is refused and the size stays as it
  // was. The 400 bytes written next land exactly on the limit and are accepted.
  auto [n, err] = l->Write(std::string(401, 'y'));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(err.Msg(), "超过最大允许写入大小[102400], 写入失败!");
  EXPECT_EQ(l->Size(), 102000);
  EXPECT_EQ(l->Write(std::string(400, 'y')).first, 400);
  EXPECT_EQ(l->Size(), 102400);
  l->Reset();
  EXPECT_EQ(l->Size(), 0);
  EXPECT_EQ(l->Count(), 0);

  // A value outside the accepted range is replaced by 10240, not moved to the nearest bound: 20
  // MiB gives 10240, while 1025 and 10485760 are kept.
  struct { int64_t in, want; } cfg[] = {{1024, 10240}, {20 * 1024 * 1024, 10240}, {1025, 1025},
                                        {10485760, 10485760}, {0, 10240}, {-5, 10240}};
  for (auto& c : cfg) {
    l->ConfigMaxSize(c.in);
    EXPECT_EQ(l->MaxSize(), c.want) << c.in;
  }
}

TEST(MemBlockTest, ResizedPoolDetachesOldBlocks) {
  auto pool = NewMemBlockPool(1024);
  auto blk = pool->GetBlock();
  blk->tag = 5;
  pool->ConfigMemBlockSize(2048);
  // Counted after the resize, so that the comparison below measures only what releasing the old
  // block does.
  size_t spare = pool->SpareCount();
  ReleaseAuto(blk);
  EXPECT_EQ(pool->SpareCount(), spare);
  EXPECT_TRUE(blk->ownerPool.expired());
  EXPECT_TRUE(blk->tag.IsNone());
  EXPECT_EQ(pool->GetBlock()->data.size(), 2048u);
  Release2Pool(blk);  // detached: nothing happens
}

TEST(MemBlockTest, ProducersAndSenderShareOneList) {
  auto pool = NewMemBlockPool(1024);
  auto l = NewMemBlockSyncListEx(pool, 10485760);
  std::atomic<bool> done{false};
  std::atomic<int64_t> received{0};
  std::thread sender([&] {
    // The flag alone must not end the loop: blocks may still be queued when the producers finish,
    // and they would be missing from the total.
    while (!done.load() || l->Size() > 0) {
      if (auto b = l->PopMemBlock()) {
        received += b->write_idx;
        Release2Pool(b);
      }
    }
  });
  std::vector<std::thread> ps;
  for (int t = 0; t < 4; ++t)
    ps.emplace_back([&] {
      // The result can be dropped because no write can hit the limit: each thread sends 174750
      // bytes, four send 699000, and the list takes 10485760 even if the sender never runs.
      for (int i = 0; i < 500; ++i) (void)l->Write(std::string(size_t(100 + i % 700), 'p'));
    });
  for (auto& p : ps) p.join();
  done = true;
  sender.join();
  int64_t want = 0;
  for (int i = 0; i < 500; ++i) want += 100 + i % 700;
  EXPECT_EQ(received.load(), 4 * want);
}

TEST(DataPackageTest, EncodeDecodeRoundTrip) {
  // The len line is derived from the body and is left out when the body is empty, as the next two
  // calls show. Header words come in key, value pairs, so an odd count throws.
  auto enc = DataPacakageDecodeEncode(std::string_view("RTCM!"), {}, {"requestId", "17", "alg", "vrs"});
  EXPECT_EQ(Txt(enc), "requestId:17\nalg:vrs\nlen:5\n\nRTCM!");
  auto pre = DataPacakageDecodeEncode(std::string_view(""), {'x'}, {"a", "b"});
  EXPECT_EQ(Txt(pre), "xa:b\n\n");
  EXPECT_EQ(Txt(DataPacakageDecodeEncode(std::string_view(""), {}, {})), "\n");
  EXPECT_THROW(DataPacakageDecodeEncode(std::string_view(""), {}, {"odd"}), std::invalid_argument);

  DataPacakageDecode d;
  int packets = 0;
  d.OnPackFunc = [&](DataPacakageDecode& p) {
    ++packets;
    EXPECT_EQ(p.GetHead("requestid", ""), "17");
  };
  std::vector<int> results;
  for (uint8_t c : enc) results.push_back(d.InputByte(c));
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(results.back(), 2);
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1);
  // Keys are stored in lower case and looked up exactly as given, so "requestId" misses and
  // returns the fallback, while "requestid" finds 17.
  EXPECT_EQ(d.GetHead("requestId", "none"), "none");
  EXPECT_EQ(d.GetHead("alg", ""), "vrs");
  EXPECT_EQ(d.BodyLength(), 5);
  EXPECT_EQ(Txt(d.GetBodyBufCopy()), "RTCM!");
  // The header cache counts the blank line too: 13 + 8 + 6 + 1 = 28 bytes.
  EXPECT_EQ(d.Status(), "step:-1, head-cache:28, bodyl:5/5");
  // The decoder goes on with the next packet.
  d.InputBuf(Txt(DataPacakageDecodeEncode(std::string_view("xy"), {}, {"requestId", "17"})));
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(Txt(d.GetBodyBufCopy()), "xy");
}

TEST(DataPackageTest, HeaderEdgeCases) {
  struct Case {
    std::string in;
    // Keys are trimmed and put in lower case, values are trimmed. A line without a colon becomes a
    // key with an empty value, and a line with an empty key is dropped.
    std::vector<std::pair<std::string, std::string>> head;
    std::string body;
    int packets;
  } cases[] = {
      {"a:1\nb:2\n\n", {{"a", "1"}, {"b", "2"}}, "", 1},
      {"\n", {}, "", 0},
      {"\nk:v\n\n", {{"k", "v"}}, "", 1},  // the empty first line merges
      {"\n\n", {}, "", 1},
      {"len:0\n\nZ", {{"len", "0"}}, "", 1},
      {"len:-5\n\nAB", {{"len", "-5"}}, "A", 1},  // a negative length ends after one byte
      {"len:abc\n\nQ", {{"len", "abc"}}, "", 1},
      {" Key  :  spaced value \r\nnocolon\n:x\n\n", {{"key", "spaced value"}, {"nocolon", ""}}, "", 1},
      {"a:1\r\n\r\n", {}, "", 0},  // CR LF CR LF is no blank line
  };
  for (auto& c : cases) {
    DataPacakageDecode d;
    int packets = 0;
    std::vector<std::pair<std::string, std::string>> head;
    std::string body;
    d.OnPackFunc = [&](DataPacakageDecode& p) {
      ++packets;
      // Head and body are copied inside the callback because bytes left over in the input, such as
      // the Z after "len:0", go on into the same decoder before the checks run.
      head.clear();
      for (auto& kv : p.Head()) head.emplace_back(kv.k, kv.v);
      auto b = p.GetBodyBuf();
      body.assign(b.begin(), b.end());
    };
    d.InputBuf(c.in);
    EXPECT_EQ(packets, c.packets) << c.in;
    if (c.packets) {
      EXPECT_EQ(head, c.head) << c.in;
      EXPECT_EQ(body, c.body) << c.in;
    }
  }
}

TEST(DataPackageTest, HeaderLimitAndWholeBuffer) {
  DataPacakageDecode d;
  std::string big = "k:" + std::string(4094, 'v');  // 4096 bytes, no blank line yet
  d.InputBuf(big);
  EXPECT_EQ(d.InputByte('v'), -1);  // the 4097th byte
  EXPECT_EQ(d.decodestep, -1);
  // The blank-line test comes first: a header reaching 4097 bytes with two
  // line feeds at its end still decodes.
  DataPacakageDecode e;
  e.InputBuf("k:" + std::string(4093, 'v') + "\n");
  EXPECT_EQ(e.InputByte('\n'), 1);
  EXPECT_EQ(e.GetHead("k", "").size(), 4093u);

  DataPacakageDecode s;
  s.InputBuf(std::string_view("a:1\nb"));
  EXPECT_EQ(s.Status(), "head-cache:[a:1\nb]\n[]\n");

  DataPacakageDecode w;
  EXPECT_EQ(w.DecodeFromBuf(std::string_view("a:1\nno blank")).Msg(), "非法的数据包, 缺少头部分隔符");
  EXPECT_EQ(w.Head().size(), 0u);
  EXPECT_FALSE(w.DecodeFromBuf(std::string_view("requestId:9\nlen:2\n\nabEXTRA")));
  EXPECT_EQ(w.GetHead("requestid", ""), "9");
  // Decoding from a whole buffer takes everything after the blank line as the body, so the
  // announced length of 2 does not cut "abEXTRA".
  EXPECT_EQ(Txt(w.GetBodyBufCopy()), "abEXTRA");
  w.ResetBuf();
  EXPECT_EQ(w.GetBodyBuf().size(), 0u);

  auto f = NewDataPacakageDecodeFromBuf(B("x:1\nlen:3\n\nabc"));
  EXPECT_EQ(Txt(f->GetBodyBufCopy()), "abc");

  // An announced body beyond the cap is refused, not buffered.
  DataPacakageDecode cap;
  cap.MaxBodySize = 100;
  // Only the result of the last byte is kept: the refusal comes when the blank line ends the
  // header, before any body byte arrives. The decoder then accepts a new packet.
  EXPECT_EQ([&] { int r = 0; for (char c : std::string("len:101\n\n")) r = cap.InputByte(uint8_t(c)); return r; }(), -1);
  cap.InputBuf(std::string_view("len:2\n\nok"));
  EXPECT_EQ(Txt(cap.GetBodyBufCopy()), "ok");
}

TEST(SEBufPackTest, NmeaMarkers) {
  SEBufPack p(1024);
  EXPECT_THROW(p.InputBuf(std::string_view("$x*")), std::logic_error);
  p.SetSEBuf("$", "*");
  std::string in = "$GPGGA,1,2*5C\r\n";
  EXPECT_EQ(p.InputBuf(in), 1);
  // Input stops right after the end marker and reports how much it used, here 11 bytes. The caller
  // needs that number to find the two checksum digits, which are then added without a marker
  // search.
  EXPECT_EQ(p.GetDecodeL(), 11);
  EXPECT_EQ(p.GetRawText(), "$GPGGA,1,2*");
  EXPECT_EQ(p.ForceAppend(std::string_view(in).substr(11), 2), 2);
  EXPECT_EQ(p.GetRawText(), "$GPGGA,1,2*5C");
  p.Reset();
  EXPECT_EQ(p.InputBuf(std::string_view("G")), -1);
  EXPECT_EQ(p.GetDecodeL(), 1);

  SEBufPack q(1024);
  q.SetSEBuf("$", "*");
  EXPECT_EQ(q.InputByte('G'), -1);
  EXPECT_EQ(q.InputByte('$'), 0);  // starts afresh by itself
  for (char c : std::string("A,B")) EXPECT_EQ(q.InputByte(uint8_t(c)), 0);
  EXPECT_EQ(q.InputByte('*'), 1);
  EXPECT_EQ(q.InputByte('$'), 0);
  EXPECT_EQ(q.GetSize(), 1);

  SEBufPack full(8);
  full.SetSEBuf("$", "*");
  EXPECT_EQ(full.InputBuf(std::string_view("$1234567890")), -2);
  EXPECT_EQ(full.GetSize(), 8);
  EXPECT_EQ(full.GetRawText(), "$1234567");
  EXPECT_EQ(full.InputBuf(std::string_view("x")), -2);  // already full: nothing consumed
  EXPECT_EQ(full.GetDecodeL(), 0);
  EXPECT_EQ(full.ForceAppendByte('z'), -2);

  SEBufPack crlf(64);
  crlf.SetSEBuf("$", "\r\n");
  EXPECT_EQ(crlf.InputBuf(std::string_view("$abc\r\r\n")), 0);  // a prefix counter misses this end
  SEBufPack byByte(8);
  byByte.SetSEBuf("$", "*");
  int r = 0;
  for (char c : std::string("$abcdefg")) r = byByte.InputByte(uint8_t(c));
  // "$abcdefg" is exactly 8 bytes: the code for a full buffer comes with the byte that fills it,
  // which is still stored.
  EXPECT_EQ(r, -2);
  EXPECT_EQ(byByte.GetSize(), 8);
}

TEST(CacheFileTest, BufferedAppend) {
  ScopedTempCwd tmp;
  CacheFile f("out.txt", 0);
  // The file is opened by the first write, not by the constructor, and a write after Close opens
  // it again and appends.
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Write(std::string_view("0123456789")).first, 10);
  EXPECT_EQ(Slurp("out.txt"), "");  // still in the 4096-byte buffer
  f.Close();
  EXPECT_EQ(Slurp("out.txt"), "0123456789");
  f.Write(std::string_view("ab"));
  f.Close();
  EXPECT_EQ(Slurp("out.txt"), "0123456789ab");
  CacheFile small("s.txt", 4);
  small.Write(std::string_view("abcdef"));
  // A buffer of 4 goes to disk once full, so "abcd" is there at once and "ef" waits for Close.
  EXPECT_EQ(Slurp("s.txt"), "abcd");
  small.Close();
  EXPECT_EQ(Slurp("s.txt"), "abcdef");
  CacheFile bad("no/dir/x.txt", 0);
  EXPECT_EQ(bad.Write(std::string_view("x")).first, -1);
  EXPECT_FALSE(bad.IsOpen());
}

TEST(SectionsTest, IntegerSections) {
  // The empty part after the last comma is not counted. Both ends of a range belong to it, and a
  // match returns the section's text as it was written.
  auto s = NewMultiIntSection("1001~1013,1019,");
  EXPECT_EQ(s->Count(), 2);
  struct { int64_t v; const char* in; int idx; } cases[] = {
      {1005, "1001~1013", 0}, {1001, "1001~1013", 0}, {1013, "1001~1013", 0}, {1019, "1019", 1}, {1014, "", -1}};
  for (auto& c : cases) {
    EXPECT_EQ(s->IsIn(c.v), c.in) << c.v;
    EXPECT_EQ(s->IndexVal(c.v), c.idx) << c.v;
  }
  EXPECT_EQ(s->String(), "1001-1013,1019");
  auto h = NewMultiIntSection("0x10~0x20");
  EXPECT_EQ(h->IsIn(16), "0x10~0x20");
  EXPECT_EQ(h->IsIn(32), "0x10~0x20");
  EXPECT_EQ(h->IsIn(33), "");
  auto e = NewMultiIntSection("");
  EXPECT_EQ(e->Count(), 0);
  EXPECT_EQ(e->IsIn(0), "");
  auto sp = NewMultiIntSection(" 1 ~ 5 ,\r\n");
  EXPECT_EQ(sp->IsIn(0), "1 ~ 5");  // "1 " does not read: the first value is 0
  EXPECT_EQ(sp->Count(), 1);
}

TEST(SectionsTest, BlockCounterLimitsUses) {
  auto c = NewBlockCounter(2);
  c->BeginUse();
  c->BeginUse();
  EXPECT_FALSE(c->TryBeginUse());
  EXPECT_EQ(c->UseCnt(), 2);
  std::atomic<bool> entered{false};
  std::thread t([&] {
    c->BeginUse();
    entered = true;
  });
  // The pause gives the thread time to reach its blocked call. A slow start cannot fail the check,
  // it only makes it weaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  c->EndUse();
  t.join();
  EXPECT_TRUE(entered.load());
  // The thread took the place freed above, so two uses are open again and two calls bring the
  // count to 0.
  c->EndUse();
  c->EndUse();
  c->EndUse();  // all free already: nothing
  EXPECT_EQ(c->UseCnt(), 0);

  auto other = NewBlockCounter(2);
  auto i1 = c->BeginUse2();
  auto i2 = other->BeginUse2();
  // Ids are drawn from one sequence shared by separate counters, so uses begun one after the other
  // get neighbouring numbers.
  EXPECT_EQ(i2->id, i1->id + 1);
  i1->DebugInfo = "select 1";
  std::string st = c->String();
  EXPECT_EQ(st.rfind("max:2, block cnt:1\r\n", 0), 0u) << st;
  EXPECT_NE(st.find("id:" + std::to_string(i1->id) + ", start block time:"), std::string::npos);
  EXPECT_NE(st.find("debuginfo:select 1, callstack:\r\n"), std::string::npos);
  i1->EndUse();
  i1->EndUse();
  EXPECT_EQ(c->UseCnt(), 0);
  EXPECT_EQ(c->String(), "max:2, block cnt:0\r\n");
  // A replaced counter stays alive for the uses that still hold it.
  other.reset();
  i2->EndUse();
}

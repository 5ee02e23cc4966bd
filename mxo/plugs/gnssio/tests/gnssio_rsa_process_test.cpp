/*
 * Runs messages through the RSA wrapper channels and compares the results with what the openssl
 * command-line tool makes of the same keys and blocks. A wrapper line names a key, a mode and an
 * inner line; here the inner line is a capture channel, which keeps what the wrapper sends down
 * and lets the test feed bytes up. What one wrapper encrypts is cut into pieces and fed to the
 * other, whose events land in a recorder. Further cases cover the modes and the error texts of
 * lines that must be refused.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "capture_support.h"
#include "crypto/RsaKeys.h"
#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommRSA.h"
#include "test_services.h"
#include "utils/StrUtils.h"

using namespace gnssio;
using namespace gnssio_test;

namespace {

// Makes a fresh 2048-bit key pair in its own temporary directory. pub64 is filled only when both
// openssl commands succeed, so a test must assert ok before it builds a line. dir is declared
// first because the constructor builds both paths from it.
struct Keys {
  testsupport::TempDir dir;
  std::string pri, pub, pub64;
  bool ok = false;
  Keys() {
    pri = dir.str() + "/pri.pem";
    pub = dir.str() + "/pub.pem";
    ok = testsupport::Run("openssl genrsa -traditional -out " + pri + " 2048").status == 0 &&
         testsupport::Run("openssl rsa -in " + pri + " -pubout -out " + pub).status == 0;
    if (ok) pub64 = crypto::RSA_Base64FromPemFile(pub).first;
  }
  std::string EnLine(int mode, const std::string& inner) const {
    return "rsa-en-pub://" + utils::EscapeExUrl(pub64, 3) + "/" + std::to_string(mode) + "/" + inner;
  }
  // Unlike EnLine, this passes the path of the key file, not the key. The slashes of the path are
  // escaped so that it stays one field.
  std::string DeLine(int mode, const std::string& inner) const {
    return "rsa-de-pri://" + utils::EscapeExUrl(pri, 3) + "/" + std::to_string(mode) + "/" + inner;
  }
};

// The generator has a fixed seed, so each run gets the same bytes and a failure can be repeated.
std::string RandomBytes(size_t n) {
  std::mt19937 g(7);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before an
// openssl command reads them.
void WriteFile(const std::string& path, const std::string& s) { std::ofstream(path, std::ios::binary) << s; }

std::string ReadFileAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(GnssioRsa, EncryptOverDecryptRoundTripsAndInteroperates) {
  REQUIRE_TOOL(testsupport::Run("openssl version").status == 0, "openssl");
  RegisterCapture();
  Keys k;
  ASSERT_TRUE(k.ok);
  auto [en, e1] = CreateCommFromCmdLine(k.EnLine(0, "capture://up"));
  ASSERT_FALSE(e1) << e1.Msg();
  auto [de, e2] = CreateCommFromCmdLine(k.DeLine(0, "capture://down"));
  ASSERT_FALSE(e2) << e2.Msg();
  auto up = Capture("up"), down = Capture("down");
  BlockRecorder r;
  de->AddListener(&r);
  en->Start();
  de->Start();
  EXPECT_EQ(r.connects, 0);  // the decrypting wrapper passes no connects

  const std::string msg = RandomBytes(1000);
  // Send returns the encrypted size, not the 1000 bytes given. PKCS#1 padding takes 11 of the 256
  // bytes of a block and leaves 245 for data: 4 * 245 = 980, and the remaining 20 need a fifth
  // block, so 5 * 256 = 1280.
  EXPECT_EQ(en->Send(utils::AsBytes(msg), 1000), 1280);
  auto sent = up->Sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1280u);  // 245 + 245 + 245 + 245 + 20 bytes, 256 each
  // the receiver gets the bytes in pieces of 100: one event per complete block
  for (size_t p = 0; p < 1280; p += 100) {
    // Pieces of 100 do not line up with blocks of 256: the third piece completes the first block
    // and leaves 44 bytes that the channel must carry over. The last piece, at p = 1200, has only
    // 80 bytes.
    size_t n = std::min<size_t>(100, 1280 - p);
    down->Feed(utils::Bytes(sent[0].begin() + std::ptrdiff_t(p), sent[0].begin() + std::ptrdiff_t(p + n)));
  }
  auto blocks = r.Blocks();
  ASSERT_EQ(blocks.size(), 5u);
  std::vector<size_t> sizes;
  for (auto& b : blocks) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{245, 245, 245, 245, 20}));
  EXPECT_EQ(r.Joined(), msg);

  // the openssl tool reads our blocks and we read its blocks
  WriteFile(k.dir.str() + "/blk", std::string(sent[0].begin(), sent[0].begin() + 256));
  auto dec = testsupport::Run("openssl pkeyutl -decrypt -inkey " + k.pri + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                              k.dir.str() + "/blk -out " + k.dir.str() + "/blk.out");
  ASSERT_EQ(dec.status, 0) << dec.out;
  EXPECT_EQ(ReadFileAll(k.dir.str() + "/blk.out"), msg.substr(0, 245));
  WriteFile(k.dir.str() + "/msg", "from the openssl tool");
  auto enc = testsupport::Run("openssl pkeyutl -encrypt -pubin -inkey " + k.pub + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                              k.dir.str() + "/msg -out " + k.dir.str() + "/msg.enc");
  ASSERT_EQ(enc.status, 0) << enc.out;
  // This block decrypts only if the channel holds no leftover bytes. The 1280 bytes fed before
  // were exactly five blocks, so it starts on a block bound.
  down->Feed(ReadFileAll(k.dir.str() + "/msg.enc"));
  EXPECT_EQ(r.Blocks().back(), "from the openssl tool");

  // sizes at the block bounds; an empty message is one block of 256 bytes
  for (auto [n, want] : std::vector<std::pair<int, size_t>>{{245, 256}, {246, 512}, {0, 256}}) {
    EXPECT_EQ(en->Send(utils::AsBytes(msg), n), int(want)) << n;
    EXPECT_EQ(up->Sent().back().size(), want) << n;
  }
  size_t before = r.Blocks().size();
  // The last round of the loop sent the empty message, so this is its single block. It must still
  // raise one event, with no data.
  down->Feed(up->Sent().back());
  ASSERT_EQ(r.Blocks().size(), before + 1);
  EXPECT_EQ(r.Blocks().back(), "");
  // a damaged block is skipped; the next block is still read
  utils::Bytes two = up->Sent()[up->Sent().size() - 2];  // 512 bytes of 246
  // Byte 10 lies in the first of the two blocks. The second block holds the one byte left over
  // from 246 - 245, which is msg[245], and that is what the last event must carry.
  two[10] ^= 0x5a;
  down->Feed(two);
  EXPECT_EQ(r.Blocks().back(), msg.substr(245, 1));
  de->Stop();
  // r is destroyed before de, since locals go in reverse order, so the channel must drop its
  // pointer to r first.
  de->RemoveListener(&r);
}

TEST(GnssioRsa, ModesAndRefusedLines) {
  REQUIRE_TOOL(testsupport::Run("openssl version").status == 0, "openssl");
  RegisterCapture();
  Keys k;
  ASSERT_TRUE(k.ok);
  // mode 2 passes both ways unchanged
  auto [en, e1] = CreateCommFromCmdLine(k.EnLine(2, "capture://m2"));
  ASSERT_FALSE(e1);
  BlockRecorder r;
  en->AddListener(&r);
  EXPECT_EQ(en->Send(utils::AsBytes(std::string("plain")), 5), 5);
  EXPECT_EQ(Capture("m2")->Sent().back(), utils::Bytes({'p', 'l', 'a', 'i', 'n'}));
  Capture("m2")->Feed("back");
  EXPECT_EQ(r.Blocks(), std::vector<std::string>{"back"});
  en->RemoveListener(&r);
  // mode 1 encrypts what it receives, one event per block
  auto [en1, e3] = CreateCommFromCmdLine(k.EnLine(1, "capture://m1"));
  ASSERT_FALSE(e3);
  BlockRecorder r1;
  en1->AddListener(&r1);
  // 300 bytes split into 245 and 55, hence two events, each an encrypted block.
  Capture("m1")->Feed(std::string(300, 'q'));
  ASSERT_EQ(r1.Blocks().size(), 2u);
  EXPECT_EQ(r1.Blocks()[0].size(), 256u);
  en1->RemoveListener(&r1);

  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"rsa-en-pub://", "缺少配置参数"},
      {"rsa-en-pub://abc/0", "缺少配置参数(abc/0)"},
      {"rsa-en-pub://abc/0/udp://x", "缺少INNERCOMM(udp://x)"},
      {"rsa-en-pub:///0/capture://e", "rsa() key异常:非法的PublicKey参数:empty key"},
      {"rsa-de-pri:///0/capture://e", "非法的PrivateKey参数:empty key"},
      {"rsa-de-pri://" + utils::EscapeExUrl(k.dir.str() + "/none.pem", 3) + "/0/capture://e", "非法的PrivateKey参数:"},
  };
  for (const auto& tc : cases) {
    auto [c, err] = CreateCommFromCmdLine(tc.line);
    EXPECT_FALSE(c) << tc.line;
    ASSERT_TRUE(err) << tc.line;
    // Only the start of the message is compared, so a case can leave out a tail that varies, such
    // as the reason why the missing file could not be read.
    EXPECT_EQ(err.Msg().substr(0, tc.want.size()), tc.want) << err.Msg();
  }
  // an unescaped "/" in the key moves the split onto the key's tail
  ASSERT_NE(k.pub64.find('/'), std::string::npos);
  // The key goes in raw, without the escaping that EnLine does. The fields then shift, and what is
  // taken for the inner line is a piece of the key followed by the real rest, which names no
  // channel.
  auto [c, err] = CreateCommFromCmdLine("rsa-en-pub://" + k.pub64 + "/0/capture://e");
  EXPECT_FALSE(c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg().rfind("缺少INNERCOMM(", 0), 0u) << err.Msg();
  // a private key file given where the key is: nothing of it shows in the error
  std::string pem = ReadFileAll(k.pri);
  auto [d, derr] = CreateCommFromCmdLine("rsa-de-pri://" + utils::EscapeExUrl(k.pub, 3) + "/0/capture://e");
  EXPECT_FALSE(d);
  ASSERT_TRUE(derr);
  EXPECT_EQ(derr.Msg().find(pem.substr(40, 30)), std::string::npos);
  // bare channels of the create functions without a text argument
  auto [bare, berr] = CreateCommRSADecrptPrivateFunc({});
  EXPECT_FALSE(berr);
  ASSERT_TRUE(bare.Probe<CommRSADecrptPrivate>());
  // A channel created without arguments is a valid object that sends nothing and reports 0 bytes.
  EXPECT_EQ(bare.Probe<CommRSADecrptPrivate>()->Send(utils::AsBytes(std::string("x")), 1), 0);
}

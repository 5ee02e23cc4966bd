/*
 * Checks the RSA key functions against keys made by the openssl command line tool, from PEM file
 * through base64 to a block encrypted with the public key and read back with the private one. It
 * then goes through inputs that must be refused and empty inputs that must give neither result nor
 * error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "crypto/RsaKeys.h"
#include "test_services.h"

using namespace crypto;

namespace {

bool HaveOpenssl() { return testsupport::Run("openssl version").status == 0; }

// The temporary stream closes at the end of the statement, so the text is on disk before anyone
// reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(CryptoRsaKeys, KeysMadeByTheOpensslTool) {
  REQUIRE_TOOL(HaveOpenssl(), "openssl");
  testsupport::TempDir dir;
  const std::string pri = dir.str() + "/pri.pem", pub = dir.str() + "/pub.pem", ed = dir.str() + "/ed.pem";
  // With -traditional the tool writes the PKCS#1 form instead of PKCS#8.
  ASSERT_EQ(testsupport::Run("openssl genrsa -traditional -out " + pri + " 2048").status, 0);
  ASSERT_EQ(testsupport::Run("openssl rsa -in " + pri + " -pubout -out " + pub).status, 0);
  ASSERT_EQ(testsupport::Run("openssl genpkey -algorithm ed25519 | openssl pkey -pubout -out " + ed).status, 0);

  auto [pub64, e1] = RSA_Base64FromPemFile(pub);
  ASSERT_FALSE(e1) << e1.Msg();
  auto [pk, e2] = RSA_Base642PublicKey(pub64);
  ASSERT_FALSE(e2) << e2.Msg();
  ASSERT_TRUE(pk);
  EXPECT_EQ(RsaKeySize(*pk), 256);
  auto [pri64, e3] = RSA_Base64FromPemFile(pri);
  ASSERT_FALSE(e3);
  auto [sk, e4] = RSA_Base642PrivateKey(pri64);
  ASSERT_FALSE(e4) << e4.Msg();
  ASSERT_TRUE(sk);

  // a block round-trips, with fresh padding each time
  std::string msg(245, 'm');
  // 245 is the longest message for this key, 256 - 11; the 246 further down is one too many.
  auto [c1, x1] = RsaEncryptPKCS1v15(*pk, utils::AsBytes(msg));
  auto [c2, x2] = RsaEncryptPKCS1v15(*pk, utils::AsBytes(msg));
  ASSERT_FALSE(x1);
  EXPECT_EQ(c1.size(), 256u);
  EXPECT_NE(c1, c2);
  auto [p1, y1] = RsaDecryptPKCS1v15(*sk, utils::ByteSpan(c1));
  ASSERT_FALSE(y1);
  EXPECT_EQ(std::string(p1.begin(), p1.end()), msg);
  EXPECT_TRUE(RsaEncryptPKCS1v15(*pk, utils::AsBytes(std::string(246, 'm'))).second);  // too long
  c1[100] ^= 0x55;
  EXPECT_TRUE(RsaDecryptPKCS1v15(*sk, utils::ByteSpan(c1)).second);
  // 255 bytes fail the length check before OpenSSL sees them.
  EXPECT_TRUE(RsaDecryptPKCS1v15(*sk, utils::ByteSpan(c1).first(255)).second);

  // The ed25519 key parses as a public key and is refused for its type, unlike the entries that
  // fail in decoding or reading.
  struct Bad {
    const char* name;
    utils::Error err;
  } bad[] = {
      {"public key as private", RSA_Base642PrivateKey(pub64).second},
      {"private key as public", RSA_Base642PublicKey(pri64).second},
      {"ed25519 public key", RSA_Base642PublicKey(RSA_Base64FromPemFile(ed).first).second},
      {"not base64", RSA_Base642PublicKey("@@@").second},
      {"missing file", RSA_Base64FromPemFile(dir.str() + "/none.pem").second},
  };
  for (const auto& b : bad) EXPECT_TRUE(b.err) << b.name;
  // A readable file without a PEM block is an error, while the empty name below is not.
  Write(dir.str() + "/plain.txt", "no pem here\n");
  EXPECT_TRUE(RSA_Base64FromPemFile(dir.str() + "/plain.txt").second);
  auto [empty, ee] = RSA_Base64FromPemFile("");
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(ee);
  auto [none, ne] = RSA_Base642PublicKey("");
  EXPECT_FALSE(none);
  EXPECT_FALSE(ne);
}

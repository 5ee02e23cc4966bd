/*
 * Turns PEM files into base64 DER, base64 DER into OpenSSL key handles, and uses those handles to
 * encrypt or decrypt single PKCS#1 v1.5 blocks. The usual path is file to base64 to RsaKeyPtr to
 * block operation. Failures come back as the second half of the pair, and the OpenSSL error queue
 * is emptied on the failing OpenSSL calls so that a later message does not pick up an old cause.
 */
#include "crypto/RsaKeys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/TlsAtExit.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"

namespace crypto {

// Owns the OpenSSL handle and frees it with the last RsaKeyPtr. A plain copy of the struct would
// free the same handle twice, so it is shared by pointer.
struct RsaKey {
  EVP_PKEY* pkey = nullptr;
  ~RsaKey() { EVP_PKEY_free(pkey); }
};

namespace {

// at load, before any worker uses the library
const bool kKeptAtExit = (KeepTlsLibraryAtExit(), true);

// Takes the earliest queued error, then drops the rest. With an empty queue the result is just the
// given text.
std::string SslErr(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

std::pair<utils::Bytes, utils::Error> Decode(const std::string& b64) {
  auto [der, err] = utils::Base64DecodePadded(b64);
  if (err) return {{}, utils::Errorf("illegal base64 data: %s", err.Msg())};
  return {der, utils::Error()};
}

RsaKeyPtr Wrap(EVP_PKEY* k) {
  auto p = std::make_shared<RsaKey>();
  p->pkey = k;
  return p;
}

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

std::pair<std::string, utils::Error> RSA_Base64FromPemFile(const std::string& filename) {
  if (filename.empty()) return {"", utils::Error()};
  auto [text, err] = utils::ReadFile(filename);
  if (err) return {"", err};
  // The BIO reads text in place without copying, so text must outlive it.
  BIO* bio = BIO_new_mem_buf(text.data(), int(text.size()));
  if (!bio) return {"", utils::Errorf("%s", SslErr("pem"))};
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio, &name, &header, &data, &len);
  BIO_free(bio);
  ERR_clear_error();
  // The label of the block is not looked at here; whether it holds a fitting key shows when the
  // base64 is decoded.
  if (!ok) return {"", utils::Errorf("%s中没有PEM数据块", filename)};
  std::string out = utils::Base64Encode(utils::ByteSpan(data, size_t(len)));
  // The block may be a private key, so its bytes are wiped before the memory goes back.
  OPENSSL_cleanse(data, size_t(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return {out, utils::Error()};
}

std::pair<RsaKeyPtr, utils::Error> RSA_Base642PublicKey(const std::string& b64) {
  if (b64.empty()) return {nullptr, utils::Error()};
  auto [der, err] = Decode(b64);
  if (err) return {nullptr, err};
  // d2i moves the pointer it is given past what it read, hence a separate p.
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, long(der.size()));
  if (!k) return {nullptr, utils::Errorf("%s", SslErr("x509: failed to parse public key"))};
  // Wrapped before the type check, so that a key of another kind is freed on the early return.
  auto key = Wrap(k);
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) return {nullptr, utils::Errorf("not an RSA public key")};
  return {key, utils::Error()};
}

std::pair<RsaKeyPtr, utils::Error> RSA_Base642PrivateKey(const std::string& b64) {
  if (b64.empty()) return {nullptr, utils::Error()};
  auto [der, err] = Decode(b64);
  if (err) return {nullptr, err};
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
  // Comes before the null check, so the DER buffer is wiped whether or not the key parsed.
  OPENSSL_cleanse(der.data(), der.size());
  if (!k) return {nullptr, utils::Errorf("%s", SslErr("x509: failed to parse PKCS#1 private key"))};
  return {Wrap(k), utils::Error()};
}

// Rounds up to whole bytes: 2048 bits give 256, and 2047 bits give (2047 + 7) / 8 = 256 too. Zero
// stands for no key.
int RsaKeySize(const RsaKey& key) { return key.pkey ? (EVP_PKEY_get_bits(key.pkey) + 7) / 8 : 0; }

std::pair<utils::Bytes, utils::Error> RsaEncryptPKCS1v15(const RsaKey& pub, utils::ByteSpan block) {
  int k = RsaKeySize(pub);
  if (k == 0) return {{}, utils::Errorf("no key")};
  // The padding takes at least 11 bytes: three fixed ones and eight random. A 256-byte key thus
  // carries at most 245.
  if (int(block.size()) > k - 11) return {{}, utils::Errorf("crypto/rsa: message too long for RSA key size")};
  CtxPtr ctx(EVP_PKEY_CTX_new(pub.pkey, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
    return {{}, utils::Errorf("%s", SslErr("rsa encrypt"))};
  // outLen tells OpenSSL the room in out and comes back as the length written.
  size_t outLen = size_t(k);
  utils::Bytes out(outLen);
  // an empty message is legal; OpenSSL wants a valid pointer
  static const unsigned char kNone = 0;
  const unsigned char* in = block.empty() ? &kNone : block.data();
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, in, block.size()) <= 0)
    return {{}, utils::Errorf("%s", SslErr("rsa encrypt"))};
  out.resize(outLen);
  return {out, utils::Error()};
}

std::pair<utils::Bytes, utils::Error> RsaDecryptPKCS1v15(const RsaKey& pri, utils::ByteSpan block) {
  int k = RsaKeySize(pri);
  if (k == 0) return {{}, utils::Errorf("no key")};
  if (int(block.size()) != k) return {{}, utils::Errorf("crypto/rsa: decryption error")};
  CtxPtr ctx(EVP_PKEY_CTX_new(pri.pkey, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
    return {{}, utils::Errorf("%s", SslErr("rsa decrypt"))};
  size_t outLen = size_t(k);
  utils::Bytes out(outLen);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, block.data(), block.size()) <= 0) {
    ERR_clear_error();
    return {{}, utils::Errorf("crypto/rsa: decryption error")};
  }
  // The plaintext is shorter than the k bytes reserved, so the buffer is cut to the reported
  // length.
  out.resize(outLen);
  return {out, utils::Error()};
}

}  // namespace crypto

#pragma once
// RSA keys carried as the base64 of their DER form (public keys as X.509
// SubjectPublicKeyInfo, private keys as PKCS#1 RSAPrivateKey), and the
// PKCS#1 v1.5 block operations of the RSA channels, all over OpenSSL.
#include <memory>
#include <string>
#include <utility>

#include "utils/Bits.h"
#include "utils/Error.h"

namespace crypto {

struct RsaKey;
using RsaKeyPtr = std::shared_ptr<RsaKey>;

// the base64 of the first PEM block of the file; an empty name gives ""
std::pair<std::string, utils::Error> RSA_Base64FromPemFile(const std::string& filename);
// an empty text gives neither key nor error
std::pair<RsaKeyPtr, utils::Error> RSA_Base642PublicKey(const std::string& b64);
std::pair<RsaKeyPtr, utils::Error> RSA_Base642PrivateKey(const std::string& b64);

// the modulus length in bytes
int RsaKeySize(const RsaKey& key);
// one block of at most k - 11 bytes to k bytes, with fresh random padding
std::pair<utils::Bytes, utils::Error> RsaEncryptPKCS1v15(const RsaKey& pub, utils::ByteSpan block);
// one block of k bytes back to its plaintext
std::pair<utils::Bytes, utils::Error> RsaDecryptPKCS1v15(const RsaKey& pri, utils::ByteSpan block);

}  // namespace crypto

#pragma once
// RSA around an inner channel, PKCS#1 v1.5 blocks without framing of their
// own: "rsa-en-pub://public key (base64, escaped)/mode/inner command line"
// encrypts in blocks of k - 11 bytes, "rsa-de-pri://key file (escaped)/mode/
// inner command line" cuts the stream every k bytes and decrypts. The
// private key is read from the PEM file named there, never from the line.
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "crypto/RsaKeys.h"
#include "plugs/gnssio/CommWrapper.h"
#include "utils/BytesBuilder.h"

namespace gnssio {

// a key and its block size, replaced at run time under a lock
class RsaKeySlot {
 public:
  void Set(crypto::RsaKeyPtr k, int size) {
    std::lock_guard lk(mu_);
    key_ = std::move(k);
    size_ = size;
  }
  std::pair<crypto::RsaKeyPtr, int> Get() const {
    std::lock_guard lk(mu_);
    return {key_, size_};
  }

 private:
  mutable std::mutex mu_;
  crypto::RsaKeyPtr key_;
  int size_ = 0;
};

class CommRSAEncrptPublic : public CommWrapper {
 public:
  int Send(utils::ByteSpan buf, int n) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  Error SetPublicKey(const std::string& b64);
  Error SetConfig(const wrapper::SuperValue& conf);
  // k - 11, 0 without a key
  int BlockSize() const { return publicKey.Get().second; }

  int encrpt_flag = 0;

 private:
  RsaKeySlot publicKey;
};

class CommRSADecrptPrivate : public CommWrapper {
 public:
  int Send(utils::ByteSpan buf, int n) override;
  void OnConnect(I_Comm& sender) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  Error SetPrivateKey(const std::string& b64);
  Error SetConfig(const wrapper::SuperValue& conf);
  // k, 0 without a key
  int BlockSize() const { return privatekey.Get().second; }

  int encrpt_flag = 0;

 private:
  std::mutex recvMu_;
  utils::Bytes recvCache;
  RsaKeySlot privatekey;
};

std::pair<std::shared_ptr<CommRSAEncrptPublic>, Error> NewCommRSAEncrptPublicFromCmd(const std::string& cmd);
std::pair<std::shared_ptr<CommRSADecrptPrivate>, Error> NewCommRSADecrptPrivateFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateCommRSAEncrptPublicFunc(const AnyList& args);
std::pair<Any, Error> CreateCommRSADecrptPrivateFunc(const AnyList& args);

}  // namespace gnssio

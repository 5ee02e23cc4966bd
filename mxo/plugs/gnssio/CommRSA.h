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
#include "plugs/gnssio/Comm.h"
#include "utils/BytesBuilder.h"

namespace gnssio {

// the wrapper's own inner channel, replaced under a lock
class CommInnerHolder {
 public:
  CommPtr Inner() const {
    std::lock_guard lk(mu_);
    return inner_;
  }
  void SetInner(CommPtr c, I_CommListener* self);

 private:
  mutable std::mutex mu_;
  CommPtr inner_;
};

class CommRSAEncrptPublic : public I_Comm, public I_CommListener {
 public:
  ~CommRSAEncrptPublic() override;
  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  void OnConnect(I_Comm&) override {}
  void OnDisconnect(I_Comm&) override {}
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  Error SetPublicKey(const std::string& b64);
  Error SetConfig(const wrapper::SuperValue& conf);
  void SetInnerDataComm(CommPtr c) { inner_data_comm.SetInner(std::move(c), this); }
  CommPtr InnerDataComm() const { return inner_data_comm.Inner(); }
  int BlockSize() const;

  int encrpt_flag = 0;

 private:
  CommListeners listeners;
  CommInnerHolder inner_data_comm;
  mutable std::mutex keyMu_;
  int blocksize = 0;
  crypto::RsaKeyPtr publicKey;
};

class CommRSADecrptPrivate : public I_Comm, public I_CommListener {
 public:
  ~CommRSADecrptPrivate() override;
  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  void OnConnect(I_Comm& sender) override;
  void OnDisconnect(I_Comm&) override {}
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  Error SetPrivateKey(const std::string& b64);
  Error SetConfig(const wrapper::SuperValue& conf);
  void SetInnerDataComm(CommPtr c) { inner_data_comm.SetInner(std::move(c), this); }
  CommPtr InnerDataComm() const { return inner_data_comm.Inner(); }
  int BlockSize() const;

  int encrpt_flag = 0;

 private:
  CommListeners listeners;
  std::mutex recvMu_;
  utils::Bytes recvCache;
  CommInnerHolder inner_data_comm;
  mutable std::mutex keyMu_;
  crypto::RsaKeyPtr privatekey;
  int blocksize = 0;
};

std::pair<std::shared_ptr<CommRSAEncrptPublic>, Error> NewCommRSAEncrptPublicFromCmd(const std::string& cmd);
std::pair<std::shared_ptr<CommRSADecrptPrivate>, Error> NewCommRSADecrptPrivateFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateCommRSAEncrptPublicFunc(const AnyList& args);
std::pair<Any, Error> CreateCommRSADecrptPrivateFunc(const AnyList& args);

}  // namespace gnssio

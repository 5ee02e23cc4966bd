/*
 * Passes bytes between an inner channel and the listeners, encrypting or decrypting them with RSA
 * on the way. A factory splits the command line, builds the inner channel from its last field,
 * loads the key and joins the two. Send works on bytes going down to the inner channel, OnReceive
 * on bytes coming up from it. Both take one snapshot of key and block size per call, so a key
 * replaced meanwhile counts from the next call. Only the decrypting receive path keeps bytes
 * between calls, because a block may arrive in pieces.
 */
#include "plugs/gnssio/CommRSA.h"

#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

namespace {

std::string HexBytes(utils::ByteSpan b) {
  std::string s;
  s.reserve(b.size() * 3);
  for (uint8_t c : b) s += utils::Sprintf("%02X ", int(c));
  return s;
}

// the first n bytes cut into blocks of size bytes; n below size gives one block
template <class F> void ForBlocks(utils::ByteSpan buf, size_t n, size_t size, F fn) {
  // With size 0 the position would never advance. The loop tests at its end, so n = 0 still calls
  // fn once with an empty block; 500 bytes at size 245 give blocks of 245, 245 and 10.
  if (size == 0) return;
  size_t p = 0;
  do {
    size_t k = std::min(size, n - p);
    fn(buf.subspan(p, k));
    p += k;
  } while (p < n);
}

// Brings a caller's count into the buffer's range, so that first(k) and subspan stay valid: a
// negative count becomes 0, and 300 for a 100-byte buffer becomes 100.
size_t Count(utils::ByteSpan buf, int n) { return n < 0 ? 0 : std::min(buf.size(), size_t(n)); }

// key field, mode and inner channel of a wrapper's line
struct WrapperFields {
  std::string key;
  int mode = 0;
  CommPtr inner;
};

// The inner channel is created here from the third field, so a refused inner line refuses the
// whole wrapper before its key is looked at. Error texts pass the line through MaskNtripCmdLine,
// since an inner NTRIP line can hold a password.
std::pair<WrapperFields, Error> ParseWrapper(const std::string& cmd, const std::string& scheme) {
  if (cmd.compare(0, scheme.size(), scheme) != 0) return {{}, utils::Errorf("缺少配置参数")};
  std::string rest = cmd.substr(scheme.size());
  if (rest.empty()) return {{}, utils::Errorf("缺少配置参数")};
  auto f = SplitFields(rest, 3);
  if (f.size() < 3) return {{}, utils::Errorf("缺少配置参数(%s)", MaskNtripCmdLine(rest))};
  auto [inner, err] = CreateCommFromCmdLine(f[2]);
  if (err || !inner) return {{}, utils::Errorf("缺少INNERCOMM(%s)", MaskNtripCmdLine(f[2]))};
  WrapperFields w;
  auto [key, kerr] = utils::UnescapeEx(f[0], 3);
  // A field that cannot be unescaped becomes an empty key; the caller's key loading then has to
  // judge it.
  w.key = kerr ? std::string() : key;
  w.mode = ParseIntField(f[1]);
  w.inner = inner;
  return {w, Error()};
}

}  // namespace

// ---- encrypting wrapper -------------------------------------------------------

Error CommRSAEncrptPublic::SetPublicKey(const std::string& b64) {
  auto [k, err] = crypto::RSA_Base642PublicKey(b64);
  if (err || !k) return utils::Errorf("非法的PublicKey参数:%s", err ? err.Msg() : std::string("empty key"));
  // PKCS#1 v1.5 padding takes at least 11 bytes of every block: a 2048-bit key has k = 256 and so
  // encrypts at most 245 bytes at a time. After a failed load the slot still holds its former key.
  publicKey.Set(k, crypto::RsaKeySize(*k) - 11);
  return Error();
}

Error CommRSAEncrptPublic::SetConfig(const wrapper::SuperValue& conf) {
  std::string k = conf.AsString("publickey", "");
  if (k.empty()) return utils::Errorf("缺少publickey参数!");
  return SetPublicKey(k);
}

// All or nothing: the ciphertext of all blocks is collected first, and one failed block means that
// nothing is sent and 0 is returned. With a 2048-bit key 500 bytes become three blocks, 768 bytes,
// in a single inner send.
int CommRSAEncrptPublic::Send(utils::ByteSpan buf, int n) {
  auto c = InnerDataComm();
  if (!c) return 0;
  if (encrpt_flag != 0) return c->Send(buf, n);
  size_t k = Count(buf, n);
  auto keyAndSize = publicKey.Get();  // plain locals: the lambdas below capture them
  auto key = keyAndSize.first;
  auto bs = keyAndSize.second;
  utils::Bytes out;
  bool ok = key && bs > 0;
  if (ok)
    ForBlocks(buf, k, size_t(bs), [&](utils::ByteSpan b) {
      if (!ok) return;
      auto [enc, err] = crypto::RsaEncryptPKCS1v15(*key, b);
      // Later blocks are skipped once ok is false.
      if (err) ok = false;
      else out.insert(out.end(), enc.begin(), enc.end());
    });
  if (!ok) {
    utils::Log().WarnTypef("RSA", "加密Buf失败:[%d]%s", int64_t(k), HexBytes(buf.first(k)));
    return 0;
  }
  // The result is the inner channel's, for the ciphertext, so it can be larger than n.
  return c->Send(utils::ByteSpan(out), int(out.size()));
}

void CommRSAEncrptPublic::OnReceive(I_Comm&, utils::ByteSpan buf, int n) {
  // Mode 0 encrypts what is sent and mode 1 what is received; with other values both directions
  // pass unchanged.
  if (encrpt_flag != 1) {
    listeners.RaiseReceive(*this, buf, n);
    return;
  }
  size_t k = Count(buf, n);
  auto keyAndSize = publicKey.Get();  // plain locals: the lambdas below capture them
  auto key = keyAndSize.first;
  auto bs = keyAndSize.second;
  if (!key || bs <= 0) {
    utils::Log().WarnTypef("RSA", "加密Buf失败:[%d]%s", int64_t(k), HexBytes(buf.first(k)));
    return;
  }
  // Each encrypted block is raised on its own. A failed one is logged and dropped while the rest
  // go on, unlike in Send.
  ForBlocks(buf, k, size_t(bs), [&](utils::ByteSpan b) {
    auto [enc, err] = crypto::RsaEncryptPKCS1v15(*key, b);
    if (err) {
      utils::Log().WarnTypef("RSA", "加密Buf失败:[%d]%s", int64_t(b.size()), HexBytes(b));
      return;
    }
    listeners.RaiseReceive(*this, utils::ByteSpan(enc), int(enc.size()));
  });
}

std::pair<std::shared_ptr<CommRSAEncrptPublic>, Error> NewCommRSAEncrptPublicFromCmd(const std::string& cmd) {
  auto [w, err] = ParseWrapper(cmd, "rsa-en-pub://");
  if (err) return {nullptr, err};
  auto c = std::make_shared<CommRSAEncrptPublic>();
  if (Error kerr = c->SetPublicKey(w.key)) return {nullptr, utils::Errorf("rsa(%s) key异常:%s", w.key, kerr.Msg())};
  c->SetInnerDataComm(w.inner);
  c->encrpt_flag = w.mode;
  return {c, Error()};
}

std::pair<Any, Error> CreateCommRSAEncrptPublicFunc(const AnyList& args) {
  const std::string* cmd = args.empty() ? nullptr : args[0].Get<std::string>();
  // Without a command line the object has neither key nor inner channel; until an inner channel is
  // set, Send returns 0.
  if (!cmd) return {Any(std::static_pointer_cast<utils::Object>(std::make_shared<CommRSAEncrptPublic>())), Error()};
  auto [c, err] = NewCommRSAEncrptPublicFromCmd(*cmd);
  if (err) return {Any(), err};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

// ---- decrypting wrapper -------------------------------------------------------

Error CommRSADecrptPrivate::SetPrivateKey(const std::string& b64) {
  auto [k, err] = crypto::RSA_Base642PrivateKey(b64);
  if (err || !k) return utils::Errorf("非法的PrivateKey参数:%s", err ? err.Msg() : std::string("empty key"));
  // Ciphertext blocks are exactly k bytes long, so nothing is subtracted here.
  privatekey.Set(k, crypto::RsaKeySize(*k));
  return Error();
}

Error CommRSADecrptPrivate::SetConfig(const wrapper::SuperValue& conf) {
  std::string k = conf.AsString("privatekey", "");
  if (k.empty()) return utils::Errorf("缺少PrivateKey参数!");
  return SetPrivateKey(k);
}

int CommRSADecrptPrivate::Send(utils::ByteSpan buf, int n) {
  auto c = InnerDataComm();
  if (!c) return 0;
  size_t k = Count(buf, n);
  auto keyAndSize = privatekey.Get();  // plain locals: the lambdas below capture them
  auto key = keyAndSize.first;
  auto bs = keyAndSize.second;
  if (bs <= 0) {
    utils::Log().WarnTypef("RSA", "解密Buf失败:[%d]%s", int64_t(k), HexBytes(buf.first(k)));
    return 0;
  }
  ForBlocks(buf, k, size_t(bs), [&](utils::ByteSpan b) {
    // Any mode but 0 forwards the bytes undecrypted, still cut into blocks of the key's size.
    if (encrpt_flag != 0) {
      (void)c->Send(b, int(b.size()));
      return;
    }
    auto [plain, err] = crypto::RsaDecryptPKCS1v15(*key, b);
    if (err) {
      utils::Log().WarnTypef("RSA", "解密Buf失败:[%d]%s", int64_t(b.size()), HexBytes(b));
      return;
    }
    (void)c->Send(utils::ByteSpan(plain), int(plain.size()));
  });
  // Counts the input bytes taken, not the plaintext passed on; failed blocks are included.
  return int(k);
}

void CommRSADecrptPrivate::OnConnect(I_Comm&) {
  std::lock_guard lk(recvMu_);
  // A partial block left from the previous connection would shift every block boundary of the new
  // stream.
  recvCache.clear();
}

void CommRSADecrptPrivate::OnReceive(I_Comm&, utils::ByteSpan buf, int n) {
  size_t k = Count(buf, n);
  auto keyAndSize = privatekey.Get();  // plain locals: the lambdas below capture them
  auto key = keyAndSize.first;
  auto size = keyAndSize.second;
  size_t bs = size_t(size > 0 ? size : 0);
  std::vector<utils::Bytes> plains;
  {
    std::lock_guard lk(recvMu_);
    recvCache.insert(recvCache.end(), buf.begin(), buf.begin() + std::ptrdiff_t(k));
    if (bs == 0) {
      utils::Log().WarnTypef("RSA", "解密Buf失败:[%d]%s", int64_t(recvCache.size()), HexBytes(utils::ByteSpan(recvCache)));
      recvCache.clear();
      return;
    }
    size_t p = 0;
    // Only whole blocks are decrypted. With k = 256 and 600 cached bytes, two blocks are taken and
    // 88 bytes wait for the next call.
    for (; p + bs <= recvCache.size(); p += bs) {
      utils::ByteSpan b(recvCache.data() + p, bs);
      auto [plain, err] = crypto::RsaDecryptPKCS1v15(*key, b);
      // a bad block is skipped; the next one is cut at the next boundary
      if (err) utils::Log().WarnTypef("RSA", "解密Buf失败:[%d]%s", int64_t(bs), HexBytes(b));
      else plains.push_back(std::move(plain));
    }
    // Erased only after the loop, because each span b points into recvCache.
    recvCache.erase(recvCache.begin(), recvCache.begin() + std::ptrdiff_t(p));
  }
  // Raised after recvMu_ is released, so a listener that leads back into this channel does not
  // block on it.
  for (auto& pl : plains) listeners.RaiseReceive(*this, utils::ByteSpan(pl), int(pl.size()));
}

std::pair<std::shared_ptr<CommRSADecrptPrivate>, Error> NewCommRSADecrptPrivateFromCmd(const std::string& cmd) {
  auto [w, err] = ParseWrapper(cmd, "rsa-de-pri://");
  if (err) return {nullptr, err};
  // the field names the key file: a private key never travels in a command line
  auto [b64, ferr] = crypto::RSA_Base64FromPemFile(w.key);
  if (ferr) return {nullptr, utils::Errorf("非法的PrivateKey参数:%s", ferr.Msg())};
  auto c = std::make_shared<CommRSADecrptPrivate>();
  if (Error kerr = c->SetPrivateKey(b64)) return {nullptr, kerr};
  c->SetInnerDataComm(w.inner);
  c->encrpt_flag = w.mode;
  return {c, Error()};
}

std::pair<Any, Error> CreateCommRSADecrptPrivateFunc(const AnyList& args) {
  const std::string* cmd = args.empty() ? nullptr : args[0].Get<std::string>();
  if (!cmd) return {Any(std::static_pointer_cast<utils::Object>(std::make_shared<CommRSADecrptPrivate>())), Error()};
  auto [c, err] = NewCommRSADecrptPrivateFromCmd(*cmd);
  if (err) return {Any(), err};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

}  // namespace gnssio

#include "plugs/gnssio/CommNMEAGetter.h"

#include "gis/Nmea.h"
#include "utils/Format.h"

namespace gnssio {

NmeaSentencePicker::NmeaSentencePicker() : nmeaPack(1024) { nmeaPack.SetSEBuf("$", "*"); }

void NmeaSentencePicker::finish(const std::function<void(utils::ByteSpan)>& onSentence, size_t& p, size_t start,
                                bool sameBlock) {
  gis::NMEA n;
  bool ok = n.ParseText(nmeaPack.GetRawText()) == 0 && n.IsOK;
  if (ok) {
    onSentence(nmeaPack.GetRawBuf());
  } else if (sameBlock) {
    // a "$" inside the rejected text may start the real sentence
    p = start + 1;
  }
  nmeaPack.Reset();
}

void NmeaSentencePicker::Input(utils::ByteSpan buf, int n, const std::function<void(utils::ByteSpan)>& onSentence) {
  size_t len = n < 0 ? 0 : std::min(buf.size(), size_t(n));
  size_t p = 0;
  if (pendingDigits > 0 && len > 0) {
    // the digits of a sentence whose block ended right after its "*"
    while (pendingDigits > 0 && p < len && nmeaPack.ForceAppendByte(buf[p]) == 0) {
      ++p;
      --pendingDigits;
    }
    pendingDigits = 0;
    finish(onSentence, p, 0, false);
  }
  while (p < len) {
    size_t start = p;
    int r = 0;
    while (p < len) {
      r = nmeaPack.InputByte(buf[p]);
      ++p;
      if (r != 0) break;
    }
    if (r == 0) return;  // incomplete: the bytes wait for the next block
    if (r != 1) {
      nmeaPack.Reset();
      continue;
    }
    int digits = 0;
    while (digits < 2 && p < len && nmeaPack.ForceAppendByte(buf[p]) == 0) {
      ++p;
      ++digits;
    }
    if (digits < 2 && p == len && nmeaPack.GetSize() + (2 - digits) <= 1024) {
      pendingDigits = 2 - digits;
      return;
    }
    finish(onSentence, p, start, true);
  }
}

int CommNMEAGetter::Send(utils::ByteSpan buf, int n) {
  auto c = InnerDataComm();
  return c ? c->Send(buf, n) : 0;
}

void CommNMEAGetter::OnReceive(I_Comm&, utils::ByteSpan buf, int n) {
  std::lock_guard lk(mu_);
  picker.Input(buf, n, [this](utils::ByteSpan s) { listeners.RaiseReceive(*this, s, int(s.size())); });
}

std::shared_ptr<CommNMEAGetter> NewCommNMEAGetterFromCmd(const std::string& cmd) {
  static const std::string kScheme = "nmeagetter://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0 || cmd.size() == kScheme.size()) return nullptr;
  auto [inner, err] = CreateCommFromCmdLine(cmd.substr(kScheme.size()));
  if (err || !inner) return nullptr;
  auto g = std::make_shared<CommNMEAGetter>();
  g->SetInnerDataComm(inner);
  return g;
}

std::pair<Any, Error> CreateNMEAGetterCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto g = NewCommNMEAGetterFromCmd(cmd);
  if (!g) return {Any(), utils::Errorf("创建NMEAGetter失败: 命令参数(%s)非法", MaskNtripCmdLine(cmd))};
  return {Any(std::static_pointer_cast<utils::Object>(g)), Error()};
}

}  // namespace gnssio

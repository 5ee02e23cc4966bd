#pragma once
// "nmeagetter://inner command line": passes on only the complete NMEA
// sentences (valid checksum, at least 15 fields, such as GGA) found in the
// inner channel's bytes, one sentence per event; sends go to the inner
// channel unchanged.
#include <memory>
#include <mutex>
#include <string>

#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/CommWrapper.h"
#include "utils/SEBufPack.h"

namespace gnssio {

// The sentence assembly of the getter, apart from any channel: each
// sentence goes to the callback as it completes.
class NmeaSentencePicker {
 public:
  NmeaSentencePicker();
  void Input(utils::ByteSpan buf, int n, const std::function<void(utils::ByteSpan)>& onSentence);

 private:
  // complete: the checksum digits are in (or the block ran out of them)
  void finish(const std::function<void(utils::ByteSpan)>& onSentence, size_t& p, size_t start, bool sameBlock);

  utils::SEBufPack nmeaPack;
  // checksum digits still due after a block that ended right after "*"
  int pendingDigits = 0;
};

class CommNMEAGetter : public CommWrapper {
 public:
  int Send(utils::ByteSpan buf, int n) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

 private:
  std::mutex mu_;
  NmeaSentencePicker picker;
};

// null for an empty rest or an inner line that gives no channel
std::shared_ptr<CommNMEAGetter> NewCommNMEAGetterFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateNMEAGetterCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio

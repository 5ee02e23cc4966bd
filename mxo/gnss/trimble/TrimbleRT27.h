#pragma once
// Trimble binary output: the packet assembler for packet type 0x57 and the
// RT27 record decoder (record type 6, possibly spread over several pages)
// into WObs signals.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gnss/WObs.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace trimble {

using gnss::WObsSignal;

class TrimbleDecoder {
 public:
  // 1 packet delivered, 0 more bytes needed, -1 the packet was refused.
  // A packet whose checksum does not match is refused and counted; so are
  // the later pages of a record one of whose pages was refused, until the
  // next first page.
  // The bytes of a packet refused for its framing (type, length, end byte,
  // checksum) after its STX are searched again for packets.
  int InputByte(uint8_t b);
  void InputBuf(utils::ByteSpan b);
  // End of input: the bytes of a packet still being collected are searched
  // for whole packets.
  void InputDone();
  utils::ByteSpan PackageBuf() const { return utils::ByteSpan(cache); }
  utils::ByteSpan GetBody() const;
  bool IsPageOver() const { return PageTotal == PageCurrent; }
  bool CHECKSUM_Over() const;
  // (computed, stored)
  std::pair<uint8_t, uint8_t> CHECKSUM_ret() const;

  uint8_t PackageType = 0, RecordType = 0, PageTotal = 0, PageCurrent = 0, ReplyNumber = 0,
          RecordInterpretationFlags = 0;
  uint64_t ChecksumErrors = 0, BrokenRecordPages = 0;
  std::function<void(uint8_t type, utils::ByteSpan packet)> OnPackage;

 private:
  int step(uint8_t b);
  int refuseSearch();
  int8_t decodeStep = 0;
  uint16_t bodyl = 0;
  bool recordBroken = false;
  std::vector<uint8_t> cache;
  std::vector<uint8_t> replay_;
  size_t replayAt_ = 0;
};

// (1-based satellite block number, the signal, an error) -> go on
using SignalCallback = std::function<bool(int i, WObsSignal& sig, const utils::Error& err)>;

class TrimbleRT27 {
 public:
  static constexpr int kSlotsPerSystem = 140;  // a record holds at most 140 satellites
  double ClkOffset = 0, ClkOffsetType2 = 0, ClkOffsetType5 = 0;
  // reference pseudoranges: GPS, GLONASS, BDS, Galileo, one slot for each
  // satellite of the record in its system's order
  std::array<double, 4 * kSlotsPerSystem> RefPsr{};

  utils::Error DecodeBuf(utils::ByteSpan rec, const SignalCallback& cb);
};

}  // namespace trimble

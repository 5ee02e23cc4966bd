#pragma once
// NovAtel OEM4 binary output: the frame assembler with the CRC-32 test and
// header times, and the RANGEB (43) and RANGECMPB (140) observation
// decoders into WObs signals with their loss-of-lock state.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gnss/WObs.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace novatel {

using gnss::GnssWObsTransVarCollect;
using gnss::WObsSignal;

inline constexpr uint16_t kMsgRangeB = 43;
inline constexpr uint16_t kMsgRangeCmpB = 140;

class NovAtelOem4Decoder {
 public:
  // 1 message delivered, 0 more bytes needed, -1 the byte broke the header.
  // The bytes of a refused candidate (a broken sync, a length too long, a
  // CRC that does not match) after its sync are searched again for messages.
  int InputByte(uint8_t b);
  void InputBuf(utils::ByteSpan b);
  // End of input: the bytes of a message still being collected are searched
  // for whole messages.
  void InputDone();
  bool CheckCrc() const;
  // (computed, stored)
  std::pair<uint32_t, uint32_t> CRC() const;
  void DecodeHead();
  uint16_t GetWeek() const { return week; }
  uint32_t GetTow() const { return tow; }
  utils::Time GetGPSTime() const;
  utils::ByteSpan PackageBuf() const { return utils::ByteSpan(cache); }
  utils::ByteSpan BodyBuf() const;

  std::function<void(uint16_t msgid, utils::ByteSpan msg)> OnPackage;

 private:
  int step(uint8_t b);
  int refuse();
  int8_t decodeStep = 0;
  uint16_t msgid = 0, bodyl = 0;
  std::vector<uint8_t> cache;
  std::vector<uint8_t> replay_;
  size_t replayAt_ = 0;
  uint16_t week = 0;
  uint32_t tow = 0;
};

// the CRC-32 of OEM4 messages (reflected IEEE polynomial, register from 0,
// no final inversion)
uint32_t Oem4Crc32(utils::ByteSpan b);

// (1-based observation number, the signal, the observation's error) -> go on
using ObsCallback = std::function<bool(uint32_t i, WObsSignal& sig, const utils::Error& err)>;

class NovAtelRangeB {
 public:
  uint32_t Nobs = 0;
  utils::Error DecodeBuf(uint16_t week, uint32_t towMs, utils::ByteSpan body, GnssWObsTransVarCollect* vars,
                         const ObsCallback& cb);
  utils::Error DecodeObs(uint16_t week, uint32_t towMs, utils::ByteSpan rec, GnssWObsTransVarCollect* vars,
                         WObsSignal& sig);
};

class NovAtelRangeCmp {
 public:
  uint32_t Nobs = 0;
  utils::Error DecodeBuf(uint16_t week, uint32_t towMs, utils::ByteSpan body, GnssWObsTransVarCollect* vars,
                         const ObsCallback& cb);
  utils::Error DecodeObs(uint16_t week, uint32_t towMs, utils::ByteSpan rec, GnssWObsTransVarCollect* vars,
                         WObsSignal& sig);
};

// WObs signal id of a tracking-status system and signal type; 0 = none
uint8_t RangecmpToWObsSignID(uint8_t sys, uint32_t sigType);

}  // namespace novatel

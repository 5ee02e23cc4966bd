#pragma once
// Raw observation epochs to MSM4 or MSM7 frames: per system one or more
// messages of at most 64 cells, the multiple-message bit clear on the last
// message of the epoch only. Also the cells of a decoded MSM into a WObs
// epoch and the text of a signal mask.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gnss/MsmConv.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"

namespace gnss {

// MSM4 or MSM7 message number of a system; 0 for any other
uint16_t MsmMessageId(uint8_t sys, int kind);

// whether a system letter filter ("" = all) lets a system through
bool MsmSysPasses(const std::string& filter, uint8_t sys);
// the BDS deletions of the settings on a set, and the signal and fixed lists
// of its system (SBAS: none, every signal); bdsFixed: use BDS_SigFixed
void PrepareMsmSet(RtcmRawMsmObs& set, const EncodeVars& v, bool bdsFixed, std::vector<uint8_t>& sigs,
                   std::vector<uint8_t>& fixed);

using MsmFrameOutput = std::function<void(uint16_t msgId, std::vector<uint8_t> frame)>;

void RtcmRawEpochEncodRtcmMsm4(RtcmRawObsEpoch& epoch, const EncodeVars& vars,
                               const std::function<void(RtcmRawMsm4&)>& hook, const MsmFrameOutput& output);
void RtcmRawEpochEncodRtcmMsm7(RtcmRawObsEpoch& epoch, const EncodeVars& vars,
                               const std::function<void(RtcmRawMsm7&)>& hook, const MsmFrameOutput& output);

template <class M>
using MsmMaker = std::function<std::unique_ptr<M>()>;
template <class M>
using MsmCollector = std::function<void(std::unique_ptr<M>)>;

// one system's set into messages of at most 64 cells; the number of messages
int EncodeMsm4FromObsV1(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                        const MsmMaker<RtcmRawMsm4>& maker, const MsmCollector<RtcmRawMsm4>& collector);
int EncodeMsm7FromObs(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                      const MsmMaker<RtcmRawMsm7>& maker, const MsmCollector<RtcmRawMsm7>& collector);
// the older splitter: the maker decides the end flag, which is cleared on
// every message of the set but the final one; messages without cells are
// collected too
int EncodeMsm4FromObs(RtcmRawMsmObs& obs, const std::vector<uint8_t>& sigList, const std::vector<uint8_t>& fixed,
                      const MsmMaker<RtcmRawMsm4>& maker, const MsmCollector<RtcmRawMsm4>& collector);

void WriteMsm2WObsEx(GnssWObsEpoch& w, const RtcmRawMsm& msm,
                     const std::function<bool(uint8_t sys, uint8_t sat, int slot)>& filter);

std::string PrintRtcmInfoFromMask(uint8_t sys, uint32_t mask);

}  // namespace gnss

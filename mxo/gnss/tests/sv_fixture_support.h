#pragma once
// A small synthetic constellation encoded by the project's own raw MSM
// encoders: per epoch GPS, GLONASS and BDS MSM4, Galileo MSM7 and one SBAS
// MSM4, with a non-MSM frame and stray bytes in between.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gnss/GnssTypes.h"

namespace svfix {

// one observation as put into the encoder (MSM signal id)
struct Truth {
  int epoch;
  uint8_t sys, sat, msmSig;
  double ps, ph, dop;
  float cnr;
};

inline constexpr int kEpochs = 3;
// first epoch: GPS week 2445, Wednesday 12:00:00 (2026-11-18)
inline constexpr uint32_t kTow0 = 302400000;

std::vector<uint8_t> BuildRtcmFixture(std::vector<Truth>* truth = nullptr);
gnss::Time FixtureRefTime();

// A recorded stream through the decoder and the RINEX writer as a converter
// runs them (ten epochs of header cache): the header and the epoch records.
struct Converted {
  std::string header, body;
};
Converted ConvertCapture(const std::string& raw);

// The shared RTCM captures (../shared/data/rtcm).
std::filesystem::path SharedRtcm();
// A capture file converted as the conversion runs (sixty epochs of header
// cache, the first epoch as start time), written to dst; the whole text.
std::string ConvertCaptureFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace svfix

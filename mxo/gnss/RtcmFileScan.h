#pragma once
// One pass over a recorded RTCM 3 file before it is converted: what the
// whole recording says about itself (station records, GLONASS channels,
// ephemeris weeks), where its observation epochs begin and end, and what is
// wrong with it (frames refused for their CRC, a last frame cut short). The
// converters take the date, the channels and the header records from it, so
// that nothing depends on which message happened to come first.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gnss/GnssSVStreamInfo.h"
#include "utils/Error.h"

namespace gnss {

class Rtcm3RawBufDecoder;

struct RtcmFileScan {
  int64_t size = 0;
  int64_t frames = 0;
  int64_t badCrc = 0;   // candidate frames refused for their CRC
  int64_t obsMsgs = 0;  // MSM and legacy observation messages
  int64_t cutAt = -1;   // start of a frame the file ends inside
  size_t cutHeld = 0;   // bytes of it present
  bool gzip = false;    // the file begins as gzip-compressed data does
  GnssSVStreamInfo info;
  // GPS ms of week of the first observation message and the time from it
  // to the last one (followed across week ends)
  uint32_t firstTow = 0;
  int64_t spanMs = 0;
  // the signal ids (bit id - 1) of the MSM4, MSM5 and MSM7 messages, by system
  std::array<uint32_t, 8> msmSignals{};
  // the first valid 1013 (system parameters): its UTC time on the GPS scale,
  // its leap seconds (-1: none), and the observation time of week and span
  // from the first epoch when it came (-1: before any observation)
  Time paramTime;
  int paramLeap = -1;
  int64_t paramTow = -1, paramSpanMs = 0;
  utils::Error err;

  // The GPS time of the first epoch: the week of the stream's first
  // ephemeris, else the day of its first 1013, else the clock (byClock then
  // true): the latest date whose last epoch is not after now.
  Time RefTime(bool* byClock = nullptr) const;
  // the first epoch in the week nearest t (a start time the user gave)
  Time FirstEpochNear(const Time& t) const;
};

RtcmFileScan ScanRtcmFile(const std::string& path);

// what a converter tells its user of the recording at path: frames refused,
// a last frame cut short (one line each, after prefix, such as "gnsvert: ")
std::string ScanWarnings(const RtcmFileScan& s, const std::string& prefix, const std::string& path);
// the line for a recording dated by the clock
std::string ClockDatedNote(const std::string& prefix, const std::string& path);

// the same over bytes given in pieces
class RtcmFileScanner {
 public:
  RtcmFileScanner();
  ~RtcmFileScanner();
  void Input(utils::ByteSpan bytes);
  RtcmFileScan Finish();

 private:
  void frame(utils::ByteSpan f);
  std::unique_ptr<Rtcm3RawBufDecoder> framer_;
  RtcmFileScan r_;
  int64_t lastTow_ = -1;
};

}  // namespace gnss

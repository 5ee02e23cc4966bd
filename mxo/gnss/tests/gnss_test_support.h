/*
 * Wraps message bodies into RTCM 3 frames with a valid CRC, builds UTC times and reads or masks
 * text files, so that tests can compare whole outputs.
 */
#pragma once
// Frames and times for the GNSS tests.
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"

namespace gnsstest {

inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f(body.size() + 3);
  f[0] = 0xD3;
  // The length field has 10 bits, so the body must not exceed 1023 bytes.
  f[1] = uint8_t(body.size() >> 8);
  f[2] = uint8_t(body.size() & 0xFF);
  std::copy(body.begin(), body.end(), f.begin() + 3);
  // Taken over header and body, before the CRC bytes are appended.
  uint32_t c = gnss::Crc24q(f);
  f.push_back(uint8_t(c >> 16));
  f.push_back(uint8_t(c >> 8));
  f.push_back(uint8_t(c));
  return f;
}

inline gnss::Time Utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return gnss::Time::FromCivil(y, m, d, h, mi, s, ms * 1000000, utils::Location::UTC());
}

inline std::string Slurp(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// the run date of a RINEX program line changes with every run
inline std::string MaskRunDate(std::string text) {
  static const std::regex re("\\d{8} \\d{6} UTC (\\s*PGM / RUN BY / DATE)");
  return std::regex_replace(text, re, "YYYYMMDD HHMMSS UTC $1");
}

}  // namespace gnsstest

#pragma once
// RINEX 3 observation types per system ("SYS / # / OBS TYPES" blocks) and the
// fixed-width number and text fields of every RINEX writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/RtcmMsmHeader.h"

namespace gnss {

// a number right-aligned in a field; exactly 0 gives blanks; a wider text is
// returned whole
std::string PrintRinexFV(int decimals, int width, double v);
// writes v at p as F14.3 ("%.3f" digits right-aligned in 14 columns; a wider
// value whole, never cut) and returns the end; at most 32 characters
char* PutRinexF14_3(char* p, double v);
// one observation of a satellite line: F14.3 (blank for 0), the loss-of-lock
// and signal-strength indicators
std::string RinexObsField(double v, char lli = ' ', char ssi = ' ');
// the same at p (at most 34 characters); returns the end
char* PutRinexObsField(char* p, double v, char lli = ' ', char ssi = ' ');
// a text right-aligned in a field; a wider text is returned unchanged
std::string FPrintRinexStrV(std::string_view s, int width);

// type lists of the RTCM-to-RINEX writers: MSM signal ids per system
class RinexHeader {
 public:
  RinexHeader();
  std::vector<uint8_t> CHeader, GHeader, GloHeader, EHeader, JHeader;

  bool CheckAddSign(uint8_t sys, uint8_t sig);
  bool CheckAddMsmHeader(const RtcmMsmHeader& h);
  void SortSign(uint8_t sys);
  std::string PrintSignHeader() const;
  // the list of a system, nullptr when it has none
  const std::vector<uint8_t>* List(uint8_t sys) const;

 private:
  std::vector<uint8_t>* list(uint8_t sys);
};

// type lists of the observation-model writers: two-character RINEX codes
class RinexHeaderEx {
 public:
  std::vector<std::string> CHeader, GHeader, GloHeader, EHeader, JHeader, WlnavHeader;

  bool CheckAddSign(uint8_t sys, std::string_view code);
  bool CheckAddMsmHeader(const RtcmMsmHeader& h);
  void SortSign(uint8_t sys);
  std::string PrintSignHeader() const;

 private:
  std::vector<std::string>* list(uint8_t sys);
};

}  // namespace gnss

#include "gnss/MsmConv.h"

#include <cmath>
#include <cstdlib>

#include "utils/Format.h"

namespace gnss {

uint8_t LockTime2Indicator(int64_t t) {
  if (t < 32) return 0;
  if (t >= 524288) return 15;
  for (int i = 1; i <= 14; ++i)
    if (t < (int64_t(1) << (i + 5))) return uint8_t(i);
  return 15;
}

namespace {
const int64_t kC[21] = {0,      64,      256,     768,      2048,     5120,     12288,
                        28672,  65536,   147456,  327680,   720896,   1572864,  3407872,
                        7340032, 15728640, 33554432, 71303168, 150994944, 318767104, 671088640};
}

uint16_t LockTime2IndicatorMsm7(int64_t t) {
  if (t < 0) return 0;
  if (t < 64) return uint16_t(t);
  for (int k = 1; k <= 20; ++k)
    if (t < (int64_t(1) << (k + 6))) return uint16_t((t + kC[k]) >> k);
  return 704;
}

int64_t LockIndicator2MsMsm7(int64_t i) {
  if (i >= 0 && i < 64) return i;
  if (i == 704) return 67108864;
  if (i < 64 || i > 704) return 0;
  int64_t b = i / 32;  // 2..21
  return (int64_t(1) << (b - 1)) * i - kC[b - 1];
}

int64_t LockIndicator2MsMsm4(int64_t i) {
  if (i <= 0) return 0;
  if (i > 15) i = 15;
  return int64_t(1) << (i + 4);
}

namespace {
int64_t RoundAway(double x) { return int64_t(std::llround(x)); }
}  // namespace

std::pair<int16_t, utils::Error> PsRng1To0_DF400(double m) {
  if (std::fabs(m) > 293) return {0, utils::Errorf("%.4f out of psrng(Approx: ±292 m) ref: RTCM DF400", m)};
  return {int16_t(RoundAway(m / MSM_P2_24_M)), {}};
}
std::pair<int32_t, utils::Error> PsRng1To0_DF405(double m) {
  if (std::fabs(m) > 293) return {0, utils::Errorf("%.4f out of psrng(Approx: ±292 m) ref: RTCM DF405", m)};
  return {int32_t(RoundAway(m / MSM_P2_29_M)), {}};
}
std::pair<int32_t, utils::Error> PhRng1To0_DF401(double m) {
  if (!(m >= -1171 && m <= 1171)) return {0, utils::Errorf("%.4f out of phrng(Approx: ±1171 m) ref: RTCM DF401", m)};
  return {int32_t(RoundAway(m / MSM_P2_29_M)), {}};
}
std::pair<int32_t, utils::Error> PhRng1To0_DF406(double m) {
  if (!(m >= -1171 && m <= 1171)) return {0, utils::Errorf("%.4f out of phrng(Approx: ±1171 m) ref: RTCM DF406", m)};
  return {int32_t(RoundAway(m / MSM_P2_31_M)), {}};
}

std::unique_ptr<EncodeVars> NewEncodeVars() { return std::make_unique<EncodeVars>(); }

std::unique_ptr<EncodeVars> EncodeVars::Clone() const {
  auto r = std::make_unique<EncodeVars>();
  r->CopyFrom(*this);
  return r;
}

void EncodeVars::CopyFrom(const EncodeVars& o) {
  NaviSysFilter = o.NaviSysFilter;
  BD3_enable = o.BD3_enable;
  BDS_DelPrns = o.BDS_DelPrns;
  BDS_SigWl = o.BDS_SigWl;
  GPS_SigWl = o.GPS_SigWl;
  GLO_SigWl = o.GLO_SigWl;
  GLO_SigFixed = o.GLO_SigFixed;
  GAL_SigWl = o.GAL_SigWl;
  QZS_SigWl = o.QZS_SigWl;
  BuilderResetFlag = o.BuilderResetFlag;
}

void EncodeVars::ResetBuilder() {
  if (BuilderResetFlag == 1) Builder.Cleanup();
  else if (BuilderResetFlag != 2) Builder.Reset();
}

void EncodeVars::SetBdsDelPrnlst(std::string_view text) {
  auto lst = std::make_shared<std::vector<uint8_t>>();
  size_t start = 0;
  for (;;) {
    size_t p = text.find(',', start);
    std::string piece(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    char* end = nullptr;
    long v = std::strtol(piece.c_str(), &end, 10);
    if (end == piece.c_str() || *end != '\0') v = 0;
    if (v >= 2 && v <= 66) lst->push_back(uint8_t(v));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  BDS_DelPrns = lst;
}

std::string EncodeVars::Status() const {
  return utils::Sprintf("sys:%s, bd3:%s", NaviSysFilter, BD3_enable ? "true" : "false");
}

namespace {
std::string ListText(const U8List& l) {
  std::string s = "[";
  if (l)
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) s.push_back(' ');
      s += std::to_string((*l)[i]);
    }
  return s + "]";
}
}  // namespace

std::string EncodeVars::String() const {
  return utils::Sprintf("BD3:%d, BDS_Del_Prns:%s, BDS_Sign:%s, GPS_Sign:%s", BD3_enable ? 1 : 0, ListText(BDS_DelPrns),
                        ListText(BDS_SigWl), ListText(GPS_SigWl));
}

}  // namespace gnss

// An RTCM 3 stream made by the engine's own encoder for the programs'
// conversion tests: a 1005, then 70 epochs of GPS MSM7 (G05 and G12, L1C and
// L2W, Doppler that matches the phase) from 2026-11-18 12:00:00 GPS.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/GnssTime.h"

namespace engfix {

inline constexpr int kMjd = 61362;  // 2026-11-18, day 322
inline constexpr int kWeek = 2445;
inline constexpr double kTow0 = 302400.0;  // 12:00:00 GPS
inline constexpr int kEpochs = 70;
inline constexpr int kDamaged = 33;  // this epoch's frame has a flipped byte
inline constexpr double kLam[2] = {299792458.0 / 1575.42e6, 299792458.0 / 1227.60e6};

struct Truth {
  int sat;
  double r0, rate;  // m, m/s
};
inline const Truth kSats[] = {{5, 21000000.0, 312.5}, {12, 23500000.0, -145.25}};

inline double Range(const Truth& s, int e, int f) { return s.r0 + s.rate * e + 1.5 * f; }

// The frames of the station: its 1005, then one MSM7 of both satellites per
// epoch, 1 s apart from 12:00:00; epochs before l1Until carry L1 only.
inline std::vector<std::vector<uint8_t>> EpochFrames(int epochs = kEpochs, int l1Until = 0) {
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<std::vector<uint8_t>> out;
  r->station_id = 2401;
  r->sta.pos[0] = -2267749.3301;
  r->sta.pos[1] = 5009154.5553;
  r->sta.pos[2] = 3221290.6702;
  if (gen_rtcm3(r.get(), 1005, 0, 0)) out.emplace_back(r->frame_buf, r->frame_buf + r->frame_bytes);
  const char* codes[2] = {"1C", "2W"};
  for (int e = 0; e < epochs; ++e) {
    const felmar::gtime_t t = felmar::gpst2time(kWeek, kTow0 + e);
    r->time = t;
    r->obs.n = 2;
    for (int i = 0; i < 2; ++i) {
      obsd_t& d = r->obs.data[i];
      d = obsd_t{};
      d.time = t;
      d.sat = static_cast<uint8_t>(satno(SYS_GPS, kSats[i].sat));
      for (int f = 0; f < (e < l1Until ? 1 : 2); ++f) {
        d.code[f] = obs2code(codes[f]);
        d.range[f] = Range(kSats[i], e, f);
        d.phase[f] = (Range(kSats[i], e, f) - 0.25) / kLam[f];
        d.doppler[f] = float(-kSats[i].rate / kLam[f]);  // approaching: positive
        d.snr[f] = uint16_t(44000 + 2000 * f);
      }
    }
    if (gen_rtcm3(r.get(), 1077, 0, 0)) out.emplace_back(r->frame_buf, r->frame_buf + r->frame_bytes);
  }
  free_rtcm(r.get());
  return out;
}

// damaged: the epoch whose frame gets a flipped byte (-1 none); falseAt: an
// epoch whose frame is preceded by a lone 0xD3 (-1 none); epochs before
// l1Until carry L1 only
inline std::vector<uint8_t> Stream(int damaged = kDamaged, int falseAt = -1, int l1Until = 0) {
  std::vector<std::vector<uint8_t>> frames = EpochFrames(kEpochs, l1Until);
  std::vector<uint8_t> out;
  for (size_t k = 0; k < frames.size(); ++k) {
    const int e = int(k) - 1;  // frame 0 is the 1005
    if (e >= 0 && e == damaged) frames[k][frames[k].size() / 2] ^= 0x5A;
    if (e >= 0 && e == falseAt) out.push_back(0xD3);
    out.insert(out.end(), frames[k].begin(), frames[k].end());
  }
  return out;
}

inline constexpr double kEphToe = kTow0 + 7200;

// Appends the frame of message type (1019, 1042, 1045, 1046) of one
// ephemeris with orbit values made from its PRN, sent with week (as the
// message carries it, Galileo's as a GPS week), toc and toe at toc.
inline void AppendEph(rtcm_t* r, int sys, int prn, int type, int week, felmar::gtime_t toc, std::vector<uint8_t>& out) {
  const int no = satno(sys, prn);
  eph_t& e = r->nav.eph[no - 1 + (type == 1045 ? MAXSAT_CODEC : 0)];
  e = eph_t{};
  e.sat = no;
  e.iode = e.iodc = 40 + prn;
  e.week = week;
  e.toe = e.toc = toc;
  e.toe_sow = felmar::time2gpst(toc, nullptr);
  e.A = 26559800.0 + prn;
  e.e = 0.0021 * prn;
  e.i0 = 0.96;
  e.omega0 = 1.1;
  e.omega = -0.7;
  e.M0 = 0.3 * prn;
  e.af0 = 1.5e-5 * prn;
  e.tgd[0] = -5.6e-9;
  r->eph_sat = no;
  if (gen_rtcm3(r, type, 0, 0) == 1) out.insert(out.end(), r->frame_buf, r->frame_buf + r->frame_bytes);
}

// 1019 frames of G05 and G12 (toe two hours after the first epoch), rounds
// times over: a stream repeats its ephemerides
inline std::vector<uint8_t> GpsEphFrames(int rounds) {
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes;
  for (int rep = 0; rep < rounds; ++rep)
    for (const Truth& s : kSats) AppendEph(r.get(), SYS_GPS, s.sat, 1019, kWeek, felmar::gpst2time(kWeek, kEphToe), bytes);
  free_rtcm(r.get());
  return bytes;
}

}  // namespace engfix

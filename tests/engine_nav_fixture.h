// Navigation files read back with the engine's reader, and the check of the
// ephemerides that GpsEphFrames encodes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/RnxEphBrdReader.h"
#include "engine_rtcm_fixture.h"

namespace engfix {

struct Recording : felmar::OrbitClkAdapter {
  std::vector<felmar::GPSEPH> gps;
  std::vector<felmar::GLSEPH> glo;
  void v_inputEph(felmar::GPSEPH* g, felmar::GLSEPH* r) override {
    if (g) gps.push_back(*g);
    if (r) glo.push_back(*r);
  }
};

// sys: 'G' or 'R' for a version 2 file of that system, 'M' for mixed
inline std::unique_ptr<felmar::RnxEphBrdReader> ReadNav(const std::string& path, char sys, Recording& rec) {
  testing::internal::CaptureStdout();
  auto reader = std::make_unique<felmar::RnxEphBrdReader>();
  reader->v_addOrbclkAdapter(&rec);
  std::snprintf(reader->m_fileName, sizeof(reader->m_fileName), "%s", path.c_str());
  reader->m_readRnxnav(sys);
  (void)testing::internal::GetCapturedStdout();
  return reader;
}

// one record per satellite of GpsEphFrames, with its values
inline void ExpectFixtureEphs(const std::vector<felmar::GPSEPH>& got) {
  ASSERT_EQ(got.size(), 2u);
  for (const felmar::GPSEPH& g : got) {
    const int sat = std::atoi(g.m_sat + 1);
    EXPECT_EQ(g.m_iode, 40 + sat) << g.m_sat;
    EXPECT_NEAR(g.m_sqrtA, std::sqrt(26559800.0 + sat), 1e-6) << g.m_sat;
    EXPECT_NEAR(g.m_ecc, 0.0021 * sat, 1e-9) << g.m_sat;
    EXPECT_DOUBLE_EQ(g.m_toe, kEphToe) << g.m_sat;
    EXPECT_EQ(g.m_tocMjd, kMjd) << g.m_sat;
    EXPECT_DOUBLE_EQ(g.m_tocSod, 43200.0 + 7200) << g.m_sat;
  }
}

}  // namespace engfix

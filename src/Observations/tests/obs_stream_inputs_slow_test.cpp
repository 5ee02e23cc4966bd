// A station that is late for its epoch on the real synchroniser thread: the
// epoch goes out without it, the late pack is never handed over, and the
// epoch is erased with its message once obs-delay + 30 s have passed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Observations/ObsStreamInputs.h"
#include "obs_config.h"
#include "obs_stream_support.h"
#include "remove_tree.h"

using namespace felmar;

TEST(ObsStreamLate, LatePackIsNeverHandedOverAndIsErasedWithItsEpoch) {
    const auto dir = std::filesystem::temp_directory_path() / ("obs_stream_late_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Deploy& d = obsfx::fill_config(dir.string(), obsfx::gps(12), "GPS:L1_L2", "GPS:L1_L2", "PHASE+CODE", "IF");
    d.obs_delay = 2;
    const double t = obsstream::GpsNow() + 1;
    obsstream::Peer pa, pb;
    std::vector<obsstream::Peer::Chunk> ca, cb;
    for (int k = 0; k < 36; k++) ca.push_back({1000 * k, obsstream::GpsEpoch(obsstream::GpsTime(t + k), 2.0e7)});
    cb.push_back({6500, obsstream::GpsEpoch(obsstream::GpsTime(t), 2.1e7)});  // after epoch t went out
    pa.Start(ca);
    pb.Start(cb);
    {
        auto a = std::make_unique<ObsStreamSyncAdapter>("AAAA");
        auto b = std::make_unique<ObsStreamSyncAdapter>("BBBB");
        a->v_openRnx(pa.Command());
        b->v_openRnx(pb.Command());
        double last = -1;
        int with_b = 0;
        for (int k = 0; k < 34; k++) {
            int mjd = 0;
            double sod = 0.0;
            a->v_readEpoch(mjd, sod);
            b->v_readEpoch(mjd, sod);
            // never an epoch twice, never back in time (across midnight too)
            const double at = mjd * 86400.0 + sod;
            EXPECT_GT(at, last) << mjd << " " << sod;
            last = at;
            EXPECT_NE(a->m_obs[4][4], 0.0) << k;
            with_b += b->m_obs[4][4] != 0.0;
        }
        EXPECT_EQ(with_b, 0);
    }
    EXPECT_FALSE(ObsStreamSyncAdapter::s_chron.m_isRunning());
    std::ifstream f(dir / "felmar.stat");
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_NE(s.str().find("erasing overdelay observation:" + std::to_string(obsstream::GpsTime(t).time) + "\n"),
              std::string::npos)
        << s.str();
    obsfx::release_config();
    testsupport::RemoveTree(dir);
}

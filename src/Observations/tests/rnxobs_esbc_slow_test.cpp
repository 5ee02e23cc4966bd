// The real ESBC station-day (RINEX 3.05, multi-GNSS, 30 s) read completely,
// as the epoch loop reads it. Skips when the shared data are absent (fails in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "Config/Utils/Frequency.h"
#include "Observations/RnxobsFile.h"
#include "obs_fixture.h"

using namespace felmar;

namespace {

// Reads the day's 2880 epochs through the same open and read calls for each, counting satellites
// that have both a phase and a code on the first frequency, then checks which attributes were
// picked.
TEST(EsbcDay, EveryEpochReadWithTheConfiguredAttributes) {
    testsupport::TempDir dir;
    REQUIRE_SHARED_DATA(obsfx::esbc_source());
    ASSERT_TRUE(obsfx::esbc_unpack(dir.str()));
    // The reader and its files use paths relative to the working directory, which is why the test
    // moves into the unpacked directory and goes back once reading is done.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Deploy& d = obsfx::fill_config(dir.str(), obsfx::esbc_sats(), obsfx::kEsbcFreq, obsfx::kEsbcFreq, "PHASE+CODE", "IF");
    auto in = std::make_unique<RnxobsFile>("ESBC");
    int epochs = 0, with_data = 0, sum_sats = 0;
    std::map<char, int> per_system;
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    for (double sod = 0.0; sod < 86400.0; sod += 30.0) {
        int mjd = obsfx::kEsbcMjd;
        // The read takes the time by reference and may change it, so it gets a copy; the loop's
        // own time keeps its exact 30 s steps.
        double s = sod;
        if (!in->v_isOpen()) in->v_openRnx(std::to_string(mjd) + ":" + std::to_string(s));
        in->v_readEpoch(mjd, s);
        ASSERT_EQ(mjd, obsfx::kEsbcMjd);
        ASSERT_NEAR(s, sod, 0.01);
        epochs++;
        int n = 0;
        for (int i = 0; i < d.nprn; i++)
            if (in->m_obs[i][0] != 0.0 && in->m_obs[i][4] != 0.0) {
                n++;
                per_system[d.cprn_type[i][0]]++;
            }
        with_data += n > 0;
        sum_sats += n;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string console = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(epochs, 2880);
    EXPECT_EQ(with_data, 2880);
    EXPECT_GT(sum_sats / 2880.0, 25.0);
    // the attributes the priority table picks from this receiver's types
    struct Pick {
        char sys;
        int slot;
        char attr;
        const char* line;
    } picks[] = {{'G', 0, 'C', "[RNXOBS] ESBC L1 G C selected!"}, {'G', 1, 'W', "[RNXOBS] ESBC L2 G W selected!"},
                 {'R', 0, 'P', "[RNXOBS] ESBC L1 R P selected!"}, {'R', 1, 'P', "[RNXOBS] ESBC L2 R P selected!"},
                 {'E', 0, 'C', "[RNXOBS] ESBC L1 E C selected!"}, {'E', 1, 'Q', "[RNXOBS] ESBC L5 E Q selected!"},
                 {'C', 0, 'I', "[RNXOBS] ESBC L2 C I selected!"}, {'C', 1, 'I', "[RNXOBS] ESBC L6 C I selected!"},
                 {'B', 0, 'I', "[RNXOBS] ESBC L2 B I selected!"}, {'B', 1, 'I', "[RNXOBS] ESBC L6 B I selected!"},
                 {'J', 0, 'C', "[RNXOBS] ESBC L1 J C selected!"}, {'J', 1, 'L', "[RNXOBS] ESBC L2 J L selected!"}};
    for (const auto& p : picks) {
        // The row of a system is the position of its letter in SYS, so a letter that is not in SYS
        // must not be added to the table. BDS has two rows, C and B.
        int row = static_cast<int>(std::strchr(SYS, p.sys) - SYS);
        EXPECT_EQ(in->m_attrChosen[row][p.slot], 1) << p.line;
        EXPECT_EQ(in->m_attr[row][p.slot], p.attr) << p.line;
        EXPECT_NE(console.find(p.line), std::string::npos) << p.line;
    }
    for (char c : std::string("GRECBJ")) EXPECT_GT(per_system[c], 0) << c;
    std::printf("ESBC day: %d epochs, %.1f satellites per epoch, read in %.3f s\n", epochs, sum_sats / 2880.0, secs);
    for (const auto& kv : per_system) std::printf("  %c: %d satellite-epochs\n", kv.first, kv.second);
    // The reader goes before the configuration is released, so that it is not left alive without
    // one.
    in.reset();
    obsfx::release_config();
}

// Satellite positions of the day from the precise orbit file (GPS, GLONASS
// and Galileo), by Lagrange interpolation over eight 15-minute points.
struct Orbits {
    std::map<std::string, std::vector<std::array<double, 3>>> pos;  // km, one per 15 min from 00:00
    // Readability is tested first because popen starts a shell and succeeds even if gzip then
    // finds no file. A line starting with '*' opens an epoch, and the 'P' lines after it carry one
    // satellite each.
    bool load(const std::string& gz) {
        if (!std::ifstream(gz)) return false;
        FILE* p = ::popen(("gzip -dc '" + gz + "'").c_str(), "r");
        if (!p) return false;
        char line[256];
        int epoch = -1;
        while (std::fgets(line, sizeof(line), p)) {
            if (line[0] == '*') epoch++;
            if (line[0] != 'P' || epoch < 0) continue;
            std::string id(line + 1, 3);
            double x, y, z;
            if (std::sscanf(line + 4, "%lf%lf%lf", &x, &y, &z) != 3) continue;
            auto& v = pos[id];
            // Epochs in which the satellite was not listed are filled with zeros: one first seen
            // at epoch 3 gets zeros at 0 to 2. The interpolation takes a zero x as no position.
            v.resize(epoch + 1, {0.0, 0.0, 0.0});
            v[epoch] = {x, y, z};
        }
        ::pclose(p);
        return !pos.empty();
    }
    bool at(const std::string& id, double sod, double* xyz) const {
        auto it = pos.find(id);
        if (it == pos.end()) return false;
        const auto& v = it->second;
        int n = static_cast<int>(v.size());
        if (n < 8) return false;
        double u = sod / 900.0;
        // The eight points are centred on the time where possible: 10:07:30 gives u = 40.5 and the
        // points 37 to 44. Near the ends the window is held inside the table, so after the last
        // point the polynomial extrapolates. The size check above keeps the upper bound from going
        // below 0.
        int k0 = std::clamp(static_cast<int>(u) - 3, 0, n - 8);
        for (int k = k0; k < k0 + 8; k++)
            if (v[k][0] == 0.0) return false;
        for (int c = 0; c < 3; c++) {
            double s = 0.0;
            for (int a = k0; a < k0 + 8; a++) {
                // At a table point its own weight is 1 and the others are 0, so the tabulated
                // position comes back exactly.
                double w = 1.0;
                for (int b = k0; b < k0 + 8; b++)
                    if (b != a) w *= (u - b) / (a - b);
                s += w * v[a][c];
            }
            xyz[c] = s * 1000.0;
        }
        return true;
    }
};

// GLONASS channels from the observation file's header.
void glonass_channels(const std::string& rinex, Deploy& d) {
    std::ifstream in(rinex);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("GLONASS SLOT / FRQ #") == std::string::npos) continue;
        // A header line holds eight entries of 7 columns from column 5 on: a three-character id,
        // then the channel in three. Blank entries match no satellite.
        for (size_t at = 4; at + 6 <= 60; at += 7) {
            std::string id = line.substr(at, 3);
            int ch = std::atoi(line.substr(at + 3, 3).c_str());
            for (int i = 0; i < d.nprn; i++)
                if (d.cprn[i] == id) d.satellites[i].glo_chan = ch;
        }
    }
    // The wavelengths follow once the header has been read through, since a GLONASS frequency
    // depends on the channel just stored.
    for (int i = 0; i < d.nprn; i++) {
        if (d.cprn[i][0] != 'R') continue;
        for (int j = 0; j < d.nfreq_obs[1]; j++)
            d.satellites[i].wavelen_map[d.freq_obs[1][j]] = 299792458.0 / freqbytp(i, d.freq_obs[1][j]);
    }
}

// Counts arcs and slips per satellite over the day. A satellite coming back after more than 1200 s
// starts an arc, whose flag is expected, so only flags inside an arc count as slips.
TEST(EsbcDay, SlipFlagsPerSystemAndArc) {
    testsupport::TempDir dir;
    REQUIRE_SHARED_DATA(obsfx::esbc_source());
    ASSERT_TRUE(obsfx::esbc_unpack(dir.str()));
    Orbits orb;
    std::string sp3 = testsupport::SharedData("esbc2020177/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz");
    REQUIRE_SHARED_DATA(sp3);
    ASSERT_TRUE(orb.load(sp3)) << sp3;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Deploy& d = obsfx::fill_config(dir.str(), obsfx::esbc_sats(), obsfx::kEsbcFreq, obsfx::kEsbcFreq, "PHASE+CODE", "IF");
    glonass_channels("obs/esbc1770.20o", d);
    auto in = std::make_unique<RnxobsFile>("ESBC");
    const double xyz[3] = {3582104.764, 532590.179, 5232755.137};
    for (int k = 0; k < 3; k++) in->m_staXyz[k] = xyz[k];
    std::vector<int> arcs(d.nprn, 0), slips(d.nprn, 0);
    // Far enough in the past that the first observation of a satellite opens an arc.
    std::vector<double> last(d.nprn, -1e9);
    testing::internal::CaptureStdout();
    for (double sod = 0.0; sod < 86400.0; sod += 30.0) {
        int mjd = obsfx::kEsbcMjd;
        double s = sod;
        for (int i = 0; i < d.nprn; i++) {
            // The position stays zero when the orbit file has none for this time. It must be
            // written before the quality control of the epoch, which takes the elevation from it.
            double p[3] = {0.0, 0.0, 0.0};
            orb.at(d.cprn[i], sod, p);
            for (int c = 0; c < 3; c++) d.satellites[i].posvel[c] = p[c];
        }
        if (!in->v_isOpen()) in->v_openRnx(std::to_string(mjd) + ":" + std::to_string(s));
        in->v_readEpoch(mjd, s);
        in->m_onDataQC();
        for (int i = 0; i < d.nprn; i++) {
            if (in->m_obs[i][0] == 0.0) continue;
            bool fresh = sod - last[i] > 1200.0;
            last[i] = sod;
            if (fresh)
                arcs[i]++;
            else if (in->m_slipFlag[i][0])
                slips[i]++;
        }
    }
    testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);
    std::map<char, std::array<int, 3>> sys;  // satellites, arcs, slips
    int worst = 0;
    std::string worst_id;
    for (int i = 0; i < d.nprn; i++) {
        if (!arcs[i]) continue;
        auto& a = sys[d.cprn_type[i][0]];
        a[0]++;
        a[1] += arcs[i];
        a[2] += slips[i];
        if (slips[i] > worst) {
            worst = slips[i];
            worst_id = d.cprn[i];
        }
    }
    std::printf("ESBC day, slips flagged on the first frequency (arc starts not counted):\n");
    for (const auto& kv : sys)
        std::printf("  %c: %3d satellites %4d arcs %5d slips  %.2f per arc\n", kv.first, kv.second[0], kv.second[1],
                    kv.second[2], static_cast<double>(kv.second[2]) / kv.second[1]);
    std::printf("  most slips on one satellite: %s with %d\n", worst_id.c_str(), worst);
    // the satellites with orbits (elevation-scaled thresholds): no storm
    for (char c : std::string("GRE")) {
        // The division needs at least one arc, and a system without any would mean that nothing
        // was tested.
        ASSERT_GT(sys[c][1], 0) << c;
        EXPECT_LT(static_cast<double>(sys[c][2]) / sys[c][1], 3.0) << c;
    }
    in.reset();
    obsfx::release_config();
}

}  // namespace

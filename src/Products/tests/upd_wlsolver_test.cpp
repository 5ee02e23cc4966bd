#include "Products/UpdWlsolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Config/Settings.h"

using namespace felmar;

namespace {

// the configured satellites: GPS G01..Gn, then Galileo, then GLONASS
void Configure(int ngps, int ngal, int nglo) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 0;
    auto add = [&](char s, int n) {
        for (int i = 1; i <= n; i++) {
            char name[8];
            std::snprintf(name, sizeof name, "%c%02d", s, i);
            d.cprn[d.nprn] = name;
            d.cprn_type[d.nprn] = name;
            d.nprn++;
        }
    };
    add('G', ngps);
    add('E', ngal);
    add('R', nglo);
    std::snprintf(d.system, sizeof d.system, "GER");
}

struct Truth {
    std::vector<double> sat;             // by configured index
    std::map<std::string, double> sta;   // by station
};

// ambiguities: satellite and station fractions plus integers plus noise
UpdAmbMap Simulate(int nsta, double noise, Truth& t, unsigned seed = 7) {
    const Deploy& d = settings();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> frac(-0.5, 0.5), elev(0.3, 1.4);
    std::uniform_int_distribution<int> integer(-40, 40);
    std::normal_distribution<double> noise_d(0.0, noise);
    t.sat.assign(static_cast<size_t>(d.nprn), 0.0);
    for (int i = 0; i < d.nprn; i++) t.sat[static_cast<size_t>(i)] = frac(rng);
    UpdAmbMap amb;
    for (int k = 0; k < nsta; k++) {
        const std::string sta = "S" + std::to_string(100 + k);
        t.sta[sta] = frac(rng);
        for (int i = 0; i < d.nprn; i++) {
            Upd_ambep a;
            a.isat = i;
            a.ista = k;
            a.value = t.sat[static_cast<size_t>(i)] + t.sta[sta] + integer(rng) + noise_d(rng);
            a.elevation = elev(rng);
            amb[sta][d.cprn[i]] = a;
        }
    }
    return amb;
}

double Wrap(double x) { return x - std::round(x); }

}  // namespace

TEST(UpdWlsolver, SatelliteDelaysRelativeToTheReference) {
    Configure(12, 8, 4);
    Truth t;
    UpdAmbMap amb = Simulate(20, 0.01, t);
    Upd_sat s = Upd_wlsolver::m_getInitialSatUpd("IF", amb);
    const Deploy& d = settings();
    for (int sys : {0, 2}) {  // G and E slots of "GRECBJS"
        const int ref = s.datum[sys];
        ASSERT_GE(ref, 0) << sys;
        EXPECT_NEAR(s.upd[ref], 0.0, 0.01);
        EXPECT_LT(s.sigma[ref], 1e-4);
        for (int i = 0; i < d.nprn; i++) {
            if (d.cprn[i][0] != d.cprn[ref][0]) continue;
            ASSERT_NE(s.upd[i], UPD_NOVALUE) << d.cprn[i];
            const double want = Wrap(t.sat[size_t(i)] - t.sat[size_t(ref)]);
            EXPECT_NEAR(Wrap(s.upd[i] - s.upd[ref] - want), 0.0, 0.01) << d.cprn[i];
        }
    }
    // GLONASS gets no values, and neither does a kind without "IF"
    EXPECT_EQ(s.datum[1], -1);
    for (int i = 20; i < 24; i++) EXPECT_EQ(s.upd[i], UPD_NOVALUE);
    Upd_sat none = Upd_wlsolver::m_getInitialSatUpd("WL", amb);
    EXPECT_EQ(none.datum[0], -1);
    EXPECT_EQ(none.upd[0], UPD_NOVALUE);

    // station delays: satellite plus station fractions recover the data
    auto sta = Upd_wlsolver::m_getInitialStaUpd(s, amb);
    ASSERT_EQ(sta.size(), 20u);
    for (auto& [name, rec] : sta) {
        ASSERT_NE(rec.upd[0], UPD_NOVALUE) << name;
        for (int i = 0; i < 12; i++)
            EXPECT_NEAR(Wrap(amb[name][d.cprn[i]].value - s.upd[i] - rec.upd[0]), 0.0, 0.08) << name << d.cprn[i];
    }
}

TEST(UpdWlsolver, SupportAndGroups) {
    Configure(6, 0, 0);
    Truth t;
    // five stations, one of them a quarter cycle off on G01: every pair of G01
    // keeps 4 entries after the rejection, not more than 4, and is dropped
    UpdAmbMap amb = Simulate(5, 0.001, t);
    amb["S100"]["G01"].value += 0.25;
    Upd_sat s = Upd_wlsolver::m_getInitialSatUpd("IF", amb);
    ASSERT_GE(s.datum[0], 0);
    EXPECT_EQ(s.upd[0], UPD_NOVALUE);
    for (int i = 1; i < 6; i++) EXPECT_NE(s.upd[i], UPD_NOVALUE) << i;

    // two groups seen by different stations: the best-supported group wins
    Configure(6, 0, 0);
    UpdAmbMap two;
    Truth t2;
    UpdAmbMap a = Simulate(8, 0.001, t2, 3), b = Simulate(6, 0.001, t2, 4);
    for (auto& [sta, sats] : a)
        for (const char* n : {"G01", "G02", "G03"}) two[sta][n] = sats[n];
    for (auto& [sta, sats] : b)
        for (const char* n : {"G04", "G05"}) two["T" + sta][n] = sats[n];
    Upd_sat g = Upd_wlsolver::m_getInitialSatUpd("IF", two);
    EXPECT_NE(g.upd[0], UPD_NOVALUE);
    EXPECT_NE(g.upd[2], UPD_NOVALUE);
    EXPECT_EQ(g.upd[3], UPD_NOVALUE);
    EXPECT_EQ(g.upd[4], UPD_NOVALUE);
    EXPECT_EQ(g.upd[5], UPD_NOVALUE);  // in no pair at all

    // a station without ambiguities of a system gets no value for it
    Configure(6, 6, 0);
    Truth t3;
    UpdAmbMap c = Simulate(10, 0.001, t3, 9);
    Upd_sat cs = Upd_wlsolver::m_getInitialSatUpd("IF", c);
    for (int i = 6; i < 12; i++) c["S100"].erase(settings().cprn[i]);
    auto st = Upd_wlsolver::m_getInitialStaUpd(cs, c);
    EXPECT_NE(st["S100"].upd[0], UPD_NOVALUE);
    EXPECT_EQ(st["S100"].upd[2], UPD_NOVALUE);
    EXPECT_NE(st["S101"].upd[2], UPD_NOVALUE);
}

TEST(UpdWlsolver, AlignmentRepairsCyclesAndRejectsOutliers) {
    Configure(4, 0, 0);
    // exact pair values of u = (0, 0.1, -0.2, 0.3), one pair off by two cycles:
    // shifted, then rejected, and the others give the solution
    const double u[4] = {0.0, 0.1, -0.2, 0.3};
    std::vector<UpdPair> pairs = {{0, 1, 10}, {0, 2, 10}, {0, 3, 10}, {1, 2, 10}, {1, 3, 10}, {2, 3, 10}};
    std::vector<double> d;
    for (auto& p : pairs) d.push_back(u[p.first] - u[p.second]);
    d[3] += 2.0;
    const double init[4] = {0.0, 0.0, 0.0, 0.0};
    double upd[MAXSAT], sig[MAXSAT];
    testing::internal::CaptureStdout();
    int ref = Upd_wlsolver::m_alignfcb(d.data(), pairs.data(), int(pairs.size()), init, upd, sig, 'G', "IF");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ref, 0);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(upd[k], u[k], 1e-6) << k;
    EXPECT_NEAR(upd[0], 0.0, 1e-6);
    EXPECT_NEAR(sig[0], 1e-5, 1e-6);  // the reference held by the 1e10 constraint
    EXPECT_NE(out.find("Rever Fcb: 4 G02 G03"), std::string::npos) << out;
    EXPECT_NE(out.find("4 Outlier Fcb: G02 G03"), std::string::npos) << out;

    // no pair at all: every satellite 999
    int none = Upd_wlsolver::m_alignfcb(nullptr, nullptr, 0, init, upd, sig, 'G', "IF");
    EXPECT_EQ(none, -1);
    EXPECT_EQ(upd[0], UPD_NOVALUE);
    EXPECT_EQ(sig[3], UPD_NOVALUE);
}

TEST(UpdRecords, CopiesKeepTheirOwnType) {
    Upd_comb a, b;
    a.mjd = 59000;
    a.sod = 300;
    a.combval[5] = 0.25;
    a.combaux[7] = 1.5;
    a.refsat[2] = 4;
    b = a;
    EXPECT_EQ(b.mjd, 59000);
    EXPECT_EQ(b.combval[5], 0.25);
    EXPECT_EQ(b.combaux[7], 1.5);
    EXPECT_EQ(b.refsat[2], 4);
    Updc& base = b;
    Upd_bias bias;
    bias.mjd = 1;
    base = bias;  // the Updc part only
    EXPECT_EQ(b.mjd, 1);
    EXPECT_EQ(b.combaux[7], 1.5);
    EXPECT_NE(dynamic_cast<Upd_comb*>(&base), nullptr);
    Upd_sat s;
    EXPECT_EQ(s.datum[0], -1);
    EXPECT_EQ(s.upd[159], UPD_NOVALUE);
    EXPECT_EQ(s.aux_b[0], 0.0);
}

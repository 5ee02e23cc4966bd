// A stream thread feeds the stores while the epoch loop and pool workers read
// and correct. Run under ThreadSanitizer to see data races; without it the
// consistency checks still catch torn records.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Models/CodeBiasAdapter.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdAdapter.h"
#include "bias_test_support.h"

using namespace felmar;
using biastest::Epoch;

namespace {

class BiasStoreThreadsTest : public biastest::BiasConfigTest {};

// Torn means that the fields of one copied record disagree. Readers compare fields with each
// other, so they need not know which round they got. Threads only raise the atomic counter; the
// gtest checks run on the main thread.
TEST_F(BiasStoreThreadsTest, WriterAndReadersNeverSeeTornRecords) {
    set_sats({"G81", "E81", "G82"});
    constexpr int kRounds = 400;
    UpdAdapter upd;
    IfpbAdapter ifpb;
    CodeBiasAdapter* cb = CodeBiasAdapter::s_getInstance();
    // Both codes get a bias before any thread starts. Without one, a correction ahead of round 1
    // would clear the satellite, and b1 = -2.0e7 would count as torn.
    cb->m_inputCodeBias("G81", "1C", 0.0);
    cb->m_inputCodeBias("G81", "2W", 0.0);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};

    // Every record written holds one number k everywhere.
    std::thread writer([&] {
        auto rec = std::make_unique<Upd_comb>();
        for (int k = 1; k <= kRounds; k++) {
            rec->mjd = 59580;
            rec->sod = k;
            for (int i = 0; i < MAXSAT; i++) rec->combval[i] = rec->combaux[i] = k;
            upd.v_inputComb("comb", "wl", *rec);
            t_ifpb f;
            f.valid = true;
            f.value = k;
            f.t0 = k;
            // The record is new in each round and holds one station, so a stored record with two
            // means that rounds were mixed.
            f.stations["ST" + std::to_string(k % 7)].values["k"] = k;
            ifpb.m_inputIfpb("G81", f);
            cb->m_inputCodeBias("G81", "1C", k * 1e-3);
            cb->m_inputCodeBias("G81", "2W", k * 1e-3);
        }
        done = true;
    });

    auto check_comb = [&](const Upd_comb& r) {
        // A day of 0 means that no record was copied out yet.
        if (r.mjd == 0) return;
        for (int i = 0; i < MAXSAT; i++)
            if (r.combval[i] != r.sod || r.combaux[i] != r.sod) {
                torn++;
                return;
            }
    };
    // Pool workers inquire the nearest combination record.
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; w++)
        workers.emplace_back([&] {
            auto out = std::make_unique<Upd_comb>();
            while (!done) {
                // Cleared each pass, so an answer left from the pass before is not checked again.
                out->m_reset();
                upd.m_inquireComb(59580, 200.0, "comb", "wl", *out);
                check_comb(*out);
            }
        });

    // The main thread inquires and corrects epochs.
    int epochs = 0;
    auto e = std::make_unique<Epoch>();
    // The second condition forces one pass even if the writer finishes first.
    while (!done || epochs == 0) {
        auto out = std::make_unique<Upd_comb>();
        upd.m_inquireComb(59580, 1000.0, "comb", "wl", *out);
        check_comb(*out);
        t_ifpb f;
        if (ifpb.m_getIfpb("G81", f) && (f.value != static_cast<double>(f.t0) || f.stations.size() != 1)) torn++;
        // The correction adds in place, so the codes are set anew or the biases would pile up.
        e->set(0, {"C1C", "C2W"}, {2.0e7, 2.1e7});
        cb->m_corrCodeBias(59580, epochs * 30.0, *e);
        double b1 = e->m_obs[0][4] - 2.0e7, b2 = e->m_obs[0][5] - 2.1e7;
        // 1C and 2W are stored by separate calls and may come from different rounds, so each is
        // only held to 0 to 0.4 m. The slack covers rounding: doubles near 2e7 lie about 4e-9
        // apart.
        if (b1 < -1e-9 || b1 > kRounds * 1e-3 + 1e-6 || b2 < -1e-9 || b2 > kRounds * 1e-3 + 1e-6) torn++;
        epochs++;
    }
    writer.join();
    for (auto& t : workers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(epochs, 0);

    // After the writer: the newest values everywhere.
    auto out = std::make_unique<Upd_comb>();
    upd.m_inquireComb(59580, 1000.0, "comb", "wl", *out);
    // Seconds 1 to 400 are stored, so 400 is nearest to 1000.
    EXPECT_EQ(out->sod, kRounds);
    e->set(0, {"C1C", "C2W"}, {2.0e7, 2.1e7});
    cb->m_corrCodeBias(59580, 0.0, *e);
    EXPECT_NEAR(e->m_obs[0][4], 2.0e7 + kRounds * 1e-3, 1e-6);
}

}  // namespace

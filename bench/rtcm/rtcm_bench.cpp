// RTCM 3 decoding throughput: a generated stream of MSM7 epochs (GPS,
// Galileo, BDS), legacy observations, ephemerides and SSR corrections fed
// byte by byte through the framer. Reported as bytes per second on one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

namespace {

// Builds a synthetic RTCM 3 byte stream in memory and times its decoding. Each message function
// fills a new Packer field by field and lets it close the frame onto the shared output vector.
// make_stream mixes those messages with advancing times until the wanted size is reached, and the
// benchmark feeds the finished bytes to one decoder. A Packer serves one message, since its bit
// position is not reset after a frame.
class Packer {
public:
    Packer() : m_buf(1200, 0) {}
    Packer &u(int n, uint32_t v)
    {
        setbitu(m_buf.data(), m_pos, n, v);
        m_pos += n;
        return *this;
    }
    Packer &s(int n, int32_t v)
    {
        setbits(m_buf.data(), m_pos, n, v);
        m_pos += n;
        return *this;
    }
    void append_frame(std::vector<uint8_t> &out)
    {
        // Rounds the payload up to whole bytes, without the 24 header bits: the 1314 bits of
        // legacy1004 give 165. The length field has 10 bits, so a payload may not exceed 1023
        // bytes.
        int len = (m_pos - 24 + 7) / 8;
        setbitu(m_buf.data(), 0, 8, 0xD3);
        setbitu(m_buf.data(), 8, 6, 0);
        setbitu(m_buf.data(), 14, 10, static_cast<uint32_t>(len));
        // The CRC covers the header too, so the header has to be in place first; its three bytes
        // go out high byte first.
        uint32_t crc = rtk_crc24q(m_buf.data(), len + 3);
        out.insert(out.end(), m_buf.begin(), m_buf.begin() + len + 3);
        out.push_back(static_cast<uint8_t>(crc >> 16));
        out.push_back(static_cast<uint8_t>(crc >> 8));
        out.push_back(static_cast<uint8_t>(crc));
    }

private:
    std::vector<uint8_t> m_buf;
    // Starts after the 3 header bytes, which append_frame fills once the length is known.
    int m_pos = 24;
};

void msm7(std::vector<uint8_t> &out, int type, uint32_t tow_ms, int sync, int nsat, const int *sigs, int nsig)
{
    Packer p;
    p.u(12, type).u(12, 100).u(30, tow_ms).u(1, sync).u(3, 0).u(7, 0).u(2, 0).u(2, 0).u(1, 0).u(3, 0);
    for (int id = 1; id <= 64; id++) p.u(1, id <= nsat ? 1 : 0);
    for (int id = 1; id <= 32; id++) {
        bool on = false;
        for (int k = 0; k < nsig; k++) on = on || sigs[k] == id;
        p.u(1, on);
    }
    int ncell = nsat * nsig;
    for (int k = 0; k < ncell; k++) p.u(1, 1);
    // From here each field is written for all satellites, later for all cells, because MSM stores
    // columns rather than one block per satellite.
    for (int j = 0; j < nsat; j++) p.u(8, 70 + j);
    for (int j = 0; j < nsat; j++) p.u(4, 0);
    for (int j = 0; j < nsat; j++) p.u(10, 500 + j);
    for (int j = 0; j < nsat; j++) p.s(14, -300 + j);
    for (int k = 0; k < ncell; k++) p.s(20, 1000 * k);
    for (int k = 0; k < ncell; k++) p.s(24, 2000 * k);
    for (int k = 0; k < ncell; k++) p.u(10, 500);
    for (int k = 0; k < ncell; k++) p.u(1, 0);
    for (int k = 0; k < ncell; k++) p.u(10, 700);
    for (int k = 0; k < ncell; k++) p.s(15, 10 * k);
    p.append_frame(out);
}

void legacy1004(std::vector<uint8_t> &out, uint32_t tow_ms)
{
    Packer p;
    p.u(12, 1004).u(12, 100).u(30, tow_ms).u(1, 1).u(5, 10).u(1, 0).u(3, 0);
    for (int j = 0; j < 10; j++) {
        p.u(6, j + 1).u(1, 0).u(24, 100000 + j).s(20, 500).u(7, 60).u(8, 70).u(8, 180);
        p.u(2, 3).s(14, -20).s(20, 800).u(7, 60).u(8, 160);
    }
    p.append_frame(out);
}

void ephemeris1019(std::vector<uint8_t> &out, int prn, int iode)
{
    Packer p;
    p.u(12, 1019).u(6, prn).u(10, 300).u(4, 1).u(2, 1).s(14, 5).u(8, iode).u(16, 1000).s(8, 0).s(16, 1).s(22, 2);
    p.u(10, iode).s(16, 3).s(16, 4).s(32, 5).s(16, 6).u(32, 7).s(16, 8).u(32, 2701970227u).u(16, 1000).s(16, 9);
    p.s(32, 10).s(16, 11).s(32, 12).s(16, 13).s(32, 14).s(24, 15).s(8, 16).u(6, 0).u(1, 0).u(1, 0);
    p.append_frame(out);
}

void ssr_orbit_clock(std::vector<uint8_t> &out, uint32_t tow)
{
    Packer p;
    p.u(12, 1060).u(20, tow).u(4, 2).u(1, 0).u(1, 0).u(4, 3).u(16, 0).u(4, 0).u(6, 20);
    for (int j = 0; j < 20; j++) {
        p.u(6, j + 1).u(8, 10 + j).s(22, 100).s(20, -50).s(20, 30).s(21, 1).s(19, 2).s(19, 3);
        p.s(22, 500).s(21, 4).s(27, 5);
    }
    p.append_frame(out);
}

std::vector<uint8_t> make_stream(size_t target)
{
    std::vector<uint8_t> out;
    // The size is tested only before a pass, and the largest pass adds 2309 bytes, so the extra
    // 4096 spares a reallocation.
    out.reserve(target + 4096);
    const int gps_sigs[2] = {2, 10}, gal_sigs[3] = {2, 14, 22}, bds_sigs[2] = {2, 14};
    uint32_t tow = 100000;
    int epoch = 0;
    while (out.size() < target) {
        uint32_t ms = tow * 1000;
        msm7(out, 1077, ms, 1, 12, gps_sigs, 2);
        msm7(out, 1097, ms, 1, 10, gal_sigs, 3);
        // BDS time runs 14 s behind GPS time, hence the shift. Sync 0 marks the last MSM of the
        // epoch; the two before it carry 1.
        msm7(out, 1127, ms - 14000, 0, 14, bds_sigs, 2);
        legacy1004(out, ms + 500);
        if (epoch % 5 == 0) ssr_orbit_clock(out, tow);
        // Masking keeps iode within its 8-bit field: epoch 240 gives 240, epoch 270 gives 14.
        if (epoch % 30 == 0)
            for (int prn = 1; prn <= 8; prn++) ephemeris1019(out, prn, epoch & 0xFF);
        tow++;
        epoch++;
    }
    return out;
}

void BM_DecodeRtcm3Stream(benchmark::State &state)
{
    // Static, so it is made once and repeated calls of this function with other iteration counts
    // share it.
    static const std::vector<uint8_t> stream = make_stream(16u << 20);
    auto rtcm = std::make_unique<rtcm_t>();
    init_rtcm(rtcm.get());
    long epochs = 0;
    for (auto _ : state) {
        for (uint8_t b : stream)
            if (input_rtcm3(rtcm.get(), b) == 1) epochs++;
    }
    benchmark::DoNotOptimize(epochs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["epochs"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    free_rtcm(rtcm.get());
}
BENCHMARK(BM_DecodeRtcm3Stream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Feeds stream bytes to the RTCM 3 codec and turns its per-satellite SSR records into orbit and
 * clock sets. When a byte completes an SSR message, m_inputData hands the codec's records to
 * m_setSsrData, which consumes them and replaces only the set that gained satellites. The codec
 * state is set up in the constructor and released in the destructor.
 */
#include "Codecs/RtcmSsrDecoder.h"

#include "Codecs/Rtcm.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/SatCodes.h"

namespace felmar {

namespace {
constexpr int kOrbit = 0, kClock = 1;  // SSR kinds of the codec records
}

RtcmSsrDecoder::RtcmSsrDecoder(const std::string& format) : m_rtcm(std::make_unique<rtcm_t>()) {
    if (format != "rtcm3" && format != "RTCM3") {
        Logtrace::m_logPrint("[%s,%d]:type =%s,type unknown\n", "RtcmSsrDecoder", __LINE__, format.c_str());
        fatal_exit(1);
    }
    init_rtcm(m_rtcm.get());
}

// Defined here because the header only forward-declares rtcm_t, and deleting it through unique_ptr
// needs the full type.
RtcmSsrDecoder::~RtcmSsrDecoder() { free_rtcm(m_rtcm.get()); }

int RtcmSsrDecoder::m_inputData(uint8_t byte) {
    int ret = input_rtcm3(m_rtcm.get(), byte);
    if (ret == RTCM_SSR) return m_setSsrData(m_rtcm->ssr);
    if (ret == RTCM_BIAS) return SD_BIAS;
    return SD_NONE;
}

int RtcmSsrDecoder::m_setSsrData(ssr_t* ssr) {
    SSRORB orb;
    SSRCLK clk;
    bool gotOrb = false, gotClk = false;
    for (int sat = 1; sat <= MAXSAT_CODEC; sat++) {
        ssr_t& s = ssr[sat - 1];
        if (!s.update) continue;
        s.update = 0;
        int n = m_satIndex(sat);
        if (n < 0 || n >= SD_MAXSAT) continue;
        if (s.iod[kOrbit] != SSR_NONE) {
            // Marks the orbit part as taken; otherwise a later clock-only update of this satellite
            // would publish the old orbit again.
            s.iod[kOrbit] = SSR_NONE;
            orb.sow = time2gpst(s.t0[kOrbit], &orb.week);
            orb.iod[n] = s.iode;
            for (int k = 0; k < 3; k++) {
                orb.orb[n][k] = s.orbit[k];
                orb.orb[n][k + 3] = s.orbit_rate[k];
            }
            gotOrb = true;
        }
        if (s.iod[kClock] != SSR_NONE) {
            s.iod[kClock] = SSR_NONE;
            clk.sow = time2gpst(s.t0[kClock], &clk.week);
            clk.iod[n] = s.iode;
            for (int k = 0; k < 3; k++) clk.clk[n][k] = s.clock[k];
            gotClk = true;
        }
    }
    if (!gotOrb && !gotClk) return SD_NONE;
    // A kind without new data keeps its previous set, and m_type tells which of the two are fresh.
    if (gotOrb) m_ssrOrb = orb;
    if (gotClk) m_ssrClk = clk;
    m_type = gotOrb && gotClk ? 'A' : gotOrb ? 'O' : 'C';
    return SD_SSR;
}

}  // namespace felmar

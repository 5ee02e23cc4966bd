// Stream decoders of SSR corrections: RTCM 3 SSR (orbit, clock and biases)
// and the compact short-message format that carries GPS and BDS orbit and
// clock corrections in a few bits each.
//
// Both keep a codec state whose per-satellite SSR records the message
// decoding fills (an issue of data other than SSR_NONE marks a kind as new);
// m_setSsrData takes the new orbit and clock corrections over into the base
// sets and marks them taken (SSR_NONE again).
//
// Biases go to stores: code biases to CodeBiasAdapter, IFPB records and the
// wide-lane / extra-wide-lane phase-delay combinations to the stores bound
// with s_bindStores (the run control binds its own at start-up). An unbound
// store receives nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Codecs/StreamDecoder.h"

struct rtcm_t;
struct ssr_t;

namespace felmar {

class UpdAdapter;
class IfpbAdapter;

class SsrSetDecoder : public StreamDecoder {
public:
    SsrSetDecoder();
    ~SsrSetDecoder() override;

    // The stores that bias messages fill; nullptr unbinds.
    static void s_bindStores(UpdAdapter* upd, IfpbAdapter* ifpb);
    static UpdAdapter* s_updStore();
    static IfpbAdapter* s_ifpbStore();

    // Held frames (see StreamDecoder), through m_take.
    int m_resume() override;
    int m_finish() override;
    const hunt_stats_t* m_framing() const override;

protected:
    // The next frame of the held bytes: its decoder's result, or -2 when none.
    virtual int m_held(bool end) = 0;
    // New orbit and clock corrections of the records (MAXSAT_CODEC of them)
    // into m_ssrOrb / m_ssrClk; SD_SSR when a set was produced, else 0.
    int m_setSsrData(ssr_t* ssr);

    std::unique_ptr<rtcm_t> m_rtcm;
    bool m_rtcmOk = false;
};

class RtcmSsrDecoder : public SsrSetDecoder {
public:
    // "rtcm3" or "RTCM3"; any other word ends the process.
    explicit RtcmSsrDecoder(const std::string& format);
    int m_inputData(uint8_t byte) override;
    // New biases of the records into the stores; always SD_BIAS.
    int m_setifpbData(ssr_t* ssr);

private:
    int m_held(bool end) override;
    int m_take(int r);
};

class BdsShortMsgDecoder : public SsrSetDecoder {
public:
    BdsShortMsgDecoder();
    // SD_SSR when a type-1 message was decoded (with or without a new set).
    int m_inputData(uint8_t byte) override;
    // The message in the state's buffer: SD_SSR for type 1, else 0.
    int m_decodeType1(rtcm_t* rtcm);
    // t0 (seconds of the week) placed in the week of the state's epoch time
    // (now when unset); the state's epoch time becomes the result.
    static gtime_t adjweek(rtcm_t* rtcm, double tow);
    int m_msgMode() const { return m_mode; }

private:
    int m_held(bool end) override;
    int m_take(const uint8_t* frame, int len);
    int m_mode = 0;
};

}  // namespace felmar

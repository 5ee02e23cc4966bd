/*
 * Converts the observation epochs and broadcast ephemerides a codec has completed into the records
 * the reader collects. The constructor maps codec satellite numbers to positions in the configured
 * list; both conversions consult that map and drop a satellite without a position. The
 * byte-feeding virtuals here complete nothing, so a derived decoder overrides them and calls the
 * conversions once its codec reports a result. Results stay in the members until the next one of
 * their kind replaces them.
 */
#include "Codecs/StreamDecoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

// The map node is reused from epoch to epoch, so a value left standing here would pass for an
// observation of the new epoch.
void ObsPack::m_clear() {
    std::memset(obs, 0, sizeof(obs));
    std::memset(snr, 0, sizeof(snr));
    std::memset(dop, 0, sizeof(dop));
    std::memset(obstype, 0, sizeof(obstype));
    std::memset(lli, 0, sizeof(lli));
    mjd = 0;
    sod = 0.0;
}

// The codecs' loss-of-lock indicator as bit 0 (loss of lock) and bit 1
// (half-cycle ambiguity): the MSM decoder adds 3 for a half cycle to its
// loss of lock (values 0, 1, 3, 4), the other codecs set the two bits.
static uint8_t lli_bits(uint8_t v) {
    // Masking alone would turn 4 into 0 and lose both flags, so the two MSM sums are mapped first.
    if (v == 3) return 2;
    if (v == 4) return 3;
    return v & 3;
}

StreamDecoder::StreamDecoder() {
    const long long now = static_cast<long long>(std::time(nullptr));
    m_gpsEph.m_received = now;
    m_glsEph.m_received = now;
    // 0 is a valid list position, so "not configured" has to be -1.
    for (auto& v : m_index) v = -1;
    const Deploy& d = settings();
    const int n = d.nprn < SD_MAXSAT ? d.nprn : SD_MAXSAT;
    for (int i = 0; i < n; i++) {
        int sat = satid2no(d.cprn[i].c_str());
        // satid2no also knows QZSS and SBAS ids the codecs do not number alike
        char id[8] = {};
        if (sat > 0 && sat <= MAXSAT_CODEC) satno2id(sat, id);
        // The id must survive the round trip through the codec number unchanged. If the list names
        // a satellite twice, the first position wins.
        if (sat > 0 && sat <= MAXSAT_CODEC && d.cprn[i] == id && m_index[sat] < 0)
            m_index[sat] = static_cast<int16_t>(i);
    }
}

StreamDecoder::~StreamDecoder() { m_packs.clear(); }

int StreamDecoder::m_inputData(uint8_t) { return SD_NONE; }

int StreamDecoder::m_resume() { return SD_NONE; }
int StreamDecoder::m_finish() { return SD_NONE; }
const hunt_stats_t* StreamDecoder::m_framing() const { return nullptr; }

int StreamDecoder::m_satIndex(int sat) const { return sat > 0 && sat <= MAXSAT_CODEC ? m_index[sat] : -1; }

int StreamDecoder::m_setObsData(const obs_t& obs, gtime_t time, const std::string& station) {
    // one pack per epoch: reuse the node of a single-station stream
    ObsPack* pack;
    if (m_packs.size() == 1 && m_packs.begin()->first == station) {
        pack = &m_packs.begin()->second;
    } else {
        // Packs of an earlier station go, so the reader finds one entry, that of this epoch.
        m_packs.clear();
        pack = &m_packs[station];
    }
    pack->m_clear();
    int week;
    double sow = time2gpst(time, &week);
    wksow2mjd(week, sow, &pack->mjd, &pack->sod);

    const Deploy& d = settings();
    for (int i = 0; i < obs.n; i++) {
        const obsd_t& o = obs.data[i];
        int n = m_satIndex(o.sat);
        if (n < 0) continue;
        int isys = index_sys(false, n);
        if (isys < 0) continue;
        int nf = d.nfreq_obs[isys] < 4 ? d.nfreq_obs[isys] : 4;
        for (int s = 0; s < NFREQ_CODEC; s++) {
            const char* code = code2obs(o.code[s]);
            if (!code || !code[0]) continue;
            // Compares the band digit with the second character of the slot's name: code "1C" goes
            // to the slot named "L1". When two signals share a band, the later one overwrites all
            // values of the slot.
            int k = 0;
            while (k < nf && d.freq_obs[isys][k][1] != code[0]) k++;
            if (k >= nf) continue;
            pack->obs[n][k] = o.phase[s];
            pack->obs[n][4 + k] = o.range[s];
            // The codec counts in thousandths of a dB-Hz: 45000 becomes 45.0.
            pack->snr[n][k] = o.snr[s] * 0.001;
            // the codecs already hold the RINEX sign (positive approaching)
            pack->dop[n][k] = o.doppler[s];
            pack->lli[n][k] = lli_bits(o.lli[s]);
            std::snprintf(pack->obstype[n][k], 4, "L%.2s", code);
            std::snprintf(pack->obstype[n][4 + k], 4, "C%.2s", code);
        }
    }
    return 1;
}

// Each early return leaves the previous record and m_type as they were, because the new record is
// built in a local and assigned whole at the end.
char StreamDecoder::m_setEphData(const nav_t& nav, int sat, int offset) {
    char id[8] = {};
    satno2id(sat, id);
    if (!id[0] || !std::strchr("GRECBJS", id[0]) || m_satIndex(sat) < 0) return ' ';
    const long long now = static_cast<long long>(std::time(nullptr));
    int week;
    double sow;
    if (id[0] == 'R') {
        // GLONASS records are found by slot number, not by satellite number: "R07" reads geph[6],
        // and offset plays no part.
        int slot = std::atoi(id + 1);
        if (!nav.geph || slot < 1 || slot > nav.ng) return ' ';
        const geph_t& g = nav.geph[slot - 1];
        GLSEPH e;
        std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", id);
        for (int k = 0; k < 3; k++) {
            // The codec holds metres, the record kilometres; velocity and acceleration scale
            // alike.
            e.m_pos[k] = g.pos[k] / 1000.0;
            e.m_vel[k] = g.vel[k] / 1000.0;
            e.m_acc[k] = g.acc[k] / 1000.0;
        }
        e.m_channel = g.channel;
        e.m_health = g.health;
        e.m_ageInfo = g.age;
        e.m_freqBias = g.gamn;
        e.m_clkBias = -g.taun;
        e.m_frameTime = time2gpst(gpst2utc(g.tof), nullptr);
        sow = time2gpst(g.toe, &week);
        wksow2mjd(week, sow, &e.m_toeMjd, &e.m_toeSod);
        e.m_iode = genAode('R', e.m_toeMjd, e.m_toeSod, 0.0, g.iode, nullptr);
        e.m_received = now;
        m_glsEph = e;
        m_type = 'R';
        return 'R';
    }
    int slot = sat - 1 + offset;
    if (!nav.eph || slot < 0 || slot >= nav.n) return ' ';
    // A copy, because the BDS shift below must not reach the codec's store.
    eph_t eph = nav.eph[slot];
    if (id[0] == 'C') {
        // BDS records carry BDS time; the codec's store stays in GPS time so
        // that its repeat test keeps working
        eph.toe = timeadd(eph.toe, -14.0);
        eph.toc = timeadd(eph.toc, -14.0);
    }
    GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", id);
    sow = time2gpst(eph.toc, &week);
    wksow2mjd(week, sow, &e.m_tocMjd, &e.m_tocSod);
    e.m_af0 = eph.af0;
    e.m_af1 = eph.af1;
    e.m_af2 = eph.af2;
    e.m_crs = eph.crs;
    e.m_deltaN = eph.delta_n;
    e.m_m0 = eph.M0;
    e.m_cuc = eph.cuc;
    e.m_ecc = eph.e;
    e.m_cus = eph.cus;
    e.m_sqrtA = std::sqrt(eph.A);
    int toeWeek;
    e.m_toe = time2gpst(eph.toe, &toeWeek);
    e.m_cic = eph.cic;
    e.m_omega0 = eph.omega0;
    e.m_cis = eph.cis;
    e.m_i0 = eph.i0;
    e.m_crc = eph.crc;
    e.m_omega = eph.omega;
    e.m_omegaDot = eph.omega_dot;
    e.m_idot = eph.idot;
    e.m_codesL2 = eph.code_flags;
    e.m_week = toeWeek;
    e.m_l2pFlag = eph.l2p_flag;
    e.m_accuracy = eph.ura_index;
    e.m_health = eph.health;
    e.m_tgd = eph.tgd[0];
    e.m_tgd2 = eph.tgd[1];
    e.m_iodc = eph.iodc;
    e.m_received = now;
    // Comes last because genAode is handed the record and needs its fields filled in.
    e.m_iode = genAode(id[0], e.m_tocMjd, e.m_tocSod, e.m_toe, eph.iode, &e);
    m_gpsEph = e;
    m_type = id[0];
    return id[0];
}

}  // namespace felmar

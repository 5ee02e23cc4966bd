/*
 * Turns a stream of text bytes into GNSS observation epochs, broadcast ephemerides and SSR orbit
 * or clock corrections. Bytes go one at a time to m_inputData; the observation and SSR decoders
 * gather lines, the ephemeris decoder a whole record. A '#' closes what is open, and the return
 * code then tells which result the decoder's members hold. Later input overwrites those members,
 * so read them before feeding on. Observations and corrections are stored at the satellite's
 * position in the configured list, while ephemerides are decoded without consulting that list.
 */
#include "Codecs/BncDecoders.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/EphAode.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Taiutc.h"

namespace felmar {

namespace {

// The position of a letter here is the table system index t (G is 0, E is 2, B is 4). It indexes
// the seven-wide dimension of the attribute tables and is what candidates() tests, so the order
// must not change.
constexpr const char* TABLE_SYS = "GRECBJS";

// Candidate attribute letters by table system and slot, in the order tried.
const char* candidates(int t, int k) {
    if (k > 2) return "";
    if (t == 0) return "WPCISXAQLDBYMZN";
    if (t == 2 && k == 1) return "WPCIXSAQLDBYMZ";  // Galileo's second slot never takes N
    return "WPCIXSAQLDBYMZN";
}

// Position of a satellite id in the configured list; -1 none.
int configured(const Deploy& d, const char* id) {
    const int n = d.nprn < SD_MAXSAT ? d.nprn : SD_MAXSAT;
    for (int i = 0; i < n; i++)
        if (d.cprn[i] == id) return i;
    return -1;
}

// The number after the first occurrence of label in line; false when absent.
bool labelled(const char* line, const char* label, double* v) {
    // Labels are three characters long, hence the step of 3 to the number. When nothing is read,
    // *v keeps its old content, so callers use it only on true.
    const char* p = std::strstr(line, label);
    return p && std::sscanf(p + 3, "%lf", v) == 1;
}

// A calendar epoch the date conversions accept (year already four-digit);
// corrupt text is skipped instead of ending the process there.
bool valid_epoch(int y, int mo, int dd, int h, int mi, double sec) {
    // Seconds up to 61 admit a leap second, and a NaN fails the comparisons. The day is checked
    // against 31 only, not against the length of the month.
    return y >= 1900 && y <= 2200 && mo >= 1 && mo <= 12 && dd >= 1 && dd <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
           mi <= 59 && sec >= 0.0 && sec < 61.0;
}

// GPS week and seconds the day conversions hold in range.
bool valid_gps_time(double week, double sow) {
    return week >= 0.0 && week < 10000.0 && sow >= 0.0 && sow < 10.0 * 604800.0;
}

// Appends a character to a text line; false, with the line restarted, when
// the line is then over-long.
bool append_line(char* line, int& pos, uint8_t byte) {
    // The buffers hold BNC_LINE + 1 characters: the 1024th byte lands at index 1023 and its
    // terminator at 1024, the last element. That byte also restarts the line, so the longest text
    // kept is 1023 characters.
    line[pos++] = static_cast<char>(byte);
    line[pos] = 0;
    if (pos <= BNC_LINE - 1) return true;
    pos = 0;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------

BncObsDecoder::BncObsDecoder() { m_bncFormat = true; }

int BncObsDecoder::m_inputData(uint8_t byte) {
    if (!append_line(m_line, m_linePos, byte)) return -1;
    // The finished epoch stays in m_packs until the next usable header clears it. A '#' outside an
    // epoch just stays in the line, which does no harm because the header is searched for anywhere
    // in it.
    if (m_inEpoch && byte == '#') {
        m_linePos = 0;
        m_inEpoch = 0;
        return SD_OBS;
    }
    if (byte == '\n') {
        if (!m_inEpoch && std::strstr(m_line, "> ")) {
            const char* p = std::strchr(m_line, '>');
            m_week = 0;
            m_sow = 0.0;
            // an epoch line without a usable time opens no epoch: its lines are dropped
            if (std::sscanf(p + 1, "%d%lf", &m_week, &m_sow) == 2 && valid_gps_time(m_week, m_sow)) {
                m_inEpoch = 1;
                m_packs.clear();
            }
        } else if (m_inEpoch) {
            m_satLine();
        }
        m_linePos = 0;
        m_line[0] = 0;
    }
    return SD_NONE;
}

// Files one satellite line under its station's pack. The attribute letter is fixed per station,
// system and slot, not per satellite: once one G satellite has settled on W for a slot, another
// that sends only C there leaves that slot unfilled.
void BncObsDecoder::m_satLine() {
    const Deploy& d = settings();
    if (m_linePos < 4) return;
    const std::string station(m_line, 4);
    const int J = getIndexOfStation(d.stations, station);
    auto found = m_packs.find(station);
    const bool fresh = found == m_packs.end();
    // A station's first line is collected in scratch and enters m_packs only at the end, so a line
    // refused on the way creates no pack. Later lines write straight into the stored pack.
    ObsPack scratch;
    ObsPack& pack = fresh ? scratch : found->second;

    char id[4] = {};
    const char* blank = std::strchr(m_line, ' ');
    if (blank) std::snprintf(id, sizeof(id), "%.3s", blank + 1);
    // strchr also matches the terminating zero, so an empty id would give index 7, past the
    // attribute tables; the test of id[0] prevents that.
    const char* letter = id[0] ? std::strchr(TABLE_SYS, id[0]) : nullptr;
    if (J < 0 || J >= BNC_MAXSTA || !letter) return;  // a new pack is discarded
    int t = static_cast<int>(letter - TABLE_SYS);

    const int n = configured(d, id);
    const int row = n >= 0 ? index_sys(false, n) : -1;
    // Four slots is the limit of the attribute tables and of the layout of obs, where phases take
    // columns 0 to 3 and ranges 4 to 7.
    const int K = row >= 0 && row < MAXSYS ? std::min(d.nfreq_obs[row], 4) : 0;
    if (n >= 0 && K > 0) {
        // The configured system overrides the letter of the id, so attributes chosen for a 'B' row
        // stay apart from those of 'C' at index 3.
        if (SYS[row] == 'B') t = 4;
        for (int k = 0; k < K; k++) {
            const char dg = d.freq_obs[row][k][1];
            // Reads the four values of one attribute: with dg '1' and a 'C' these are C1C, L1C,
            // S1C and D1C. A label the line lacks leaves its field as it was.
            auto take = [&](char a) {
                char lab[4] = {'C', dg, a, 0};
                double v;
                if (labelled(m_line, lab, &v)) {
                    pack.obs[n][4 + k] = v;
                    std::memcpy(pack.obstype[n][4 + k], lab, 4);
                }
                lab[0] = 'L';
                if (labelled(m_line, lab, &v)) {
                    pack.obs[n][k] = v;
                    std::memcpy(pack.obstype[n][k], lab, 4);
                }
                lab[0] = 'S';
                if (labelled(m_line, lab, &v)) pack.snr[n][k] = v;
                lab[0] = 'D';
                if (labelled(m_line, lab, &v)) pack.dop[n][k] = v;
            };
            // A settled slot reads its own letter only and never falls back to another, so the
            // signal cannot switch between epochs.
            if (m_attrChosen[J][t][k]) {
                take(m_attrLetter[J][t][k]);
                continue;
            }
            for (const char* a = candidates(t, k); *a; a++) {
                take(*a);
                if (std::fabs(pack.obs[n][k]) > 0.01 && std::fabs(pack.obs[n][4 + k]) > 0.01) {
                    m_attrLetter[J][t][k] = *a;
                    m_attrChosen[J][t][k] = 1;
                    break;
                }
                // Wipes what a half-present candidate left, so that its range cannot be paired
                // with the phase of the next one. If no candidate fits, the slot ends at zero and
                // the search runs again on the next line.
                pack.obs[n][k] = pack.obs[n][4 + k] = pack.snr[n][k] = pack.dop[n][k] = 0.0;
                pack.obstype[n][k][0] = pack.obstype[n][4 + k][0] = 0;
            }
        }
    }
    // Satellites that are not configured get this far too, so their station still receives a pack
    // with the epoch time.
    wksow2mjd(m_week, m_sow, &pack.mjd, &pack.sod);
    if (fresh) m_packs.emplace(station, scratch);
}

// ---------------------------------------------------------------------------

BncEphDecoder::BncEphDecoder() { m_bncFormat = true; }

// Anything before a capital letter is skipped, including the '#' and line ends between records.
// Line breaks inside a record are kept, since sscanf treats them as blanks.
int BncEphDecoder::m_inputData(uint8_t byte) {
    if (!m_inRecord) {
        if (byte < 'A' || byte > 'Z') return SD_NONE;
        m_inRecord = true;
        m_recordLen = 0;
        m_record[m_recordLen++] = static_cast<char>(byte);
        return SD_NONE;
    }
    if (byte == '#') {
        m_record[m_recordLen] = 0;
        m_inRecord = false;
        return m_decode();
    }
    m_record[m_recordLen++] = static_cast<char>(byte);
    if (m_recordLen >= BNC_LINE) m_inRecord = false;  // over-long: dropped
    return SD_NONE;
}

// The first letter picks the reader: C, E, G and J share one layout, R has its own. A refused
// record still replaces the stored ephemeris and m_type, so they are meaningful only after SD_EPH.
int BncEphDecoder::m_decode() {
    m_record[m_recordLen < BNC_LINE ? m_recordLen : BNC_LINE] = 0;
    const char c = m_record[0];
    const char* id;
    if (c == 'C' || c == 'E' || c == 'G' || c == 'J') {
        m_gpsEph = m_parserGpsEph(m_record);
        id = m_gpsEph.m_sat;
    } else if (c == 'R') {
        m_glsEph = m_parserGlsEph(m_record);
        id = m_glsEph.m_sat;
    } else {
        return SD_NONE;
    }
    m_type = c;
    // The readers signal refusal through an empty id, which must be tested first because strchr
    // would find its zero terminator.
    return id[0] && std::strchr("GRECBJS", id[0]) ? SD_EPH : SD_NONE;
}

GPSEPH BncEphDecoder::m_parserGpsEph(const char* record) {
    GPSEPH e;
    char id[8] = {};
    int y = 0, mo = 0, dd = 0, h = 0, mi = 0;
    double v[28] = {};
    int got = std::sscanf(record,
                          "%7s%d%d%d%d%d%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%"
                          "lf%lf%lf",
                          id, &y, &mo, &dd, &h, &mi, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                          &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17], &v[18], &v[19],
                          &v[20], &v[21], &v[22], &v[23], &v[24], &v[25], &v[26], &v[27]);
    // a record cut short (an upper-case exponent letter ends it) is no ephemeris
    if (got < 34) return e;
    // an issue of data no integer holds is a damaged record, not a number to cast
    if (!(std::fabs(v[4]) < 1.0e9)) return e;
    // The values are taken in text order: v[0] is the seconds of the epoch, v[1] to v[3] the clock
    // terms, and the orbit starts at v[4].
    const double sec = v[0];
    e.m_af0 = v[1];
    e.m_af1 = v[2];
    e.m_af2 = v[3];
    const int iode = static_cast<int>(v[4]);
    e.m_crs = v[5];
    e.m_deltaN = v[6];
    e.m_m0 = v[7];
    e.m_cuc = v[8];
    e.m_ecc = v[9];
    e.m_cus = v[10];
    e.m_sqrtA = v[11];
    e.m_toe = v[12];
    e.m_cic = v[13];
    e.m_omega0 = v[14];
    e.m_cis = v[15];
    e.m_i0 = v[16];
    e.m_crc = v[17];
    e.m_omega = v[18];
    e.m_omegaDot = v[19];
    e.m_idot = v[20];
    e.m_codesL2 = v[21];
    e.m_week = v[22];
    e.m_l2pFlag = v[23];
    e.m_accuracy = v[24];
    e.m_health = v[25];
    e.m_tgd = v[26];
    e.m_iodc = v[27];

    // Must come before valid_epoch, which accepts only four-digit years; the date conversion in
    // turn must wait for that check.
    yr2year(y);
    if (!valid_epoch(y, mo, dd, h, mi, v[0])) return GPSEPH();
    if (y < 2000) e.m_health = 1;
    e.m_tocMjd = md_julday(y, mo, dd);
    e.m_tocSod = h * 3600.0 + mi * 60.0 + sec;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", id);

    if (id[0] == 'C') {
        e.m_tgd2 = v[27];
        e.m_iodc = 0;
        int tocWeek;
        double tocSow;
        mjd2wksow(e.m_tocMjd, e.m_tocSod, &tocWeek, &tocSow);
        // Passes week and toe through a date and back, so a toe outside the week is carried over:
        // 604800 in week 800 becomes 0 in week 801. It overwrites e.m_toe, so a second call with
        // the old week would lose the carry.
        auto normalise = [&](int week) {
            int mjd;
            double sod, sow;
            int w;
            wksow2mjd(week, e.m_toe, &mjd, &sod);
            mjd2wksow(mjd, sod, &w, &sow);
            e.m_toe = sow;
            return w;
        };
        // Guards the cast to int and the conversions below. The absolute value lets a negative toe
        // through, which normalise then moves into the week before.
        if (!valid_gps_time(e.m_week, std::fabs(e.m_toe))) return GPSEPH();
        const int week = static_cast<int>(e.m_week);
        if (week != 0) {
            int w = normalise(week);
            // With the clock epoch in GPS week 2156, a record giving week 800 becomes 800 + 1356 =
            // 2156, while one already giving 2156 is left alone.
            if (w != tocWeek) w += 1356;  // a BDS week number becomes a GPS one
            e.m_week = w;
        } else {
            bool fit = false;
            // Week 0 counts as not given: the week that puts toe less than half a week from the
            // clock epoch is taken. With the clock epoch at second 604000 of week 2156 and toe
            // 600, week 2156 is 603400 s off, but 2157 only 1400 s, so 2157 wins.
            for (int w = tocWeek - 1; w <= tocWeek + 1 && !fit; w++) {
                int mjd;
                double sod;
                wksow2mjd(w, e.m_toe, &mjd, &sod);
                if (std::fabs(timdif(mjd, sod, e.m_tocMjd, e.m_tocSod)) < 302400.0) {
                    e.m_week = normalise(w);
                    fit = true;
                }
            }
            // The empty id makes m_decode report no ephemeris.
            if (!fit) e.m_sat[0] = 0;
        }
    }
    // Has to follow the BDS block, because it is given the toe that normalise may have changed.
    e.m_iode = genAode(id[0], e.m_tocMjd, e.m_tocSod, e.m_toe, iode, &e);
    e.m_received = static_cast<long long>(std::time(nullptr));
    return e;
}

GLSEPH BncEphDecoder::m_parserGlsEph(const char* record) {
    GLSEPH e;
    char id[8] = {};
    int y = 0, mo = 0, dd = 0, h = 0, mi = 0;
    double v[16] = {};
    int got = std::sscanf(record, "%7s%d%d%d%d%d%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", id, &y, &mo, &dd, &h,
                          &mi, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
                          &v[12], &v[13], &v[14], &v[15]);
    if (got < 22) return e;  // a record cut short is no ephemeris
    e.m_clkBias = v[1];
    e.m_freqBias = v[2];
    e.m_frameTime = v[3];
    // Each axis has four values: position, velocity, acceleration and one unrelated field, which
    // is health, channel or age in turn.
    e.m_pos[0] = v[4];
    e.m_vel[0] = v[5];
    e.m_acc[0] = v[6];
    e.m_health = v[7];
    e.m_pos[1] = v[8];
    e.m_vel[1] = v[9];
    e.m_acc[1] = v[10];
    e.m_channel = v[11];
    e.m_pos[2] = v[12];
    e.m_vel[2] = v[13];
    e.m_acc[2] = v[14];
    e.m_ageInfo = v[15];

    yr2year(y);
    if (!valid_epoch(y, mo, dd, h, mi, v[0])) return GLSEPH();
    const int mjd = md_julday(y, mo, dd);
    const double sod = h * 3600.0 + mi * 60.0 + v[0];
    // the epoch is UTC; a date the leap-second table does not reach is a
    // corrupt record, not a reason to end the run
    if (!Taiutc::s_getInstance()->m_covers(mjd)) return GLSEPH();
    const int leap = Taiutc::s_getInstance()->m_getTaiutc(mjd);
    // GPS time is 19 s behind TAI, so UTC plus (TAI-UTC) minus 19 gives GPS time: with 37 leap
    // seconds, 18 s are added, and 23:59:50 becomes 00:00:08 of the next day.
    timinc(mjd, sod, leap - 19.0, e.m_toeMjd, e.m_toeSod);
    // the step to GPS time may carry the table's last day into the next one
    if (!Taiutc::s_getInstance()->m_covers(e.m_toeMjd)) return GLSEPH();
    e.m_iode = genAode('R', e.m_toeMjd, e.m_toeSod, 0.0, 0, nullptr);
    if (y < 2000 || e.m_health > 0) e.m_health = 1;
    // The id is set only after the last refusal, so a GLSEPH with an id has passed all checks.
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", id);
    e.m_received = static_cast<long long>(std::time(nullptr));
    return e;
}

// ---------------------------------------------------------------------------

BncSsrDecoder::BncSsrDecoder() { m_bncFormat = true; }

int BncSsrDecoder::m_inputData(uint8_t byte) {
    if (!append_line(m_line, m_linePos, byte)) return -1;
    // m_type tells whether the finished block is in m_ssrOrb ('O') or m_ssrClk ('C').
    if (m_inBlock && byte == '#') {
        m_linePos = 0;
        m_inBlock = false;
        return SD_SSR;
    }
    if (byte == '\n') m_lineEnd();
    return SD_NONE;
}

// Handles one complete line: an ORBIT or CLOCK header opens a block, and other lines count only
// inside one. After a '#', a block with any other header therefore passes without effect.
void BncSsrDecoder::m_lineEnd() {
    const bool orbit = std::strstr(m_line, "> ORBIT ") != nullptr;
    const bool clock = !orbit && std::strstr(m_line, "> CLOCK ") != nullptr;
    if (orbit || clock) {
        int y = 0, mo = 0, dd = 0, h = 0, mi = 0;
        double sec = 0.0;
        // Both header words are seven characters long with their "> ", hence the + 7. Fields that
        // cannot be read stay 0, and a year or month of 0 fails the epoch check.
        std::sscanf(std::strstr(m_line, orbit ? "> ORBIT" : "> CLOCK") + 7, "%d%d%d%d%d%lf", &y, &mo, &dd, &h, &mi,
                    &sec);
        if (!valid_epoch(y, mo, dd, h, mi, sec)) {
            // a header without a usable epoch opens no block: its lines are dropped
            m_inBlock = false;
            m_linePos = 0;
            return;
        }
        int week;
        double sow;
        mjd2wksow(md_julday(y, mo, dd), h * 3600.0 + mi * 60.0 + sec, &week, &sow);
        if (orbit) {
            // Starting from a new record keeps corrections of satellites missing in this block
            // from surviving from the previous one.
            m_ssrOrb = SSRORB();
            m_ssrOrb.week = week;
            m_ssrOrb.sow = sow;
            m_type = 'O';
        } else {
            m_ssrClk = SSRCLK();
            m_ssrClk.week = week;
            m_ssrClk.sow = sow;
            m_type = 'C';
        }
        m_inBlock = true;
    } else if (m_inBlock) {
        char id[8] = {};
        int iod = 0;
        double v[6] = {};
        const bool isOrb = m_type == 'O';
        int got = isOrb ? std::sscanf(m_line, "%7s%d%lf%lf%lf%lf%lf%lf", id, &iod, &v[0], &v[1], &v[2], &v[3], &v[4],
                                      &v[5])
                        : std::sscanf(m_line, "%7s%d%lf%lf%lf", id, &iod, &v[0], &v[1], &v[2]);
        // An id and an issue number are enough for an entry; values missing after them are stored
        // as 0. Satellites outside the configured list are skipped.
        const int n = got >= 2 ? configured(settings(), id) : -1;
        if (n >= 0) {
            if (isOrb) {
                m_ssrOrb.iod[n] = iod;
                for (int k = 0; k < 6; k++) m_ssrOrb.orb[n][k] = v[k];
            } else {
                m_ssrClk.iod[n] = iod;
                for (int k = 0; k < 3; k++) m_ssrClk.clk[n][k] = v[k];
            }
        }
    }
    // Resetting the position is enough, since append_line terminates the text after each byte and
    // old characters cannot show through.
    m_linePos = 0;
}

}  // namespace felmar

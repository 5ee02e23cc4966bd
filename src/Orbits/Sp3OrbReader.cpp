#include "Orbits/Sp3OrbReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
#include "Orbits/RnxEphBrdReader.h"

namespace felmar {

namespace {

bool read_line(FILE* fp, char* buf, int size) {
    if (!std::fgets(buf, size, fp)) {
        buf[0] = '\0';
        return false;
    }
    // A line longer than the buffer: the rest is not part of any field read here.
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(fp)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Epoch of an SP3 epoch line; false when it does not parse.
bool epoch_of(const char* line, int* mjd, double* sod) {
    int y, mo, d, h, mi;
    double s;
    if (std::sscanf(line, "%*c%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s) != 6) return false;
    y = widen_nav_year(y);
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || !std::isfinite(s)) return false;
    *mjd = md_julday(y, mo, d);
    *sod = h * 3600.0 + mi * 60.0 + s;
    return true;
}

// What the distance of a GNSS satellite from the geocentre can be (km): MEO
// from about 25,500 km to inclined and geostationary orbits near 42,200 km.
constexpr double kMinOrbitKm = 10000.0, kMaxOrbitKm = 50000.0;

// Epoch steps a gap may take one by one (a week of 1 s epochs).
constexpr double kMaxLostSteps = 604800.0;
constexpr long kMaxEpochs = 604800;
constexpr long kMaxLostLines = 1000;

void sat_id(const char* src, char* id) {
    std::memcpy(id, src, 3);
    id[3] = '\0';
    if (id[0] == ' ') id[0] = 'G';
    for (int i = 1; i < 3; i++)
        if (id[i] == ' ' || id[i] == '\n' || id[i] == '\r' || id[i] == '\0') id[i] = '0';
}

}  // namespace

std::string daily_product_name(const char* dir, const char* prefix, int mjd, const char* ext) {
    int week;
    double sow;
    mjd2wksow(mjd, 0.0, &week, &sow);
    char buf[1100];
    std::snprintf(buf, sizeof(buf), "%s/%s%04d%01d%s", dir, prefix, week, static_cast<int>(sow / 86400.0), ext);
    return buf;
}

Sp3OrbReader::Sp3OrbReader() {
    std::memset(m_line, 0, sizeof(m_line));
    m_endsKind = "orbit";
}

Sp3OrbReader::~Sp3OrbReader() {
    m_isopen = false;
    m_orbclkAdapters.clear();
}

bool Sp3OrbReader::v_isOpen() { return m_isopen; }

void Sp3OrbReader::v_closeRnxEph() { m_isopen = false; }

namespace {
std::string time_text(int mjd, double sod) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    mjd2date(mjd, sod, y, mo, d, h, mi, s);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02.0f", y, mo, d, h, mi, s);
    return b;
}
}  // namespace

void Sp3OrbReader::rdsp3h(FILE* fp, int* mjd0, double* sod0, int* mjd1, double* sod1, double* intv, int* nsat,
                          char ids[][5]) {
    if (!fp) {
        std::printf("ERROR(rdsp3):no sp3 file input!\n");
        return;
    }
    *intv = 0.0;
    *nsat = 0;
    char line[1024];
    bool found = false;
    long header_line = 0;
    int announced = -1;  // the epochs the first line announces
    bool sp3_first = false;  // the first line is an SP3 version line
    while (read_line(fp, line, sizeof(line))) {
        ++header_line;
        if (header_line == 1) sp3_first = line[0] == '#' && std::strchr("abcd", line[1]) && line[1] != '\0';
        // the second line is the ## line of week, seconds and interval: a
        // header without it reads no epoch, and the run would go on without
        // the file's records in silence
        if (header_line == 2 && sp3_first && !(line[0] == '#' && line[1] == '#')) {
            std::printf("***ERROR(rdsp3h):file = %s,line = 2,SP3 header damaged: its second line is not the \"##\" "
                        "line of GPS week, seconds and interval\n",
                        m_name.c_str());
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (line[0] == '#' && line[1] != '#' && std::strlen(line) > 39) {
            int n = 0;
            numtext::Scanner epochs(std::string_view(line + 32, 7));
            if (epochs.integer_word(n) && epochs.word().empty()) announced = n;
        }
        if (line[0] == '#' && line[1] == '#') {
            found = true;
            break;
        }
    }
    // an SP3 file that ends inside its first lines read no epoch: said, not passed over
    if (!found && sp3_first && header_line < 3) {
        std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the SP3 file ends inside its header (no \"##\" line): cut "
                    "short\n",
                    m_name.c_str(), header_line);
        std::fflush(stdout);
        fatal_exit(1);
    }
    if (!found) return;
    int week, mjd;
    double sow, fmjd;
    std::sscanf(line, "%*3c%d%*17c%lf%d%lf", &week, intv, &mjd, &fmjd);
    (void)sow;
    const long interval_line = header_line;
    // the grid every epoch is read on: an interval that is none, or that the
    // epochs do not stand on, reads other epochs than the file holds
    {
        double v = 0.0;
        numtext::Scanner field(std::strlen(line) > 24 ? std::string_view(line + 24, std::min<size_t>(14, std::strlen(line) - 24))
                                                     : std::string_view());
        if (!field.real_word(v) || !field.word().empty() || !(v > 0.0 && v <= 86400.0)) {
            std::printf("***ERROR(rdsp3h):file = %s,line = %ld,SP3 header damaged: the epoch interval \"%.14s\" is not "
                        "a number of seconds above 0 and up to a day\n",
                        m_name.c_str(), interval_line, std::strlen(line) > 24 ? line + 24 : "");
            std::fflush(stdout);
            fatal_exit(1);
        }
        *intv = v;
    }
    const long count_line = header_line + 1;
    // a file that ends at its "##" line lists no satellite: cut short as one that ends before it
    if (!read_line(fp, line, sizeof(line))) {
        std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the SP3 file ends inside its header (no satellite count "
                    "after the \"##\" line): cut short\n",
                    m_name.c_str(), interval_line);
        std::fflush(stdout);
        fatal_exit(1);
    }
    // The count is one whole number, and the lists hold that many ids: a
    // count read by its leading digits, or one the lists do not hold, would
    // pair the records with the wrong satellites.
    char cnt[4] = {0};
    if (std::strlen(line) > 3) std::memcpy(cnt, line + 3, 3);
    int n = 0;
    numtext::Scanner count_field(cnt);
    if (!count_field.integer_word(n) || !count_field.word().empty() || n < 1) {
        std::printf("***ERROR(rdsp3h):file = %s,line = %ld,SP3 header damaged: the satellite count \"%s\" is not a "
                    "whole number of satellites\n",
                    m_name.c_str(), count_line, cnt);
        std::fflush(stdout);
        fatal_exit(1);
    }
    if (n > MAXSP3SAT) {
        std::printf("ERROR(rdsp3):too many satellites! file = %s,line = %ld,SP3 header damaged: it announces %d "
                    "satellites, a file holds at most %d\n",
                    m_name.c_str(), count_line, n, MAXSP3SAT);
        std::fflush(stdout);
        fatal_exit(1);
    }
    int got = 0, listed = 0;
    long at = count_line;  // the line in line
    long beyond = 0, last_list = count_line;  // the list line of the first id past the count; the last list line
    for (; line[0] == '+' && line[1] != '+'; at++) {
        last_list = at;
        for (int k = 0; k < 17; k++) {
            size_t col = 9 + 3 * k;
            if (std::strlen(line) < col + 3) break;
            // "  0" fills a list after its last satellite
            if (std::strncmp(line + col, "  0", 3) == 0 || std::strncmp(line + col, "   ", 3) == 0) continue;
            listed++;
            if (got < n)
                sat_id(line + col, ids[got++]);
            else if (beyond == 0)
                beyond = at;
        }
        if (!read_line(fp, line, sizeof(line))) break;
    }
    if (listed != n) {
        // the count's line and the list line where they part: either may be the damaged one
        char where[96];
        if (beyond > 0)
            std::snprintf(where, sizeof where, ", the first beyond the count at line %ld", beyond);
        else
            std::snprintf(where, sizeof where, ", the lists ending at line %ld", last_list);
        std::printf("***ERROR(rdsp3h):file = %s,line = %ld,SP3 header damaged: it announces %d satellites but lists "
                    "%d%s\n",
                    m_name.c_str(), count_line, n, listed, where);
        std::fflush(stdout);
        fatal_exit(1);
    }
    *nsat = got;
    int count = 0;
    // the line after the lists is read already (a file without comment lines: the first epoch)
    bool held = line[0] != '+';
    int lastMjd = 0;
    double lastSod = 0.0;
    long lastAt = 0;
    // Lines no value is read from, checked by their number: one accuracy
    // line (++) per id line (+), two each of %c, %f and %i. One given again
    // with other values would say another thing of the same in silence.
    const long id_lines = last_list - count_line + 1;
    long accuracy = 0, accuracy_first = 0;
    long two_first[3] = {0, 0, 0};
    int two_seen[3] = {0, 0, 0};
    auto header_count = [&] {
        if (line[0] == '+' && line[1] == '+') {
            if (accuracy++ == 0) accuracy_first = at;
            if (accuracy > id_lines) {
                std::printf("***ERROR(rdsp3h):file = %s,line = %ld,SP3 header damaged: accuracy line %ld (\"++\", "
                            "the first at line %ld) of a header that lists its satellites on %ld lines: a line given "
                            "twice\n",
                            m_name.c_str(), at, accuracy, accuracy_first, id_lines);
                std::fflush(stdout);
                fatal_exit(1);
            }
        }
        const char* kinds = "cfi";
        const char* k = line[0] == '%' && line[1] != '\0' ? std::strchr(kinds, line[1]) : nullptr;
        if (k) {
            const int n = static_cast<int>(k - kinds);
            if (two_seen[n]++ == 0) two_first[n] = at;
            if (two_seen[n] > 2) {
                std::printf("***ERROR(rdsp3h):file = %s,line = %ld,SP3 header damaged: a third \"%%%c\" line (the "
                            "first at line %ld), a header holds two: a line given twice\n",
                            m_name.c_str(), at, line[1], two_first[n]);
                std::fflush(stdout);
                fatal_exit(1);
            }
        }
    };
    if (!held) header_count();  // the first accuracy line, read with the lists
    while (true) {
        if (!held) {
            if (!read_line(fp, line, sizeof(line))) break;
            ++at;
        }
        held = false;
        if (count == 0) header_count();
        // A record belongs to the epoch line above it: one before the first
        // epoch line, or under one that does not read, has none, and leaving
        // the epoch out moves every satellite's orbit interpolated across it.
        if (count == 0 && (line[0] == 'P' || line[0] == 'V')) {
            std::printf("***ERROR(rdsp3h):file = %s,line = %ld,a satellite record before the first epoch line: it "
                        "belongs to no epoch (an epoch line lost?)\n",
                        m_name.c_str(), at);
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (line[0] != '*') continue;
        int m;
        double s;
        if (!epoch_of(line, &m, &s)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the epoch line \"%s\" does not read as a date: the "
                        "records after it belong to no epoch\n",
                        m_name.c_str(), at, text.c_str());
            std::fflush(stdout);
            fatal_exit(1);
        }
        // Epochs follow in time: one dated on would be searched past, and
        // the epochs between it and its place read as missing in silence.
        // An epoch given twice reads the records of neither in full: the
        // reader stops at the second line, and the epoch is lost in silence.
        if (count > 0 && std::fabs(timdif(m, s, lastMjd, lastSod)) < 0.01) {
            std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the epoch of %s is given twice (first at line %ld): "
                        "an SP3 epoch comes once\n",
                        m_name.c_str(), at, time_text(m, s).c_str(), lastAt);
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (count > 0 && timdif(m, s, lastMjd, lastSod) < 0.0) {
            std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the epoch of %s comes after that of %s (line %ld): "
                        "the epochs of an SP3 file follow in time, one of the two is misdated\n",
                        m_name.c_str(), at, time_text(m, s).c_str(), time_text(lastMjd, lastSod).c_str(), lastAt);
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (count > 0) {
            const double dt = timdif(m, s, *mjd0, *sod0);
            if (std::fabs(dt - std::round(dt / *intv) * *intv) > 0.01) {
                std::printf("***ERROR(rdsp3h):file = %s,line = %ld,the epoch of %s is not on the grid of the header's "
                            "interval of %g s (line %ld) from the first epoch: the interval or the epoch is damaged\n",
                            m_name.c_str(), at, time_text(m, s).c_str(), *intv, interval_line);
                std::fflush(stdout);
                fatal_exit(1);
            }
        }
        lastMjd = m;
        lastSod = s;
        lastAt = at;
        if (count++ == 0) {
            *mjd0 = m;
            *sod0 = s;
        } else {
            *mjd1 = m;
            *sod1 = s;
        }
    }
    // a file cut short (or joined to another) holds other epochs than its
    // header says: the run goes on with those it holds, and says it
    m_cutAt = 0;
    if (announced >= 0 && count < announced) {
        m_cutAt = at;
        m_cutAnnounced = announced;
        m_cutHeld = count;
    }
    if (announced >= 0 && count != announced)
        std::printf("***WARNING(rdsp3h):file = %s,the SP3 file is %s: its header announces %d epochs, it holds %d, "
                    "its last line is line %ld\n",
                    m_name.c_str(), count < announced ? "cut short" : "longer than its header", announced, count, at);
    // A single epoch line: an end before the start, so nothing is read.
    if (count == 1) {
        *mjd1 = *mjd0 - 1;
        *sod1 = *sod0;
    }
}

bool Sp3OrbReader::next_line(FILE* fp) {
    if (!read_line(fp, m_line, sizeof(m_line))) return false;
    ++m_lineNo;
    return true;
}

void Sp3OrbReader::damaged_line() {
    if (m_damaged++ > 0) return;
    m_firstDamaged = m_lineNo;
    m_firstDamagedText = m_line;
    while (!m_firstDamagedText.empty() && (m_firstDamagedText.back() == '\n' || m_firstDamagedText.back() == '\r'))
        m_firstDamagedText.pop_back();
}


void refuse_other_day(const char* who, const char* kind, const std::string& name, int day, int mjd0, double sod0,
                      int mjd1, double sod1) {
    // a file that ends at the day's first epoch (the day before's) is another day's too
    if (timdif(mjd1, sod1, day, 0.0) > 0.0 && timdif(mjd0, sod0, day + 1, 0.0) < 0.0) return;
    std::printf("***ERROR(%s):file = %s,the %s file of the run's day %s holds records of another day: from %s to "
                "%s!\n",
                who, name.c_str(), kind, time_text(day, 0.0).substr(0, 10).c_str(), time_text(mjd0, sod0).c_str(),
                time_text(mjd1, sod1).c_str());
    std::fflush(stdout);
    fatal_exit(1);
}

namespace {
// Where the day's precise orbits and clocks end, as their readers found
// them: a day's clock file cut inside the span is told from one that ends
// with its orbits (a product of a shorter span) by the orbits' end.
struct DayEnds {
    int day = 0;
    bool orbit = false, clock = false;
    int orbitMjd = 0, clockMjd = 0;
    double orbitSod = 0, clockSod = 0, clockStep = 0;
    std::string clockName;
    long clockAt = 0;
};
std::mutex g_endsMutex;
DayEnds g_ends;

DayEnds& ends_of(int day) {
    if (g_ends.day != day) {
        g_ends = DayEnds();
        g_ends.day = day;
    }
    return g_ends;
}

// Ends the run when the day's clock records end inside the span, a step or
// more before the run's end and before the orbits' (the epochs after their
// cut were said only as epochs without clocks).
void check_day_ends(const DayEnds& e) {
    const Deploy& d = settings();
    if (!e.orbit || !e.clock || !d.sw_post || timdif(e.clockMjd, e.clockSod, d.start_mjd, d.start_sod) < 0) return;
    // the run's end, or the day's when the run goes on into the next day's file
    const bool past = d.end_mjd > e.day;
    int endMjd = past ? e.day + 1 : d.end_mjd;
    double endSod = past ? 0.0 : d.end_sod;
    const bool orbitsFirst = timdif(e.orbitMjd, e.orbitSod, endMjd, endSod) < 0;
    if (orbitsFirst) {
        endMjd = e.orbitMjd;
        endSod = e.orbitSod;
    }
    // the last record serves the epochs of one step after it
    const double step = e.clockStep > 0 ? e.clockStep : d.interval;
    if (timdif(endMjd, endSod, e.clockMjd, e.clockSod) - step <= 0.5) return;
    std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,the clock file of the run's day is cut short there: its "
                "records end at %s (a step of %g s), before the %s at %s\n",
                e.clockName.c_str(), e.clockAt, time_text(e.clockMjd, e.clockSod).c_str(), step,
                orbitsFirst ? "orbits' records end" : "run's end",
                orbitsFirst ? time_text(endMjd, endSod).c_str() : time_text(d.end_mjd, d.end_sod).c_str());
    std::fflush(stdout);
    fatal_exit(1);
}
}  // namespace

void note_clock_end(const std::string& name, long lastAt, int day, int mjd, double sod, double sampling) {
    std::lock_guard<std::mutex> lk(g_endsMutex);
    DayEnds& e = ends_of(day);
    e.clock = mjd > 0;
    e.clockName = name;
    e.clockAt = lastAt;
    e.clockMjd = mjd;
    e.clockSod = sod;
    e.clockStep = sampling;
    check_day_ends(e);
}

void note_orbit_end(int day, int mjd, double sod) {
    std::lock_guard<std::mutex> lk(g_endsMutex);
    DayEnds& e = ends_of(day);
    e.orbit = true;
    e.orbitMjd = mjd;
    e.orbitSod = sod;
    check_day_ends(e);
}

void Sp3OrbReader::rdsp3i(FILE* fp, int mjd, double sod, int* nsat, char ids[][5], double pos[][3], int* lost) {
    *lost = 1;
    if (!fp) {
        std::printf("ERROR(rdsp3):no sp3 file!\n");
        return;
    }
    bool listed = *nsat > 0;
    for (int i = 0; i < *nsat; i++)
        for (int c = 0; c < 3; c++) pos[i][c] = SP3_NOPOS;
    int collected = 0;
    std::vector<std::pair<std::string, long>> seen;  // this epoch's satellites and their lines
    while (true) {
        while (m_line[0] != '*')
            if (!next_line(fp)) break;
        if (m_line[0] != '*') break;
        int m;
        double s;
        if (!epoch_of(m_line, &m, &s)) {
            damaged_line();
            m_line[0] = '\0';
            continue;
        }
        double dt = timdif(m, s, mjd, sod);
        if (std::fabs(dt) < 0.01) {
            *lost = 0;
            m_line[0] = '\0';
            while (next_line(fp) && m_line[0] != '*') {
                if (m_line[0] != 'P') continue;
                char id[5];
                double x = 0, y = 0, z = 0;
                if (std::strlen(m_line) < 4) {
                    damaged_line();
                    continue;
                }
                sat_id(m_line + 1, id);
                numtext::Scanner xyz(std::string_view(m_line + 4));  // as "%*4c%lf%lf%lf", each number a whole word
                if (!xyz.real_word(x) || !xyz.real_word(y) || !xyz.real_word(z)) {
                    damaged_line();
                    continue;
                }
                // a satellite comes once per epoch: a twin is another one's
                // record under its name, and neither can be told right
                for (const auto& [other, at] : seen)
                    if (other == id) {
                        std::printf("***ERROR(rdsp3i):file = %s,line = %ld,satellite %s twice in the epoch of %s "
                                    "(first at line %ld): a record that comes once per epoch\n",
                                    m_name.c_str(), m_lineNo, id, time_text(mjd, sod).c_str(), at);
                        std::fflush(stdout);
                        fatal_exit(1);
                    }
                seen.emplace_back(id, m_lineNo);
                // 0 0 0 is the format's missing position; any other must be a GNSS orbit
                const double r = std::sqrt(x * x + y * y + z * z);
                if (r != 0.0 && !numtext::within(r, kMinOrbitKm, kMaxOrbitKm)) {
                    damaged_line();
                    continue;
                }
                int slot = -1;
                if (!listed) {
                    if (collected >= MAXSP3SAT) {
                        std::printf("WARNING(rdsp3):more than %d satellites, %s left out\n", MAXSP3SAT, id);
                        continue;
                    }
                    std::snprintf(ids[collected], 5, "%s", id);
                    slot = collected++;
                } else {
                    for (int i = 0; i < *nsat; i++)
                        if (std::strncmp(ids[i], id, 3) == 0) {
                            slot = i;
                            break;
                        }
                }
                if (slot < 0) continue;
                pos[slot][0] = x;
                pos[slot][1] = y;
                pos[slot][2] = z;
            }
            break;
        }
        if (dt <= -0.01) {
            if (!next_line(fp)) break;
            continue;
        }
        break;  // a later epoch stays in m_line
    }
    if (!listed) *nsat = collected;
    for (int i = 0; i < *nsat; i++)
        if (pos[i][0] == 0.0 && pos[i][1] == 0.0 && pos[i][2] == 0.0)
            for (int c = 0; c < 3; c++) pos[i][c] = SP3_NOPOS;
}

bool Sp3OrbReader::m_readSp3File(const std::string& name, SatPos_T& set, const char* who) {
    FILE* fp = std::fopen(name.c_str(), "r");
    if (!fp) {
        std::printf("file = %s,can't open file to read!\n", name.c_str());
        std::fflush(stdout);
        return false;
    }
    int mjd0 = 0, mjd1 = 0, nsat = 0;
    double sod0 = 0, sod1 = 0, intv = 0;
    static thread_local char ids[MAXSP3SAT][5];
    static thread_local double pos[MAXSP3SAT][3];
    std::memset(ids, 0, sizeof(ids));
    m_name = name;
    rdsp3h(fp, &mjd0, &sod0, &mjd1, &sod1, &intv, &nsat, ids);
    set.m_interval = std::max(set.m_interval, intv);
    std::rewind(fp);
    m_line[0] = '\0';  // nothing read ahead carries over from another file
    m_lineNo = m_damaged = m_firstDamaged = 0;
    // (a file of one epoch has none: its end lies before its start)
    const bool span = intv > 0 && mjd0 > 0 && timdif(mjd1, sod1, mjd0, sod0) >= 0;
    m_spanMjd[0] = span ? mjd0 : 0;
    m_spanSod[0] = sod0;
    m_spanMjd[1] = span ? mjd1 : 0;
    m_spanSod[1] = sod1;
    if (intv > 0 && mjd0 > 0) {
        int m = mjd0;
        double s = sod0;
        long steps = 0, nlost = 0;
        while (timdif(mjd1, sod1, m, s) > -0.01) {
            // more epochs than a week at 1 s: a corrupt header or epoch line
            if (++steps > kMaxEpochs) {
                std::printf("WARNING(%s):more than %ld epochs, the rest of %s left out\n", who, kMaxEpochs,
                            name.c_str());
                break;
            }
            int lost;
            rdsp3i(fp, m, s, &nsat, ids, pos, &lost);
            if (lost) {
                // one line for each lost epoch up to a limit, then a count:
                // a corrupt interval must not flood the log
                if (++nlost <= kMaxLostLines)
                    std::printf("WARNING(%s):epoch lost:%d %lf\n", who, m, s);
                // A corrupt epoch line far ahead (a wrong year) would have the
                // grid stepped through for centuries: a gap of more steps than
                // any real file holds jumps to the file's next epoch.
                int nm;
                double ns;
                if (m_line[0] == '*' && epoch_of(m_line, &nm, &ns)) {
                    double gap = timdif(nm, ns, m, s) / intv;
                    if (gap > kMaxLostSteps) {
                        double steps = std::floor(gap - 1.0);
                        std::printf("WARNING(%s):%.0f epochs lost after:%d %lf\n", who, steps, m, s);
                        timinc(m, s, steps * intv, m, s);
                    }
                }
            } else {
                int week;
                double sow;
                mjd2wksow(m, s, &week, &sow);
                for (int i = 0; i < nsat; i++) {
                    auto& series = set.m_satpos[ids[i]];
                    bool nopos = false;
                    for (int c = 0; c < 3; c++)
                        if (std::fabs(pos[i][c] - SP3_NOPOS) < 0.01) nopos = true;
                    if (nopos) continue;
                    // Daily files that both hold the boundary epoch: keep the first.
                    if (!series.empty() &&
                        std::fabs((series.back().m_gpsweek - week) * 604800.0 + series.back().m_gpssow - sow) < 0.01)
                        continue;
                    SatPos p;
                    p.m_gpsweek = week;
                    p.m_gpssow = sow;
                    for (int c = 0; c < 3; c++) p.m_pos[c] = pos[i][c] * 1000.0;
                    series.push_back(p);
                }
            }
            int pm = m;
            double ps = s;
            timinc(m, s, intv, m, s);
            // a time saturated at the calendar's end no longer advances
            if (!(timdif(m, s, pm, ps) > 0.0)) break;
        }
        if (nlost > kMaxLostLines)
            std::printf("WARNING(%s):%ld more epochs lost in %s\n", who, nlost - kMaxLostLines, name.c_str());
    }
    if (m_damaged > 0)
        std::printf("***WARNING(%s):file = %s,%ld damaged lines left out (a field missing, not a number or outside what it can be), the "
                    "first at line %ld: %s\n",
                    who, name.c_str(), m_damaged, m_firstDamaged, m_firstDamagedText.c_str());
    std::fflush(stdout);
    std::fclose(fp);
    return true;
}

void Sp3OrbReader::v_openRnxEph(std::string daytime) {
    m_isopen = true;
    int mjd;
    double sod;
    split_daytime(daytime, mjd, sod);
    const Deploy& d = settings();
    SatPos_T set;
    auto records = [&set] {
        size_t n = 0;
        for (const auto& [id, series] : set.m_satpos) n += series.size();
        return n;
    };
    // the latest record epoch of the set, in seconds of GPS time
    auto latest = [&set] {
        double t = -1.0;
        for (const auto& [id, series] : set.m_satpos)
            if (!series.empty()) t = std::max(t, series.back().m_gpsweek * 604800.0 + series.back().m_gpssow);
        return t;
    };
    for (int day = mjd - 1; day <= mjd + 1; day++) {
        const std::string name = daily_product_name(d.externaldir, "tqz", day, ".sp3");
        const size_t before = records();
        const double end0 = latest();
        // the neighbours only extend the day; its own file is needed
        const bool read = m_readSp3File(name, set);
        // files are read in day order: a later record than before is this file's
        if (read && latest() > end0) {
            const double end = latest();
            m_fileEndsAt(name, static_cast<int>(end / 604800.0), std::fmod(end, 604800.0));
        }
        if (day != mjd) continue;
        if (!read) {
            KvContainer::kvs["missing.product"] = name;
            continue;
        }
        if (m_spanMjd[0] > 0)
            refuse_other_day("v_openRnxEph", "SP3", name, mjd, m_spanMjd[0], m_spanSod[0], m_spanMjd[1],
                             m_spanSod[1]);
        // A day's file cut short inside the run's span leaves the epochs
        // after its end without orbits: the run rested on what was before
        // the cut (half an hour of an hour moved PPP 175 mm), said only as
        // epochs without orbits. A cut after the span is said and harmless.
        if (m_cutAt > 0 && d.sw_post && latest() >= 0.0) {
            // the run's last epoch, or a run past the day its file's last (the next day's file goes on)
            const bool past = d.end_mjd > mjd;
            int week;
            double sow;
            mjd2wksow(past ? mjd + 1 : d.end_mjd, past ? 0.0 : d.end_sod, &week, &sow);
            const double need = week * 604800.0 + sow - (past ? set.m_interval : d.interval);
            if (latest() < need - 0.5) {
                const double end = latest();
                int m;
                double s;
                wksow2mjd(static_cast<int>(end / 604800.0), std::fmod(end, 604800.0), &m, &s);
                std::printf("***ERROR(v_openRnxEph):file = %s,line = %ld,the SP3 file of the run's day is cut short "
                            "there: its header announces %d epochs, it holds %d, and its records end at %s, before "
                            "the run's end at %s\n",
                            name.c_str(), m_cutAt, m_cutAnnounced, m_cutHeld, time_text(m, s).c_str(),
                            time_text(d.end_mjd, d.end_sod).c_str());
                std::fflush(stdout);
                fatal_exit(1);
            }
        }
        if (records() == before) {
            // empty, another format or no epoch of its own header's span
            std::printf("***WARNING(v_openRnxEph):file %s holds no SP3 orbit record!\n", name.c_str());
            std::fflush(stdout);
            KvContainer::append("bad.product", name + " holds no SP3 orbit record");
        }
    }
    if (latest() >= 0.0) {
        const double end = latest();
        int m;
        double s;
        wksow2mjd(static_cast<int>(end / 604800.0), std::fmod(end, 604800.0), &m, &s);
        note_orbit_end(mjd, m, s);
    }
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputSp3(&set);
}


}  // namespace felmar

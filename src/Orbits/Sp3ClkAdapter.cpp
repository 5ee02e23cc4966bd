#include "Orbits/Sp3ClkAdapter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
#include "Orbits/RnxEphBrdReader.h"
#include "Orbits/Sp3OrbReader.h"

namespace felmar {

Sp3ClkAdapter::Sp3ClkAdapter() {
    m_clkKind = 2;
    m_orbKind = 0;
}

void Sp3ClkAdapter::v_inputClk(SatClkSeries* series) {
    std::lock_guard<std::mutex> lk(m_clkmutex);
    if (series) m_satclk = *series;
}

int Sp3ClkAdapter::v_readClkDrift(const char*, int, double, double* drift) {
    *drift = 0.0;
    return 1;
}

int Sp3ClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk, int*) {
    return v_readClk(cprn, mjd, sod, clk);
}

int Sp3ClkAdapter::v_readClk(const char* cprn, int mjd, double sod, double* clk) {
    std::lock_guard<std::mutex> lk(m_clkmutex);
    *clk = 0.0;
    auto it = m_satclk.find(cprn);
    if (it == m_satclk.end() || it->second.empty()) return 0;
    const std::vector<SatClk>& s = it->second;
    const int n = static_cast<int>(s.size());
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    auto d = [&](int i) { return (s[i].m_gpsweek - week) * 604800.0 + (s[i].m_gpssow - sow); };
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (d(mid) >= -0.01)
            hi = mid;
        else
            lo = mid + 1;
    }
    int k = lo < n ? lo : n - 1;
    int m = std::max(k, 1);
    const SatClk& ref = s[m - 1];
    double dt = -d(m - 1);
    if (std::fabs(dt) - 30.0 > 0.01) {
        // A request on a sample epoch of a sparse file answers with that sample.
        if (m < n && std::fabs(d(m)) < 0.01) {
            *clk = s[m].m_clkpoly[0];
            return 1;
        }
        return 0;
    }
    if (ref.m_clkpoly[1] != 0.0) {
        *clk = ref.m_clkpoly[0] + ref.m_clkpoly[1] * dt + ref.m_clkpoly[2] * dt * dt;
    } else if (m < n) {
        const SatClk& nx = s[m];
        double span = (nx.m_gpsweek - ref.m_gpsweek) * 604800.0 + (nx.m_gpssow - ref.m_gpssow);
        if (std::fabs(span) < 1e-9) {
            *clk = ref.m_clkpoly[0];  // repeated epoch: no slope
        } else {
            *clk = ref.m_clkpoly[0] + dt * (nx.m_clkpoly[0] - ref.m_clkpoly[0]) / span;
        }
    } else {
        *clk = ref.m_clkpoly[0];  // a single sample: its offset alone
    }
    return 1;
}

// ---- reader ----

Sp3ClkReader::~Sp3ClkReader() {
    m_isopen = false;
    m_orbclkAdapters.clear();
}

bool Sp3ClkReader::v_isOpen() { return m_isopen; }

void Sp3ClkReader::v_closeRnxEph() { m_isopen = false; }

void Sp3ClkReader::v_openRnxEph(std::string daytime) {
    m_isopen = true;
    int mjd;
    double sod;
    split_daytime(daytime, mjd, sod);
    const Deploy& d = settings();
    m_readPostClk(daily_product_name(d.externaldir, "tqz", mjd, ".clk"), mjd);
}

namespace {
constexpr double kClockBiasMax = 1e-2;  // s, ten times what a satellite clock is steered within

void d_to_e(std::string& s) {
    for (char* c = s.data(); (c = static_cast<char*>(std::memchr(c, 'D', s.data() + s.size() - c))); ++c) *c = 'E';
}
}  // namespace

void Sp3ClkReader::m_readPostClk(const std::string& name, int day) {
    std::ifstream in(name);
    if (!in) {
        std::printf("***ERROR(m_readPostClk):s_openPostclk file error,cant open %s\n", name.c_str());
        std::fflush(stdout);
        // the processed day's own file: the run's end reports it
        KvContainer::kvs["missing.product"] = name;
        return;
    }
    std::string line;
    bool header_end = false;
    long ln = 0;  // lines read
    // A header value line comes once (a station's once per station): a second
    // with other values says another thing of the same, and one is wrong.
    std::map<std::string, std::pair<long, std::string>> header_seen;
    // the satellite count and the ids its PRN LIST lines give
    long countAt = 0, listAt = 0;
    int announced = -1, listed = 0;
    while (std::getline(in, line) && ++ln) {
        if (line.find("END OF HEADER") != std::string::npos) {
            header_end = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() <= 60) continue;
        const std::string label = line.substr(60);
        if (label.find("# OF SOLN SATS") != std::string::npos) {
            countAt = ln;
            const std::string field = line.substr(0, 6);
            const size_t b = field.find_first_not_of(' ');
            int n = 0;
            if (b == std::string::npos || !numtext::read_int(field.data() + b, field.data() + field.size(), n) ||
                n < 0) {
                std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,clock header damaged: the satellite count "
                            "\"%s\" of # OF SOLN SATS is not a whole number\n",
                            name.c_str(), ln, field.c_str());
                std::fflush(stdout);
                fatal_exit(1);
            }
            announced = n;
        }
        if (label.find("PRN LIST") != std::string::npos) {
            if (!listAt) listAt = ln;
            for (size_t c = 0; c + 3 <= 60; c += 4)
                if (line.compare(c, 3, "   ") != 0) listed++;
        }
        for (const char* once : {"RINEX VERSION / TYPE", "LEAP SECONDS", "TIME SYSTEM ID", "# OF SOLN STA / TRF",
                                 "# OF SOLN SATS", "ANALYSIS CENTER", "SOLN STA NAME / NUM", "# / TYPES OF DATA"}) {
            if (label.find(once) == std::string::npos) continue;
            const bool per_station = std::strcmp(once, "SOLN STA NAME / NUM") == 0;
            const std::string key = std::string(once) + (per_station ? "/" + line.substr(0, 4) : std::string());
            auto [it, fresh] = header_seen.emplace(key, std::make_pair(ln, line));
            if (!fresh && it->second.second != line) {
                std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,the header line %s%s a second time with "
                            "other values (first at line %ld)\n",
                            name.c_str(), ln, once, per_station ? (" of " + line.substr(0, 4)).c_str() : "",
                            it->second.first);
                std::fflush(stdout);
                fatal_exit(1);
            }
            break;
        }
    }
    if (!header_end) {
        std::printf("***ERROR(m_readPostClk):read post clk file error!File: %s\n", name.c_str());
        std::fflush(stdout);
        KvContainer::append("bad.product", name + " holds no clock header (no END OF HEADER line): the file ends at "
                                           "line " + std::to_string(ln));
        return;
    }
    // a count the list disagrees with: one of them lost or gained a satellite
    if (announced >= 0 && listAt && announced != listed) {
        std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,clock header damaged: # OF SOLN SATS announces %d "
                    "satellites but its PRN LIST lines (from line %ld) list %d\n",
                    name.c_str(), countAt, announced, listAt, listed);
        std::fflush(stdout);
        fatal_exit(1);
    }
    m_nskipped = 0;
    SatClkSeries series;
    long lastAt = 0;       // the line of the latest record
    double sampling = 0;   // the shortest step of a satellite's records (s)
    std::map<std::string, std::pair<long, std::string>> record_line;  // each satellite's last record: line, epoch
    int firstMjd = 0, lastMjd = 0;  // the span of the records
    double firstSod = 0, lastSod = 0;
    while (std::getline(in, line) && ++ln) {
        if (line.size() < 2 || line[0] != 'A' || line[1] != 'S') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        d_to_e(line);
        if (line.size() > 4 && line[4] == ' ') line[4] = '0';
        int nval = 0;
        if (line.size() > 36 && !numtext::read_int(line.data() + 36, line.data() + line.size(), nval)) nval = 0;
        // The fields as "%*s%s%d%d%d%d%d%lf%d%lf" would read them, up to the
        // first value of the record; the values whole words ("1.0x-04" is
        // no clock of 1 s).
        numtext::Scanner fields(line);
        fields.word();
        const std::string_view id = fields.word();
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, cnt = 0;
        double sec = 0.0, v0 = 0.0;
        bool whole = !id.empty() && fields.integer(y) && fields.integer(mo) && fields.integer(d) &&
                     fields.integer(h) && fields.integer(mi) && fields.real(sec) && fields.integer(cnt) &&
                     fields.real_word(v0);
        // the line holds the first two values the count announces: a line cut
        // inside its values still reads as a clock
        double v1 = 0.0;
        if (whole && nval >= 2) whole = fields.real_word(v1);
        // a satellite clock is steered within a millisecond of its system's time
        if (whole && !numtext::within(v0, -kClockBiasMax, kClockBiasMax)) whole = false;
        std::string cont;
        if (nval >= 3) {
            if (!std::getline(in, cont)) {
                std::printf("***ERROR(m_readPostClk):format error!File: %s,line = %ld,the record announces %d values "
                            "and the file ends before the line of the values after its second\n",
                            name.c_str(), ln, nval);
                std::printf("line: %s\n", line.c_str());
                std::fflush(stdout);
                break;
            }
            ++ln;
            if (!cont.empty() && cont.back() == '\r') cont.pop_back();
            // the values after the second stand on a line of their own; a
            // record there is the next satellite's, not this one's rest
            if (cont.size() >= 3 && std::isalpha(static_cast<unsigned char>(cont[0])) &&
                std::isalpha(static_cast<unsigned char>(cont[1])) && cont[2] == ' ') {
                std::printf("***ERROR(m_readPostClk):format error!File: %s,line = %ld,the record announces %d values, "
                            "a line holds 2, and the next line (%ld) is another record, not the rest of its values: "
                            "the count disagrees with the values\n",
                            name.c_str(), ln - 1, nval, ln);
                std::printf("line: %s\n", line.c_str());
                std::fflush(stdout);
                fatal_exit(1);
            }
            d_to_e(cont);
        }
        if (nval == 3 || nval == 5 || nval > 6) {
            std::printf("***ERROR(m_readPostClk):format error!File: %s,line = %ld,the record announces %d values: a "
                        "clock record holds 1, 2, 4 or 6\n",
                        name.c_str(), nval >= 3 ? ln - 1 : ln, nval);
            std::printf("line: %s\n", line.c_str());
            std::fflush(stdout);
            fatal_exit(1);
        }
        // Unreadable epochs or a count that names no value: the record is
        // left out. So is one whose id is no system letter and number
        // ("G2x"): kept under that name it was lost without a word.
        const bool satId = id.size() == 3 && std::isupper(static_cast<unsigned char>(id[0])) &&
                           std::isdigit(static_cast<unsigned char>(id[1])) &&
                           std::isdigit(static_cast<unsigned char>(id[2]));
        if (nval < 1 || !whole || !satId || mo < 1 || mo > 12 || d < 1 || d > 31) {
            std::printf("***WARNING(m_readPostClk):file = %s,line = %ld,record skipped%s: %s\n", name.c_str(),
                        nval >= 3 ? ln - 1 : ln,
                        whole && !satId ? " (its satellite id is no system letter and two digits)" : "",
                        line.c_str());
            m_nskipped++;
            continue;
        }
        double c[4] = {0};
        if (nval >= 4) {
            const int want = nval == 4 ? 2 : 4;
            numtext::Scanner cs(cont);
            int have = 0;
            while (have < 4 && cs.real_word(c[have])) ++have;
            if (have < want) {
                std::printf("***WARNING(m_readPostClk):file = %s,line = %ld,record skipped: %s\n", name.c_str(), ln,
                            cont.c_str());
                m_nskipped++;
                continue;
            }
        }
        y = widen_nav_year(y);
        int mjd = md_julday(y, mo, d);
        double sod = h * 3600.0 + mi * 60.0 + sec;
        SatClk sc;
        int week;
        double sow;
        mjd2wksow(mjd, sod, &week, &sow);
        sc.m_gpsweek = week;
        sc.m_gpssow = sow;
        sc.m_clkpoly[0] = v0;
        if (nval >= 4) sc.m_clkpoly[1] = c[0];
        if (nval == 6) sc.m_clkpoly[2] = c[2];
        auto& own = series[std::string(id)];
        // a satellite's clock comes once per epoch: a twin is another one's
        // record under its name, and neither can be told right
        auto& [before, beforeEpoch] = record_line[std::string(id)];
        const long at = nval >= 3 ? ln - 1 : ln;
        const std::string epoch = line.substr(8, 26);
        const double step =
            own.empty() ? 1.0 : (week - own.back().m_gpsweek) * 604800.0 + (sow - own.back().m_gpssow);
        if (std::fabs(step) < 1e-6) {
            std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,satellite %.*s twice in the clock epoch %s "
                        "(first at line %ld): a record that comes once per epoch\n",
                        name.c_str(), at, static_cast<int>(id.size()), id.data(), epoch.c_str(), before);
            std::fflush(stdout);
            fatal_exit(1);
        }
        // and its records follow in time: one dated later, or given again
        // after the next, would be read at the wrong epoch (the series is
        // searched as sorted)
        if (step < 0) {
            std::printf("***ERROR(m_readPostClk):file = %s,line = %ld,satellite %.*s's clock record of %s comes after "
                        "its record of %s (line %ld): a satellite's records follow in time, one of the two is "
                        "misdated or given twice\n",
                        name.c_str(), at, static_cast<int>(id.size()), id.data(), epoch.c_str(),
                        beforeEpoch.c_str(), before);
            std::fflush(stdout);
            fatal_exit(1);
        }
        if (!own.empty() && (sampling == 0 || step < sampling)) sampling = step;
        before = at;
        beforeEpoch = epoch;
        own.push_back(sc);
        if (firstMjd == 0 || timdif(mjd, sod, firstMjd, firstSod) < 0) {
            firstMjd = mjd;
            firstSod = sod;
        }
        if (lastMjd == 0 || timdif(mjd, sod, lastMjd, lastSod) >= 0) {
            lastMjd = mjd;
            lastSod = sod;
            lastAt = at;
        }
    }
    if (!series.empty()) {
        // an epoch after it without clocks names this file
        int week;
        double sow;
        mjd2wksow(lastMjd, lastSod, &week, &sow);
        m_fileEndsAt(name, week, sow, ln);
    }
    if (series.empty()) {
        std::printf("***WARNING(m_readPostClk):file %s holds no satellite clock record (AS)!\n", name.c_str());
        std::fflush(stdout);
        KvContainer::append("bad.product", name + " holds no satellite clock record");
    }
    else if (day > 0) {
        refuse_other_day("m_readPostClk", "clock", name, day, firstMjd, firstSod, lastMjd, lastSod);
        note_clock_end(name, lastAt, day, lastMjd, lastSod, sampling);
    }
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputClk(&series);
}

}  // namespace felmar

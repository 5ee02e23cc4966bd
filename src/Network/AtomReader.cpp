/*
 * Steps forward through one baseline's atmosphere file and hands out the values of a requested
 * epoch. The constructor only builds the path; the first m_readAtom opens it, and later calls go
 * on from where the stream was left, so epochs have to be asked for in rising order. m_inquire
 * reads nothing from the file and answers from the committed record.
 */
#include "Network/AtomReader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The result indexes the MAXSAT arrays of Record, so the search stops at the smaller of nprn and
// MAXSAT; -1 means the satellite is not configured.
int sat_index(const char* name) {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++)
        if (d.cprn[i] == name) return i;
    return -1;
}

}  // namespace

AtomReader::Record::Record() {
    std::memset(valid, 0, sizeof(valid));
    std::memset(value, 0, sizeof(value));
    std::memset(elevation, 0, sizeof(elevation));
}

bool AtomReader::Record::any() const {
    for (int v : valid)
        if (v) return true;
    return false;
}

AtomReader::AtomReader(const std::string& a, const std::string& b, int k) : kind(k), station_a(a), station_b(b) {
    if (kind != 1 && kind != 2) return;
    const Deploy& d = settings();
    int year, doy;
    mjd2doy(d.start_mjd, year, doy);
    char buf[1024];
    std::snprintf(buf, sizeof(buf), "%s/%s_%04d%03d_%s-%s", d.externaldir, kind == 2 ? "ionambcon" : "ztdambcon", year,
                  doy, lower(a).c_str(), lower(b).c_str());
    path = buf;
}

void AtomReader::m_readAtom(int mjd, double sod) {
    if (!m_opened) {
        m_in.open(path);
        if (!m_in) {
            Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "m_readAtom", __LINE__, path.c_str());
            fatal_exit(1);
        }
        m_opened = true;
    }
    const char* tag = kind == 2 ? "ION" : "ZTD";
    Record scratch;
    std::string line;
    while (m_in) {
        const std::streampos at = m_in.tellg();
        if (!std::getline(m_in, line)) break;
        if (line.size() < 3 || line.compare(0, 3, tag) != 0) continue;
        char sat[256];
        int lmjd;
        double lsod, elev, value;
        if (line.size() > 1000 ||
            std::sscanf(line.c_str(), "%*s%*s%255s%d%lf%lf%*f%lf", sat, &lmjd, &lsod, &elev, &value) != 5)
            continue;
        const double dt = (mjd - lmjd) * 86400.0 + (sod - lsod);
        // A line past the epoch is given back: asked for sod 30 with a line at 60, dt is -30 and
        // the stream returns to that line's start. Otherwise the next call would miss its
        // satellite.
        if (dt < -0.01) {
            m_in.clear();
            m_in.seekg(at);
            if (scratch.any()) record = scratch;
            return;
        }
        if (dt > 0.01) {
            if (scratch.any()) record = scratch;
            scratch = Record();
            continue;
        }
        const int i = sat_index(sat);
        if (i < 0) continue;
        scratch.valid[i] = 5;
        scratch.value[i] = value;
        scratch.elevation[i] = elev * 0.017453292519943295;
        scratch.epoch = lmjd + lsod / 86400.0;
    }
    // Reached when the file ends; without a usable line the earlier record stays.
    if (scratch.any()) record = scratch;
}

AtomReader::Record AtomReader::m_inquire(int mjd, double sod) const {
    // An unfilled record has epoch 0, far from a present-day MJD, and so gives the empty one.
    if (std::fabs((mjd + sod / 86400.0 - record.epoch) * 86400.0) < 31.0) return record;
    return Record();
}

}  // namespace felmar

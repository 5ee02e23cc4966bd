/*
 * Keeps satellite navigation records in a plain text dump and tidies the in-memory lists. savenav
 * writes one comma-separated line per filled record and readnav parses such lines back, placing
 * each record in a slot chosen by its satellite, so the caller must have allocated the arrays and
 * set their counts first. uniqnav and sortobs sort with the cmp functions, then squeeze repeats
 * out in place. After uniqnav an index is only a rank in time order and no longer names a
 * satellite; savenav still works then, because it takes the id from the record itself.
 */
#include "Codecs/NavStore.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace felmar;

namespace {

constexpr size_t kMaxLine = 4095;

bool read_line(std::FILE* fp, std::string& line) {
    line.clear();
    int c;
    // Set by any byte, a newline included, so a blank line still counts as read and only the true
    // end of file returns false. A last line without a newline is delivered too, which matters
    // because savenav ends its IONUTC line without one.
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Bytes past the limit are dropped but still consumed, so the next call starts at the next
        // record and not in the middle of this one.
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    return any;
}

// The dump holds only the integer time field of a gtime_t; nothing finer survives a save and a
// read.
gtime_t whole(long s) {
    gtime_t t;
    t.time = s;
    return t;
}

int sign_of(double d) { return d < 0.0 ? -1 : (d > 0.0 ? 1 : 0); }

}  // namespace

// Orders by ttr, then toe, then satellite. Times are compared and not subtracted, since a 64-bit
// difference need not fit the int that qsort expects.
int cmpeph(const void* a, const void* b) {
    const eph_t* p = static_cast<const eph_t*>(a);
    const eph_t* q = static_cast<const eph_t*>(b);
    if (p->ttr.time != q->ttr.time) return p->ttr.time < q->ttr.time ? -1 : 1;
    if (p->toe.time != q->toe.time) return p->toe.time < q->toe.time ? -1 : 1;
    return p->sat - q->sat;
}

int cmpgeph(const void* a, const void* b) {
    const geph_t* p = static_cast<const geph_t*>(a);
    const geph_t* q = static_cast<const geph_t*>(b);
    if (p->tof.time != q->tof.time) return p->tof.time < q->tof.time ? -1 : 1;
    if (p->toe.time != q->toe.time) return p->toe.time < q->toe.time ? -1 : 1;
    return p->sat - q->sat;
}

int cmpseph(const void* a, const void* b) {
    const sbas_eph_t* p = static_cast<const sbas_eph_t*>(a);
    const sbas_eph_t* q = static_cast<const sbas_eph_t*>(b);
    if (p->tof.time != q->tof.time) return p->tof.time < q->tof.time ? -1 : 1;
    if (p->t0.time != q->t0.time) return p->t0.time < q->t0.time ? -1 : 1;
    return p->sat - q->sat;
}

int cmpobs(const void* a, const void* b) {
    const obsd_t* p = static_cast<const obsd_t*>(a);
    const obsd_t* q = static_cast<const obsd_t*>(b);
    // Times up to 0.025 s apart count as one epoch and fall through to receiver and satellite:
    // records at 10.00 and 10.02 sort by receiver, not by time.
    const double tt = timediff(p->time, q->time);
    if (std::fabs(tt) > 0.025) return sign_of(tt);
    if (p->rcv != q->rcv) return static_cast<int>(p->rcv) - static_cast<int>(q->rcv);
    return static_cast<int>(p->sat) - static_cast<int>(q->sat);
}

int readnav(const char* file, nav_t* nav) {
    std::FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    std::string line;
    while (read_line(fp, line)) {
        if (line.compare(0, 7, "IONUTC,") == 0) {
            // Cleared first so that a cut line leaves zeros in the missing places, not values from
            // an earlier line. The field count is not checked here, unlike for ephemerides.
            for (double& v : nav->ion_gps) v = 0.0;
            for (double& v : nav->utc_gps) v = 0.0;
            double* i = nav->ion_gps;
            double* u = nav->utc_gps;
            std::sscanf(line.c_str(), "IONUTC,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", i, i + 1, i + 2,
                        i + 3, i + 4, i + 5, i + 6, i + 7, u, u + 1, u + 2, u + 3, u + 4);
            continue;
        }
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string id = line.substr(0, comma);
        const int sat = satid2no(id.c_str());
        if (sat <= 0) continue;
        int prn = 0;
        const int sys = satsys(sat, &prn);
        const char* rest = line.c_str() + comma + 1;
        if (sys == SYS_GLO) {
            geph_t g{};
            long toe, tof;
            if (std::sscanf(rest, "%d,%d,%d,%d,%d,%ld,%ld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &g.iode,
                            &g.channel, &g.health, &g.ura_index, &g.age, &toe, &tof, g.pos, g.pos + 1, g.pos + 2,
                            g.vel, g.vel + 1, g.vel + 2, g.acc, g.acc + 1, g.acc + 2, &g.taun, &g.gamn,
                            &g.dtaun) < 19)
                continue;  // a cut line stores nothing
            g.sat = sat;
            g.toe = whole(toe);
            g.tof = whole(tof);
            // Slots are numbered from 1, and a record beyond the allocated count is dropped
            // without a sign to the caller.
            if (nav->geph && prn >= 1 && prn <= nav->ng) nav->geph[prn - 1] = g;
        } else {
            eph_t e{};
            long toe, toc, ttr;
            // Only the first tgd value has a place in the text; the other members not listed keep
            // their initial values.
            if (std::sscanf(rest,
                            "%d,%d,%d,%d,%ld,%ld,%ld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,"
                            "%lf,%lf,%lf,%lf,%d,%d",
                            &e.iode, &e.iodc, &e.ura_index, &e.health, &toe, &toc, &ttr, &e.A, &e.e, &e.i0, &e.omega0,
                            &e.omega, &e.M0, &e.delta_n, &e.omega_dot, &e.idot, &e.crc, &e.crs, &e.cuc, &e.cus, &e.cic,
                            &e.cis, &e.toe_sow, &e.fit, &e.af0, &e.af1, &e.af2, e.tgd, &e.code_flags,
                            &e.l2p_flag) < 30)
                continue;
            e.sat = sat;
            e.toe = whole(toe);
            e.toc = whole(toc);
            e.ttr = whole(ttr);
            // The lower bound is already settled, as sat <= 0 was skipped above.
            if (nav->eph && sat <= nav->n) nav->eph[sat - 1] = e;
        }
    }
    std::fclose(fp);
    return 1;
}

int savenav(const char* file, const nav_t* nav) {
    std::FILE* fp = std::fopen(file, "w");
    if (!fp) return 0;
    char id[32];
    for (int i = 0; nav->eph && i < MAXSAT && i < nav->n; i++) {
        const eph_t& e = nav->eph[i];
        // A zero ttr marks a slot that was never filled.
        if (e.ttr.time == 0) continue;
        satno2id(e.sat, id);
        // Fourteen decimals give 15 significant digits, while an exact double round trip can need
        // 17, so the last bits may change.
        std::fprintf(fp,
                     "%s,%d,%d,%d,%d,%" PRId64 ",%" PRId64 ",%" PRId64
                     ",%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,"
                     "%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%d,%d\n",
                     id, e.iode, e.iodc, e.ura_index, e.health, e.toe.time, e.toc.time, e.ttr.time, e.A, e.e, e.i0,
                     e.omega0, e.omega, e.M0, e.delta_n, e.omega_dot, e.idot, e.crc, e.crs, e.cuc, e.cus, e.cic, e.cis,
                     e.toe_sow, e.fit, e.af0, e.af1, e.af2, e.tgd[0], e.code_flags, e.l2p_flag);
    }
    for (int i = 0; nav->geph && i < nav->ng && i < NGEPH_RTCM; i++) {
        const geph_t& g = nav->geph[i];
        if (g.tof.time == 0) continue;
        satno2id(g.sat, id);
        std::fprintf(fp,
                     "%s,%d,%d,%d,%d,%d,%" PRId64 ",%" PRId64
                     ",%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E\n",
                     id, g.iode, g.channel, g.health, g.ura_index, g.age, g.toe.time, g.tof.time, g.pos[0], g.pos[1],
                     g.pos[2], g.vel[0], g.vel[1], g.vel[2], g.acc[0], g.acc[1], g.acc[2], g.taun, g.gamn, g.dtaun);
    }
    const double* i = nav->ion_gps;
    const double* u = nav->utc_gps;
    std::fprintf(fp, "IONUTC,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.0f", i[0], i[1],
                 i[2], i[3], i[4], i[5], i[6], i[7], u[0], u[1], u[2], u[3], u[4]);
    // Closing flushes the buffered text, so a full disk may show up only here.
    const bool ok = std::fclose(fp) == 0;
    return ok ? 1 : 0;
}

// Each pass keeps j at the last record kept and copies a differing one to j + 1. For satellites 5,
// 5, 7 with equal iode, the second is passed over, the third moves to index 1 and the count
// becomes 2. Only neighbours in sort order are compared. An empty list must be left out, since j +
// 1 would claim one record.
void uniqnav(nav_t* nav) {
    if (nav->eph && nav->n > 0) {
        std::qsort(nav->eph, nav->n, sizeof(eph_t), cmpeph);
        int j = 0;
        for (int i = 1; i < nav->n; i++)
            if (nav->eph[i].sat != nav->eph[j].sat || nav->eph[i].iode != nav->eph[j].iode) nav->eph[++j] = nav->eph[i];
        nav->n = j + 1;
    }
    if (nav->geph && nav->ng > 0) {
        std::qsort(nav->geph, nav->ng, sizeof(geph_t), cmpgeph);
        int j = 0;
        // A change of health alone keeps a GLONASS record, even at the same toe.
        for (int i = 1; i < nav->ng; i++)
            if (nav->geph[i].sat != nav->geph[j].sat || nav->geph[i].toe.time != nav->geph[j].toe.time ||
                nav->geph[i].health != nav->geph[j].health)
                nav->geph[++j] = nav->geph[i];
        nav->ng = j + 1;
    }
    if (nav->sbas_eph && nav->ns > 0) {
        std::qsort(nav->sbas_eph, nav->ns, sizeof(sbas_eph_t), cmpseph);
        int j = 0;
        for (int i = 1; i < nav->ns; i++)
            if (nav->sbas_eph[i].sat != nav->sbas_eph[j].sat || nav->sbas_eph[i].t0.time != nav->sbas_eph[j].t0.time)
                nav->sbas_eph[++j] = nav->sbas_eph[i];
        nav->ns = j + 1;
    }
}

int sortobs(obs_t* obs) {
    if (!obs->data || obs->n <= 0) return 0;
    std::qsort(obs->data, obs->n, sizeof(obsd_t), cmpobs);
    int j = 0;
    for (int i = 1; i < obs->n; i++) {
        const obsd_t& a = obs->data[i];
        const obsd_t& b = obs->data[j];
        // Dropping a repeat needs exactly equal times, stricter than the tolerance used for
        // sorting.
        if (a.sat != b.sat || a.rcv != b.rcv || timediff(a.time, b.time) != 0.0) obs->data[++j] = a;
    }
    obs->n = j + 1;
    int epochs = 0;
    for (int i = 0; i < obs->n;) {
        // An epoch is measured from its first record: times 0, 0.02 and 0.04 make two epochs. A
        // negative difference also stays inside, as records within one epoch may be slightly out
        // of time order.
        int k = i + 1;
        while (k < obs->n && timediff(obs->data[k].time, obs->data[i].time) <= 0.025) k++;
        epochs++;
        i = k;
    }
    return epochs;
}

// The array must come from malloc or its kin. Clearing the pointer makes a second call harmless.
void freeobs(obs_t* obs) {
    std::free(obs->data);
    obs->data = nullptr;
    obs->n = 0;
}

// Bits combine, so 3 releases both eph and geph. Counts go to zero with the pointers, which keeps
// the loops above from touching released memory.
void freenav(nav_t* nav, int opt) {
    if (opt & 1) {
        std::free(nav->eph);
        nav->eph = nullptr;
        nav->n = 0;
    }
    if (opt & 2) {
        std::free(nav->geph);
        nav->geph = nullptr;
        nav->ng = 0;
    }
    if (opt & 4) {
        std::free(nav->sbas_eph);
        nav->sbas_eph = nullptr;
        nav->ns = 0;
    }
    if (opt & 32) {
        std::free(nav->almanac);
        nav->almanac = nullptr;
        nav->na = 0;
    }
}

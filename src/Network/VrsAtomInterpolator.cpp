// Atmosphere of a virtual point from the master station's baselines: a plane
// through the master in Gauss projection, fixed by two neighbours that enclose
// the point.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GaussProjection.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Models/Tropo_vmf1.h"
#include "Network/VrsBaseStation.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGenerator.h"
#include "Network/VrsGeometry.h"
#include "Network/VrsObsPack.h"
#include "Network/VrsRequest.h"

namespace felmar {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kE2 = 0.006694379990141316;
constexpr double kA = 6378137.0;

// The target must hold 16 bytes; longer names are cut to 15 characters and a terminating zero.
void copy_name(char* dst, const std::string& src) {
    std::snprintf(dst, 16, "%s", src.c_str());
}

// Positive when q lies counterclockwise of p, negative when clockwise, zero when both lie on one
// line. s_triangle uses only the sign.
double cross2(const double* p, const double* q) { return p[0] * q[1] - p[1] * q[0]; }

}  // namespace

// Takes degrees and returns radians, rounded to the nearest multiple of 3 degrees. The cast cuts
// towards zero, hence the half with the sign of the value: 116.4 gives 38.8, then 39.3, then 39,
// so 117 degrees; -70 gives -69.
double VrsGenerator::s_centralMeridian(double mean_lon_deg) {
    double q = mean_lon_deg / 3.0;
    q = q > 0.0 ? q + 0.5 : q - 0.5;
    return static_cast<double>(static_cast<long>(q)) * 3.0 * kDeg;
}

// Computes w = A (A^T A)^-1 d, where the rows of A are the neighbours' offsets from the master and
// d is the point's offset. The weighted sum of the neighbours' values is then the value at d of
// the least-squares plane that is zero at the master. Rows (10,0) and (0,20) with d = (5,5) give w
// = (0.5, 0.25). The weights need not add up to 1. On false, w must not be used.
bool VrsGenerator::s_planeWeights(const double* A, int m, int dim, const double* d, double* w) {
    if (m <= 0 || dim <= 0 || dim > 3) return false;
    // column-major copy of the m x dim rows
    std::vector<double> Ac(static_cast<size_t>(m) * dim);
    for (int r = 0; r < m; r++)
        for (int c = 0; c < dim; c++) Ac[r + c * m] = A[r * dim + c];
    double N[9] = {0};
    CMat::CMat_Matmul("TN", dim, dim, m, 1.0, Ac.data(), m, Ac.data(), m, 0.0, N, dim);
    // A plane through the master needs rows that span the plane: a pair on one
    // line through the master leaves A^T A singular or nearly so, and its
    // inverse would be noise.
    double diag = 1.0;
    // The product of the diagonal serves as the scale of the determinant, so the test does not
    // depend on the unit of the coordinates. Rows (1,1) and (2,2) give a determinant of 0 against
    // a product of 25 and are refused. Fewer rows than dim fail in the same way.
    for (int c = 0; c < dim; c++) diag *= N[c + c * dim];
    double det = N[0];
    if (dim == 2) det = N[0] * N[3] - N[1] * N[2];
    if (dim == 3)
        det = N[0] * (N[4] * N[8] - N[7] * N[5]) - N[3] * (N[1] * N[8] - N[7] * N[2]) +
              N[6] * (N[1] * N[5] - N[4] * N[2]);
    // Written as negated comparisons so that a NaN is refused too.
    if (!(diag > 0.0) || !(std::fabs(det) > 1e-9 * diag)) return false;
    if (CMat::CMat_Inverse(N, dim, dim) != 1) return false;
    double t[3] = {0, 0, 0};
    for (int r = 0; r < dim; r++)
        for (int c = 0; c < dim; c++) t[r] += N[r + c * dim] * d[c];
    for (int r = 0; r < m; r++) {
        w[r] = 0.0;
        for (int c = 0; c < dim; c++) w[r] += A[r * dim + c] * t[c];
        if (!std::isfinite(w[r])) return false;
    }
    return true;
}

// Returns true only if at least one satellite got a value. Without post-processing or without an
// engine no record is looked up, ok stays 0 and out is not touched; after a lookup that succeeds,
// out is overwritten even if the result is false.
bool VrsGenerator::s_genDDAtom_linear(int mjd, double sod, VrsEngine* engine, VrsObsPack* pack, VrsRequest* request,
                                      VrsIntAtom& out) {
    const Deploy& d = settings();
    int ok = 0;
    VrsBaseAtom atom;
    if (d.sw_post && engine) atom = engine->atom_source.m_inquireAtom(mjd, sod, request->master, ok);
    if (!ok) return false;
    out = s_genDDAtom_sys(engine, pack, &atom, request);
    Logtrace::m_logPrint("[%s,%d]:time difference for atomsphere %lf\n", "s_genDDAtom_linear", __LINE__,
                         timdif(pack->mjd, pack->sod, atom.mjd, atom.sod));
    for (int i = 0; i < d.nprn && i < MAXSAT; i++)
        if (out.flag[i]) return true;
    return false;
}

// Needs the master among the known stations and at least two partners with coordinates; otherwise
// the result comes back as constructed. With debugging on, the values are also written to two log
// files per virtual station.
VrsIntAtom VrsGenerator::s_genDDAtom_sys(VrsEngine* engine, VrsObsPack* pack, VrsBaseAtom* atom,
                                         VrsRequest* request) {
    const Deploy& d = settings();
    VrsIntAtom result;
    std::list<std::string> names{request->master};
    for (const VrsAtomPack& p : atom->packs) names.push_back(p.name);
    std::map<std::string, VrsBaseStation> stations = engine->m_getStationUnion(names);
    auto mit = stations.find(request->master);
    if (mit == stations.end()) return result;
    if (atom->packs.empty() && !d.sw_debug) return result;
    if (!atom->packs.empty()) {
        std::list<VrsAtomPack*> chosen;
        // Partners without a known station are dropped here, because s_interp_sys looks each one
        // up with at(), which throws on a missing name. The list points into atom->packs, so the
        // record must not change while it is in use.
        for (VrsAtomPack& p : atom->packs)
            if (stations.count(p.name)) chosen.push_back(&p);
        if (chosen.size() >= 2) {
            copy_name(result.master, request->master);
            s_interp_sys(engine, pack, chosen, stations, &mit->second, request, result.aux1, result.aux2, result.ion,
                         result.ztd, result.flag);
        }
        if (!d.sw_debug) return result;
    }
    // interpolation logs beside the virtual station's files
    const char* dir = d.outdir[0] ? d.outdir : ".";
    const std::string ion_ch = std::string(dir) + "/ion_interp_" + request->name;
    const std::string ztd_ch = std::string(dir) + "/ztd_interp_" + request->name;
    Log& log = Logtrace::s_defaultlogger;
    if (!log.m_lexist(ion_ch.c_str())) log.m_openLog(ion_ch.c_str());
    if (!log.m_lexist(ztd_ch.c_str())) log.m_openLog(ztd_ch.c_str());
    double logged[MAXSAT] = {};
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (!result.flag[i]) continue;
        double pos[6];
        // A satellite without an orbit loses its flag in the returned result as well, not just its
        // log line.
        if (!engine->v_readOrbit(d.cprn[i].c_str(), atom->mjd, atom->sod, pos)) {
            result.flag[i] = 0;
            continue;
        }
        // The log gets the interpolated delay less the height term between virtual point and
        // master, while result.ztd keeps the full interpolated value.
        logged[i] = result.ztd[i] -
                    s_modTropAccHeight_exp(pack->mjd, pack->sod, i, request->xyz, mit->second.xyz, pos);
    }
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (!result.flag[i]) continue;
        log.m_wtMsg("@%s ION %s %s %7d %10.2lf %11.6lf %11.6lf %s\n", ion_ch.c_str(), request->name.c_str(),
                    d.cprn[i].c_str(), atom->mjd, atom->sod, 0.0, result.ion[i], request->master.c_str());
        log.m_wtMsg("@%s ZTD %s %s %7d %10.2lf %11.6lf %11.6lf %s\n", ztd_ch.c_str(), request->name.c_str(),
                    d.cprn[i].c_str(), atom->mjd, atom->sod, 0.0, logged[i], request->master.c_str());
    }
    return result;
}

// Projects the stations, picks two neighbours and applies one pair of plane weights to all
// satellites. Returns false when no pair is found or the pair fixes no plane.
bool VrsGenerator::s_interp_sys(VrsEngine*, VrsObsPack*, const std::list<VrsAtomPack*>& packs,
                                std::map<std::string, VrsBaseStation>& stations, VrsBaseStation* master,
                                VrsRequest* request, char* aux1, char* aux2, double* ion, double* ztd, int* flag) {
    const Deploy& d = settings();
    const int n = static_cast<int>(packs.size());
    if (n < 2) return false;
    std::vector<const VrsBaseStation*> sta;
    double lon_sum = 0.0;
    for (VrsAtomPack* p : packs) {
        const VrsBaseStation& s = stations.at(p->name);
        sta.push_back(&s);
        lon_sum += s.blh[1] / kDeg;
    }
    // One meridian, from the neighbours' mean longitude, serves for the neighbours, the master and
    // the point. Coordinates from different meridians could not be subtracted from each other.
    const double L0 = s_centralMeridian(lon_sum / n);
    std::vector<double> coords(static_cast<size_t>(n + 1) * 3);
    auto project = [&](const double* blh, double* out) {
        bl2Gaussxy(blh[0], blh[1], &out[0], &out[1], L0, kE2, kA, 0.0);
        out[2] = blh[2];
    };
    for (int j = 0; j < n; j++) project(sta[j]->blh, &coords[3 * j]);
    // The master goes into the row after the n neighbours, which is where s_triangle expects it.
    project(master->blh, &coords[3 * n]);
    double point[3];
    project(request->blh, point);
    auto rows = reinterpret_cast<const double(*)[3]>(coords.data());

    std::list<VrsAtomPack*> sel;
    // With exactly two neighbours there is no choice, so they are taken without the test that the
    // point lies between them and the plane may be extrapolated.
    if (n == 2)
        sel = packs;
    else
        sel = s_triangle(packs, rows, point);
    if (sel.size() < 2) return false;
    VrsAtomPack* p1 = sel.front();
    VrsAtomPack* p2 = *std::next(sel.begin());
    double c1[3], c2[3], cm[3];
    project(stations.at(p1->name).blh, c1);
    project(stations.at(p2->name).blh, c2);
    project(master->blh, cm);
    if (aux1) copy_name(aux1, p1->name);
    if (aux2) copy_name(aux2, p2->name);
    // Only the two plane coordinates enter; the projected heights stay out of the weights.
    const double A[4] = {c1[0] - cm[0], c1[1] - cm[1], c2[0] - cm[0], c2[1] - cm[1]};
    const double dv[2] = {point[0] - cm[0], point[1] - cm[1]};
    double w[2];
    // Cleared before the weights are tested, so a pair that fixes no plane leaves no old flag
    // behind. The names of the pair have been written by then.
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) flag[i] = 0;
    // two neighbours on one line through the master fix no plane
    if (!s_planeWeights(A, 2, 2, dv, w)) return false;
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        // Both neighbours must have the satellite, since the weights hold only for the pair. With
        // w = (0.5, 0.25) and ionosphere values 0.04 and 0.08 the point gets 0.02 + 0.02 = 0.04.
        if (!p1->flag[i] || !p2->flag[i]) continue;
        ion[i] = w[0] * p1->ion[i] + w[1] * p2->ion[i];
        ztd[i] = w[0] * p1->ztd[i] + w[1] * p2->ztd[i];
        flag[i] = 1;
    }
    return true;
}

// Takes the neighbour whose direction from the master is closest to the point's, then the next
// closest for which the point's direction falls between the two. coords holds one row per pack in
// list order and the master's row last. The list is empty if no such pair exists.
std::list<VrsAtomPack*> VrsGenerator::s_triangle(const std::list<VrsAtomPack*>& packs, const double (*coords)[3],
                                                 const double* point) {
    const int n = static_cast<int>(packs.size());
    const double* M = coords[n];
    const double v[2] = {point[0] - M[0], point[1] - M[1]};
    struct Entry {
        VrsAtomPack* pack;
        double p[2];
        double angle;
    };
    std::vector<Entry> e;
    int j = 0;
    double vu[2], vl;
    unit_vector(2, v, vu, &vl);
    for (VrsAtomPack* pk : packs) {
        // The 180 degrees stay when the neighbour or the point coincides with the master and has
        // no direction. Such an entry is not below 90 and cannot become the first choice.
        Entry x{pk, {coords[j][0] - M[0], coords[j][1] - M[1]}, 180.0};
        double pu[2], pl;
        unit_vector(2, x.p, pu, &pl);
        if (vl > 0.0 && pl > 0.0) {
            double c = vu[0] * pu[0] + vu[1] * pu[1];
            c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);  // rounding on a station's own direction
            x.angle = std::acos(c) / kDeg;
        }
        e.push_back(x);
        j++;
    }
    int best = -1;
    for (int k = 0; k < n; k++)
        if (e[k].angle < 90.0 && (best < 0 || e[k].angle < e[best].angle)) best = k;
    if (best < 0) return {};
    // Kept before the sort below, which moves the entries and makes the index in best meaningless.
    VrsAtomPack* bestPack = e[best].pack;
    const double a[2] = {e[best].p[0], e[best].p[1]};
    for (int p = 0; p < n; p++)
        for (int q = p + 1; q < n; q++)
            if (e[q].angle < e[p].angle) std::swap(e[p], e[q]);
    for (const Entry& k : e) {
        if (k.pack == bestPack) continue;
        const double* b = k.p;
        // The point's direction v lies between a and b if it is on b's side of a and on a's side
        // of b. For a = (1,0), b = (0,1), v = (1,1) both products are 1 and the pair is taken; b =
        // (1,-1) gives -1 and is refused. Zero passes, so a point exactly in a neighbour's
        // direction is accepted. Distances play no part.
        if (cross2(a, v) * cross2(a, b) >= 0.0 && cross2(b, v) * cross2(b, a) >= 0.0) return {bestPack, k.pack};
    }
    return {};
}

// Uses the first two packs for all satellites, so rows 0 and 1 of coords must belong to them. The
// return value is 1 in every case; flag tells which satellites have values, and ion and ztd stay
// untouched for the others.
int VrsGenerator::s_lsq_all(const std::list<VrsAtomPack*>& packs, int master, const double* point,
                            const double (*coords)[3], int dim, double* ion, double* ztd, int* flag) {
    const Deploy& d = settings();
    if (packs.size() < 2 || dim < 1 || dim > 3) return 1;
    double A[6], dv[3], w[2];
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < dim; c++) A[r * dim + c] = coords[r][c] - coords[master][c];
    for (int c = 0; c < dim; c++) dv[c] = point[c] - coords[master][c];
    VrsAtomPack* p1 = packs.front();
    VrsAtomPack* p2 = *std::next(packs.begin());
    const bool ok = s_planeWeights(A, 2, dim, dv, w);
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        flag[i] = 0;
        if (!ok || !p1->flag[i] || !p2->flag[i]) continue;
        ion[i] = w[0] * p1->ion[i] + w[1] * p2->ion[i];
        ztd[i] = w[0] * p1->ztd[i] + w[1] * p2->ztd[i];
        flag[i] = 1;
    }
    return 1;
}

// Solves for one satellite with as many neighbours as have it, a least-squares plane if there are
// more than dim. On 0, ion and ztd are unchanged.
int VrsGenerator::s_lsq(const std::list<VrsAtomPack*>& packs, int master, int satellite, const double* point,
                        const double (*coords)[3], int dim, double* ion, double* ztd) {
    if (dim < 1 || dim > 3) return 0;
    std::vector<double> A;
    std::vector<VrsAtomPack*> used;
    int row = 0;
    for (VrsAtomPack* p : packs) {
        if (p->flag[satellite]) {
            for (int c = 0; c < dim; c++) A.push_back(coords[row][c] - coords[master][c]);
            used.push_back(p);
        }
        // Counts packs without the satellite too, so that row keeps naming the coords row of the
        // current pack.
        row++;
    }
    const int m = static_cast<int>(used.size());
    if (m < dim) return 0;
    double dv[3];
    for (int c = 0; c < dim; c++) dv[c] = point[c] - coords[master][c];
    std::vector<double> w(m);
    if (!s_planeWeights(A.data(), m, dim, dv, w.data())) return 0;
    *ion = *ztd = 0.0;
    for (int k = 0; k < m; k++) {
        *ion += w[k] * used[k]->ion[satellite];
        *ztd += w[k] * used[k]->ztd[satellite];
    }
    return 1;
}

// Slant troposphere delay at A's horizontal position but B's height, minus the delay at A itself,
// towards the satellite at S. With equal heights the difference vanishes apart from rounding.
double VrsGenerator::s_modTropAccHeight_exp(int mjd, double sod, int, const double* posA, const double* posB,
                                            const double* S) {
    double blhA[3], blhB[3];
    xyzblh(posA, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blhA);
    xyzblh(posB, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blhB);
    // Only the height is B's, so the horizontal distance between the stations does not enter.
    const double blhB1[3] = {blhA[0], blhA[1], blhB[2]};
    double B1[3];
    blhxyz(blhB1, 0.0, 0.0, B1);
    double R[3][3];
    rot_enu2xyz(blhA[0], blhA[1], R);
    Tropo_vmf1* tropo = Tropo_vmf1::s_getInstance();
    double ah, aw, zhdA, zwdA;
    tropo->tropvmf1(mjd, sod, &ah, &aw, blhA, &zhdA, &zwdA);
    const double ztdA = zhdA + zwdA;
    // The exponential height factors multiply the total delay at A as they
    // are, not relative to A's own factor: this form is deliberate.
    const double k = -0.00013137;
    // The factor is 1 at a height of 5000 m and about 1.93 at height 0.
    const double eA = std::exp(k * (blhA[2] - 5000.0)), eB = std::exp(k * (blhB[2] - 5000.0));
    const double Z0 = ztdA * eA;
    const double D = ztdA * (eB - eA);
    const double e1 = vrs_elevation(R, B1, S);
    const double e2 = vrs_elevation(R, posA, S);
    double mfh2;
    const double mfw2 = tropo->tropmf(mjd, sod, ah, aw, blhA, e2, &mfh2);
    double ahB, awB, zhdB, zwdB;
    tropo->tropvmf1(mjd, sod, &ahB, &awB, blhB1, &zhdB, &zwdB);
    double mfh1;
    const double mfw1 = tropo->tropmf(mjd, sod, ahB, awB, blhA, e1, &mfh1);
    // Multiplied out, this is the wet and hydrostatic slant delay at the raised point, (ztdA * eB
    // - zhdB) * mfw1 + zhdB * mfh1, less the one at A, (Z0 - zhdA) * mfw2 + zhdA * mfh2.
    return (Z0 - zhdA) * (mfw1 - mfw2) + (D - (zhdB - zhdA)) * mfw1 + zhdA * (mfh1 - mfh2) + (zhdB - zhdA) * mfh1;
}

}  // namespace felmar

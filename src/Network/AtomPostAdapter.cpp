/*
 * Builds, for each configured station, a record of what its baselines say about ion and ztd
 * towards each partner station. Setting the baselines creates an ion and a ztd reader per usable
 * label; a read of an epoch loads them all, turns the values towards the station and overwrites
 * that station's record in atoms. An inquiry returns a copy of the record from the latest read, so
 * the read has to come first.
 */
#include "Network/AtomPostAdapter.h"

#include <cstring>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGenerator.h"
#include "Orbits/BrdOrbitClkAdapter.h"

namespace felmar {

VrsAtomPack::VrsAtomPack() {
    std::memset(ion, 0, sizeof(ion));
    std::memset(ztd, 0, sizeof(ztd));
    std::memset(flag, 0, sizeof(flag));
}

VrsBaseAtom::VrsBaseAtom() { std::memset(sys_count, 0, sizeof(sys_count)); }

VrsIntAtom::VrsIntAtom() {
    std::memset(ion, 0, sizeof(ion));
    std::memset(ztd, 0, sizeof(ztd));
    std::memset(flag, 0, sizeof(flag));
    std::memset(master, 0, sizeof(master));
    std::memset(aux1, 0, sizeof(aux1));
    std::memset(aux2, 0, sizeof(aux2));
}

AtomPostAdapter::AtomPostAdapter(const std::list<std::string>& labels) { m_set_baseline(labels); }

bool AtomPostAdapter::s_split(const std::string& label, std::string& first, std::string& second) {
    // A label is two four-character names with one character between, whatever that is. The check
    // also keeps substr(5, 4) from throwing on a shorter label.
    if (label.size() < 5) return false;
    first = label.substr(0, 4);
    second = label.substr(5, 4);
    return true;
}

void AtomPostAdapter::m_set_baseline(const std::list<std::string>& labels) {
    baselines = labels;
    for (const std::string& l : labels) {
        std::string a, b;
        if (!s_split(l, a, b)) continue;
        const std::string key = a + "_" + b;
        ion_readers[key] = std::make_unique<AtomReader>(a, b, 2);
        ztd_readers[key] = std::make_unique<AtomReader>(a, b, 1);
    }
}

void AtomPostAdapter::m_readAtom_raw(VrsEngine* engine, int mjd, double sod) {
    for (auto& [key, r] : ztd_readers) r->m_readAtom(mjd, sod);
    for (auto& [key, r] : ion_readers) r->m_readAtom(mjd, sod);
    const Deploy& d = settings();
    // Positions stay in this buffer from call to call, so only rows with have[i] set belong to
    // this epoch.
    static thread_local double pos[MAXSAT][6];
    bool have[MAXSAT] = {};
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        have[i] = engine && engine->brd_adapter &&
                  engine->brd_adapter->v_readOrbit(d.cprn[i].c_str(), mjd, sod, pos[i]) != 0;
    }
    auto configured = [&](const std::string& n) -> const Station* {
        for (const Station& s : d.stations)
            if (s.name == n) return &s;
        return nullptr;
    };
    for (const Station& st : d.stations) {
        VrsBaseAtom rec;
        rec.name = st.name;
        rec.sod = sod;
        rec.mjd = mjd;
        for (const std::string& label : baselines) {
            std::string a, b;
            if (!s_split(label, a, b)) continue;
            const Station* sa = configured(a);
            const Station* sb = configured(b);
            if (!sa || !sb) continue;
            const Station* partner;
            double sign;
            // A baseline value counts from a to b: 0.03 is used as 0.03 for b and as -0.03 for a.
            if (st.name == b) {
                partner = sa;
                sign = 1.0;
            } else if (st.name == a) {
                partner = sb;
                sign = -1.0;
            } else {
                continue;
            }
            const std::string key = a + "_" + b;
            // The readers exist because m_set_baseline makes them from the same list; for an
            // unknown key operator[] would insert a null pointer.
            const AtomReader::Record ion = ion_readers[key]->m_inquire(mjd, sod);
            const AtomReader::Record ztd = ztd_readers[key]->m_inquire(mjd, sod);
            VrsAtomPack pack;
            pack.name = partner->name;
            for (int s = 0; s < d.nsys; s++) {
                for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
                    if (d.cprn_type[i].empty() || d.cprn_type[i][0] != d.system[s]) continue;
                    if (!ion.valid[i] || !ztd.valid[i] || !have[i]) continue;
                    pack.ion[i] = sign * ion.value[i];
                    // The sign applies to the read value alone; the height term gets its direction
                    // from the order in which partner and station are passed.
                    pack.ztd[i] = sign * ztd.value[i] +
                                  VrsGenerator::s_modTropAccHeight_exp(mjd, sod, i, partner->xyz, st.xyz, pos[i]);
                    pack.flag[i] = 5;
                }
            }
            rec.packs.push_back(pack);
        }
        for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
            int n = 0;
            for (const VrsAtomPack& p : rec.packs) n += p.flag[i] != 0;
            const int s = index_sys(false, i);
            // A satellite counts once for its system when two or more partners have it, so three
            // partners still add one.
            if (n >= 2 && s >= 0) rec.sys_count[s]++;
        }
        atoms[st.name] = rec;
    }
}

VrsBaseAtom AtomPostAdapter::m_inquireAtom(int, double, const std::string& station, int& ok) const {
    ok = 0;
    auto it = atoms.find(station);
    if (it == atoms.end()) return VrsBaseAtom();
    int sum = 0;
    for (int c : it->second.sys_count) sum += c;
    // Two satellites in each of two systems are enough, 2 + 2 = 4. With fewer, the record is still
    // returned, with ok at 0.
    ok = sum >= 4 ? 1 : 0;
    return it->second;
}

}  // namespace felmar

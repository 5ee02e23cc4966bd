/*
 * Applies region documents to the running network: filters, observation inputs and settings are
 * changed by the difference between the new document and the one in force. Text arrives through
 * the channel, and the NRTK_UPDATE event runs s_alterConf, which parses it and calls the input,
 * engine and receiver-input updates in that order. m_cur holds the last accepted document and is
 * replaced only after all three have compared against it. Filters are held both in m_byBaseline
 * and in the host's list, so the two have to change together.
 */
#include "Network/Srifnrtk.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Config/AntennaTables.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Observations/Rnxobs.h"

namespace felmar {

namespace {

// Stands in when no antenna name is found or its calibration cannot be loaded. The blanks inside
// are part of the name.
constexpr const char* kNoAntenna = "ANTNONE         NONE";


// The two station names of a baseline text; false when it is too short.
bool split(const std::string& b, std::string& b1, std::string& b2) {
    // Nine characters are the least for two four-letter names and one separator: "ABCD-EFGH" gives
    // characters 0 to 3 and 5 to 8. The separator may be any character and text after the ninth is
    // ignored.
    if (b.size() < 9) return false;
    b1 = b.substr(0, 4);
    b2 = b.substr(5, 4);
    return true;
}

bool matches_any(const std::string& b, const std::list<std::string>& list) {
    for (const std::string& o : list)
        if (Srifnrtk::s_sameBaseline(b, o)) return true;
    return false;
}

}  // namespace

Srifnrtk::Srifnrtk(NrtkHost host) : Callable(this), m_host(std::move(host)) {
    m_register("NRTK_UPDATE", [this](EventArgs a) { s_alterConf(std::move(a)); });
}

// The reading thread is joined before the members it could still reach through a callback are
// destroyed.
Srifnrtk::~Srifnrtk() { m_channel.m_stop(); }

void Srifnrtk::s_openUrl(const std::string& url) {
    Logtrace::m_logPrint("[%s,%d]:url = %s, run-time configuration channel\n", "s_openUrl", __LINE__,
                         region_masked(url).c_str());
    // Done before the thread starts, since the thread parses the address again without looking at
    // its fault text.
    region_address_or_exit(url, "url", "s_openUrl", __LINE__);
    if (!m_channel.m_open(url))
        Logtrace::s_fatal("s_openUrl", __LINE__, "url = %s,the configuration channel is open already!\n",
                          region_masked(url).c_str());
}

bool Srifnrtk::s_sameBaseline(const std::string& a, const std::string& b) {
    std::string a1, a2, b1, b2;
    // A text too short to split equals only itself; otherwise "ABCD-EFGH" and "EFGH-ABCD" are the
    // same baseline.
    if (!split(a, a1, a2) || !split(b, b1, b2)) return a == b;
    return (a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1);
}

// The valid flag is set only at the very end, so an early return can carry half-filled lists that
// must not be used. A missing "baselines" is accepted as an empty list, which makes
// s_updateEngines remove the running filters.
t_corsConnInfo Srifnrtk::s_parseJson(const std::string& text) {
    t_corsConnInfo info;
    Json::Value root;
    if (!region_json(text, root)) {
        Logtrace::m_logPrint("[%s,%d]:\n", "s_parseJson", 96);
        return info;
    }
    if (root.isMember("baselines")) {
        const Json::Value& list = root["baselines"];
        bool ok = list.isArray();
        for (const Json::Value& b : list) {
            // When the member is no array, ok is already false and the first element ends the
            // loop; an empty non-array is caught by the test after it.
            if (!ok || !b.isString()) {
                ok = false;
                break;
            }
            info.baselines.push_back(b.asString());
        }
        if (!ok) {
            Logtrace::m_logPrint("[%s,%d]:\n", "s_parseJson", 111);
            return info;
        }
    }
    if (!region_stations(root, info.stations)) {
        Logtrace::m_logPrint("[%s,%d]:\n", "s_parseJson", 136);
        return info;
    }
    const Json::Value& cors = root["cors"];
    // A missing "cors" reads as null, which region_string refuses. The isMember call further on is
    // reached only after the earlier reads have shown that cors is an object.
    if (!region_string(cors, "i_ephcmd", info.ephcmd) || !region_string(cors, "i_obscmd", info.obscmd) ||
        !region_string(cors, "o_atmcmd", info.atmcmd) ||
        (cors.isMember("o_debugcmd") && !region_string(cors, "o_debugcmd", info.debugcmd))) {
        Logtrace::m_logPrint("[%s,%d]:\n", "s_parseJson", 149);
        return info;
    }
    info.valid = true;
    return info;
}

void Srifnrtk::s_alterConf(EventArgs) {
    // The lock is held to the end of the update, so a text arriving meanwhile waits in m_input and
    // is handled at a later event.
    auto lk = m_channel.lock();
    std::string text;
    if (!m_channel.m_takeLocked(text)) return;
    t_corsConnInfo next = s_parseJson(text);
    if (!next.valid) {
        // The change mark is already cleared, so a refused text is not tried again; m_cur and the
        // running filters stay as they were.
        m_refused++;
        return;
    }
    // Commands come first, so that whatever makeup_orbclk adds to the host's adapter lists is
    // there when new filters are given them.
    s_updateInput(next, m_cur);
    s_updateEngines(next, m_cur);
    s_updateRnxs(next, m_cur);
    m_cur = next;
}

void Srifnrtk::s_updateInput(t_corsConnInfo& n, t_corsConnInfo& c) {
    if (!n.ephcmd.empty() && c.ephcmd.empty()) {
        settings_rw().ephcmds = {n.ephcmd};
        if (m_host.makeup_orbclk) m_host.makeup_orbclk();
        Logtrace::m_logPrint("[%s,%d]:ephcmd = %s, make up orbit and clock receiver\n", "s_updateInput", 245,
                             region_masked(n.ephcmd).c_str());
    }
    // Only a change between two non-empty commands ends the process. A first observation command
    // needs no step here, as s_updateRnxs writes it into the settings.
    if (!n.ephcmd.empty() && !c.ephcmd.empty() && n.ephcmd != c.ephcmd) region_command_changed("eph", c.ephcmd, n.ephcmd, 250);
    if (!n.obscmd.empty() && !c.obscmd.empty() && n.obscmd != c.obscmd) region_command_changed("obs", c.obscmd, n.obscmd, 259);
}

void Srifnrtk::s_updateEngines(t_corsConnInfo& n, t_corsConnInfo& c) {
    std::list<std::string> added, removed;
    // Names swapped within a baseline count as no change, so its filter keeps running.
    for (const std::string& b : n.baselines)
        if (!matches_any(b, c.baselines)) added.push_back(b);
    for (const std::string& b : c.baselines)
        if (!matches_any(b, n.baselines)) removed.push_back(b);
    for (const auto& [name, s] : n.stations) {
        auto old = c.stations.find(name);
        // A station that is new, or whose six numbers are equal, forces no rebuild; a changed
        // receiver, antenna or cutoff alone does not either.
        if (old == c.stations.end() || s.samePlace(old->second)) continue;
        for (const std::string& b : n.baselines) {
            if (b.find(name) == std::string::npos) continue;
            // Standing in both lists, the baseline loses its filter in the next loop and gets a
            // new one after it. If ABCD moves, ABCD-EFGH is rebuilt while EFGH-IJKL goes on
            // undisturbed.
            removed.push_back(b);
            added.push_back(b);
        }
    }
    for (auto it = m_byBaseline.begin(); it != m_byBaseline.end();) {
        auto hit = std::find_if(removed.begin(), removed.end(),
                                [&](const std::string& r) { return s_sameBaseline(r, it->first); });
        if (hit == removed.end()) {
            ++it;
            continue;
        }
        SrifFilter* f = it->second;
        if (m_host.filters) {
            auto& list = *m_host.filters;
            // The pointer leaves the host's list before the delete, or the epoch loop would be
            // left with a dangling one.
            list.erase(std::remove(list.begin(), list.end(), f), list.end());
        }
        delete f;
        Logtrace::m_logPrint("[%s,%d]:%s, remove srifrtk filter to memory!\n", "s_updateEngines", 352, hit->c_str());
        Logtrace::m_logStatInfo("%s, remove srifrtk filter to memory!\n", hit->c_str());
        it = m_byBaseline.erase(it);
    }
    const double intv = settings().interval;
    for (const std::string& b : added) {
        std::string b1, b2;
        if (!split(b, b1, b2)) {
            Logtrace::m_logPrint("[%s,%d]:baseline = %s, not two station names joined by one character, skipped\n",
                                 "s_updateEngines", __LINE__, b.c_str());
            Logtrace::m_logStatInfo("baseline = %s, not two station names joined by one character, skipped\n",
                                    b.c_str());
            continue;
        }
        // A station that region_stations left out for bad numbers is missing here too. This test
        // also keeps the at() in s_initStation from throwing.
        if (!n.stations.count(b1) || !n.stations.count(b2)) {
            Logtrace::m_logPrint("[%s,%d]:%s or %s is not found in the memory!\n", "s_updateEngines", 367, b1.c_str(),
                                 b2.c_str());
            Logtrace::m_logStatInfo("%s or %s is not found in the memory!\n", b1.c_str(), b2.c_str());
            continue;
        }
        // listed twice (or new and moved): one filter, not an orphan
        if (m_byBaseline.count(b)) continue;
        std::vector<Station> pair{s_initStation(n, b1), s_initStation(n, b2)};
        // The order of the names matters here: the first station gets 'K' and the second 'R'.
        pair[0].posmode[0] = 'K';
        pair[1].posmode[0] = 'R';
        SrifFilter* f = m_host.make_filter ? m_host.make_filter(pair, intv) : nullptr;
        // Without a factory, or when it returns null, the baseline simply has no filter and
        // nothing is stored.
        if (!f) continue;
        if (m_host.orb_adapters) f->m_orbAdapters = *m_host.orb_adapters;
        if (m_host.clk_adapters) f->m_clkAdapters = *m_host.clk_adapters;
        m_byBaseline[b] = f;
        if (m_host.filters) m_host.filters->push_back(f);
        Logtrace::m_logPrint("[%s,%d]:%s, add srifrtk filter to memory!\n", "s_updateEngines", 380, b.c_str());
        Logtrace::m_logStatInfo("%s, add srifrtk filter to memory!\n", b.c_str());
    }
}

// Builds the station from its document entry and also writes to the shared settings, adding its
// antenna to antatx_table. The name must exist in conf.stations.
Station Srifnrtk::s_initStation(t_corsConnInfo& conf, const std::string& name) {
    Deploy& d = settings_rw();
    const t_staInfo& s = conf.stations.at(name);
    Station st(name);
    st.rcvtype = s.receiver;
    st.anttype = s.anttype;
    const double xyz[3] = {s.x, s.y, s.z};
    for (int k = 0; k < 3; k++) st.xyz[k] = st.xyz_ref[k] = xyz[k];
    st.ecc_enu[0] = s.e;
    st.ecc_enu[1] = s.n;
    st.ecc_enu[2] = s.u;
    // Degrees to radians: a cutoff of 15 becomes about 0.262.
    st.cutoff = s.cutoff * M_PI / 180.0;
    st.ztd_sigma = 0.1;
    st.ztd_noise = 0.0004;
    st.ion_sigma = 3.0;
    st.ion_noise = 3.0;
    // Has to precede the rotation matrix, which is built from the latitude and longitude found
    // here.
    xyzblh(st.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, st.blh);
    rot_enu2xyz(st.blh[0], st.blh[1], st.enu2xyz);
    // MJD with day fraction, 60000 and 43200 s giving 60000.5; it serves as both ends of the time
    // span handed to getAnt.
    const double now = d.cur_mjd + d.cur_sod / 86400.0;
    char antname[256] = {0};
    if (!antenna_tables().antnam(name.c_str(), s.anttype.c_str(), antname) || !antname[0])
        std::snprintf(antname, sizeof(antname), "%s", kNoAntenna);
    Antatx ant;
    auto load = [&](const char* full) {
        std::string bare = full;
        // Strips trailing blanks and tabs only. For a name of nothing but blanks the search gives
        // npos, and npos + 1 wraps to 0, which empties the string.
        bare.erase(bare.find_last_not_of(" \t") + 1);
        return antenna_tables().getAnt(ant, "SITE", d.nfreq_used, d.freq_used, now, now, bare.c_str(), "", nullptr,
                                       st.pco, AntSatellites());
    };
    if (!load(antname)) {
        // a station of the network is not refused for its antenna, but the
        // calibration it runs without is said: the line before says why
        Logtrace::m_logPrint("[%s,%d]:station = %s,ant = %s,station antenna %s the atx file: the station runs "
                             "without antenna calibration\n",
                             "s_initStation", __LINE__, name.c_str(), antname,
                             ant.notfound ? "is not found in" : "not read from");
        std::snprintf(antname, sizeof(antname), "%s", kNoAntenna);
        load(antname);
    }
    // The station takes the name finally loaded, because that name is the key under which its
    // calibration stands in the table. An entry already there is kept for stations sharing the
    // antenna.
    st.anttype = antname;
    if (!d.antatx_table.count(st.anttype)) d.antatx_table[st.anttype] = ant;
    return st;
}

void Srifnrtk::s_updateRnxs(t_corsConnInfo& n, t_corsConnInfo& c) {
    Deploy& d = settings_rw();
    std::vector<std::string> added, dropped;
    for (const auto& [name, s] : n.stations)
        if (!c.stations.count(name)) added.push_back(name);
    for (const auto& [name, s] : c.stations)
        if (!n.stations.count(name)) dropped.push_back(name);
    // Rebuilt from nothing so that dropped stations vanish, and done before the test for inputs so
    // the settings follow the document even without them. All stations share the one observation
    // command.
    d.obscmds.clear();
    for (const auto& [name, s] : n.stations) d.obscmds[name] = n.obscmd;
    if (!m_host.inputs) return;
    auto& inputs = *m_host.inputs;
    for (const std::string& name : dropped) {
        auto it = inputs.find(name);
        if (it == inputs.end()) continue;
        // Closed and deleted while the map still holds the pointer; erasing the entry alone would
        // free neither the input nor its connection.
        it->second->v_closeRnx();
        delete it->second;
        inputs.erase(it);
        Logtrace::m_logPrint("[%s,%d]:sta=%s remove rnx-obs connection\n", "s_updateRnxs", 424, name.c_str());
        Logtrace::m_logStatInfo("sta=%s remove rnx-obs connection\n", name.c_str());
    }
    const std::string shown = region_masked(n.obscmd);
    for (const std::string& name : added) {
        Rnxobs* in = m_host.make_input ? m_host.make_input(name) : nullptr;
        // Tested before the old input is touched, so a failed creation leaves an input of the same
        // name running.
        if (!in) continue;
        const t_staInfo& s = n.stations.at(name);
        in->m_antType = s.anttype;
        in->m_rcvType = s.receiver;
        in->m_staXyz[0] = s.x;
        in->m_staXyz[1] = s.y;
        in->m_staXyz[2] = s.z;
        // an input made at start under the same name is closed, not leaked
        auto old = inputs.find(name);
        if (old != inputs.end()) {
            old->second->v_closeRnx();
            delete old->second;
        }
        inputs[name] = in;
        Logtrace::m_logPrint("[%s,%d]:sta=%s add rnx-obs connection %s\n", "s_updateRnxs", 435, name.c_str(),
                             shown.c_str());
        Logtrace::m_logStatInfo("sta=%s add rnx-obs connection %s\n", name.c_str(), shown.c_str());
    }
}

}  // namespace felmar

// Orbit, clock and product sources of a run: readers and adapters built from
// the configured types, wired together, and opened, closed and read per epoch.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "Config/Controller.h"
#include "Config/SourceMakers.h"
#include "Config/Utils/Logtrace.h"
#include "Models/AttReader.h"
#include "Models/UpdReader.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

namespace {

// Matches anywhere in the text, so a configured entry may carry other characters around the type
// word.
bool has(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

std::string epoch_text(int mjd, double sod) { return toString<int>(mjd) + ":" + toString<double>(sod); }

// Only the first nreaders places of readers count: a row with one reader leaves the second at the
// enumeration's zero value, which must not be taken for a reader. A null second word means the row
// matches on its first word alone.
struct TypeRow {
    const char* words[2];
    const char* source;
    OrbReaderKind readers[2];
    int nreaders;
};

// Tested in this order; the first whose word occurs in the entry wins.
const TypeRow kTypes[] = {
    {{"ORB_POSTBRD", "CLK_POSTBRD"}, "brd", {OrbReaderKind::RnxEphBrd}, 1},
    {{"ORB_RTBRD", "CLK_RTBRD"}, "brd", {OrbReaderKind::EphStream}, 1},
    {{"ORB_RTPRE", "CLK_RTPRE"}, "ssr", {OrbReaderKind::SsrStream, OrbReaderKind::EphStream}, 2},
    {{"ORB_RTFTP", nullptr}, "sp3orb", {OrbReaderKind::RtFtpOrb}, 1},
    {{"ORB_POSTPRE", nullptr}, "sp3orb", {OrbReaderKind::Sp3Orb}, 1},
    {{"CLK_POSTPRE", nullptr}, "sp3clk", {OrbReaderKind::Sp3Clk}, 1},
    {{"ORB_POSTSSR", "CLK_POSTSSR"}, "postssr", {OrbReaderKind::Ssr, OrbReaderKind::RnxEphBrd}, 2},
};

const char* kSourceWords[] = {"sp3orb", "sp3clk", "ssr", "brd", "postssr"};

}  // namespace

// One table row serves two uses: its source word, which names the adapter, is returned, and with
// create set its readers are also appended to orbclk_readers. m_makeupOrbitClk asks both ways, so
// an entry whose readers already exist still resolves to its adapter.
std::string Controller::m_genOrbitClk(const char* type, bool create) {
    for (const TypeRow& row : kTypes) {
        bool hit = has(type, row.words[0]) || (row.words[1] && has(type, row.words[1]));
        if (!hit) continue;
        if (create)
            for (int k = 0; k < row.nreaders; k++)
                orbclk_readers.push_back(source_makers().orbclk_reader(row.readers[k]));
        return row.source;
    }
    Logtrace::m_logPrint("[%s,%d]:type = %s,unknown orbitclk type,using NULL\n", "m_genOrbitClk", __LINE__, type);
    Logtrace::m_logTrace(4, "[%s,%d]: type = %s,unknown orbitclk type,using NULL\n", "m_genOrbitClk", __LINE__, type);
    return "";
}

// Keeps one adapter per source word: the first request makes it and later ones get the same
// pointer, so orbit and clock entries of one source share it. A word outside kSourceWords ends the
// run here instead of reaching the maker, whose default would return an adapter that answers
// nothing.
OrbitClkAdapter* Controller::m_getOrbitFromType(const std::string& word) {
    auto it = orbclk_adapters.find(word);
    if (it != orbclk_adapters.end()) return it->second;
    for (const char* w : kSourceWords) {
        if (word != w) continue;
        OrbitClkAdapter* a = source_makers().orbclk_adapter(word);
        orbclk_adapters[word] = a;
        return a;
    }
    Logtrace::m_logPrint("[%s,%d]:type = %s, orbit&clk is not supported\n", "m_getOrbitFromType", __LINE__,
                         word.c_str());
    // No return follows, so this relies on fatal_exit not coming back.
    fatal_exit(1);
}

// Collects the adapters in configured order, which matters because m_initRequires reads from the
// front of each list alone. With CLK_RTPRE and ORB_RTPRE configured, the clock pass makes one
// SsrStream and one EphStream reader, the orbit pass makes none, and both lists receive the same
// ssr adapter.
void Controller::m_makeupOrbitClk() {
    std::set<std::string> created;
    struct Pass {
        char (*types)[256];
        std::vector<OrbitClkAdapter*>* into;
    } passes[] = {{deploy.clktype, &clk_adapters}, {deploy.orbtype, &orb_adapters}};
    for (const Pass& p : passes) {
        for (int k = 0; k < 8; k++) {
            const char* entry = p.types[k];
            if (entry[0] == '\0') continue;
            // Broadcast, stream and SSR types feed orbits and clocks alike:
            // "ORB_RTBRD" and "CLK_RTBRD" make their readers once.
            std::string key = entry;
            if (has(entry, "POSTBRD") || has(entry, "RTBRD") || has(entry, "RTPRE") || has(entry, "POSTSSR")) {
                // CLK_RTPRE is cut to RTPRE, the same key as for ORB_RTPRE. ORB_POSTPRE and
                // CLK_POSTPRE keep their full text, since each needs a reader of its own.
                const char* u = std::strchr(entry, '_');
                if (u) key = u + 1;
            }
            if (created.insert(key).second) m_genOrbitClk(entry, true);
            p.into->push_back(m_getOrbitFromType(m_genOrbitClk(entry, false)));
        }
    }
    // Must follow both passes: a reader linked earlier would miss the adapters made for later
    // entries.
    for (OrbitClkReader* r : orbclk_readers)
        for (auto& [word, a] : orbclk_adapters) r->v_addOrbclkAdapter(a);

    for (OrbitClkAdapter* a : orb_adapters) std::printf("orb readers: %d : %d\n", a->m_clkKind, a->m_orbKind);
    for (OrbitClkAdapter* a : clk_adapters) std::printf("clk readers: %d : %d\n", a->m_clkKind, a->m_orbKind);
    // numbered, not addresses: a line that says which of the run's readers and adapters
    size_t n = 0;
    for (size_t k = 0; k < orbclk_readers.size(); k++)
        std::printf("all readers all:%zu of %zu\n", k + 1, orbclk_readers.size());
    for (auto& [word, a] : orbclk_adapters)
        std::printf("%s:adapter %zu, orbit kind %d, clock kind %d\n", word.c_str(), ++n, a->m_orbKind, a->m_clkKind);
    std::fflush(stdout);
}

void Controller::m_makeupUpdAdapter(const std::string& kind, const char* type, UpdReader*& slot, UpdAdapter& adapter) {
    UpdReader* reader = nullptr;
    auto shared = [&](const char* name, UpdReaderKind k) {
        // A new name gets a null entry in the map, and the reference lets the new reader be stored
        // in place. A reader found here is not appended to m_ownedUpd again, so it stays listed
        // once.
        UpdReader*& r = upd_readers[name];
        if (!r) {
            r = source_makers().upd_reader(k);
            r->m_name = name;
            m_ownedUpd.push_back(r);
        }
        return r;
    };
    // An snx reader is made anew on each call and named after its kind, while bias and comb
    // readers are shared between kinds.
    if (has(type, "snx")) {
        reader = source_makers().upd_reader(UpdReaderKind::Snxwl);
        reader->m_name = kind;
        m_ownedUpd.push_back(reader);
    } else if (has(type, "bias")) {
        reader = shared("BIAS", UpdReaderKind::Bias);
    } else if (has(type, "comb")) {
        reader = shared("COMB", UpdReaderKind::Comb);
    } else {
        Logtrace::m_logPrint("[%s,%d]:fcbtype = %s,unknown fcb type\n", "m_makeupUpdAdapter", __LINE__, type);
        fatal_exit(1);
    }
    slot = reader;
    reader->m_adapter = &adapter;
}

void Controller::m_makeIfpbAdapter(IfpbReader*& slot) { slot = source_makers().ifpb_reader(&ifpb_adapter); }

// The order is close, open, read: on a new day the open readers are closed first, so that the open
// calls below move them to the new epoch's text. A reader that is still closed is tried again at
// each call.
void Controller::m_initRequires(int mjd, double sod, bool newday) {
    Deploy& d = deploy;
    const std::string text = epoch_text(mjd, sod);
    // Entries may be null, and one shared reader can stand in several of them. The v_isOpen tests
    // below keep it from being closed twice.
    UpdReader* kinds[] = {d.amb_ewl.reader, d.amb_wl.reader, d.amb_n1.reader};
    if (newday) {
        for (OrbitClkReader* r : orbclk_readers)
            if (r->v_isOpen()) r->v_closeRnxEph();
        for (UpdReader* r : kinds)
            if (r && r->v_isOpen()) r->v_closeUpd();
        if (bias_reader && bias_reader->v_isOpen()) bias_reader->v_closeUpd();
        if (ifpb_reader && ifpb_reader->v_isOpen()) ifpb_reader->v_closeReader();
        if (att_reader && att_reader->v_isOpen()) att_reader->v_close();
    }
    for (OrbitClkReader* r : orbclk_readers)
        if (!r->v_isOpen()) r->v_openRnxEph(text);
    if (bias_reader && !bias_reader->v_isOpen()) bias_reader->v_openUpd(text);
    for (UpdReader* r : kinds)
        if (r && !r->v_isOpen()) r->v_openUpd(text);
    if (ifpb_reader) {
        if (!ifpb_reader->v_isOpen()) ifpb_reader->v_openReader(text);
        ifpb_reader->v_readIfpb(mjd, sod);
    }
    if (att_reader && !att_reader->v_isOpen()) att_reader->v_open(text);

    for (int i = 0; i < d.nprn && i < static_cast<int>(d.satellites.size()); i++) {
        Satellite& sat = d.satellites[i];
        // Cleared before reading, so a satellite without an answer does not keep the previous
        // epoch's values. The return values are not looked at.
        for (double& v : sat.posvel) v = 0.0;
        sat.clk = 0.0;
        if (!orb_adapters.empty()) orb_adapters.front()->v_readOrbit(d.cprn[i].c_str(), mjd, sod, sat.posvel);
        if (!clk_adapters.empty()) clk_adapters.front()->v_readClk(d.cprn[i].c_str(), mjd, sod, &sat.clk);
    }
}

}  // namespace felmar

// The estimators of each processing mode and the product sources they read.
#include <cstring>
#include <string>

#include "Config/Controller.h"
#include "Config/SourceMakers.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/AttReader.h"
#include "Models/UpdReader.h"

namespace felmar {

namespace {

// The last station of the table with that name, -1 when none.
int last_station(const std::vector<Station>& st, const std::string& name) {
    int at = -1;
    for (size_t i = 0; i < st.size(); i++)
        if (st[i].name == name) at = static_cast<int>(i);
    return at;
}

void set_posmode(Station& s, char c) { s.posmode[0] = c; }

}  // namespace

void Controller::m_startUnDifferencePro() {
    Deploy& d = deploy;
    const SourceMakers& mk = source_makers();
    switch (d.mode) {
        case 0:
            // One independent filter per station: a station's data never
            // enters another station's filter.
            for (const Station& s : d.stations) {
                std::vector<Station> one{s};
                filters.push_back(mk.filter(d.sw_iar ? FilterKind::Srif_iar : FilterKind::Srif, one, d.interval));
            }
            break;
        case 8:
            filters.push_back(mk.filter(std::strstr(d.obscomb, "RAW") ? FilterKind::Upd_network_raw
                                                                       : FilterKind::Upd_network_if,
                                        d.stations, d.interval));
            break;
        case 11:
            filters.push_back(mk.filter(FilterKind::Ifpb_gfif, d.stations, d.interval));
            break;
        default:
            // No estimator of satellite and receiver clocks exists: mode 1 is
            // refused rather than run a loop that estimates nothing.
            Logtrace::m_logPrint(
                "[%s,%d]:process type = %d,unknown mode for GNSS Processor!,mode %s has no estimator "
                "in this engine (felmar -help lists the modes that run)\n",
                "m_startUnDifferencePro", __LINE__, d.mode, d.m_modeword);
            fatal_exit(1);
    }
    m_setupProducts();
}

void Controller::m_startDifferencePro() {
    Deploy& d = deploy;
    const SourceMakers& mk = source_makers();
    if (d.mode == 3) {
        mk.nrtk_start(d.nrtk_url);
        return;
    }
    if (d.mode != 2) return;
    for (const std::string& entry : d.baselines) {
        Logtrace::m_logPrint("[%s,%d]:processing for baselines %s\n", "m_startDifferencePro", __LINE__, entry.c_str());
        if (entry.size() != 11) {
            Logtrace::m_logPrint("[%s,%d]:wrong format of baseline,command = %s,\n", "m_startDifferencePro", __LINE__,
                                 entry.c_str());
            continue;
        }
        const std::string first = entry.substr(0, 4), second = entry.substr(5, 4);
        int a = last_station(d.stations, first), b = last_station(d.stations, second);
        if (a < 0 || b < 0) {
            std::string missing = a < 0 && b < 0 ? first + "-" + second : a < 0 ? first : second;
            // the baseline's line is where a name was mistyped, as often as the station list
            std::string at;
            const auto file = d.file_table.find("baselines");
            const auto line = d.baseline_lines.find(entry);
            if (file != d.file_table.end() && line != d.baseline_lines.end())
                at = "file = " + file->second + ",line = " + std::to_string(line->second) + ",";
            // the object table is the other place: a station line lost there names no baseline
            const auto object = d.file_table.find("object");
            Logtrace::m_logPrint("[%s,%d]:%sstation %s is not found in station list (the stations of the object "
                                 "table %s)\n",
                                 "m_startDifferencePro", __LINE__, at.c_str(), missing.c_str(),
                                 object != d.file_table.end() ? object->second.c_str() : "");
            fatal_exit(1);
        }
        std::vector<Station> pair{d.stations[a], d.stations[b]};
        set_posmode(pair[0], entry[10]);
        set_posmode(pair[1], 'R');
        filters.push_back(mk.filter(d.sw_iar ? FilterKind::Srifrtk_iar : FilterKind::Srifrtk, pair, d.interval));
    }
    // without a baseline the loop read every epoch, wrote nothing and said done
    if (filters.empty()) {
        const auto it = d.file_table.find("baselines");
        Logtrace::m_logPrint("[%s,%d]:file = %s,key = baselines,the baseline table names no baseline (a line \" ROVR BASE "
                             "M\"),rtk needs one\n",
                             "m_startDifferencePro", __LINE__, it == d.file_table.end() ? "" : it->second.c_str());
        fatal_exit(1);
    }
    m_setupProducts();
}

void Controller::m_setupProducts() {
    Deploy& d = deploy;
    const SourceMakers& mk = source_makers();
    if (std::strstr(d.ifpb_cor, "IFPB_COR") && d.sw_post) m_makeIfpbAdapter(ifpb_reader);
    if (!std::strstr(d.yawmodel, "MODEL")) {
        delete att_reader;
        att_reader = mk.att_reader();
    }
    m_makeupOrbitClk();
    for (SrifFilter* f : filters) {
        f->m_orbAdapters = orb_adapters;
        f->m_clkAdapters = clk_adapters;
    }
    struct Kind {
        const char* name;
        Upd_ambconfig* rec;
    } kinds[] = {{"ewl", &d.amb_ewl}, {"wl", &d.amb_wl}, {"nl", &d.amb_n1}};
    for (const Kind& k : kinds)
        if (k.rec->upd_switch && k.rec->resolution && d.sw_iar)
            m_makeupUpdAdapter(k.name, k.rec->upd_type, k.rec->reader, *upd_adapter);
    if (d.osb_switch) m_makeupUpdAdapter("", "bias", bias_reader, *upd_adapter);
}

}  // namespace felmar

// Post-processing inputs of the VRS engine: the baselines whose atmosphere is
// read, and the request file of the virtual stations to generate.
#include <json/json.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGeometry.h"

namespace felmar {

namespace {

// fmt may hold at most one %s, which takes value. A message over 2047 characters is cut. The
// finished text is passed on as an argument, so a percent sign in value is not read as a format.
void report(const char* func, int line, const char* fmt, const std::string& value) {
    char msg[2048];
    std::snprintf(msg, sizeof(msg), fmt, value.c_str());
    Logtrace::m_logPrint("[%s,%d]:%s", func, line, msg);
    Logtrace::m_logTrace(4, "[%s,%d]: %s", func, line, msg);
}

// Request names become file and log names: letters, digits, '-' and '_' only.
bool usable_name(const std::string& n) {
    // An empty name would give a file name with no request in it. The loop below reads unsigned
    // char because isalnum is undefined for negative values.
    if (n.empty()) return false;
    for (unsigned char c : n)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

// The cleaned text of a request field; false when it does not fit 1024 bytes.
bool clean(const Json::Value& v, std::string& out) {
    const std::string raw = v.asString();
    // At most 1023 characters pass, which leaves room for the terminating zero in buf.
    if (raw.size() >= 1024) return false;
    char buf[1024];
    excludeAnnoValue(buf, raw.c_str(), sizeof(buf));
    out = buf;
    return true;
}

// A request's name and station as written, without the blanks around them:
// the comment rule of configuration values would make "VRS1!" VRS1 and cut a
// bad name short in its message.
bool name_text(const Json::Value& v, std::string& out) {
    const std::string raw = v.asString();
    if (raw.size() >= 1024) return false;
    // For "  VRS1 " a is 2 and b is 5, so substr(2, 4) gives "VRS1". A text of blanks has no first
    // character to find and becomes empty.
    const size_t a = raw.find_first_not_of(" \t"), b = raw.find_last_not_of(" \t");
    out = a == std::string::npos ? std::string() : raw.substr(a, b - a + 1);
    return true;
}

}  // namespace

// Fills baselines and then post_requests. A missing "baselines" key ends the run, while a file
// that cannot be opened is reported and leaves the list as it was. A bad request is refused alone,
// and the ones after it are still read.
void VrsEngine::m_parseInput() {
    static const char* F = "m_parseInput";
    const Deploy& d = settings();
    auto it = d.file_table.find("baselines");
    if (it == d.file_table.end()) {
        report(F, __LINE__, "key = %s,can't find the value for the key!\n", "baselines");
        fatal_exit(1);
    }
    std::ifstream in(it->second);
    if (!in) {
        report(F, __LINE__, "file = %s,can't open file to read\n", it->second);
    } else {
        baselines.clear();
        std::string line;
        while (std::getline(in, line)) {
            // getline removes only the line feed, so a file with CR LF endings would leave the CR
            // on the last word.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only lines that begin with a blank and have at least 8 characters count as
            // baselines; others, such as headings, are passed over without a message.
            if (line.size() < 8 || line[0] != ' ') continue;
            std::istringstream ws(line);
            std::string t1, t2, t3;
            ws >> t1 >> t2 >> t3;
            if (t3.empty() || t1.size() > 255 || t2.size() > 255 || t3.size() > 255) {
                report(F, __LINE__, "line = %s,a baseline needs two station names and a third word, skipped\n",
                       line);
                continue;
            }
            // A line " AAAA BBBB 123" becomes "AAAA-BBBB_123".
            baselines.push_back(t1 + "-" + t2 + "_" + t3);
        }
    }

    // The request file ("-vinput") is one of post-processing; real-time
    // requests come on the request channel.
    const std::string& path = d.vrs_input;
    if (path.empty()) {
        if (d.sw_post) report(F, __LINE__, "no request file given (-vinput), no virtual station to generate\n", "");
        return;
    }
    std::ifstream rf(path);
    if (!rf) report(F, __LINE__, "file = %s,can't open file to read!\n", path);
    Json::Value root;
    std::string why;
    if (!parseJsonStream(rf, root, &why)) {
        report(F, __LINE__, "file = %s,failed to parse file\n", path + (why.empty() ? "" : "," + why));
        // a request twice under one key is no file that could not be read
        if (why.find("given twice") != std::string::npos) fatal_exit(1);
        return;
    }
    check_config_keys(root, "requests", path);
    post_requests.clear();
    requested_requests = 0;
    // A document without "reqs" asks for nothing and gets no message, unlike a "reqs" that is not
    // an array.
    if (!root.isObject() || !root.isMember("reqs")) return;
    const Json::Value& reqs = root["reqs"];
    if (!reqs.isArray()) {
        report(F, __LINE__, "file = %s,can't parse vrs configure!\n", path);
        return;
    }
    for (Json::ArrayIndex k = 0; k < reqs.size(); k++) {
        const Json::Value& e = reqs[k];
        // Counted before the checks, so that refused entries are part of the total.
        requested_requests++;
        const std::string entry = "file = " + path + ",request " + std::to_string(k + 1);
        if (!e.isArray() || e.size() < 2 || !e[0].isString() || !e[1].isString()) {
            report(F, __LINE__, "%s,can't parse vrs configure!,a request is [\"NAME[:STATION]\", \"X Y Z\"], refused\n",
                   entry);
            refused_requests++;
            continue;
        }
        std::string who, where;
        double x, y, z;
        char tail;
        const bool named = name_text(e[0], who);
        const std::string which = entry + (named ? " (" + who + ")" : std::string());
        // The fourth conversion catches trailing text: "1 2 3" gives 3, "1 2 3 m" gives 4 and "1
        // 2" gives 2, so only the first passes. The finite tests are needed because %lf also
        // accepts "nan" and "inf". They run only after three conversions, when x, y and z have
        // been set.
        if (!named || !clean(e[1], where) ||
            std::sscanf(where.c_str(), "%lf %lf %lf %c", &x, &y, &z, &tail) != 3 || !std::isfinite(x) ||
            !std::isfinite(y) || !std::isfinite(z)) {
            report(F, __LINE__,
                   "%s,can't parse vrs configure!,the position takes three numbers X Y Z (metres), refused\n",
                   which + ",position = " + e[1].asString());
            refused_requests++;
            continue;
        }
        const double pos[3] = {x, y, z};
        double height = 0;
        if (!vrs_on_earth(pos, &height)) {
            report(F, __LINE__, "%s, refused\n", which + ",position = " + where + "," + vrs_off_earth_text(height));
            refused_requests++;
            continue;
        }
        VrsRequest r;
        // The first colon splits the text: "VRS1:AAAA" gives the name "VRS1" and the station
        // "AAAA". Without a colon master stays empty, and m_inputPostReq chooses the station.
        const size_t colon = who.find(':');
        r.name = colon == std::string::npos ? who : who.substr(0, colon);
        r.master = colon == std::string::npos ? "" : who.substr(colon + 1);
        // Checked after the split, since the colon itself would fail the test.
        if (!usable_name(r.name)) {
            report(F, __LINE__, "name = %s,a request name takes letters, digits, '-' and '_' only, skipped\n",
                   r.name);
            refused_requests++;
            continue;
        }
        // one output file per request: "VRS1" twice, or "VRS1" and "vrs1",
        // wrote one file holding both
        std::string file_name = r.name;
        // Compared in lower case, because some file systems treat names that differ only in case
        // as one file. post_requests holds accepted requests only, so a name whose first entry was
        // refused is still free.
        for (char& c : file_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const VrsRequest* twin = nullptr;
        for (const VrsRequest& o : post_requests) {
            std::string other = o.name;
            for (char& c : other) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (other == file_name) twin = &o;
        }
        if (twin) {
            report(F, __LINE__, "%s: a request name takes one request, refused\n",
                   which + ",its output files would be those of request " + std::to_string(twin->entry) + " (" +
                       twin->name + ")");
            refused_requests++;
            continue;
        }
        r.entry = static_cast<int>(k + 1);
        r.xyz[0] = x;
        r.xyz[1] = y;
        r.xyz[2] = z;
        xyzblh(r.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, r.blh);
        // Only accepted requests use up an id. It is the key in the station's requests,
        // req_station and req_nearest, so it must be unique.
        r.id = ++req_counter;
        post_requests.push_back(r);
    }
}

// Attaches the parsed requests to base stations. The station is chosen under a shared lock and
// entered under a unique one. A refused request stays in post_requests but is attached to no
// station.
void VrsEngine::m_inputPostReq() {
    for (VrsRequest& r : post_requests) {
        xyzblh(r.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, r.blh);
        std::string chosen, nearest, far;
        double chosen_d = 9e9;
        if (!r.master.empty()) {
            std::shared_lock<std::shared_mutex> lk(station_lock);
            auto it = stations.find(r.master);
            if (it == stations.end()) {
                // the station it must be served by: no other serves it
                report("m_inputPostReq", __LINE__, "%s,the station it names is not in the run, refused\n",
                       "request = " + r.name + ",station = " + r.master);
                refused_requests++;
                continue;
            }
            // A named station also counts as the nearest one, so the request is listed under it
            // and under no other.
            chosen = nearest = r.master;
            chosen_d = distance(3, it->second.xyz, r.xyz);
            far = vrs_out_of_reach("station", chosen, chosen_d);
        } else {
            std::shared_lock<std::shared_mutex> lk(station_lock);
            // Gives two stations: the nearest one in service, which will serve, and the nearest of
            // any state, which is remembered so that m_reclaimRequests can hand the request back
            // when that one returns.
            const Nearest n = m_nearestStations(r.xyz, r.name);
            chosen = n.serving;
            chosen_d = n.serving_d;
            nearest = n.any;
            if (!chosen.empty()) far = vrs_out_of_reach("nearest station in service", chosen, chosen_d);
        }
        // the virtual observations are the station's satellites moved to the
        // request: out of reach they share no sky, and its file stays empty
        if (!far.empty()) {
            report("m_inputPostReq", __LINE__, "%s, refused\n", "request = " + r.name + "," + far);
            refused_requests++;
            continue;
        }
        // A shared lock cannot be raised to a unique one, so the first was let go; the station is
        // looked up again because it may have gone in between.
        std::unique_lock<std::shared_mutex> lk(station_lock);
        auto it = stations.find(chosen);
        if (chosen.empty() || it == stations.end()) {
            report("m_inputPostReq", __LINE__, "request = %s,no station in service to serve it, refused\n", r.name);
            refused_requests++;
            continue;
        }
        r.master = chosen;
        r.distance = chosen_d;
        VrsRequest copy = r;
        // The attached copy gets its own writer; the entry in post_requests is left without this
        // one.
        copy.writer = std::make_shared<VrsRequest::Writer>();
        // These four entries belong together: the station's map, the list of the nearest station,
        // and the two look-ups by id. m_forgetAssignment clears the last three, and its caller
        // must clear the first.
        it->second.requests[r.id] = copy;
        nearest_reqs[nearest].push_back(r.id);
        req_station[r.id] = chosen;
        req_nearest[r.id] = nearest;
    }
}

}  // namespace felmar

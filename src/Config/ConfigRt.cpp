// The baselines file and the real-time station configuration.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>

#include "Config/ConfigNumbers.h"
#include "Config/Deploy.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

// Console "[func,line]:", the statistics log without it, the trace log at
// level 4 with "[func,line]: ".
void report3(const char* func, int line, const std::string& msg, bool stat = true) {
    // The message goes in as an argument to "%s", not as the format itself, so a percent sign in a
    // path or a quoted file line is printed as it stands.
    Logtrace::m_logPrint("[%s,%d]:%s", func, line, msg.c_str());
    if (stat) Logtrace::m_logStatInfo("%s", msg.c_str());
    Logtrace::m_logTrace(4, "[%s,%d]: %s", func, line, msg.c_str());
}

// The format may hold at most two "%s"; with only one, b is passed but not used. snprintf cuts the
// result at 2047 characters, so a very long path shortens the message instead of overrunning buf.
std::string fmt(const char* f, const char* a, const char* b = "") {
    char buf[2048];
    std::snprintf(buf, sizeof(buf), f, a, b);
    return buf;
}

}  // namespace

// Fills baselines, baseline_lines and triangles from the file that file_table names under
// "baselines". There is no return value: each rejected line goes through fatal_exit, and the code
// after such a call relies on it not returning, for example when it->second is read.
void Deploy::m_readBaselines() {
    static const char* F = "m_readBaselines";
    auto it = file_table.find("baselines");
    if (it == file_table.end()) {
        report3(F, __LINE__, fmt("key = %s,can't find the value for the key!\n", "baselines"), false);
        fatal_exit(1);
    }
    std::ifstream in(it->second);
    if (!in) {
        report3(F, __LINE__, fmt("file = %s,key = baselines,named in %s,can't open file to read\n", it->second.c_str(),
                                 tablesfile),
                false);
        fatal_exit(1);
    }
    // Emptied first, so that a second call replaces the earlier entries instead of adding to them.
    baselines.clear();
    baseline_lines.clear();
    triangles.clear();
    std::string line;
    std::map<std::string, int> rovers;  // the line of each rover's baseline
    // a line with a word missing became a baseline "A-B_" or a triangle of
    // two stations
    auto short_line = [&](int no, const char* takes) {
        report3(F, __LINE__,
                "file = " + it->second + ",line " + std::to_string(no) + " = " + line + "," + takes + "\n");
        fatal_exit(1);
    };
    // The count starts at 1 and includes blank and ignored lines, so the number in a message is
    // the one an editor shows.
    for (int no = 1; std::getline(in, line); no++) {
        // getline removes only the newline; a carriage return left by a CRLF file would count
        // towards the length test below and end up in the quoted line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("#TRIANGLE") != std::string::npos) {
            std::istringstream ws(line);
            std::string skip, a, b, c;
            ws >> skip >> a >> b >> c;
            if (c.empty()) short_line(no, "a triangle takes three station names");
            triangles.push_back({a, b, c});
        }
        // Only a line that starts with a space and has at least 8 characters is read as a
        // baseline, such as " ABCD EFGH F". Other lines are passed over without a message, a
        // shorter indented one included.
        if (!line.empty() && line[0] == ' ' && line.size() > 7) {
            std::istringstream ws(line);
            std::string s1, s2, m;
            ws >> s1 >> s2 >> m;
            if (m.empty()) short_line(no, "a baseline takes two station names and a mode letter");
            // the rover's position mode: another word ran a baseline whose
            // rover had no position, and wrote no position file
            if (s1[0] != '#' && (m.size() != 1 || !std::strchr("FKSD", m[0])))
                short_line(no, ("mode = " + m + ",key = mode,the rover's mode letter takes one of F,K,S,D").c_str());
            if (s1[0] != '#' && (s1.size() != 4 || s2.size() != 4))
                short_line(no, "a baseline takes two station names of four characters");
            // a rover given twice ran two filters into its one output: every
            // epoch written twice, each copy from another base or the same
            if (s1[0] != '#') {
                // differenced with itself nothing is left to estimate
                if (s1 == s2)
                    report3(F, __LINE__,
                            "file = " + it->second + ",line " + std::to_string(no) + " = " + line + ",rover = " + s1 +
                                ",the rover is its own base: no epoch of it can be estimated\n",
                            false);
                if (auto at = rovers.find(s1); at != rovers.end())
                    short_line(no, ("rover = " + s1 + ",key = rover,the rover of the baseline at line " +
                                    std::to_string(at->second) + " given again: a station is the rover of one "
                                    "baseline")
                                       .c_str());
                rovers[s1] = no;
            }
            // Rover ABCD, base EFGH and mode F give "ABCD-EFGH_F". An entry whose first word
            // starts with '#' skips the checks above but is still stored, with the '#' kept in
            // front.
            baselines.push_back(s1 + "-" + s2 + "_" + m);
            baseline_lines.emplace(baselines.back(), no);
        }
    }
}

// Fails in two ways: an unusable file or a bad delay or obs-sync value goes to fatal_exit, while a
// missing or wrongly typed item returns false. The delays and obs_sync are written as they are
// read, so they may already have changed when false is returned.
bool Deploy::m_checkRtConfigures() {
    static const char* F = "m_checkRtConfigures";
    auto it = file_table.find("rtconfigs");
    if (it == file_table.end()) {
        report3(F, __LINE__, fmt("item = %s,file_table not exist key item\n", "rtconfigs"));
        fatal_exit(1);
    }
    const std::string path = it->second;
    Json::Value root;
    bool opened;
    if (!parseJsonFile(path.c_str(), root, opened)) {
        report3(F, __LINE__,
                opened ? fmt("file = %s,failed to parse file\n", path.c_str())
                       : fmt("file = %s,can't open file to read!\n\n", path.c_str()));
        fatal_exit(1);
    }
    // Accepts JSON strings only: a delay written as 30 without quotes is refused, "30" is taken.
    // isObject is tested first because isMember may not be asked of a value of another type. On
    // false, out is left untouched.
    auto text = [&](const Json::Value& sec, const char* key, std::string& out) {
        if (!sec.isObject() || !sec.isMember(key) || !sec[key].isString()) return false;
        char buf[1024];
        excludeAnnoValue(buf, sec[key].asCString(), sizeof(buf));
        out = buf;
        return true;
    };
    // Always returns false, so a caller can report and leave in one statement.
    auto bad_item = [&](const char* key) {
        report3(F, __LINE__, fmt("file = %s,item = %s,parse json file failed!\n", path.c_str(), key));
        return false;
    };
    // a delay that does not read would silently be 0, one below 0 waits for
    // nothing
    auto number = [&](const char* key, const std::string& v, int* into) {
        // Parsed into a copy, so a refused value never reaches the field.
        int n = *into;
        std::string why = config_numbers(v, "d", {&n});
        // config_numbers accepts fewer words than the format, so an empty value passes it with n
        // unchanged; the word count catches that. "10 20" has already failed there as too many
        // values.
        if (why.empty() && config_words(v).size() != 1) why = "takes one number of seconds";
        if (why.empty() && n < 0) why = "takes a number of seconds of 0 or more";
        if (why.empty()) {
            *into = n;
            return;
        }
        report3(F, __LINE__,
                "file = " + path + "," + key + " = " + v + ",key = " + key + "," + why + "\n");
        fatal_exit(1);
    };
    std::string v;
    if (!text(root, "bnc-delay", v)) return bad_item("bnc-delay");
    number("bnc-delay", v, &bnc_delay);
    if (!text(root, "obs-delay", v)) return bad_item("obs-delay");
    number("obs-delay", v, &obs_delay);
    if (!text(root, "obs-sync", v)) return bad_item("obs-sync");
    // "untrue" held "true"; "TRUE" was never "true" and stays so
    if (v != "true" && v != "false" && v != "TRUE" && v != "FALSE") {
        report3(F, __LINE__,
                "file = " + path + ",obs-sync = " + v + ",key = obs-sync,takes one of true,false,TRUE,FALSE\n");
        fatal_exit(1);
    }
    // Only "true" writes the field; the other accepted words leave it at the value it had before
    // the call.
    if (v == "true") obs_sync = true;

    std::map<std::string, std::string> obs;
    // If "obs" is absent, operator[] yields a null value, which the isObject test in the loop
    // turns into the station message.
    const Json::Value& o = root["obs"];
    // Each station needs both url and gga as strings, though only the url is kept. Entries for
    // names not in stations are ignored.
    for (const auto& st : stations) {
        std::string url, gga;
        if (!o.isObject() || !o.isMember(st.name) || !text(o[st.name], "url", url) || !text(o[st.name], "gga", gga)) {
            report3(F, __LINE__,
                    fmt("file = %s,station = %s,no real-time configures for this station!\n", path.c_str(),
                        st.name.c_str()));
            return false;
        }
        obs[st.name] = url;
    }
    std::list<std::string> lists[2];
    const char* keys[2] = {"eph", "ssr"};
    for (int k = 0; k < 2; k++) {
        // Both lists are optional; an absent key leaves its list empty, and that empty list still
        // replaces the old one at the end.
        if (!root.isMember(keys[k])) continue;
        const Json::Value& arr = root[keys[k]];
        if (!arr.isArray()) return bad_item(keys[k]);
        for (const auto& e : arr) {
            if (!e.isString()) return bad_item(keys[k]);
            char buf[1024];
            excludeAnnoValue(buf, e.asCString(), sizeof(buf));
            // Duplicates are compared after excludeAnnoValue has run, and the first one keeps its
            // place: a, b, a becomes a, b.
            bool seen = false;
            for (const auto& x : lists[k]) seen = seen || x == buf;
            if (!seen) lists[k].emplace_back(buf);
        }
    }
    // Assigned only once everything has been read, so a false return leaves the three previous
    // command sets whole.
    obscmds = obs;
    ephcmds = lists[0];
    ssrcmds = lists[1];
    return true;
}

}  // namespace felmar

// The ambiguity configuration file ("ewl", "wl", "n1" and "osb_switch") and
// the wide-lane smoothing file it and the smoothing modes name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "Config/ConfigNumbers.h"
#include "Config/Deploy.h"
#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

// The file gives elevations in degrees and the records hold radians; readers convert on the way
// in.
constexpr double kDeg2Rad = 0.017453292519943295;
constexpr double kLight = 299792458.0;

// A member missing or of the wrong type, by its name.
struct MissingKey {
    // Thrown by the small readers below and caught in the member functions, which know the file
    // and can name the key in the message that ends the run.
    std::string key;
};

// Values must be JSON texts, numbers included: a bare 10 without quotes is refused like a missing
// key. The annotation in the text is cut off, and note_comment gets the text before and after the
// cut.
std::string cleaned(const Json::Value& v, const char* key) {
    if (!v.isString()) throw MissingKey{key};
    char buf[1024];
    excludeAnnoValue(buf, v.asCString(), sizeof(buf));
    note_comment(key, v.asCString(), buf);
    return buf;
}

std::string text_of(const Json::Value& sec, const char* key) {
    // The object test comes first because isMember may be asked of an object or null only; a text
    // or list in the section's place then ends as a missing key and not as a library exception.
    if (!sec.isObject() || !sec.isMember(key)) throw MissingKey{key};
    return cleaned(sec[key], key);
}

// The result refers into the parsed tree, so the root must stay alive and unchanged while it is
// used.
const Json::Value& object_of(const Json::Value& sec, const char* key) {
    if (!sec.isObject() || !sec.isMember(key) || !sec[key].isObject()) throw MissingKey{key};
    return sec[key];
}


// Cuts what does not fit and ends the text with a zero byte. The size must be at least 1, since
// size - 1 is unsigned.
void copy_text(char* dest, size_t size, const std::string& v) {
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(dest, v.data(), n);
    dest[n] = '\0';
}

// Finds the word anywhere in the text: "wl" is also found in "ewl". Order the tests with that in
// mind.
bool has(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

int sys_slot(char letter) {
    // strchr also finds the closing zero of a string, so a zero letter would get the slot after
    // the last system without this test.
    const char* p = letter ? std::strchr(SYS, letter) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

// The exit does not come back, and callers rely on it: they use values after a check without a
// return on the failing path. The message goes to the log, and to the status output as well when
// to_stat is set.
[[noreturn]] void fatal_msg(const char* func, int line, const char* msg, bool to_stat) {
    Logtrace::m_logPrint("[%s,%d]:%s", func, line, msg);
    if (to_stat) Logtrace::m_logStatInfo("%s", msg);
    fatal_exit(1);
}

// A macro so that __LINE__ is the line of the refusal and not of a helper. The do/while makes it
// one statement, fit for an if without braces; messages are cut at 2047 characters.
#define AMB_FATAL(func, stat, ...)                      \
    do {                                                \
        char _m[2048];                                  \
        std::snprintf(_m, sizeof(_m), __VA_ARGS__);     \
        fatal_msg(func, __LINE__, _m, stat);            \
    } while (0)

// The file and section being read, named before a refused value: "hold
// = x.5,key = hold" left the user to search every section of every file.
struct Place {
    std::string file, section;
};
// One place shared by the readers in this file, so that number_of or word_of can name it without
// being handed it. It is created on first use.
Place& place() {
    static Place p;
    return p;
}
// Sets the place for a reading and gives the one before back after it.
struct PlaceGuard {
    Place saved;
    // The old place is saved before the body overwrites it. Guards nest: while an "amb" section is
    // read, the smoothing file sets its own place, and the section's path is back once that is
    // done.
    PlaceGuard(std::string file, std::string section) : saved(place()) {
        place() = {std::move(file), std::move(section)};
    }
    ~PlaceGuard() { place() = saved; }
    // A copy would give the saved place back a second time, at its own end.
    PlaceGuard(const PlaceGuard&) = delete;
    PlaceGuard& operator=(const PlaceGuard&) = delete;
};
std::string place_text() {
    // Empty parts are left out, so the result is "", "file = x," or "file = x,section = y,", ready
    // to go in front of a message.
    const Place& p = place();
    std::string t;
    if (!p.file.empty()) t += "file = " + p.file + ",";
    if (!p.section.empty()) t += "section = " + p.section + ",";
    return t;
}

// An empty value keeps what was there; one that is no number ends the run.
double number_of(const char* key, const std::string& text, double keep) {
    // Starting from the value to keep is what lets an empty text leave it as it was.
    double v = keep;
    const std::string why = config_numbers(text, "f", {&v});
    if (!why.empty())
        AMB_FATAL("m_parseAmbiguityConfigures", true, "%s%s = %s,key = %s,%s\n", place_text().c_str(), key,
                  text.c_str(), key, why.c_str());
    return v;
}

// A number of the key inside [lo, hi]: an elevation of -5 degrees or a
// success rate of 2 would be taken as written.
double number_in(const char* key, const std::string& text, double keep, double lo, double hi) {
    const double v = number_of(key, text, keep);
    // Written as a negated "inside", so that a NaN, for which both comparisons are false, is
    // refused too. A kept default passes through the same test and must lie in the range.
    if (!(v >= lo && v <= hi))
        AMB_FATAL("m_parseAmbiguityConfigures", true, "%s%s = %s,key = %s,takes a number of %g to %g\n",
                  place_text().c_str(), key, text.c_str(), key, lo, hi);
    return v;
}

// A word of the key, whole: the switches were tested by containment, so
// "onn" or "lambdaX" ran as "on" and "lambda".
std::string word_of(const char* section, const char* key, const std::string& text,
                    std::initializer_list<const char*> words) {
    // The list of allowed words grows during the comparison and is used when none matched, for
    // instance "on,ON,off,OFF".
    std::string list;
    for (const char* w : words) {
        if (text == w) return text;
        list += list.empty() ? w : std::string(",") + w;
    }
    AMB_FATAL("m_parseAmbiguityConfigures", true, "%s%s%s%s = %s,key = %s,takes one of %s\n", place_text().c_str(),
              section, section[0] ? ":" : "", key, text.c_str(), key, list.c_str());
}

// An upper bound for values that have no natural one: ordinary numbers pass and infinity is
// refused.
constexpr double kAnyCount = 1e300;

// One smoothing entry's keys after "tag", in reading order.
void read_smooth_entry(Deploy& d, const Json::Value& e, Upd_ambconfig& rec) {
    // Shared by both smoothing readers. The elevation and the common time start from 0, not from
    // what the record held, so an empty text there means 0.
    d.m_parseFreqValue(text_of(e, "value").c_str(), rec.mw_freqs);
    rec.cutoff = number_in("minelev", text_of(e, "minelev"), 0.0, 0, 90) * kDeg2Rad;
    rec.minsec_analyse = number_in("mincommtime", text_of(e, "mincommtime"), 0.0, 0, kAnyCount);
    const Json::Value& ion = object_of(e, "ion");
    // the switch is on for "on" only, as it always was: "ON" keeps it off
    rec.ion_switch = word_of("", "switch", text_of(ion, "switch"), {"on", "off", "ON", "OFF"}) == "on" ? 1 : 0;
    d.m_parseFreqValue(text_of(ion, "value").c_str(), rec.ion_freqs);
    rec.smooth_outfile = text_of(e, "outfile");
    rec.updfile = text_of(e, "updfile");
}

// Returns the array inside root, which has to outlive the result; another type in its place counts
// as missing.
const Json::Value& smooth_list(const Json::Value& root) {
    const Json::Value& s = object_of(root, "obs_smoother");
    if (!s.isMember("smooth") || !s["smooth"].isArray()) throw MissingKey{"smooth"};
    return s["smooth"];
}

// Comes back only with a parsed root, so callers need no check of their own. On failure the opened
// flag decides between a file that can't be opened and one that can't be parsed, and both end the
// run.
void open_smooth_file(const char* func, const std::string& path, Json::Value& root) {
    bool opened;
    std::string why;
    if (parseJsonFile(path.c_str(), root, opened, &why)) {
        check_config_keys(root, "smooth", path);
        return;
    }
    if (!opened) AMB_FATAL(func, true, "file = %s,can't open upd configuration file to read!\n", path.c_str());
    AMB_FATAL(func, true, "file = %s,failed to parse upd configuration file!,%s\n", path.c_str(), why.c_str());
}

}  // namespace

// Fills amb_ewl, amb_wl and amb_n1 in that order, then compares wl with n1 and reads osb_switch.
// It uses the systems, the frequencies in use, obscomb, duration, sw_post and sw_iar as they
// stand, so these must be set before the call.
void Deploy::m_parseAmbiguityConfigures(const char* path) {
    static const char* kFunc = "m_parseAmbiguityConfigures";
    Json::Value root;
    bool opened;
    std::string why;
    if (!parseJsonFile(path, root, opened, &why)) {
        // A file that is there but does not read (cut, a key given twice) is
        // no section whole: taking the defaults in its place ran RTK unfixed
        // with status 0.
        if (opened)
            AMB_FATAL(kFunc, true, "file = %s,key = amb,failed to parse file,%s\n", path, why.c_str());
        // No file where -iar asks for resolution: the run would fix nothing
        // and end with status 0.
        if (sw_iar)
            AMB_FATAL(kFunc, true, "file = %s,key = amb,can't open file to read!,-iar resolves ambiguities by the "
                      "settings of this file\n", path);
        // Otherwise the sections keep their defaults, as a configuration
        // without "amb" does; said once.
        char msg[2048];
        std::snprintf(msg, sizeof(msg),
                      "file = %s,can't open file to read!,the ambiguity settings (\"amb\") keep their defaults "
                      "(every resolution off)\n",
                      path);
        Logtrace::m_logPrint("[%s,%d]:%s", kFunc, __LINE__, msg);
        Logtrace::m_logTrace(4, "[%s,%d]: %s", kFunc, __LINE__, msg);
        Logtrace::m_logStatInfo("%s", msg);
        return;
    }
    check_config_keys(root, "amb", path);
    // the section being read, for the key a refusal names
    PlaceGuard at(path, "");
    // A reference to the shared place itself: assigning to it changes what later refusals print.
    // The smoothing reader's guard restores by assigning to the same object, so the reference
    // stays valid across that call. Keep it in step with the object being read.
    std::string& where = place().section;
    try {
        const Json::Value& amb = object_of(root, "amb");
        for (const char* section : {"ewl", "wl", "n1"}) {
            where = "amb/";
            // "ewl" has to be tested before "wl", because it contains it; the other way round the
            // extra-wide-lane settings would land in amb_wl.
            Upd_ambconfig& rec = std::strstr(section, "ewl") ? amb_ewl : std::strstr(section, "wl") ? amb_wl : amb_n1;
            // Used as well by the frequency step below, which builds the key "amb/<name>/comb" for
            // its messages.
            rec.name = section;
            const Json::Value& s = object_of(amb, section);
            where = std::string("amb/") + section + "/";
            const std::string upd_switch = word_of(section, "upd_switch", text_of(s, "upd_switch"), {"on", "ON", "off", "OFF"});
            rec.upd_switch = upd_switch == "on" || upd_switch == "ON";
            // The default is turned into degrees for the range test and the result back into
            // radians. With an empty text a default of 0.1745 rad becomes 10, passes 0 to 90 and
            // is stored as 0.1745 again.
            rec.cutoff = number_in("cutoff_amb", text_of(s, "cutoff_amb"), rec.cutoff / kDeg2Rad, 0, 90) * kDeg2Rad;
            // These three are stored as they come and compared with the allowed words further
            // down, after the steps that already look at amb_type.
            copy_text(rec.fixmode, sizeof(rec.fixmode), text_of(s, "fixmode"));
            copy_text(rec.upd_type, sizeof(rec.upd_type), text_of(s, "upd_type"));
            copy_text(rec.amb_type, sizeof(rec.amb_type), text_of(s, "amb_type"));
            const Json::Value& analyse = object_of(s, "analyse");
            where = std::string("amb/") + section + "/analyse/";
            rec.minsec_analyse = number_in("minseccommon", text_of(analyse, "minseccommon"), rec.minsec_analyse, 0, kAnyCount);
            {
                // three bounds of the decision function: each above 0
                const std::string v = text_of(analyse, "decision");
                // Not initialised: a short text leaves some of the three unset. The count of words
                // is tested before the values, and the test of the values is skipped once a reason
                // is set, so an unset one is not read.
                double t[3];
                std::string why = config_numbers(v, "fff", {&t[0], &t[1], &t[2]});
                if (why.empty() && config_words(v).size() != 3) why = "takes 3 values";
                if (why.empty() && !(t[0] > 0 && t[1] > 0 && t[2] > 0)) why = "takes three numbers above 0";
                if (!why.empty())
                    AMB_FATAL(kFunc, true, "%sdecision = %s,key = decision,%s\n", place_text().c_str(), v.c_str(),
                              why.c_str());
                // Stored after all three have passed, so the record takes the set as a whole.
                for (int k = 0; k < 3; k++) rec.decision[k] = t[k];
            }
            where = std::string("amb/") + section + "/";
            const Json::Value& lambda = object_of(s, "lambda");
            where = std::string("amb/") + section + "/lambda/";
            rec.minsec_lambda = number_in("minseccommon", text_of(lambda, "minseccommon"), rec.minsec_lambda, 0, kAnyCount);
            // A probability, not a percentage: 0.99 is accepted and 99 refused.
            rec.success_rate = number_in("success_rate", text_of(lambda, "success_rate"), rec.success_rate, 0, 1);
            {
                // the systems of the search: letters of the system table, each once
                const std::string v = text_of(lambda, "syslam");
                // At least one system is required; an empty text does not keep the default here.
                bool ok = !v.empty();
                // A letter counts when its first occurrence is where it stands. For "GEG" the last
                // G is found at position 0, not 2, and the text is refused.
                for (size_t k = 0; k < v.size() && ok; k++)
                    ok = std::strchr("GRECBJ", v[k]) != nullptr && v.find(v[k]) == k;
                if (!ok)
                    AMB_FATAL(kFunc, true, "%s:syslam = %s,key = syslam,takes system letters of GRECBJ, each once\n",
                              section, v.c_str());
                copy_text(rec.syslam, sizeof(rec.syslam), v);
            }
            rec.fix_individual = word_of(section, "fix_individual", text_of(lambda, "fix_individual"), {"true", "false"}) == "true";
            where = std::string("amb/") + section + "/";
            // three values: an elevation and two counts; one short or one
            // text left the rest at defaults nobody wrote
            if (!s.isMember("hold") || !s["hold"].isArray() || s["hold"].size() != 3)
                throw MissingKey{"hold (a list of three texts)"};
            // The first text is an elevation in degrees, stored in radians like the cutoff; the
            // other two are counts. Empty texts keep the defaults.
            rec.hold_elev = number_in("hold", cleaned(s["hold"][0], "hold"), rec.hold_elev / kDeg2Rad, 0, 90) * kDeg2Rad;
            rec.hold[0] = number_in("hold", cleaned(s["hold"][1], "hold"), rec.hold[0], 0, kAnyCount);
            rec.hold[1] = number_in("hold", cleaned(s["hold"][2], "hold"), rec.hold[1], 0, kAnyCount);
            // "on" in the file takes effect with sw_iar set; without it the section stays off
            // whatever the file says.
            rec.resolution = word_of(section, "resolution", text_of(s, "resolution"), {"on", "off"}) == "on" ? sw_iar : false;
            // the search waits that long for a pass in common: as long as the
            // span it never starts (60 s written 60000 left the hour unfixed
            // in silence, 8 mm); a short span may be meant, so it is said
            if (sw_post && rec.resolution && duration > 0 && rec.minsec_lambda >= duration) {
                where = std::string("amb/") + section + "/lambda/";
                char msg[2048];
                std::snprintf(msg, sizeof(msg),
                              "%sminseccommon = %s,key = minseccommon,is not below the span of \"time\" (%g s): the "
                              "ambiguities of %s are never fixed in this run\n",
                              place_text().c_str(), text_of(lambda, "minseccommon").c_str(), duration, section);
                Logtrace::m_logPrint("[%s,%d]:%s", kFunc, __LINE__, msg);
                Logtrace::m_logTrace(4, "[%s,%d]: %s", kFunc, __LINE__, msg);
                Logtrace::m_logStatInfo("%s", msg);
                where = std::string("amb/") + section + "/";
            }
            // These calls depend on order. The frequency step looks at resolution and amb_type,
            // set above, and fills comb; the wavelength step needs comb, and for "mw" also the
            // mw_freqs that the smoothing file brings.
            m_parseAMBFrequency(rec, text_of(s, "comb").c_str());
            // The smoothing entry writes into the same record: its minelev and mincommtime replace
            // the cutoff and the minseccommon of "analyse" read above.
            if (has(rec.amb_type, "mw")) m_parseMWconfigure(rec, section, text_of(analyse, "smoothconfig"));
            m_parseAMBWavelength(rec);

            // Whole words are compared from here on, so a text that merely contains "mw" is
            // refused even though the smoothing file was read for it.
            if (std::strcmp(rec.fixmode, "round") != 0 && std::strcmp(rec.fixmode, "lambda") != 0)
                AMB_FATAL(kFunc, true, "%s:fixmode = %s, fixmode only support 'round' and 'lambda'\n", section,
                          rec.fixmode);
            if (std::strcmp(rec.upd_type, "snx") != 0 && std::strcmp(rec.upd_type, "comb") != 0)
                AMB_FATAL(kFunc, true, "%s:upd_type = %s, only support 'snx' and 'comb'\n", section, rec.upd_type);
            if (std::strcmp(rec.amb_type, "mw") != 0 && std::strcmp(rec.amb_type, "raw") != 0 &&
                std::strcmp(rec.amb_type, "NL") != 0)
                AMB_FATAL(kFunc, true, "%s:amb_type = %s, only support 'mw' 'raw' and 'NL' \n", section, rec.amb_type);
            // With ionosphere-free observations the N1 section must be of the narrow-lane type
            // "NL"; the other sections are not bound by this.
            if (has(obscomb, "IF") && has(section, "n1") && !has(rec.amb_type, "NL"))
                AMB_FATAL(kFunc, true, "%s:amb_type = %s, N1 only support 'NL' for IF \n", section, rec.amb_type);
        }
        // Done after the loop since it needs both wl and n1 complete. The N1 integer is got with
        // the wide-lane integer of the same signals, so both sections must name the same pair for
        // each system in use.
        if (has(amb_n1.amb_type, "NL")) {
            for (int k = 0; k < nsys && k < MAXSYS; k++) {
                int i = sys_slot(system[k]);
                // Systems count here when both sections resolve; with one switched off their pairs
                // may differ or be unset.
                if (i < 0 || !amb_n1.resolution || !amb_wl.resolution) continue;
                // An index of -1 means that no listed frequency belongs to the name.
                if (amb_wl.comb[i][0] == -1 || amb_wl.comb[i][1] == -1 || amb_n1.comb[i][0] == -1 ||
                    amb_n1.comb[i][1] == -1)
                    AMB_FATAL(kFunc, false, "wl or nl comb configure set error for %c!\n", SYS[i]);
                if (amb_wl.comb[i][0] != amb_n1.comb[i][0] || amb_wl.comb[i][1] != amb_n1.comb[i][1])
                    AMB_FATAL(kFunc, false, "wl and NL comb configure is set different for %c!\n", SYS[i]);
            }
        }
        where = "amb/";
        // Belongs to "amb" itself and not to a section, hence the empty section name and the path
        // set back to "amb/" before it.
        std::string osb = word_of("", "osb_switch", text_of(amb, "osb_switch"), {"on", "ON", "off", "OFF"});
        osb_switch = osb == "on" || osb == "ON";
    } catch (const MissingKey& e) {
        // a section not whole ran RTK 0 % fixed with status 0
        AMB_FATAL(kFunc, true, "file = %s,key = %s%s,can't parse file updating!,missing or not of its type\n", path,
                  e.key == "amb" ? "" : where.c_str(), e.key.c_str());
    } catch (const Json::Exception&) {
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't parse file updating!\n", kFunc, __LINE__, path);
        Logtrace::m_logStatInfo("file = %s,can't parse file updating!\n", path);
    }
}

// Turns the names of the "comb" text into indexes in freq_used, two for each system. The later
// steps work with these indexes and not with the names.
void Deploy::m_parseAMBFrequency(Upd_ambconfig& rec, const char* combtext) {
    static const char* kFunc = "m_parseAMBFrequency";
    // Room for four names of up to three characters per system, which is why counts are held to 4
    // below.
    char names[MAXSYS][4][4] = {};
    int counts[MAXSYS] = {0};
    const std::string key = "amb/" + rec.name + "/comb";
    m_parseFrequency(names, counts, combtext, key.c_str(), place().file.c_str());
    // Sorting comes before the lookup, so the pair does not depend on the order in which the user
    // wrote the names. Both wl and n1 pass through here, which lets their pairs be compared index
    // by index.
    for (int i = 0; i < MAXSYS; i++) order_freq_names(i, names[i], counts[i] < 4 ? counts[i] : 4);
    for (int i = 0; i < MAXSYS; i++) {
        const int c = counts[i];
        // The letters are searched over the first nsys entries, so a system not in use can't stop
        // the run by its frequencies.
        const bool in_system = std::memchr(system, SYS[i], nsys < MAXSYS ? nsys : MAXSYS) != nullptr;
        // Narrow-lane needs a pair: one name or three are refused as well as none, when the
        // section resolves and the system is in use.
        if (rec.resolution && has(rec.amb_type, "NL") && c != 2 && in_system)
            AMB_FATAL(kFunc, false, "tag = %s, ambiguity config NL is set but number of %c comb freqeuency is < 2\n",
                      rec.name.c_str(), SYS[i]);
        // A system without names keeps the first index it had, and the second follows it.
        if (c < 1) {
            rec.comb[i][1] = rec.comb[i][0];
            continue;
        }
        // Names after the second are not used.
        for (int j = 0; j < (c >= 2 ? 2 : 1); j++) {
            rec.comb[i][j] = pointer_charstr(nfreq_used[i] < 4 ? nfreq_used[i] : 4, 4, &freq_used[i][0][0], names[i][j]);
            // An unknown name ends the run where it matters, with resolution on and the system in
            // use. Elsewhere the -1 stays, and the wavelength step leaves the system out.
            if (rec.comb[i][j] == -1 && rec.resolution && in_system)
                AMB_FATAL(kFunc, false,
                          "%stag = %s, freq = %s,key = %s,parse AMB frequency failed, %s is not in freq: not among "
                          "those the key freqused of %s lists\n",
                          place_text().c_str(), rec.name.c_str(), names[i][j], key.c_str(), names[i][j],
                          settings().jsonfile);
        }
        // A single name stands in both places.
        if (c < 2) rec.comb[i][1] = rec.comb[i][0];
    }
}

// Works out the wide-lane and narrow-lane wavelengths by satellite, then, for "mw", checks that
// the smoothing frequencies match the pair in comb.
void Deploy::m_parseAMBWavelength(Upd_ambconfig& rec) {
    static const char* kFunc = "m_parseAMBWavelength";
    for (int k = 0; k < nprn && k < MAXSAT; k++) {
        // Satellites without a name, of an unknown system or without a complete pair keep their
        // former values.
        int i = cprn_type[k].empty() ? -1 : sys_slot(cprn_type[k][0]);
        if (i < 0 || rec.comb[i][0] == -1 || rec.comb[i][1] == -1) continue;
        // Asked for by satellite and not by system, since GLONASS satellites send on different
        // channels.
        double f1 = freqbytp(k, freq_used[i][rec.comb[i][0]]);
        double f2 = freqbytp(k, freq_used[i][rec.comb[i][1]]);
        // For GPS L1 and L2 the difference is 347.82 MHz and the sum 2803.02 MHz, which gives
        // about 0.862 m and 0.107 m.
        rec.wl[k] = kLight / (f1 - f2);
        rec.nl[k] = kLight / (f1 + f2);
        // Held by system, so each satellite writes it again. That is no loss for GLONASS: G1 to G2
        // is 9/7 on all channels.
        rec.ratio[i] = f1 / f2;
    }
    if (!has(rec.amb_type, "mw")) return;
    for (const auto& [letter, text] : rec.mw_freqs) {
        if (!std::memchr(system, letter, nsys < MAXSYS ? nsys : MAXSYS)) continue;
        const int i = sys_slot(letter);
        if (i < 0) continue;
        // Cuts the text at '_'. For the last word b is the text's length and a goes one past it,
        // which ends the loop; an empty text makes one pass with an empty word.
        size_t a = 0;
        while (a <= text.size()) {
            size_t b = text.find('_', a);
            if (b == std::string::npos) b = text.size();
            std::string word = text.substr(a, b - a);
            a = b + 1;
            // Just the phase words, those starting with L, are checked; the two characters after
            // the L are the name, so L1C gives 1C.
            if (word.empty() || word[0] != 'L') continue;
            std::string name = word.substr(1, 2);
            int p = pointer_charstr(nfreq_used[i] < 4 ? nfreq_used[i] : 4, 4, &freq_used[i][0][0], name.c_str());
            if (p == -1)
                AMB_FATAL(kFunc, false, "freq = %c:%s, mw configure set error, no this frequency in freqused!\n", letter,
                          name.c_str());
            // Being in use is not enough: the frequency must also belong to the section's pair, or
            // the smoothed combination would be of other signals than the ambiguity it is to fix.
            if (p != rec.comb[i][0] && p != rec.comb[i][1])
                AMB_FATAL(kFunc, false, "freq = %c:%s, no this frequency in %s:comb!\n", letter, name.c_str(),
                          rec.name.c_str());
        }
    }
}

// Looks for the entry whose tag is the section's name and reads it into the section's own record.
// The first match ends the search, so a second entry with that tag has no effect; no match ends
// the run.
void Deploy::m_parseMWconfigure(Upd_ambconfig& rec, const std::string& tag, const std::string& path) {
    static const char* kFunc = "m_parseMWconfigure";
    Json::Value root;
    open_smooth_file(kFunc, path, root);
    try {
        const Json::Value& list = smooth_list(root);
        for (const Json::Value& e : list) {
            // The tag has to be equal, not contained, so "wl" does not take the entry of "ewl". An
            // entry without a tag ahead of the match is refused as a missing key.
            if (text_of(e, "tag") != tag) continue;
            PlaceGuard at(path, "obs_smoother/smooth tag " + tag);
            read_smooth_entry(*this, e, rec);
            return;
        }
    } catch (const MissingKey& e) {
        AMB_FATAL(kFunc, true, "file = %s,upd configuration format error!,key = %s\n", path.c_str(), e.key.c_str());
    } catch (const Json::Exception&) {
        AMB_FATAL(kFunc, true, "file = %s,upd configuration format error!\n", path.c_str());
    }
    AMB_FATAL(kFunc, true, "tag = %s, no smooth tag found in %s\n", tag.c_str(), path.c_str());
}

// Reads the whole list into mw_configs, keyed by tag, so an incomplete entry ends the run
// whichever tag is wanted later.
void Deploy::m_parseMWconfigure_hmw(const char* path) {
    static const char* kFunc = "m_parseMWconfigure_hmw";
    // Entries of an earlier call must not stay beside those of the new file.
    mw_configs.clear();
    Json::Value root;
    open_smooth_file(kFunc, path, root);
    try {
        for (const Json::Value& e : smooth_list(root)) {
            // A new record for each entry, so nothing carries over from the one before.
            Upd_ambconfig rec;
            std::string tag = text_of(e, "tag");
            PlaceGuard at(path, "obs_smoother/smooth tag " + tag);
            read_smooth_entry(*this, e, rec);
            // Of two entries with the same tag the later one stays, unlike in m_parseMWconfigure,
            // where the first is taken.
            mw_configs[tag] = rec;
        }
    } catch (const MissingKey& e) {
        AMB_FATAL(kFunc, true, "file = %s,upd configuration format error!,key = %s\n", path, e.key.c_str());
    } catch (const Json::Exception&) {
        AMB_FATAL(kFunc, true, "file = %s,upd configuration format error!\n", path);
    }
}

}  // namespace felmar

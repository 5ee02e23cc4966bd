#include "Config/Deploy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Config/ConfigNumbers.h"
#include "Config/KnownWords.h"
#include "Config/Utils/FileLock.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

// Copies an argument into a fixed field; an argument that does not fit ends
// the run, since a cut path would name another file.
void copy_arg(char* dest, size_t size, const char* src) {
    if (std::strlen(src) >= size) {
        Logtrace::m_logPrint("[%s,%d]:argument = %s,too long (at most %zu characters)\n", "m_readJsonFile", __LINE__,
                             src, size - 1);
        fatal_exit(1);
    }
    std::strcpy(dest, src);
}

struct ModeWord {
    const char* word;
    int mode;
};

// Each mode word whole: a word the engine does not know ran as the bias
// conversion (13), and "pppx" as PPP.
const ModeWord kModeWords[] = {
    {"ppp", 0},   {"clk", 1},  {"rtk", 2},   {"nrtk", 3},   {"vrs", 4},    {"rtorb", 5},   {"extwl", 6},
    {"hmw", 7},   {"extnl", 8}, {"visual", 9}, {"ifpb", 11}, {"upd2osb", 13},
};

// The switches, each as one whole argument: tested by containment, a
// misspelt one ("-psot", "--bogus") was dropped in silence and a path that
// held "-post" switched post-processing on.
const char* const kFlagWords[] = {"-post",  "-itrs",    "-qclog", "-iar",     "-sql",     "-smooth",
                                  "-dia",   "-trace",   "-sav",   "-snr",     "-pthread", "-debug",
                                  "-repslip", "-obssav", "-obssmooth"};
const char* const kValueWords[] = {"-logfile", "-url", "-vinput", "-orbclksav"};

}  // namespace

// The refusal, then how to call the program (status 1).
[[noreturn]] static void refuse_argument(const char* what, const char* arg, const std::string& nearest) {
    Logtrace::m_logPrint("[%s,%d]:%s = %s,felmar knows no such %s, nearest known: %s\n", "m_parseCommandLine",
                         __LINE__, what, arg, what, nearest.c_str());
    Deploy::m_printUsage();
}

int mode_of_word(const char* word) {
    for (const auto& m : kModeWords)
        if (std::strcmp(word, m.word) == 0) return m.mode;
    return 13;
}

Deploy::Deploy() {
    statfile[0] = '\0';
    tracefile[0] = '\0';
    std::strcpy(yawmodel, "MODEL");
    std::strcpy(ifpb_cor, "IFPB_NONE");
}

void Deploy::m_printUsage() {
    char date[16];
    std::printf("GNSS real-time & post data analysis program\n");
    std::fflush(stdout);
    std::printf("     usage : felmar -mode (ppp|clk|ifpb|extwl|extnl|hmw|rtk|nrtk|vrs) *.json\n");
    std::fflush(stdout);
    std::printf("compiled on %s\n", get_compile_date(date));
    std::fflush(stdout);
    std::printf("     option: -post | -itrs | -dia | -iar | -sql | -repslip | -trace | -pthread | -orbclksav intv | "
                "-sav | -url nrtk_url | -vinput vrs input | -debug\n");
    std::fflush(stdout);
    fatal_exit(1);
}

void Deploy::m_parseCommandLine(int argc, char* argv[]) {
    satellites.clear();
    stations.clear();
    file_table.clear();
    bool have_mode = false;
    // A switch that takes a value must have one: never read past the list,
    // and say what is missing before the usage.
    auto value_at = [&](int k, const std::string& after, const char* what) -> const char* {
        if (k >= argc || argv[k] == nullptr) {
            Logtrace::m_logPrint("[%s,%d]:%s needs %s after it\n", "m_parseCommandLine", __LINE__, after.c_str(), what);
            m_printUsage();
        }
        return argv[k];
    };
    bool Deploy::*const flags[] = {&Deploy::sw_post,    &Deploy::sw_itrs,    &Deploy::sw_qclog,  &Deploy::sw_iar,
                                   &Deploy::sw_sql,     &Deploy::sw_smooth,  &Deploy::sw_dia,    &Deploy::sw_trace,
                                   &Deploy::sw_sav,     &Deploy::sw_snr,     &Deploy::sw_pthread, &Deploy::sw_debug,
                                   &Deploy::sw_repslip, &Deploy::sw_obssav,  &Deploy::sw_obssmooth};
    static_assert(sizeof(flags) / sizeof(flags[0]) == sizeof(kFlagWords) / sizeof(kFlagWords[0]));
    std::vector<std::string> seen;
    for (int i = 1; i < argc; i++) {
        const std::string A = argv[i] ? argv[i] : "";
        if (A.compare(0, 5, "-help") == 0) {
            sw_help = true;
            continue;
        }
        // a value given twice: the later would win in silence
        if (A == "-mode" || std::find(std::begin(kValueWords), std::end(kValueWords), A) != std::end(kValueWords)) {
            if (std::find(seen.begin(), seen.end(), A) != seen.end()) {
                Logtrace::m_logPrint("[%s,%d]:argument = %s,given twice\n", "m_parseCommandLine", __LINE__,
                                     A.c_str());
                fatal_exit(1);
            }
            seen.push_back(A);
        }
        if (A == "-mode") {
            const char* word = value_at(i + 1, "-mode", "a mode word (ppp, clk, rtk, nrtk, vrs, ...)");
            bool known = false;
            for (const auto& m : kModeWords) known = known || std::strcmp(word, m.word) == 0;
            if (!known) {
                std::vector<std::string> words;
                for (const auto& m : kModeWords) words.push_back(m.word);
                refuse_argument("mode", word, nearest_word(word, words));
            }
            copy_arg(m_modeword, sizeof(m_modeword), word);
            copy_arg(jsonfile, sizeof(jsonfile),
                     value_at(i + 2, "-mode " + std::string(word), "its JSON configuration file"));
            have_mode = true;
            i += 2;
            if (std::strcmp(m_modeword, "hmw") == 0 || std::strcmp(m_modeword, "extwl") == 0)
                copy_arg(m_mwfile, sizeof(m_mwfile),
                         value_at(++i, "-mode " + std::string(m_modeword) + " CFG.json", "its MW file"));
            continue;
        }
        bool taken = false;
        for (size_t k = 0; k < sizeof(flags) / sizeof(flags[0]) && !taken; k++)
            if (A == kFlagWords[k]) {
                this->*flags[k] = true;
                taken = true;
            }
        if (taken) continue;
        if (A == "-logfile") {
            copy_arg(tracefile, sizeof(tracefile), value_at(++i, A, "a log file name"));
        } else if (A == "-url") {
            nrtk_url = value_at(++i, A, "the network RTK address");
        } else if (A == "-vinput") {
            vrs_input = value_at(++i, A, "the VRS input");
        } else if (A == "-orbclksav") {
            sw_orbclksav = true;
            // an interval that does not read, or of 0, would save nothing
            const char* v = value_at(++i, A, "an interval in seconds");
            if (!config_int(v, orbclksav_intv) || orbclksav_intv <= 0) {
                Logtrace::m_logPrint("[%s,%d]:orbclksav = %s,must be a positive number of seconds\n",
                                     "m_parseCommandLine", __LINE__, v);
                fatal_exit(1);
            }
            std::printf("orbit&clock saving mode on, intv : %d\n", orbclksav_intv);
            std::fflush(stdout);
        } else {
            std::vector<std::string> words(std::begin(kFlagWords), std::end(kFlagWords));
            words.insert(words.end(), std::begin(kValueWords), std::end(kValueWords));
            words.push_back("-mode");
            refuse_argument("switch", A.c_str(), nearest_word(A, words));
        }
    }
    // Without "-mode" there is nothing to run: say how to call the program.
    if (sw_help || !have_mode) m_printUsage();
}

}  // namespace felmar

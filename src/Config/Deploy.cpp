#include "Config/Deploy.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Config/ConfigNumbers.h"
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
    size_t n;  // compared bytes; strlen + 1 means exact
    int mode;
};

const ModeWord kModeWords[] = {
    {"ppp", 3, 0},   {"rtk", 3, 2},   {"vrs", 3, 4},    {"nrtk", 4, 3},   {"clk", 3, 1},  {"rtorb", 5, 5},
    {"extwl", 5, 6}, {"hmw", 4, 7},   {"extnl", 5, 8},  {"visual", 6, 9}, {"ifpb", 4, 11},
};

}  // namespace

int mode_of_word(const char* word) {
    for (const auto& m : kModeWords)
        if (std::strncmp(word, m.word, m.n) == 0) return m.mode;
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
    int i = 1;
    // A switch that takes a value must have one: never read past the list.
    auto value_at = [&](int k) -> const char* {
        if (k >= argc || argv[k] == nullptr) m_printUsage();
        return argv[k];
    };
    while (i < argc) {
        const char* A = argv[i];
        const char* T;
        if (std::strstr(A, "-mode")) {
            copy_arg(m_modeword, sizeof(m_modeword), value_at(i + 1));
            copy_arg(jsonfile, sizeof(jsonfile), value_at(i + 2));
            have_mode = true;
            if (std::strcmp(m_modeword, "hmw") == 0 || std::strcmp(m_modeword, "extwl") == 0) {
                copy_arg(m_mwfile, sizeof(m_mwfile), value_at(i + 3));
                T = argv[i + 3];
                i += 4;
            } else {
                T = argv[i + 2];
                i += 3;
            }
        } else {
            T = A;
            i += 1;
        }
        if (std::strstr(T, "-post")) sw_post = true;
        if (std::strstr(T, "-itrs")) sw_itrs = true;
        if (std::strstr(T, "-qclog")) sw_qclog = true;
        if (std::strstr(T, "-iar")) sw_iar = true;
        if (std::strstr(T, "-sql")) sw_sql = true;
        if (std::strstr(T, "-smooth")) sw_smooth = true;
        if (std::strstr(T, "-dia")) sw_dia = true;
        if (std::strncmp(T, "-help", 5) == 0) sw_help = true;
        if (std::strstr(T, "-trace")) sw_trace = true;
        if (std::strstr(T, "-sav")) sw_sav = true;
        if (std::strstr(T, "-snr")) sw_snr = true;
        if (std::strstr(T, "-pthread")) sw_pthread = true;
        if (std::strstr(T, "-debug")) sw_debug = true;
        if (std::strstr(T, "-repslip")) sw_repslip = true;
        if (std::strstr(T, "-obssav")) sw_obssav = true;
        if (std::strstr(T, "-obssmooth")) sw_obssmooth = true;
        if (std::strstr(T, "-logfile")) {
            copy_arg(tracefile, sizeof(tracefile), value_at(i));
            T = argv[i++];
        }
        if (std::strstr(T, "-url")) {
            nrtk_url = value_at(i);
            T = argv[i++];
        }
        if (std::strstr(T, "-vinput")) {
            vrs_input = value_at(i);
            T = argv[i++];
        }
        if (std::strstr(T, "-orbclksav")) {
            sw_orbclksav = true;
            // an interval that does not read, or of 0, would save nothing
            if (!config_int(value_at(i), orbclksav_intv) || orbclksav_intv <= 0) {
                Logtrace::m_logPrint("[%s,%d]:orbclksav = %s,must be a positive number of seconds\n",
                                     "m_parseCommandLine", __LINE__, value_at(i));
                fatal_exit(1);
            }
            std::printf("orbit&clock saving mode on, intv : %d\n", orbclksav_intv);
            std::fflush(stdout);
            i++;
        }
    }
    // Without "-mode" there is nothing to run: say how to call the program.
    if (sw_help || !have_mode) m_printUsage();
}

}  // namespace felmar

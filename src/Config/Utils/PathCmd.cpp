/*
 * Expands keywords in path templates, lists and creates directories, and starts outside programs,
 * among them those that unpack files. reppath fills a template for one time, and reppaths calls it
 * step by step over a time span. rtk_uncompress works in stages through run_program: a gzip stage
 * first, whose output may go on to tar or crx2rnx. Path buffers handed in by callers must hold
 * kMaxPath bytes, and longer results are cut to fit. The one thing kept between calls is the
 * handler that fatalerr hands its message to.
 */
#include "Config/Utils/PathCmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using felmar::gtime_t;

namespace {

// Size that the snprintf calls below assume for every output path buffer, terminator included.
constexpr size_t kMaxPath = 1024;

// While null, fatalerr writes to stderr instead.
fatalfunc_t* g_fatalfunc = nullptr;

// Case-insensitive match of name against a pattern with "*" wild cards, both
// ends anchored.
bool wildmatch(const std::string& pat, const std::string& name) {
    // Split at the stars, "ab*c*d" gives "ab", "c" and "d": the first and last parts are tied to
    // the ends of the name, the others are searched in order between them. A lone "*" gives two
    // empty parts and matches any name.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = pat.find('*', start);
        parts.push_back(pat.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    auto eq = [](const char* a, const char* b, size_t n) { return strncasecmp(a, b, n) == 0; };
    if (parts.size() == 1) return name.size() == pat.size() && eq(name.c_str(), pat.c_str(), pat.size());
    const std::string& first = parts.front();
    const std::string& last = parts.back();
    // The two ends may not share characters: "ab*ba" needs four, so "aba" is refused.
    if (name.size() < first.size() + last.size()) return false;
    if (!eq(name.c_str(), first.c_str(), first.size())) return false;
    if (!eq(name.c_str() + name.size() - last.size(), last.c_str(), last.size())) return false;
    size_t pos = first.size();
    const size_t end = name.size() - last.size();
    for (size_t i = 1; i + 1 < parts.size(); i++) {
        const std::string& mid = parts[i];
        if (mid.empty()) continue;
        size_t found = std::string::npos;
        // Taking the leftmost hit leaves the most room for the parts still to come, so no earlier
        // choice ever has to be undone.
        for (size_t q = pos; q + mid.size() <= end; q++) {
            if (eq(name.c_str() + q, mid.c_str(), mid.size())) {
                found = q;
                break;
            }
        }
        if (found == std::string::npos) return false;
        pos = found + mid.size();
    }
    return true;
}

// Operands that start with "-" must not read as options.
std::string operand(const char* name) {
    if (name[0] == '/') return name;
    return std::string("./") + name;
}

// Replaces every occurrence of key, scanning left to right; false when none.
bool repstr(std::string& s, const char* key, const std::string& rep) {
    // key must not be empty, or the search would find it at the same place forever.
    const size_t klen = std::strlen(key);
    std::string out;
    size_t from = 0, p;
    bool any = false;
    while ((p = s.find(key, from)) != std::string::npos) {
        out.append(s, from, p - from).append(rep);
        // The search goes on behind the key in the source text, so a replacement that contains the
        // key is not expanded again.
        from = p + klen;
        any = true;
    }
    if (!any) return false;
    out.append(s, from, std::string::npos);
    s.swap(out);
    return true;
}

// f must be a printf format that takes exactly one int.
std::string fmt2(const char* f, int v) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

}  // namespace

// args needs at least the program name, which becomes argv[0]. The pointers in argv refer to the
// strings of args, so args must stay unchanged until the spawn call has returned.
int run_program(const std::vector<std::string>& args, const char* in_file, const char* out_file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_file) posix_spawn_file_actions_addopen(&fa, 0, in_file, O_RDONLY, 0);
    if (out_file) posix_spawn_file_actions_addopen(&fa, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp returns its error number directly, and the caller sees any such failure as -1.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    // A signal can interrupt the wait; trying again keeps the child's status from being lost.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int reppath(const char* path, char* rpath, gtime_t time, const char* rov, const char* base) {
    // Runs parallel to reps below, entry by entry. The three-character hour keys must come before
    // "%h", which would otherwise eat their first two characters and leave a stray letter.
    static const char* const timekeys[] = {"%ha", "%hb", "%hc", "%Y", "%y", "%m", "%d", "%h",
                                           "%M",  "%S",  "%n",  "%W", "%D", "%H", "%t"};
    // Working on a copy means rpath may be the same buffer as path.
    std::string s(path);
    int stat = 0;
    if (s.find('%') != std::string::npos) {
        // Station names go in before the time keys, so a time keyword inside rov or base is
        // expanded too.
        if (rov && *rov && repstr(s, "%r", rov)) stat = 1;
        if (base && *base && repstr(s, "%b", base)) stat = 1;
        if (time.time != 0) {
            double ep[6], ep0[6] = {2000, 1, 1, 0, 0, 0};
            felmar::time2epoch(time, ep);
            ep0[0] = ep[0];
            int week = 0;
            const double tow = felmar::time2gpst(time, &week);
            const int dow = static_cast<int>(std::floor(tow / 86400.0));
            // Whole days since 1 January of the same year, plus one, so that 1 January is day 1.
            const int doy = static_cast<int>(std::floor(felmar::timediff(time, felmar::epoch2time(ep0)) / 86400.0)) + 1;
            const int y = static_cast<int>(ep[0]), mo = static_cast<int>(ep[1]), d = static_cast<int>(ep[2]);
            const int h = static_cast<int>(ep[3]), mi = static_cast<int>(ep[4]), sec = static_cast<int>(ep[5]);
            // The hour blocks round down by integer division: hour 20 gives 18 for "%ha", 18 for
            // "%hb" and 12 for "%hc". "%H" is a letter, from a for hour 0 to x for hour 23, and
            // "%t" is the quarter hour, 44 giving 30.
            const std::string reps[] = {fmt2("%02d", h / 3 * 3),  fmt2("%02d", h / 6 * 6), fmt2("%02d", h / 12 * 12),
                                        fmt2("%04d", y),          fmt2("%02d", y % 100),   fmt2("%02d", mo),
                                        fmt2("%02d", d),          fmt2("%02d", h),         fmt2("%02d", mi),
                                        fmt2("%02d", sec),        fmt2("%03d", doy),       fmt2("%04d", week),
                                        fmt2("%d", dow),          std::string(1, static_cast<char>('a' + h)),
                                        fmt2("%02d", mi / 15 * 15)};
            for (size_t i = 0; i < std::size(timekeys); i++) {
                if (repstr(s, timekeys[i], reps[i])) stat = 1;
            }
        } else {
            // Without a time, a leftover time keyword makes the call fail, yet rpath still
            // receives the text with the station names filled in.
            for (const char* k : timekeys) {
                if (s.find(k) != std::string::npos) {
                    std::snprintf(rpath, kMaxPath, "%s", s.c_str());
                    return -1;
                }
            }
        }
    }
    std::snprintf(rpath, kMaxPath, "%s", s.c_str());
    return stat;
}

int reppaths(const char* path, char* rpath[], int nmax, gtime_t ts, gtime_t te, const char* rov,
             const char* base) {
    if (ts.time == 0 || te.time == 0 || felmar::timediff(ts, te) > 0.0) return 0;
    // The step follows the finest keyword in the template: a quarter hour, an hour or a day. A
    // finer step would mostly repeat names, a coarser one would skip some.
    double tint = 86400.0;
    if (std::strstr(path, "%S") || std::strstr(path, "%M") || std::strstr(path, "%t")) {
        tint = 900.0;
    } else if (std::strstr(path, "%h") || std::strstr(path, "%H")) {
        tint = 3600.0;
    }
    int week = 0;
    const double tow = felmar::time2gpst(ts, &week);
    // The start is rounded down to a whole step so that the file covering ts is included: with
    // hourly steps, second 100000 of the week goes back to 97200.
    gtime_t time = felmar::gpst2time(week, std::floor(tow / tint) * tint);
    int n = 0;
    while (felmar::timediff(time, te) <= 0.0 && n < nmax) {
        reppath(path, rpath[n], time, rov, base);
        // n stays put when the name equals the one before, so the next step overwrites the
        // duplicate.
        if (n == 0 || std::strcmp(rpath[n], rpath[n - 1]) != 0) n++;
        time = felmar::timeadd(time, tint);
    }
    return n;
}

int expath(const char* path, char* paths[], int nmax) {
    const char* sep = std::strrchr(path, '/');
    if (!sep) sep = std::strrchr(path, '\\');
    // The directory keeps its separator, so a plain join with the entry name gives the full path.
    // Stars are honoured in the file part only.
    std::string dir = sep ? std::string(path, sep + 1) : std::string();
    std::string file = sep ? std::string(sep + 1) : std::string(path);

    DIR* dp = opendir(dir.empty() ? "." : dir.c_str());
    if (!dp) return 0;
    std::vector<std::string> names;
    while (struct dirent* d = readdir(dp)) {
        if (d->d_name[0] == '.') continue;
        if (wildmatch(file, d->d_name)) names.push_back(dir + d->d_name);
    }
    closedir(dp);
    // Sorting comes before the cut at nmax, so which names are kept does not depend on directory
    // order.
    std::sort(names.begin(), names.end());
    int n = 0;
    for (const auto& s : names) {
        if (n >= nmax) break;
        std::snprintf(paths[n++], kMaxPath, "%s", s.c_str());
    }
    return n;
}

int mkdir_r(const char* dir) {
    if (!dir || !*dir) return 1;
    if (DIR* dp = opendir(dir)) {
        closedir(dp);
        return 1;
    }
    std::string d(dir);
    size_t p = d.find_last_of('/');
    // Parents come first: for "a/b/c" the recursion makes "a", then "a/b". A slash at position 0
    // is the root and ends it.
    if (p != std::string::npos && p > 0) {
        std::string parent = d.substr(0, p);
        if (!mkdir_r(parent.c_str())) return 0;
    }
    // The directory may already exist by now, for instance when a trailing slash made the parent
    // call create it.
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) return 0;
    return 1;
}

// path names a file: only what precedes its last slash is created, and the outcome is not
// reported.
void createdir(const char* path) {
    const char* p = std::strrchr(path, '/');
    if (!p || p == path) return;
    std::string dir(path, p);
    mkdir_r(dir.c_str());
}

int execcmd(const char* cmd) {
    int st = std::system(cmd);
    if (st == -1) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // A death by signal maps to 128 plus its number, as shells do: signal 9 gives 137.
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

// Example: "site.20d.Z" is unpacked to "site.20d" and that is converted to "site.20o", the name
// left in uncfile. The intermediate "site.20d" is then deleted, while the source file stays.
int rtk_uncompress(const char* file, char* uncfile) {
    if (!file || std::strlen(file) >= kMaxPath) return -1;
    std::string name(file);
    std::string tmpfile;
    int stat = 0;

    // the extension is looked for in the file part only
    auto ext_of = [](const std::string& s) -> std::string {
        size_t slash = s.find_last_of('/');
        size_t dot = s.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
        return s.substr(dot);
    };
    std::string ext = ext_of(name);
    if (ext.empty()) return 0;

    if (ext == ".z" || ext == ".Z" || ext == ".gz" || ext == ".GZ" || ext == ".zip" || ext == ".ZIP") {
        std::string out = name.substr(0, name.size() - ext.size());
        // no "-f": with it gzip copies data it cannot unpack and reports success
        int rc = run_program({"gzip", "-d", "-c", "--", name}, nullptr, out.c_str());
        // A partial output must not be left behind to pass for an unpacked file.
        if (rc != 0) {
            std::remove(out.c_str());
            return -1;
        }
        std::snprintf(uncfile, kMaxPath, "%s", out.c_str());
        // From here on the gzip output is the input of the next stage, and tmpfile marks it for
        // deletion there.
        name = tmpfile = out;
        stat = 1;
        ext = ext_of(name);
        if (ext.empty()) return 1;
    }

    if (ext == ".tar") {
        std::string out = name.substr(0, name.size() - ext.size());
        std::snprintf(uncfile, kMaxPath, "%s", out.c_str());
        size_t slash = name.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
        int rc = run_program({"tar", "--no-same-owner", "-C", dir, "-xf", operand(name.c_str())}, nullptr,
                             nullptr);
        if (!tmpfile.empty()) std::remove(tmpfile.c_str());
        return rc == 0 ? 1 : -1;
    }

    // ext includes the dot, so index 3 is the third character after it, the d of ".20d". The
    // length test guards that access.
    bool hatanaka = (ext.size() > 3 && (ext[3] == 'd' || ext[3] == 'D')) || ext == ".crx" || ext == ".CRX";
    if (hatanaka) {
        std::string out = name;
        size_t pos = name.size() - ext.size() + 3;
        out[pos] = name[pos] == 'D' ? 'O' : 'o';
        std::snprintf(uncfile, kMaxPath, "%s", out.c_str());
        int rc = run_program({"crx2rnx"}, name.c_str(), out.c_str());
        if (rc != 0) {
            std::remove(out.c_str());
            if (!tmpfile.empty()) std::remove(tmpfile.c_str());
            return -1;
        }
        if (!tmpfile.empty()) std::remove(tmpfile.c_str());
        return 1;
    }
    // 1 when the gzip stage ran and its output needed nothing further, 0 when no stage applied.
    return stat;
}

// The message is cut at 1023 characters. The process ends even when the handler returns, which
// keeps the [[noreturn]] promise.
void fatalerr(const char* format, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (g_fatalfunc) {
        g_fatalfunc(msg);
    } else {
        std::fprintf(stderr, "%s", msg);
    }
    std::exit(-9);
}

// Replaces any earlier handler; null brings back the output to stderr.
void add_fatal(fatalfunc_t* func) { g_fatalfunc = func; }

// The bodies are empty, but callers still evaluate the arguments they pass.
void traceopen(const char*) {}
void traceclose() {}
void tracelevel(int) {}
void trace(int, const char*, ...) {}
void tracet(int, const char*, ...) {}
void tracemat(int, const double*, int, int, int, int) {}
void traceobs(int, const obsd_t*, int) {}
void tracenav(int, const nav_t*) {}
void tracegnav(int, const nav_t*) {}
void tracehnav(int, const nav_t*) {}
void tracepeph(int, const nav_t*) {}
void tracepclk(int, const nav_t*) {}
void traceb(int, const uint8_t*, int) {}

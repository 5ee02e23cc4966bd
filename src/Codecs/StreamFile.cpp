// File streams (recording with time tags, swapping, paced replay), the
// in-process memory ring buffer and the periodic FTP and HTTP downloads.
#include <fcntl.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Codecs/StreamKinds.h"
#include "Config/Utils/PathCmd.h"

extern char **environ;

using namespace felmar;

static_assert(std::endian::native == std::endian::little, "tag files are written in host order");

namespace {

// The header takes 76 bytes: text from byte 0, open tick at 60, whole seconds at 64 and the
// fraction of a second at 68.
constexpr int TIMETAGH_LEN = 64;  // text and open tick; time follows
// Stands in tick_next once the tag file has no more records; readfile then stops looking for one.
constexpr uint32_t TICK_END = 0xFFFFFFFFu;
constexpr const char *TAG_TEXT = "TIMETAG VESKAR 2.4.3";

// Replay tick in ms, shared by the file streams of the process: a stream replaying on its own
// stores it, and one tied to a master by syncfile reads it.
std::atomic<uint32_t> tick_master{0};

// Cuts a text that is too long and always ends it with a null; size must be at least 1.
void copytext(char *dst, const char *src, size_t size) {
    size_t n = std::strlen(src);
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

gtime_t gpsnow() { return utc2gpst(timeget()); }

bool isstd(FILE *fp) { return fp == stdin || fp == stdout; }

// Leaves the process's standard streams open and clears the pointer, so a second call does
// nothing.
void closefp(FILE *&fp) {
    if (fp && !isstd(fp)) std::fclose(fp);
    fp = nullptr;
}

bool exists(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// --- file stream -----------------------------------------------------------

int openfile_(file_t *file, gtime_t time, char *msg) {
    file->time = gpsnow();
    // tick is the zero point of the tag records. tick_f starts equal to it, but on replay it is
    // replaced by the tick stored in the header, which syncfile compares between files.
    file->tick = file->tick_f = tickget();
    file->fpos = 0;
    // Zero makes the first paced read fetch a tag record at once.
    file->tick_next = 0;

    // An empty path means standard input or output, which have no tag file.
    if (!*file->path) {
        file->fp = (file->mode & STR_MODE_R) ? stdin : stdout;
        return 1;
    }
    // The expanded name is kept in openpath, where swapfile compares it with the name for a later
    // time.
    reppath(file->path, file->openpath, time, "", "");
    if (!(file->mode & STR_MODE_R)) createdir(file->openpath);

    const char *rw = (file->mode & STR_MODE_R) ? "rb" : "wb";
    if (!(file->fp = std::fopen(file->openpath, rw))) {
        std::snprintf(msg, STR_MSGLEN, "file open error: %.900s", file->openpath);
        return 0;
    }
    std::string tagpath = std::string(file->openpath) + ".tag";
    if (!file->timetag) {
        // A tag file left by an earlier recording of this name would not match the new data.
        if ((file->mode & STR_MODE_W) && exists(tagpath)) std::remove(tagpath.c_str());
        return 1;
    }
    if (!(file->fp_tag = std::fopen(tagpath.c_str(), rw))) {
        std::snprintf(msg, STR_MSGLEN, "tag open error: %.900s", tagpath.c_str());
        closefp(file->fp);
        return 0;
    }
    uint8_t head[TIMETAGH_LEN + 12] = {};
    if (file->mode & STR_MODE_R) {
        if (std::fread(head, sizeof(head), 1, file->fp_tag) == 1) {
            uint32_t t;
            double sec;
            std::memcpy(&file->tick_f, head + 60, 4);
            std::memcpy(&t, head + 64, 4);
            std::memcpy(&sec, head + 68, 8);
            // a fraction outside [0, 1) is not a time we recorded
            if (!std::isfinite(sec) || sec < 0.0 || sec >= 1.0) sec = 0.0;
            file->time.time = t;
            file->time.sec = sec;
            file->wtime = file->time;
        } else {
            // Without a complete header the time set at the top, the present, stays as the start
            // time.
            file->tick_f = 0;
        }
        // Replay moves the program's clock to the recorded time; closefile calls timereset.
        timeset(gpst2utc(file->time));
    } else {
        uint32_t t = uint32_t(file->time.time);
        std::memcpy(head, TAG_TEXT, std::strlen(TAG_TEXT));
        std::memcpy(head + 60, &file->tick_f, 4);
        std::memcpy(head + 64, &t, 4);
        std::memcpy(head + 68, &file->time.sec, 8);
        if (std::fwrite(head, sizeof(head), 1, file->fp_tag) != 1) {
            std::snprintf(msg, STR_MSGLEN, "tag open error: %.900s", tagpath.c_str());
            // Both handles are closed before failure is reported, since openfile then deletes the
            // record without closing anything.
            closefp(file->fp_tag);
            closefp(file->fp);
            return 0;
        }
        std::fflush(file->fp_tag);
    }
    return 1;
}

file_t *openfile(const char *path, int mode, char *msg) {
    if (!(mode & STR_MODE_RW)) return nullptr;
    auto *file = new file_t;
    file->mode = mode;
    copytext(file->path, path, sizeof(file->path));
    // Options follow the name, each after its own "::". "a.log::T::+30::x2" turns on time tags,
    // starts 30 s into the recording and replays at double speed.
    char *first = std::strstr(file->path, "::");
    for (const char *p = first; p; p = std::strstr(p + 2, "::")) {
        const char *o = p + 2;
        if (*o == 'T') {
            file->timetag = 1;
        } else if (*o == '+') {
            file->start = std::max(0.0, std::atof(o + 1));
        } else if (*o == 'x') {
            file->speed = std::atof(o + 1);
        } else if (o[0] == 'S' && o[1] == '=') {
            file->swapintv = std::max(0.0, std::atof(o + 2));
        } else if (o[0] == 'P' && o[1] == '=') {
            // Width in bytes of the file positions in the tag file: 4 when asked for, otherwise 8.
            // Recording and replay must use the same width, as the tag file does not store it.
            file->fpos_width = std::atoi(o + 2) == 4 ? 4 : 8;
        }
    }
    // Cut after the loop, because the options are read from the same buffer.
    if (first) *first = '\0';
    if (!openfile_(file, gpsnow(), msg)) {
        delete file;
        return nullptr;
    }
    return file;
}

void closefile(file_t *file) {
    closefp(file->fp);
    closefp(file->fp_tag);
    closefp(file->fp_tmp);
    closefp(file->fp_tag_tmp);
    timereset();
    delete file;
}

void swapfile(file_t *file, gtime_t time, char *msg) {
    // While the previous file is still open for the overlap, no further swap begins.
    if (file->fp_tmp || file->fp_tag_tmp) return;
    char next[1024];
    reppath(file->path, next, time, "", "");
    // A path without time keywords expands to the same name again; reopening it for writing would
    // empty the file being recorded.
    if (!std::strcmp(next, file->openpath)) return;
    // The old handles stay open as the tmp pair, so writefile can feed both files until swapclose.
    // If the new file fails to open, fp stays null and writefile returns 0.
    file->fp_tmp = file->fp;
    file->fp_tag_tmp = file->fp_tag;
    file->fp = file->fp_tag = nullptr;
    openfile_(file, time, msg);
}

void swapclose(file_t *file) {
    closefp(file->fp_tmp);
    closefp(file->fp_tag_tmp);
}

int readfile(file_t *file, uint8_t *buff, int nmax, char *msg) {
    if (!file->fp) return 0;
    if (file->fp == stdin) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(0, &rs);
        timeval tv{0, 0};
        // A zero time-out makes this a poll, so the call does not wait for input. The bytes are
        // then taken with read, since select knows nothing of data held in the stdio buffer.
        if (select(1, &rs, nullptr, nullptr, &tv) <= 0) return 0;
        ssize_t nr = ::read(0, buff, size_t(nmax));
        return nr < 0 ? 0 : int(nr);
    }
    if (file->fp_tag) {
        uint32_t tick;
        if (file->repmode) {
            tick = tick_master.load() + uint32_t(file->offset);
        } else {
            // Elapsed time scaled by the speed, plus the start offset: 2000 ms after opening, at
            // speed 2 and start 30 s, the tick is 34000.
            tick = uint32_t((tickget() - file->tick) * file->speed + file->start * 1000.0);
            tick_master.store(tick);
        }
        // Takes tag records until one is later than the present tick. With records at 0, 1000 and
        // 2000 and a tick of 1500, it stops holding the one at 2000, whose file position limits
        // the read below.
        while (file->tick_next != TICK_END && file->tick_next <= tick) {
            uint32_t t = 0;
            uint32_t f4 = 0;
            int64_t f8 = 0;
            bool ok = std::fread(&t, 4, 1, file->fp_tag) == 1 &&
                      (file->fpos_width == 4 ? std::fread(&f4, 4, 1, file->fp_tag) == 1
                                             : std::fread(&f8, 8, 1, file->fp_tag) == 1);
            if (!ok) {
                // With the tags used up, the rest of the data is released without pacing: fpos
                // becomes the file size and the read position is put back.
                file->tick_next = TICK_END;
                long cur = std::ftell(file->fp);
                std::fseek(file->fp, 0, SEEK_END);
                file->fpos = std::ftell(file->fp);
                std::fseek(file->fp, cur, SEEK_SET);
                break;
            }
            file->tick_next = t;
            file->fpos = file->fpos_width == 4 ? int64_t(f4) : f8;
        }
        if (file->tick_next == TICK_END) {
            std::snprintf(msg, STR_MSGLEN, "end");
        } else {
            std::snprintf(msg, STR_MSGLEN, "T%+.1fs", tick * 0.001);
            file->wtime = timeadd(file->time, tick * 0.001);
            timeset(gpst2utc(timeadd(file->time, file->tick_next * 0.001)));
        }
        // a size behind what was read already releases nothing
        int64_t avail = file->fpos - int64_t(std::ftell(file->fp));
        // With fpos 5000, 4800 bytes already read and room for 1024, 200 bytes are released.
        nmax = int(std::clamp<int64_t>(avail, 0, nmax));
    }
    if (nmax <= 0) return 0;
    int nr = int(std::fread(buff, 1, size_t(nmax), file->fp));
    if (std::feof(file->fp)) std::snprintf(msg, STR_MSGLEN, "end");
    return nr;
}

int writefile(file_t *file, const uint8_t *buff, int n, char *msg) {
    gtime_t now = gpsnow();
    // wtime is the time of the previous write; while it is zero there is nothing to compare with,
    // so no swap is considered.
    if (file->swapintv > 0.0 && file->wtime.time != 0) {
        double intv = file->swapintv * 3600.0;
        int week1, week2;
        double tw = time2gpst(file->wtime, &week1);
        // Puts both times on the week of the previous write, so the comparison also holds across
        // the end of a week.
        double tn = time2gpst(now, &week2) + 604800.0 * (week2 - week1);
        double margin = strsettings().fswapmargin;
        // With a one-hour interval and a margin of 30 s, the new file opens at the first write
        // from 3570 s on and the old one closes at the first write from 3630 s on. Writes in
        // between go to both. The margin added to the time gives the new file the name of the
        // coming interval.
        if (std::floor((tw + margin) / intv) < std::floor((tn + margin) / intv))
            swapfile(file, timeadd(now, margin), msg);
        if (std::floor((tw - margin) / intv) < std::floor((tn - margin) / intv)) swapclose(file);
    }
    if (!file->fp) return 0;
    int ns = int(std::fwrite(buff, 1, size_t(n), file->fp));
    std::fflush(file->fp);
    // Taken after the write, so the tag record holds the file size including this block.
    if (!isstd(file->fp)) file->fpos = std::ftell(file->fp);
    file->wtime = now;
    if (file->fp_tmp) {
        std::fwrite(buff, 1, size_t(n), file->fp_tmp);
        std::fflush(file->fp_tmp);
    }
    // One record is the tick followed by the position, in the order and widths readfile expects.
    // It is flushed like the data, so the two files grow together.
    auto record = [file](FILE *tag, uint32_t tick, int64_t fpos) {
        std::fwrite(&tick, 4, 1, tag);
        if (file->fpos_width == 4) {
            uint32_t f4 = uint32_t(fpos);
            std::fwrite(&f4, 4, 1, tag);
        } else {
            std::fwrite(&fpos, 8, 1, tag);
        }
        std::fflush(tag);
    };
    uint32_t tick = tickget() - file->tick;
    if (file->fp_tag) record(file->fp_tag, tick, file->fpos);
    // The old file is longer than the new one, so its position is asked from its own handle.
    if (file->fp_tag_tmp && file->fp_tmp) record(file->fp_tag_tmp, tick, std::ftell(file->fp_tmp));
    return ns;
}

// Ties the replay of slave to that of master; without tags on both sides nothing changes. With
// open ticks 1000 for the master and 6000 for the slave the offset is -5000, so at master tick
// 8000 the slave is at 3000.
void syncfile(file_t *master, file_t *slave) {
    if (!master->fp_tag || !slave->fp_tag) return;
    master->repmode = 0;
    slave->repmode = 1;
    slave->offset = int(master->tick_f - slave->tick_f);
}

// For replay, the recorded opening time plus the start offset; otherwise the present.
gtime_t filestarttime(const file_t *file) {
    if (file->mode & STR_MODE_R) return timeadd(file->time, file->start);
    return gpsnow();
}

// --- memory buffer ---------------------------------------------------------

membuf_t *openmembuf(const char *path, char *msg) {
    int size = 4096;
    if (path && *path) {
        int v = std::atoi(path);
        // One byte of the ring always stays unused, so size 1 could hold nothing. A missing or
        // non-numeric size gives 4096, which holds 4095 bytes.
        if (v > 1) size = v;
    }
    auto *mb = new (std::nothrow) membuf_t;
    if (!mb) return nullptr;
    mb->buf = new (std::nothrow) uint8_t[size_t(size)];
    if (!mb->buf) {
        delete mb;
        return nullptr;
    }
    mb->buffsize = size;
    mb->state = 1;
    std::snprintf(msg, STR_MSGLEN, "membuf sizebuf=%d", size);
    return mb;
}

// The lock goes with the record, so no read or write may still be running.
void closemembuf(membuf_t *mb) {
    delete[] mb->buf;
    delete mb;
}

// Returns how many bytes were accepted, which is less than n once the buffer is full.
int writemembuf(membuf_t *mb, const uint8_t *buff, int n, char *msg) {
    std::lock_guard<std::mutex> g(mb->lock);
    int i = 0;
    for (; i < n; i++) {
        // Equal positions mean empty, so the write position may never catch up with the read
        // position; the buffer counts as full one byte earlier.
        int next = mb->wp + 1 >= mb->buffsize ? 0 : mb->wp + 1;
        // a full buffer refuses the byte rather than dropping every unread one
        if (next == mb->rp) {
            std::snprintf(msg, STR_MSGLEN, "mem-buffer overflow");
            mb->state = -1;
            break;
        }
        mb->buf[mb->wp] = buff[i];
        mb->wp = next;
    }
    return i;
}

int readmembuf(membuf_t *mb, uint8_t *buff, int n, char *) {
    std::lock_guard<std::mutex> g(mb->lock);
    int i = 0;
    while (i < n && mb->rp != mb->wp) {
        buff[i++] = mb->buf[mb->rp];
        if (++mb->rp >= mb->buffsize) mb->rp = 0;
    }
    return i;
}

// --- downloads -------------------------------------------------------------

void decodeftppath(const char *path, char *addr, char *remote, char *user, char *passwd, int *topts) {
    char buff[1024];
    copytext(buff, path ? path : "", sizeof(buff));
    if (user) *user = '\0';
    if (passwd) *passwd = '\0';
    if (remote) *remote = '\0';
    // In seconds: shift of the time used in the remote name, download interval, offset of the
    // schedule within the interval, and retry interval after a failure (0 for none).
    if (topts) {
        topts[0] = 0;
        topts[1] = 3600;
        topts[2] = 0;
        topts[3] = 0;
    }
    if (char *p = std::strchr(buff, '/')) {
        if (char *q = std::strstr(p + 1, "::T=")) {
            // Fields missing from the text keep the defaults set above: "::T=0,7200" changes the
            // interval and leaves offset and retry at 0.
            if (topts) std::sscanf(q + 4, "%d,%d,%d,%d", topts, topts + 1, topts + 2, topts + 3);
            *q = '\0';
        }
        if (remote) copytext(remote, p + 1, 1024);
        *p = '\0';
    }
    char *host = buff;
    // The last "@" ends the login and the first ":" ends the user name, so "user:p@ss@host" gives
    // the password "p@ss".
    if (char *p = std::strrchr(buff, '@')) {
        *p = '\0';
        if (char *q = std::strchr(buff, ':')) {
            *q = '\0';
            if (passwd) copytext(passwd, q + 1, 256);
        }
        if (user) copytext(user, buff, 256);
        host = p + 1;
    }
    if (addr) copytext(addr, host, 1024);
}

// The next multiple of the interval after now, moved by the offset. At 7300 s of the week, with
// interval 3600, offset 60 and retry 300, success gives 10860 and failure 7560.
gtime_t nextdltime(const int *topts, int success) {
    int week;
    double t = time2gpst(gpsnow(), &week) - topts[2];
    double next;
    if (!success && topts[3] > 0) {
        next = (std::floor(t / topts[3]) + 1.0) * topts[3];
    } else {
        // An interval of zero or less would break the division, so it becomes an hour.
        int intv = topts[1] > 0 ? topts[1] : 3600;
        next = (std::floor(t / intv) + 1.0) * intv;
    }
    return gpst2time(week, next + topts[2]);
}

namespace {

const char *protoname(int proto) { return proto ? "http" : "ftp"; }

// The part after the last "/" of a remote path, when it names a file of
// its own (never a folder step that would leave the download folder).
std::string leafname(const char *remote) {
    const char *p = std::strrchr(remote, '/');
    std::string leaf = p ? p + 1 : remote;
    if (leaf.size() > 254) leaf.resize(254);
    if (leaf.empty() || leaf == "." || leaf == "..") return {};
    return leaf;
}

// Removes one compression ending: "a.tar.gz" becomes "a.tar". Other names come back unchanged.
std::string plainname(const std::string &file) {
    static const char *exts[] = {".z", ".gz", ".zip", ".Z", ".GZ", ".ZIP"};
    for (const char *e : exts) {
        size_t n = std::strlen(e);
        if (file.size() > n && file.compare(file.size() - n, n, e) == 0) return file.substr(0, file.size() - n);
    }
    return file;
}

// Runs the download tool with an argument vector (nothing goes through a
// shell); its standard error goes to errfile. The exit status, 127 when it
// could not be run.
int rundownload(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                const std::string &errfile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    // The vectors borrow the strings' memory, so args and extra_env must stay unchanged until the
    // tool has been started.
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; e && *e; e++) envp.push_back(*e);
    for (const auto &e : extra_env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 127;
    int st = 0;
    // A signal can interrupt the wait while the tool still runs, so the wait is repeated.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // A tool ended by a signal gives 128 plus its number, 137 for signal 9, so it is never taken
    // for success.
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

void finish(ftp_t *ftp, int error) {
    // The error goes in before the state: readftp reads it as soon as it sees state 3.
    ftp->error = error;
    ftp->state.store(3);
}

}  // namespace

// Body of the download thread. It leaves state 2 with the file name in local, or state 3 with an
// error: 11 no download folder, 12 decompression failed, 13 no usable file name, otherwise the
// exit status of the tool.
void ftpthread(ftp_t *ftp) {
    const StreamSettings &ss = strsettings();
    std::string localdir = ss.localdir;
    std::string proxy = ss.proxyaddr;
    if (localdir.empty()) return finish(ftp, 11);
    // 768 characters, a slash and a leaf of at most 254 make 1023, which still fits a 1024-byte
    // buffer with its null.
    if (localdir.size() > 768) localdir.resize(768);

    gtime_t time = timeadd(gpsnow(), ftp->topts[0]);
    char remote[1024];
    reppath(ftp->remote, remote, time, "", "");
    std::string leaf = leafname(remote);
    if (leaf.empty()) return finish(ftp, 13);  // names no file inside the folder
    std::string local = localdir + "/" + leaf;
    std::string errfile = local + ".err";
    std::string plain = plainname(local);

    // A file already present in its uncompressed form counts as downloaded, and the tool is not
    // run.
    if (exists(plain)) {
        copytext(ftp->local, plain.c_str(), sizeof(ftp->local));
        ftp->state.store(2);
        return;
    }
    // One try with a 30 s time-out; repeating is left to the schedule in nextdltime.
    std::vector<std::string> args = {"wget", "-t", "1", "-T", "30", "-O", local};
    std::vector<std::string> env;
    std::string pwfile;
    if (ftp->proto == 0) {
        args.push_back(std::string("--ftp-user=") + std::string(ftp->user).substr(0, 32));
        args.push_back("--glob=off");
        args.push_back("--passive-ftp");
        // the password goes through a private start-up file, never the command line
        char tmpl[] = "/tmp/felmar-wgetrc-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return finish(ftp, 127);
        // one line of the start-up file: a line break would start a command of its own
        std::string pw = std::string(ftp->passwd).substr(0, 32);
        pw = pw.substr(0, pw.find_first_of("\r\n"));
        std::string line = "ftp_password = " + pw + "\n";
        bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::close(fd);
        pwfile = tmpl;
        if (!ok) {
            std::remove(pwfile.c_str());
            return finish(ftp, 127);
        }
        args.push_back("--config=" + pwfile);
    }
    if (!proxy.empty()) {
        args.push_back("--proxy=on");
        env.push_back(std::string(protoname(ftp->proto)) + "_proxy=http://" + proxy);
    }
    args.push_back(std::string(protoname(ftp->proto)) + "://" + ftp->addr + "/" + remote);

    int rc = rundownload(args, env, errfile);
    // Removed before the result is looked at, so the password file goes on success and failure
    // alike.
    if (!pwfile.empty()) std::remove(pwfile.c_str());
    if (rc != 0) {
        // The tool may leave a partial file under the final name, which the next attempt would
        // find and take for a finished download. The error text stays beside it.
        std::remove(local.c_str());
        return finish(ftp, rc);
    }
    std::remove(errfile.c_str());
    if (plain != local) {
        char unc[1024];
        if (rtk_uncompress(local.c_str(), unc) != 1) {
            // A partly unpacked file would likewise pass for a finished one next time.
            std::remove(plain.c_str());
            return finish(ftp, 12);
        }
        std::remove(local.c_str());
        local = plain;
    }
    copytext(ftp->local, local.c_str(), sizeof(ftp->local));
    ftp->state.store(2);
}

ftp_t *openftp(const char *path, int proto, char *) {
    auto *ftp = new ftp_t;
    ftp->proto = proto;
    decodeftppath(path, ftp->addr, ftp->remote, ftp->user, ftp->passwd, ftp->topts);
    // The first download starts at the first read that comes 10 s or more after opening.
    ftp->next_time = timeadd(gpsnow(), 10.0);
    // The record holds a reference to itself, which keeps the returned plain pointer valid until
    // closeftp.
    ftp->self = std::shared_ptr<ftp_t>(ftp);
    return ftp;
}

void closeftp(ftp_t *ftp) {
    // a running download keeps its own reference and frees the record at its end
    std::shared_ptr<ftp_t> last = std::move(ftp->self);
}

// Steps through the states 0 idle, 1 running, 2 done and 3 failed, one per call, without waiting
// for the download. What the caller receives is the local file's path as a line, not its contents.
int readftp(ftp_t *ftp, uint8_t *buff, int n, char *msg) {
    if (timediff(gpsnow(), ftp->next_time) < 0.0) return 0;
    switch (ftp->state.load()) {
        case 0: {
            // Set before the thread starts; set afterwards, it could overwrite the result of a
            // thread that had already ended.
            ftp->state.store(1);
            std::snprintf(msg, STR_MSGLEN, "%s://%.1000s", protoname(ftp->proto), ftp->addr);
            try {
                std::shared_ptr<ftp_t> keep = ftp->self;
                std::thread([keep] { ftpthread(keep.get()); }).detach();
            } catch (const std::system_error &) {
                // The next call then takes the failure branch and schedules the retry.
                ftp->state.store(3);
                std::snprintf(msg, STR_MSGLEN, "ftp thread error");
            }
            return 0;
        }
        case 1:
            return 0;
        case 3:
            std::snprintf(msg, STR_MSGLEN, "%s error (%d)", protoname(ftp->proto), ftp->error);
            ftp->next_time = nextdltime(ftp->topts, 0);
            ftp->state.store(0);
            return 0;
        default: {
            // Without room for the line end nothing is consumed: the state stays 2 and a later
            // call with a larger buffer gets the path.
            if (n < 2) return 0;
            int len = std::min(int(std::strlen(ftp->local)), n - 2);
            std::memcpy(buff, ftp->local, size_t(len));
            buff[len] = '\r';
            buff[len + 1] = '\n';
            ftp->next_time = nextdltime(ftp->topts, 1);
            ftp->state.store(0);
            msg[0] = '\0';
            return len + 2;
        }
    }
}

// 2 while waiting for the next download, -1 after a failure not yet collected by readftp, 3 while
// a download runs or its path waits to be read.
int stateftp(const ftp_t *ftp) {
    switch (ftp->state.load()) {
        case 0:
            return 2;
        case 3:
            return -1;
        default:
            return 3;
    }
}

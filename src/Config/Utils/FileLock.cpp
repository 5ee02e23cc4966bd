/*
 * Wraps flock for locking between processes and adds small helpers for the build date, ionospheric
 * delay, checksum and archive name. Both lock calls share lock_file and differ in whether they
 * wait. The descriptor they hand out carries the lock and goes back to filesync_unlock.
 */
#include "Config/Utils/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Config/Utils/BitFields.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/RunTables.h"

namespace felmar {

namespace {

// func merely names the caller in the messages. Failure to open ends the run, while failure to
// lock returns false.
bool lock_file(const char* func, const char* path, int& fd, bool wait) {
    fd = ::open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't open mutex file\n", func, __LINE__, path);
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't open mutex file\n", func, __LINE__, path);
        fatal_exit(1);
    }
    // LOCK_NB makes a held lock fail at once instead of blocking.
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't lock mutex file\n", func, __LINE__, path);
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't lock mutex file\n", func, __LINE__, path);
        ::close(fd);  // no descriptor leaks per failed try
        fd = -1;
        return false;
    }
    return true;
}

}  // namespace

bool filesync_lock(const char* path, int& fd, int&) { return lock_file("filesync_lock", path, fd, true); }

bool filesync_lock_nosync(const char* path, int& fd, int&) {
    return lock_file("filesync_lock_nosync", path, fd, false);
}

int filesync_unlock(int fd, int) {
    // Takes the -1 left by a failed lock; otherwise the result is that of close. The lock file
    // itself stays on disk.
    if (fd < 0) return -1;
    ::flock(fd, LOCK_UN);
    return ::close(fd);
}

// Reads fixed columns: in "Nov 21 2022" the day starts at 4 and the two-digit year at 9, giving
// 22, 11, 21. atoi skips the blank that pads a one-digit day. An unknown month gives 0.
void parse_compile_date(const char* date, unsigned char* yy, unsigned char* mm, unsigned char* dd) {
    static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int m = 0;
    for (int i = 0; i < 12; i++)
        if (std::strncmp(date, months + 3 * i, 3) == 0) m = i + 1;
    *mm = static_cast<unsigned char>(m);
    *dd = static_cast<unsigned char>(std::atoi(date + 4));
    *yy = static_cast<unsigned char>(std::atoi(date + 9));
}

void get_compile_date_base(unsigned char* yy, unsigned char* mm, unsigned char* dd) {
    parse_compile_date(__DATE__, yy, mm, dd);
}

char* get_compile_date(char* buf) {
    unsigned char y, m, d;
    get_compile_date_base(&y, &m, &d);
    // Six digits and the terminator fill the 7 bytes.
    std::snprintf(buf, 7, "%02d%02d%02d", y % 100, m % 100, d % 100);
    return buf;
}

double stec2m(double stec, int isat, const char* freq) {
    double f = freqbytp(isat, freq);
    // The delay falls with the square of the frequency: 1 TECU on 1575.42 MHz is about 0.162 m.
    return stec * 40.28 * 1e16 / (f * f);
}

unsigned int CRC24(long len, const unsigned char* buf) {
    return len > 0 ? rtk_crc24q(buf, static_cast<int>(len)) : 0u;
}

int getArchiveName(const char* stanam, int mm, const char* identify, char* buf) {
    const RunTables& t = run_tables();
    // Limits are inclusive: 900 s is 15M, 901 s is already 01H.
    const char* len = t.duration() <= 900 ? "15M" : t.duration() <= 3600 ? "01H" : "01D";
    const char* intv = "";
    // The interval is cut to whole seconds; values not listed leave INTV empty.
    switch (static_cast<int>(t.interval())) {
        case 1: intv = "01S"; break;
        case 5: intv = "05S"; break;
        case 10: intv = "10S"; break;
        case 30: intv = "30S"; break;
        case 60: intv = "01M"; break;
        default: break;
    }
    return std::sprintf(buf, "STANAM=%s:MM=%02d:LEN=%s:INTV=%s:IDENTIFY=%s", stanam, mm, len, intv, identify);
}

}  // namespace felmar

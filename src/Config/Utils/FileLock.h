// Advisory file locks shared by engine processes, the build date, and small
// conversions.
#pragma once

namespace felmar {

// Exclusive lock on path (created 0644 when missing; fatal when it cannot be
// opened). False when the lock was not taken; fd is then closed and -1.
bool filesync_lock(const char* path, int& fd, int& unused);
bool filesync_lock_nosync(const char* path, int& fd, int& unused);  // does not wait
int filesync_unlock(int fd, int unused);

void get_compile_date_base(unsigned char* yy, unsigned char* mm, unsigned char* dd);
char* get_compile_date(char* buf);  // "YYMMDD", buf of at least 7 bytes
// Build date from a date text such as "Nov 21 2022".
void parse_compile_date(const char* date, unsigned char* yy, unsigned char* mm, unsigned char* dd);

double stec2m(double stec, int isat, const char* freq);  // TECU to metres
unsigned int CRC24(long len, const unsigned char* buf);
int getArchiveName(const char* stanam, int mm, const char* identify, char* buf);

}  // namespace felmar

// Path templates, wild cards, directories, outside programs, the unpacking of
// compressed observation files and the fatal-error report of the codec layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Config/Utils/GnssTime.h"

struct obsd_t;
struct nav_t;

// Replaces time and station keywords ("%Y", "%r", ...); rpath needs 1024 bytes.
// Returns 1 when a keyword was replaced, 0 when none, -1 when a time keyword
// has no time.
int reppath(const char* path, char* rpath, felmar::gtime_t time, const char* rov, const char* base);
int reppaths(const char* path, char* rpath[], int nmax, felmar::gtime_t ts, felmar::gtime_t te, const char* rov,
             const char* base);

// Files matching the "*" wild cards of the file part, sorted; buffers of 1024.
int expath(const char* path, char* paths[], int nmax);
void createdir(const char* path);
int mkdir_r(const char* dir);

// Runs the caller's own command line through the system shell. Never build
// such a line from outside text.
int execcmd(const char* cmd);

// Starts a program (a path, or a name looked up on PATH) with an argument
// vector, no shell; standard input and output optionally redirected to files.
// Waits for it; its exit status, or -1 when it could not be started or did
// not exit normally.
int run_program(const std::vector<std::string>& args, const char* in_file = nullptr, const char* out_file = nullptr);

// 1 unpacked (name in uncfile, 1024 bytes), 0 nothing to unpack, -1 failed.
int rtk_uncompress(const char* file, char* uncfile);

using fatalfunc_t = void(const char*);
[[noreturn]] void fatalerr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void add_fatal(fatalfunc_t* func);

// Diagnostic entry points of the codecs; they do nothing in this build.
void traceopen(const char* file);
void traceclose();
void tracelevel(int level);
void trace(int level, const char* format, ...);
void tracet(int level, const char* format, ...);
void tracemat(int level, const double* A, int n, int m, int p, int q);
void traceobs(int level, const obsd_t* obs, int n);
void tracenav(int level, const nav_t* nav);
void tracegnav(int level, const nav_t* nav);
void tracehnav(int level, const nav_t* nav);
void tracepeph(int level, const nav_t* nav);
void tracepclk(int level, const nav_t* nav);
void traceb(int level, const uint8_t* p, int n);

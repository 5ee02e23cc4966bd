/*
 * Gives a test its own working directory for as long as the object lives, plus whole-file reads
 * and writes in binary mode. The constructor notes the old directory before entering the new one,
 * and the destructor goes back before it removes the tree.
 */
#pragma once
// A fresh directory per test that the test also runs in.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_services.h"

namespace utils::testing {

class ScopedTempCwd {
 public:
  ScopedTempCwd() {
    std::string tmpl = testsupport::TempPattern("mxo_utils_test_");
    path_ = ::mkdtemp(tmpl.data());
    char buf[4096];
    old_ = ::getcwd(buf, sizeof buf) ? buf : "/tmp";
    if (::chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScopedTempCwd() {
    if (::chdir(old_.c_str()) != 0) {
    }
    if (!path_.empty()) testsupport::RemoveTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, old_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string Slurp(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char b[4096];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  std::fclose(f);
  return s;
}

inline void Spit(const std::string& p, const std::string& s) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

}  // namespace utils::testing

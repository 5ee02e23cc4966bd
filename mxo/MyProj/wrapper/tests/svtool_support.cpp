/*
 * Feeds texts through the JSON value reader and writer, and lets python3 judge the results as a
 * second opinion. The python checks put each text in a temporary file, run a short script on it
 * through the shell, and delete the file once the script has ended.
 */
#include "test_services.h"
#include "svtool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "MyProj/wrapper/SuperValue.h"

namespace svtool {

namespace {

std::string tempFile(const std::string& body) {
  std::string path = testsupport::TempPattern("svtool");
  // mkstemp writes the chosen name into path itself, so path is the real file name afterwards.
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  size_t done = 0;
  while (done < body.size()) {
    // write may take fewer bytes than asked, so the loop goes on from what was taken.
    ssize_t w = write(fd, body.data() + done, body.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  return path;
}

// Runs python3 with the script and file arguments; returns its exit status
// and what it printed.
int runPython(const std::string& script, const std::string& a, const std::string& b, std::string& out) {
  // The script stands in single quotes for the shell, so it must not contain one itself. Errors
  // join the output.
  std::string cmd = "python3 -c '" + script + "' " + a + " " + b + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// json.loads takes NaN and Infinity by default; parse_constant turns them into errors.
const char* kLoad =
    "import json,sys\n"
    "def bad(x):\n"
    "    raise ValueError(\"not JSON: \" + x)\n"
    "def load(p):\n"
    "    return json.loads(open(p, \"rb\").read().decode(\"utf-8\"), parse_constant=bad)\n";

}  // namespace

std::string RoundTrip(const std::string& in, const std::string& layout, bool escape) {
  auto r = wrapper::NewSVFromBuf(in);
  if (!r.ok()) return "ERROR:" + r.err.Msg();
  return r.value->AsJSONBytesEx(escape, layout == "pretty");
}

bool HavePython() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

std::string PythonRejects(const std::string& text) {
  std::string f = tempFile(text);
  std::string out;
  int rc = runPython(std::string(kLoad) + "load(sys.argv[1])\n", f, "", out);
  unlink(f.c_str());
  if (rc == 0) return {};
  // A silent failure still needs a text, because an empty result means accepted.
  return out.empty() ? "python3 failed" : out;
}

bool PythonSameValue(const std::string& a, const std::string& b) {
  std::string fa = tempFile(a), fb = tempFile(b);
  std::string out;
  // Python's equality ignores key order and takes 1 and 1.0 as equal.
  int rc = runPython(std::string(kLoad) + "sys.exit(0 if load(sys.argv[1]) == load(sys.argv[2]) else 3)\n", fa, fb, out);
  unlink(fa.c_str());
  unlink(fb.c_str());
  return rc == 0;
}

wrapper::SuperValue Parse(const std::string& s) {
  auto r = wrapper::NewSVFromBuf(s);
  EXPECT_TRUE(r.ok()) << s << " -> " << r.err.Msg();
  return r.ok() ? *r.value : wrapper::SuperValue();
}

}  // namespace svtool

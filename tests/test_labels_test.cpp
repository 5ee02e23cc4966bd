// Tests labelled unit start no outside program: a unit test file (one whose
// name does not end in _service_test, _slow_test or _process_test), and the
// test headers it includes, may not launch one. Such a test belongs in a
// *_process_test.cpp file of its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Walks the tree's unit test files, strips comments from each and searches what is left for text
// that starts an outside program. The search follows quoted includes into test headers, and from
// those into further ones, so a launch hidden behind a helper header counts against the test that
// includes it. Detection is textual: StripComments must run before Launch and TestHeaders, or a
// remark that mentions a program or a disabled include would count. One test checks the detector
// on short samples, the other applies it to the tree and reports the offenders together.
const fs::path kRoot = PROJECT_SOURCE_ROOT;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The code without its comments; string literals (raw ones too) stay, since
// a command line is one.
std::string StripComments(const std::string& t) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        if (t.compare(i, 2, "//") == 0) {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (t.compare(i, 2, "/*") == 0) {
            // An unclosed block comment runs to the end of the text.
            size_t e = t.find("*/", i + 2);
            i = e == std::string::npos ? t.size() : e + 2;
        } else if (t[i] == 'R' && i + 1 < t.size() && t[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_'))) {
            size_t open = t.find('(', i + 2);
            if (open == std::string::npos) break;
            // The raw string ends only at its own delimiter: for R"js(...)js" the two characters
            // between the quote and the parenthesis give )js" as the end to look for, so quotes
            // inside do not close it.
            const std::string close = ")" + t.substr(i + 2, open - i - 2) + "\"";
            size_t e = t.find(close, open);
            e = e == std::string::npos ? t.size() : e + close.size();
            out.append(t, i, e - i);
            i = e;
        } else if (t[i] == '"' || t[i] == '\'') {
            const char q = t[i];
            // A backslash skips two characters, so \" does not end the literal. That step can
            // carry e past the end of the text, hence the min below. Stopping at a newline keeps a
            // lone apostrophe from swallowing more than its line.
            size_t e = i + 1;
            while (e < t.size() && t[e] != q && t[e] != '\n') e += t[e] == '\\' ? 2 : 1;
            e = std::min(t.size(), e + 1);
            out.append(t, i, e - i);
            i = e;
        } else {
            out += t[i++];
        }
    }
    return out;
}

// What in a text starts an outside program, or "" when nothing does.
std::string Launch(const std::string& code) {
    // The character before system must not be a word character, a dot or >, which leaves out
    // ex.system(, c->system( and filesystem(.
    static const std::regex kLaunch(
        R"((python3|\bpopen\s*\(|(^|[^\w.>])(std::)?system\s*\(|\bposix_spawnp?\s*\(|\bexec(l|lp|le|v|vp|ve|vpe)\s*\()"
        R"(|testsupport::Run\s*\(|\bLinePeer\b|\bPyPeer\b|\bcurl\b))");
    std::smatch m;
    if (!std::regex_search(code, m, kLaunch)) return "";
    std::string hit = m.str();
    // The match may include the character before system: "(std::system(" is reported as
    // "std::system(".
    hit.erase(0, hit.find_first_not_of(" \t\n(;{}=,"));
    return hit;
}

bool IsUnitTest(const fs::path& p) {
    const std::string n = p.filename().string();
    static const std::regex kOther(R"(_(service|slow|process)_test\.cpp$)");
    // The size test wants something before the suffix, so a file named just _test.cpp is no unit
    // test.
    return n.size() > 9 && n.compare(n.size() - 9, 9, "_test.cpp") == 0 && !std::regex_search(n, kOther);
}

bool InTestFolder(const fs::path& p) {
    for (const auto& part : p) {
        if (part == "tests") return true;
    }
    return false;
}

// A quoted include that names a test header of the tree (the shared test
// support of tests/support excepted: it holds the launchers themselves).
std::vector<fs::path> TestHeaders(const fs::path& file, const std::string& code) {
    static const std::regex kInclude(R"re(#include\s+"([^"]+)")re");
    // Searched in this order, the including file's own folder first; the first base that holds the
    // file decides, even when the file turns out not to be a test header.
    const fs::path bases[] = {file.parent_path(), kRoot / "mxo", kRoot / "qrv-core", kRoot / "src", kRoot};
    std::vector<fs::path> out;
    for (std::sregex_iterator it(code.begin(), code.end(), kInclude), end; it != end; ++it) {
        for (const fs::path& b : bases) {
            std::error_code ec;
            const fs::path h = fs::weakly_canonical(b / (*it)[1].str(), ec);
            if (ec || !fs::is_regular_file(h)) continue;
            // The path is taken relative to the root so that a folder named tests above the
            // checkout does not turn every header into a test header.
            if (InTestFolder(fs::relative(h, kRoot)) && h.parent_path() != kRoot / "tests" / "support")
                out.push_back(h);
            break;
        }
    }
    return out;
}

// "file: what" for the unit test file or one of its test headers that
// launches a program.
std::string Offence(const fs::path& test) {
    std::vector<fs::path> todo{test};
    std::set<fs::path> seen;
    while (!todo.empty()) {
        const fs::path f = todo.back();
        todo.pop_back();
        // Headers may include each other or be reached twice; the set of visited paths makes the
        // walk end.
        if (!seen.insert(f).second) continue;
        const std::string code = StripComments(Slurp(f));
        const std::string what = Launch(code);
        if (!what.empty()) return fs::relative(f, kRoot).string() + ": " + what;
        for (const fs::path& h : TestHeaders(f, code)) todo.push_back(h);
    }
    return "";
}

std::vector<fs::path> UnitTestFiles() {
    std::vector<fs::path> out;
    for (const char* top : {"mxo", "qrv-core", "src", "trilattice"}) {
        for (const auto& e : fs::recursive_directory_iterator(kRoot / top)) {
            // Only files directly in a folder named tests count, not those in its subfolders.
            if (e.is_regular_file() && e.path().parent_path().filename() == "tests" && IsUnitTest(e.path()))
                out.push_back(fs::weakly_canonical(e.path()));
        }
    }
    // Directory iteration has no set order; sorting keeps the report the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TestLabels, TheCheckSeesLaunchesAndNothingElse) {
    struct Case {
        const char* code;
        bool launches;
    } cases[] = {
        {R"(auto r = testsupport::Run("ls");)", true},
        {R"(FILE* p = popen(cmd.c_str(), "r");)", true},
        {R"(EXPECT_EQ(std::system(cmd.c_str()), 0);)", true},
        {R"(int rc = system("true");)", true},
        {R"(const std::string cmd = "/usr/bin/python3 '" + tool + "'";)", true},
        {R"(posix_spawnp(&pid, "x", nullptr, nullptr, argv, environ);)", true},
        {R"(execl("/bin/sh", "sh", "-c", cmd, nullptr);)", true},
        {R"(PyPeer peer;)", true},
        {"// python3 checks this elsewhere\nint x = 1;", false},
        {"/* popen( */ int y = 2;", false},
        {R"(ex.system(3); c->system(4); filesystem(5); ecosystem(6);)", false},
        {R"(auto s = R"js({"a": "// not a comment"})js"; bool b = Probe();)", false},
        {R"(pid_t pid = fork();)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!Launch(StripComments(c.code)).empty(), c.launches) << c.code;
}

TEST(TestLabels, UnitTestsStartNoOutsideProgram) {
    const auto files = UnitTestFiles();
    // Without this floor, an empty or wrong listing would let the check pass having read nothing.
    ASSERT_GT(files.size(), 100u) << "the tree's unit tests were not found under " << kRoot;
    std::string bad;
    for (const fs::path& f : files) {
        // The offence may name a header, so the test file that led to it is put in front.
        const std::string o = Offence(f);
        if (!o.empty()) bad += fs::relative(f, kRoot).string() + " (" + o + ")\n";
    }
    EXPECT_EQ(bad, "") << "name these *_process_test.cpp (label process)";
}

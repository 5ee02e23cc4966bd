// Reading the main JSON configuration, the tables file and the database
// settings into Deploy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Config/ConfigNumbers.h"
#include "Config/KnownWords.h"
#include "Config/Deploy.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

// A member that is missing, of the wrong type or too long for its field.
struct ItemError {
    // The key is all the handlers get to name the place, so throw it as the configuration spells
    // it.
    std::string key;
};

// Strips leading blanks, cuts at the first "!" or "#" and trims the end: " 30:10 ! step" becomes
// "30:10". A value that begins with a mark becomes empty.
std::string clean(const char* src) {
    const char* p = src;
    while (*p == '\t' || *p == '\n' || *p == ' ') p++;
    // Without a mark strcspn stops at the terminator, and the whole rest is taken.
    size_t n = std::strcspn(p, "!#");
    std::string v(p, n);
    while (!v.empty() && (v.back() == '\0' || v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
    return v;
}

// A value that is there but does not read as the numbers its key takes.
// The longest post-processing span of one run: a year, leap day included.
constexpr double kMaxSpan = 366 * 86400.0;

// Unlike ItemError it carries the text and the reason, so the message can quote what was written.
// FATAL_VALUE prints all three parts.
struct ValueError {
    std::string key, value, why;
};

// Numbers as the format of the key takes them; a word that is no number or
// one too many ends the run.
void scan_numbers(const std::string& key, const std::string& v, const char* format, std::vector<void*> into,
                  size_t first = 0) {
    // config_numbers writes through the pointers and answers with a reason, empty when all went
    // well. The format letters must match the pointers one by one, d for an int and f for a
    // double, as the compiler cannot check a void*.
    const std::string why = config_numbers(v, format, into, first);
    if (!why.empty()) throw ValueError{key, v, why};
}

// As scan_numbers, but every number of the format must be there: a list
// cut short would leave the rest at values nobody wrote.
void scan_all(const std::string& key, const std::string& v, const char* format, std::vector<void*> into,
              size_t first = 0) {
    // first counts the words ahead of the numbers. For a model word followed by two numbers, first
    // is 1 and the format "ff", so 3 words are wanted.
    const size_t want = first + std::strlen(format);
    // The numbers are scanned before they are counted, so a word that is no number is reported as
    // such and not as a short list.
    scan_numbers(key, v, format, into, first);
    if (config_words(v).size() < want)
        throw ValueError{key, v, "takes " + std::to_string(want) + " values, " +
                                     std::to_string(config_words(v).size()) + " given"};
}

// A number of the key must lie where the key has a meaning.
void within(const std::string& key, const std::string& v, bool ok, const char* what) {
    // The caller works out the condition first, so the numbers it tests must have been read by
    // then.
    if (!ok) throw ValueError{key, v, what};
}

// The reference points into sec, so the parsed document must outlive its use. Testing isObject
// first keeps isMember off a list or a plain value, for which JsonCpp raises an error of its own.
const Json::Value& need(const Json::Value& sec, const char* key) {
    if (!sec.isObject() || !sec.isMember(key)) throw ItemError{key};
    return sec[key];
}

// Takes quoted values alone: a bare 4 for a key read here is refused, while "4" is read. What the
// comment cut removed is noted for the log through note_comment.
std::string need_text(const Json::Value& sec, const char* key) {
    const Json::Value& v = need(sec, key);
    if (!v.isString()) throw ItemError{key};
    const std::string read = clean(v.asCString());
    note_comment(key, v.asCString(), read);
    return read;
}

// Refuses a text that does not fit instead of shortening it, since a cut path would name another
// file. The size includes the terminator: a field of 256 takes at most 255 characters.
void put(char* dest, size_t size, const std::string& v, const char* key) {
    if (v.size() >= size) throw ItemError{key};
    std::memcpy(dest, v.c_str(), v.size() + 1);
}

// The field arrives as a bare pointer, so its size cannot be derived here. A field that is not 256
// bytes needs its size passed.
void text_field(const Json::Value& sec, const char* key, char* dest, size_t size = 256) {
    put(dest, size, need_text(sec, key), key);
}

// False as well when stat fails for another reason, such as a parent directory that may not be
// searched. A symbolic link to a directory counts as one.
bool dir_exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A macro and not a function, so that __LINE__ is the line of the call.
#define FATAL_IN(func, ...) Logtrace::s_fatal(func, __LINE__, __VA_ARGS__)

// The fatal lines of the configuration name its item or key alone: the line
// before them names the file, as every other reader's refusal does.
static void say_place(const char* func, const char* file, const std::string& key) {
    Logtrace::m_logPrint("[%s,%d]:file = %s,key = %s,the value that follows is refused\n", func, __LINE__, file,
                         key.c_str());
}

// The argument is used several times, so pass a plain variable. FATAL_TRACED may be defined
// further down, because the name is looked up where the macro is used.
#define FATAL_VALUE(func, e)                                                                        \
    FATAL_TRACED(func, "%s = %s,key = %s,%s\n", (e).key.c_str(), (e).value.c_str(), (e).key.c_str(), \
                 (e).why.c_str())

// The text is formatted once, cut at 2047 characters, and then handed on through "%s", so a
// percent sign in a configured value is not read as a format. The do-while makes it one statement
// that can stand after an if without braces.
#define FATAL_TRACED(func, ...)                                    \
    do {                                                           \
        char _m[2048];                                             \
        std::snprintf(_m, sizeof(_m), __VA_ARGS__);                \
        Logtrace::m_logPrint("[%s,%d]:%s", func, __LINE__, _m);    \
        Logtrace::m_logStatInfo("%s", _m);                         \
        Logtrace::m_logTrace(4, "[%s,%d]: %s", func, __LINE__, _m); \
        fatal_exit(1);                                             \
    } while (0)

}  // namespace

namespace {
// One list shared by all readers: note_comment adds to it and take_comment_notes empties it. As a
// local static it exists from the first call, whichever reader comes first.
std::vector<std::string>& comment_notes() {
    static std::vector<std::string> notes;
    return notes;
}
}  // namespace

// Records a value when its raw text holds a comment mark. Values without one, and a null raw,
// leave no note.
void note_comment(const std::string& key, const char* raw, const std::string& read) {
    if (!raw || !std::strpbrk(raw, "!#")) return;
    // a password is never shown, not even the part a comment cut
    if (key == "psd") {
        comment_notes().push_back("key = psd,\"****\" read without a comment");
        return;
    }
    // Line ends are taken off so that the joined notes stay on one log line.
    std::string shown = raw;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    // An interval written "30 ! sec" is noted as key = interval,"30 ! sec" read as "30".
    comment_notes().push_back("key = " + key + ",\"" + shown + "\" read as \"" + read + "\"");
}

// Hands the notes over once: the list is cleared, so a second call returns an empty text until new
// notes are added.
std::string take_comment_notes() {
    std::vector<std::string>& n = comment_notes();
    std::string line;
    for (const std::string& t : n) line += (line.empty() ? "" : "; ") + t;
    n.clear();
    if (line.empty()) return "";
    return "configuration values read without their comments (text from \"!\" or \"#\" on is a comment): " + line;
}

// For fixed buffers where shortening is accepted, in contrast to put. With a size of 5, "abcdef"
// is stored as "abcd" and its terminator.
void excludeAnnoValue(char* dest, const char* src, size_t size) {
    std::string v = clean(src);
    // Has to come before size - 1, which would wrap to a huge number for a size of 0.
    if (size == 0) return;
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(dest, v.data(), n);
    dest[n] = '\0';
}

// Blanks inside quoted strings go too, so the result suits comparing or sending compact text and
// not values in which spaces count.
std::string zipJson(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != ' ') out += c;
    return out;
}

namespace {

// The reader's first complaint on one line: "line 5, column 3: ..."; a key
// given twice as "key = K,given twice (line L)".
std::string json_complaint(const std::string& errs) {
    std::string line, text;
    std::istringstream in(errs);
    for (std::string l; std::getline(in, l);) {
        const size_t a = l.find_first_not_of(" *");
        if (a == std::string::npos) continue;
        // The position is looked for first. Text is taken up only once it has been found, so the
        // two belong together.
        if (line.empty() && l.compare(a, 5, "Line ") == 0) {
            line = l.substr(a);
        } else if (text.empty() && !line.empty()) {
            text = l.substr(a);
            break;
        }
    }
    const std::string dup = "Duplicate key: '";
    if (text.compare(0, dup.size(), dup) == 0) {
        const size_t q = text.find('\'', dup.size());
        const std::string key = text.substr(dup.size(), q == std::string::npos ? std::string::npos : q - dup.size());
        const size_t comma = line.find(',');
        // Without a comma the count is npos, and substr takes the whole line.
        std::string where = line.substr(0, comma);
        if (!where.empty()) where[0] = 'l';
        return "key = " + key + ",given twice (" + where + ")";
    }
    if (!line.empty()) line[0] = 'l';
    return line.empty() ? text : line + ": " + text;
}

}  // namespace

namespace {

// Every member the engine reads, by file and place ("" the document, "a/b"
// the member b of a, "a[]" each element of the list a). A member not listed
// would be taken in silence: a misspelt key left its setting at a default.
struct KeySet {
    // The kind of document, such as "main" or "tables". It is compared with the kind given to
    // check_config_keys, so equal places in two kinds of file stay apart.
    const char* file;
    std::string at;
    std::vector<std::string> keys;
    // members stored configurations carry that the engine leaves unread
    std::vector<std::string> unread = {};
};

// A new key has to be entered here as well as in its reader: a key that is read but not listed
// ends the run as unknown.
std::vector<KeySet> key_table() {
    // The members that the ewl, wl and n1 sections of the ambiguity file have in common.
    const std::vector<std::string> section = {"upd_switch", "cutoff_amb", "fixmode", "upd_type", "amb_type",
                                              "analyse",    "lambda",     "hold",    "resolution", "comb"};
    std::vector<KeySet> t = {
        {"main", "", {"path", "files", "common", "dcbdatum", "threshold", "amb", "vrs"}, {"database"}},
        {"main", "path", {"broad", "trace", "obs", "external", "qclog", "output"}},
        {"main", "common", {"time",      "interval",   "ztdpri",     "ztdmodel", "obsused",  "noisecoef",
                            "refpoint",  "yawmodel",   "freqobs",    "freqused", "noisebyfreq", "threads",
                            "obscomb",   "orbitcfg",   "orbitmutex", "dcbmodel", "ionmodel", "ionpri",
                            "ambmode",   "orbtype",    "clktype",    "tracelevel"}},
        {"main", "common/dcbmodel", {"p1p2_dcb", "icb_dcb", "isb_dcb"}},
        {"main", "dcbdatum", {"dcbtype", "clockdatum", "ifpb_cor"}},
        {"main", "threshold", {"turboedit", "dia", "dia_search-limit", "dia_batch-limit"}},
        {"main", "vrs", {"vrs_access"}},
        {"tables", "", {"files"}},
        {"tables", "files", {"object", "stacoo", "satnav", "antnam", "antpcv", "gptgrd", "leapsc", "ocload",
                             "jpleph", "ut1t96", "ut1t03", "ut1t10", "qlbfln", "polut1", "corrp1c1", "database",
                             "corrDCB", "gptgrd_w", "subnet", "baselines", "rtconfigs", "corrStaDCB"}},
        {"amb", "", {"amb"}},
        {"amb", "amb", {"ewl", "wl", "n1", "osb_switch"}},
        {"smooth", "", {"obs_smoother"}},
        {"smooth", "obs_smoother", {"smooth"}},
        {"smooth", "obs_smoother/smooth[]", {"tag", "value", "minelev", "mincommtime", "ion", "outfile", "updfile"}},
        {"smooth", "obs_smoother/smooth[]/ion", {"switch", "value"}},
        {"requests", "", {"reqs"}},
    };
    // Each section adds three places, for example amb/ewl, amb/ewl/analyse and amb/ewl/lambda, so
    // the three sections always take the same keys.
    for (const char* s : {"ewl", "wl", "n1"}) {
        const std::string at = std::string("amb/") + s;
        t.push_back({"amb", at, section});
        t.push_back({"amb", at + "/analyse", {"minseccommon", "decision", "smoothconfig"}});
        t.push_back({"amb", at + "/lambda", {"minseccommon", "success_rate", "syslam", "fix_individual"}});
    }
    return t;
}

// The line of a byte offset of the file's text; 0 where it is not known.
long line_of(const std::string& path, ptrdiff_t offset) {
    // The file is read again in binary mode, so that the characters counted here are the bytes the
    // offset refers to.
    std::ifstream in(path, std::ios::binary);
    if (!in || offset < 0) return 0;
    long line = 1;
    char ch;
    for (ptrdiff_t i = 0; i < offset; ++i) {
        if (!in.get(ch)) return 0;
        if (ch == '\n') ++line;
    }
    return line;
}

// Walks the document and the table side by side, building the place as it goes down. The first
// unknown member ends the run.
void check_members(const std::vector<KeySet>& table, const char* kind, const Json::Value& v, const std::string& at,
                   const std::string& path) {
    const KeySet* set = nullptr;
    for (const KeySet& k : table)
        if (k.at == at && std::strcmp(k.file, kind) == 0) set = &k;
    // A place the table does not list is not looked into. That lets lists of file names and plain
    // values pass without entries of their own.
    if (!set) return;
    // The elements of a list share one place ending in "[]" and are checked one by one against the
    // same set. Elements that are no objects are passed over.
    if (v.isArray() && at.size() > 2 && at.compare(at.size() - 2, 2, "[]") == 0) {
        for (const Json::Value& e : v)
            if (e.isObject()) check_members(table, kind, e, at, path);
        return;
    }
    if (!v.isObject()) return;
    for (const std::string& name : v.getMemberNames()) {
        const std::string where = at.empty() ? name : at + "/" + name;
        // Members known to be unread get a warning and their contents are not checked, so stored
        // configurations that carry them still run.
        if (std::find(set->unread.begin(), set->unread.end(), name) != set->unread.end()) {
            Logtrace::m_logPrint("[%s,%d]:file = %s,key = %s,warning: not read by the engine, left as it is\n",
                                 "check_config_keys", __LINE__, path.c_str(), where.c_str());
            continue;
        }
        if (std::find(set->keys.begin(), set->keys.end(), name) == set->keys.end()) {
            // its line too: a line moved out of its section names a known key in the wrong place
            const long line = line_of(path, v[name].getOffsetStart());
            // This at hides the parameter of the same name and holds the line remark; the place is
            // already in where. With an unknown line the remark is empty.
            const std::string at = line > 0 ? " (line " + std::to_string(line) + ")" : "";
            char m[2048];
            std::snprintf(m, sizeof(m), "file = %s,key = %s,no key the engine knows, nearest known: %s%s\n",
                          path.c_str(), where.c_str(), nearest_word(name, set->keys).c_str(), at.c_str());
            Logtrace::m_logPrint("[%s,%d]:%s", "check_config_keys", __LINE__, m);
            Logtrace::m_logStatInfo("%s", m);
            fatal_exit(1);
        }
        const Json::Value& sub = v[name];
        // A list is visited under two places. The plain one does nothing for it, as it is no
        // object, and the one with "[]" reaches its elements: obs_smoother/smooth[] leads on to
        // obs_smoother/smooth[]/ion.
        check_members(table, kind, sub, where, path);
        if (sub.isArray()) check_members(table, kind, sub, where + "[]", path);
    }
}

}  // namespace

// Call it after parsing and before values are read, so that a misspelt key is named instead of a
// missing one. The table is built at the first call. A kind the table does not hold is not checked
// at all.
void check_config_keys(const Json::Value& root, const char* kind, const std::string& path) {
    static const std::vector<KeySet> table = key_table();
    check_members(table, kind, root, "", path);
}

// Reads the whole stream, checks its strings and then parses. On failure root is set back to null,
// so a caller does not go on with half a document. The reason is written only if why is given.
bool parseJsonStream(std::istream& in, Json::Value& root, std::string* why) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // a key twice: the later would win in silence
    builder["rejectDupKeys"] = true;
    // text after the document's end: a lost opening brace read the file as the
    // text of its first key, a closing brace given twice ended it early
    builder["failIfExtra"] = true;
    std::string errs;
    // Held as text because both the scan below and the parser need it, and the stream can be read
    // just once.
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // a control character inside a string, a NUL above all: the parser takes
    // it, and a path or pattern is then cut where it stands (JSON writes them
    // escaped)
    bool quoted = false;
    // Column is raised before each character is looked at, so the first character of a line is
    // column 1.
    long line = 1, col = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of UTF-8 letters, 0x80 and above, do not turn negative and
        // pass for control characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        ++col;
        // Outside a string a tab or newline is ordinary spacing, so the test applies between
        // quotes alone.
        if (quoted && c < 0x20) {
            char m[160];
            // Laid out like a complaint of the JSON reader, so that json_complaint can take the
            // position and text out of it.
            std::snprintf(m, sizeof(m), "* Line %ld, Column %ld\n  a control character (0x%02X) inside a string: JSON "
                          "writes it escaped\n", line, col, c);
            if (why) *why = json_complaint(m);
            root = Json::Value();
            return false;
        }
        // A newline inside a string has already been refused above, so this one always ends a line
        // of the document.
        if (c == '\n') {
            ++line;
            col = 0;
        } else if (quoted && c == '\\') {
            // Steps over the escaped character. Otherwise the \" in "a\"b" would count as the end
            // of the string, and the rest would be scanned with inside and outside swapped.
            ++i;
            ++col;
        } else if (c == '"') {
            quoted = !quoted;
        }
    }
    // JsonCpp reports most errors through errs but throws for some, such as nesting beyond its
    // limit. Both ways end in the same reason text.
    try {
        std::istringstream is(text);
        if (Json::parseFromStream(builder, is, &root, &errs)) {
            // A list or a plain value is valid JSON too, but the readers ask for members by name
            // and need an object.
            if (root.isObject()) return true;
            errs = "* Line 1, Column 1\n  the file holds no JSON object: its first value is not in braces\n";
        }
    } catch (const Json::Exception& e) {
        errs = e.what();
    }
    if (why) *why = json_complaint(errs);
    root = Json::Value();
    return false;
}

namespace {

// A brace given twice or lost is found by the parser only at the document's
// end. In a file indented by its nesting the first line whose indentation
// disagrees with the braces before it is where it went wrong; 0 for a file
// not indented so.
long nesting_break(const std::string& text) {
    std::istringstream in(text);
    // A unit of 0 means that no indented line at depth one has been met yet.
    long no = 0, unit = 0;
    int depth = 0;
    std::vector<std::pair<long, int>> lines;  // line, indentation
    std::vector<int> depths;
    for (std::string l; std::getline(in, l);) {
        ++no;
        const size_t a = l.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;
        // A line that begins with a closing brace stands one level further out than the text
        // before it, so its own depth is one less than the running depth.
        int own = depth;
        if (l[a] == '}' || l[a] == ']') --own;
        // Indentation is counted in characters, a tab being one. A file indented with tabs
        // therefore works with a unit of 1.
        lines.push_back({no, static_cast<int>(a)});
        depths.push_back(own);
        // Starts anew on each line, as a JSON string cannot run across a line end. One missing
        // quote thus does not upset the lines below it.
        bool quoted = false;
        for (size_t i = a; i < l.size(); ++i) {
            const char c = l[i];
            if (quoted) {
                if (c == '\\') ++i;
                else if (c == '"') quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
        // The first indented line at depth one sets the unit for the whole file. With 4 blanks
        // there, a line at depth two is expected at 8.
        if (!unit && own == 1 && a > 0) unit = static_cast<long>(a);
    }
    // Without a unit, as in a file written on one line, there is nothing to compare.
    if (!unit) return 0;
    // With a unit of 4, a line at depth two that is indented by 4 instead of 8 is the first
    // disagreement, and its number is returned.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].second != depths[i] * unit) return lines[i].first;
    return 0;
}

}  // namespace

// opened separates the two failures: false means the file could not be opened and why is left
// alone, true with a false result means that its text was refused.
bool parseJsonFile(const char* path, Json::Value& root, bool& opened, std::string* why) {
    std::ifstream in(path);
    opened = static_cast<bool>(in);
    if (!opened) return false;
    std::ostringstream text;
    // The text is kept whole because nesting_break goes through it again after a failed parse.
    text << in.rdbuf();
    std::istringstream doc(text.str());
    if (parseJsonStream(doc, root, why)) return true;
    if (why) {
        // The hint is worked out after a failure alone, and only when the caller wants a reason. A
        // file that is not indented by its nesting gets none.
        const long at = nesting_break(text.str());
        if (at > 0)
            *why += " (the nesting first disagrees with the file's indentation at line " + std::to_string(at) +
                    ": a brace given twice, lost or moved?)";
    }
    return false;
}

// Runs the complete start-up and returns only if all was accepted. The command line comes first
// because its results steer the rest, then the directories, then the logs that live in them, then
// the sections, each after those it builds on.
void Deploy::m_readJsonFile(int argc, char* argv[]) {
    m_parseCommandLine(argc, argv);

    Json::Value root;
    bool opened;
    std::string why;
    if (!parseJsonFile(jsonfile, root, opened, &why)) {
        if (!opened) FATAL_IN("m_readJsonFile", "file = %s,can't open file to read!\n\n", jsonfile);
        FATAL_IN("m_readJsonFile", "file = %s,can't parse file!,%s\n\n", jsonfile, why.c_str());
    }
    // Done before any value is taken, so a misspelt key is reported with its nearest known word.
    check_config_keys(root, "main", jsonfile);
    // Must be set before the sections are read: m_readCommon, m_readSql and the baselines step
    // below choose by mode.
    mode = mode_of_word(m_modeword);
    // every file the command line names is there before the first epoch:
    // a misspelt request file showed only after every epoch was read
    if (!vrs_input.empty() && !std::ifstream(vrs_input))
        FATAL_IN("m_readJsonFile", "file = %s,key = -vinput,can't open file to read!\n", vrs_input.c_str());

    // Names the section being read. The two lambdas hold it by reference, so set it before each
    // step or the message names the step before.
    const char* stage = "path";
    auto failed = [&]() {
        FATAL_TRACED("m_readJsonFile", "item = %s,failed to parase item\n", stage);
    };
    // the tables, satellites and stations are read from files of their own,
    // which their readers name
    auto own_stage = [&]() {
        return std::strcmp(stage, "files") != 0 && std::strcmp(stage, "SAT") != 0 && std::strcmp(stage, "SIT") != 0;
    };
    // Kept apart from the second block because the logs can be opened only after the trace
    // directory is known.
    try {
        const Json::Value& path = need(root, "path");
        text_field(path, "broad", broaddir);
        text_field(path, "trace", tracedir);
        text_field(path, "obs", obsdir);
        text_field(path, "external", externaldir);
        text_field(path, "qclog", qclogdir);
        text_field(path, "output", outdir);
        // A trace file name that is already set is kept, while the status file always goes into
        // the trace directory.
        if (tracefile[0] == '\0') put(tracefile, sizeof(tracefile), std::string(tracedir) + "/felmar.trace", "trace");
        put(statfile, sizeof(statfile), std::string(tracedir) + "/felmar.stat", "trace");
    } catch (const ItemError& e) {
        say_place("m_readJsonFile", jsonfile, e.key);
        failed();
    } catch (const Json::Exception&) {
        say_place("m_readJsonFile", jsonfile, stage);
        failed();
    }
    if (!dir_exists(tracedir))
        FATAL_IN("m_readJsonFile", "file = %s,key = path/trace,tracedir = %s,trace dir is not exist!\n", jsonfile,
                 tracedir);
    // The trace log is opened on request, the status log in every run. Both come after the
    // directory check above.
    if (sw_trace) Logtrace::s_defaultlogger.m_openLog(tracefile, true, 7200);
    Logtrace::s_defaultlogger.m_openLog(statfile, true, 7200);

    try {
        stage = "files";
        // the tables' own reader names what it refuses; this key is the configuration's
        if (!root.isMember("files") || !root["files"].isString()) {
            Logtrace::m_logPrint("[%s,%d]:file = %s,key = files,%s: it names the tables file\n", "m_readJsonFile",
                                 __LINE__, jsonfile, root.isMember("files") ? "takes a file name" : "missing");
            failed();
        }
        text_field(root, "files", tablesfile, sizeof(tablesfile));
        // Fills file_table, in which m_readSql looks up the database file, so it has to run before
        // the database step.
        m_parseTablesConfigures(tablesfile);
        stage = "common";
        // Sets the time span and the frequency lists that later steps need, hence its place ahead
        // of dcbdatum and the sort.
        m_readJsonItem(root, "common");
        if (sw_sql) {
            stage = "database";
            m_readJsonItem(root, "database");
        }
        if (std::strcmp(m_modeword, "hmw") == 0 || std::strcmp(m_modeword, "extwl") == 0)
            m_parseMWconfigure_hmw(m_mwfile);
        stage = "dcbdatum";
        // Reads freq_clkdatum, the last of the three lists m_sortOrderofFreq works on.
        m_readJsonItem(root, "dcbdatum");
        stage = "threshold";
        m_readThreshold(need(root, "threshold"));
        // Not earlier: it needs the lists of both common and dcbdatum, and the noise scales in
        // common are matched to the frequencies in their written order.
        m_sortOrderofFreq();
        stage = "SAT";
        m_parseSatelliteConfigures();
        stage = "SIT";
        m_parseStationConfigures();
        stage = "amb";
        m_readJsonItem(root, "amb");
        stage = "vrs";
        m_readVrsAccess(root);
        if (mode == 2) m_readBaselines();
        // said once, before the checks that may end the run on a value read so
        const std::string notes = take_comment_notes();
        if (!notes.empty()) Logtrace::m_logPrint("[%s,%d]:%s\n", "m_readJsonFile", __LINE__, notes.c_str());
        // The real-time checks run when the general check returns true and the run is not
        // post-processing. The general check itself always runs.
        if (m_checkConfigure() && !sw_post) m_checkRtConfigures();
    } catch (const ValueError& e) {
        // Errors of m_readThreshold and m_readVrsAccess arrive here, since they are called
        // directly. m_readJsonItem ends the run on its own errors before they get this far.
        if (own_stage()) say_place("m_readJsonFile", jsonfile, e.key);
        FATAL_VALUE("m_readJsonFile", e);
    } catch (const ItemError& e) {
        if (own_stage()) say_place("m_readJsonFile", jsonfile, e.key);
        failed();
    } catch (const Json::Exception&) {
        if (own_stage()) say_place("m_readJsonFile", jsonfile, stage);
        failed();
    }
}

// Picks the reader by a word contained in item and turns whatever it throws into a fatal message.
// The caller thus sees either a section read in full or no return.
void Deploy::m_readJsonItem(const Json::Value& root, const char* item) {
    // A JsonCpp exception names no key of ours, so the section name stands in for it in the last
    // handler.
    std::string key = item;
    try {
        if (std::strstr(item, "common")) {
            m_readCommon(need(root, "common"));
        } else if (std::strstr(item, "database")) {
            // root is not used here: the login and table names stand in a file of their own, found
            // through file_table.
            m_readSql();
        } else if (std::strstr(item, "dcbdatum")) {
            m_readDcbdatum(need(root, "dcbdatum"));
        } else if (std::strstr(item, "amb")) {
            // Modes without ambiguity resolution (vrs) need no ambiguity
            // file: one that is not named is not looked for.
            char path[1024] = {0};
            // path starts out zeroed, so a missing key and an empty name both end as an empty path
            // and are treated alike below.
            if (root.isObject() && root.isMember("amb")) text_field(root, "amb", path, sizeof(path));
            if (path[0])
                m_parseAmbiguityConfigures(path);
            else if (sw_iar)
                // the key lost from the configuration is named there: -iar ran unfixed, 8 mm off
                Logtrace::m_logPrint("[%s,%d]:file = %s,key = amb,no ambiguity configuration (\"amb\") given, no "
                                     "ambiguity is fixed though -iar asks for it\n",
                                     "m_readJsonItem", __LINE__, jsonfile);
        }
    } catch (const ValueError& e) {
        say_place("m_readJsonItem", jsonfile, e.key);
        FATAL_VALUE("m_readJsonItem", e);
    } catch (const ItemError& e) {
        say_place("m_readJsonItem", jsonfile, e.key);
        FATAL_TRACED("m_readJsonItem", "item = %s,parse item error!\n", e.key.c_str());
    } catch (const Json::Exception&) {
        say_place("m_readJsonItem", jsonfile, key);
        FATAL_TRACED("m_readJsonItem", "item = %s,parse item error!\n", key.c_str());
    }
}

// Optional at both levels: a missing vrs or vrs_access leaves the text empty, while a wrong type
// is an error. Clearing first keeps a value of an earlier read from staying.
void Deploy::m_readVrsAccess(const Json::Value& root) {
    vrs_access.clear();
    if (!root.isMember("vrs")) return;
    const Json::Value& v = root["vrs"];
    if (!v.isObject()) throw ItemError{"vrs"};
    if (!v.isMember("vrs_access")) return;
    if (!v["vrs_access"].isString()) throw ItemError{"vrs_access"};
    // taken whole: "!" and "#" may belong to a password
    std::string text = v["vrs_access"].asString();
    // The message shows asterisks in place of the value, as it may hold a password.
    if (text.size() > kVrsAccessMax)
        FATAL_TRACED("m_readVrsAccess", "vrs_access = ****,key = vrs_access,longer than %zu bytes: no login can carry it\n",
                     kVrsAccessMax);
    vrs_access = std::move(text);
}

// The order of the blocks matters: the interval is checked against the duration, and the noise
// scales need the used frequencies. Sections are read into locals first where a range is checked,
// so a refused value does not reach the settings.
void Deploy::m_readCommon(const Json::Value& c) {
    {
        std::string v = need_text(c, "time");
        int y, mo, d, h, mi;
        double s, dur;
        // All seven numbers must be there, because the variables above have no starting values.
        // Fewer are reported as a bad item.
        if (config_words(v).size() < 7) throw ItemError{"time"};
        scan_numbers("time", v, "dddddff", {&y, &mo, &d, &h, &mi, &s, &dur});
        within("time", v, h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s < 60,
               "the start takes an hour of 0 to 23, a minute of 0 to 59 and a second of 0 to below 60");
        // post-processing steps through the span: one that ends before it
        // starts runs one epoch, a huge one writes daily files for ages
        if (sw_post && !(dur > 0))
            throw ValueError{"time", v, "the span (seventh number) must be a positive number of seconds"};
        // The span limits hold for post-processing; without sw_post the span is not tested here.
        if (sw_post && dur > kMaxSpan)
            throw ValueError{"time", v, "a span of more than 366 days (31622400 s) is not processed in one run"};
        // Comes before the leap year and calendar tests, which reckon with full years.
        yr2year(y);
        // a day that is not in the calendar ran on another day (June 31 on
        // July 1) or ended later naming no key
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The Gregorian rule: 2000 is a leap year, 2100 is not.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The day bound is the length of the month, plus one for February in a leap year, so 29
        // passes there only in such a year. The index falls back to 0 so that a wrong month never
        // reads outside the table.
        within("time", v, y >= 1980 && y <= 2099 && mo >= 1 && mo <= 12 &&
                              d >= 1 && d <= kDays[(mo >= 1 && mo <= 12) ? mo - 1 : 0] + (mo == 2 && leap ? 1 : 0),
               "the start takes a date of the calendar (year 1980 to 2099, month 1 to 12, a day the month has)");
        start_mjd = md_julday(y, mo, d);
        // Seconds since midnight of the start day: 1 h 2 min 3 s gives 3723.
        start_sod = h * 3600 + mi * 60 + s;
        duration = dur;
        // Counting from midnight of the start day makes the day carry a plain division. A start at
        // 82800 s with a span of 7200 s gives t = 90000, so the end is one day later at 3600 s. A
        // t of exactly 86400 ends at second 0 of the next day.
        double t = duration + start_sod;
        end_mjd = static_cast<int>(start_mjd + t / 86400.0);
        end_sod = t - (end_mjd - start_mjd) * 86400.0;
    }
    {
        // an interval or step of 0 or below never reaches the end time
        std::string v = need_text(c, "interval");
        // The form is an interval, or an interval and a step: "30:5" gives 30 and 5, while "30"
        // uses 30 for both. With no colon, substr takes the whole text.
        const size_t colon = v.find(':');
        double a = 0, b = 0;
        if (!config_double(v.substr(0, colon), a) || !(a > 0))
            throw ValueError{"interval", v, "must be a positive number of seconds"};
        // no receiver samples faster than 100 Hz: 1 s written as 0.001 stepped
        // the loop a thousand times an epoch, for hours
        if (a < 0.01) throw ValueError{"interval", v, "takes 0.01 s or more (100 Hz, the fastest sampling)"};
        if (colon != std::string::npos && (!config_double(v.substr(colon + 1), b) || !(b > 0)))
            throw ValueError{"interval", v, "the step after \":\" must be a positive number of seconds"};
        // one epoch, or none, is no run: an interval longer than the span
        // gave one epoch 2.6 m off with status 0
        if (sw_post && a >= duration)
            throw ValueError{"interval", v, "the interval must be shorter than the span of \"time\" (" +
                                                std::to_string(static_cast<long>(duration)) + " s)"};
        // a position from a handful of epochs: refused before any is read
        const long epochs = static_cast<long>(std::ceil(duration / a - 1e-9));
        // Counted as the span divided by the interval, rounded up: 3600 s at 30 s gives 120. The
        // 1e-9 taken off keeps a rounding error in the division from adding an epoch. The minimum
        // applies to modes 0 and 2 in post-processing.
        if (sw_post && (mode == 0 || mode == 2) && epochs < kMinPositionEpochs)
            throw ValueError{"interval", v,
                             "the span of \"time\" (" + std::to_string(static_cast<long>(duration)) + " s) holds " +
                                 std::to_string(epochs) + " epochs at this interval, a position needs at least " +
                                 std::to_string(kMinPositionEpochs) + " (a longer span or a shorter interval)"};
        interval = a;
        step = colon != std::string::npos ? b : interval;
    }
    text_field(c, "ztdpri", ztdpri);
    text_field(c, "ztdmodel", ztdmodel);
    text_field(c, "obsused", obsused);
    {
        // scales of the position sigma and noise: a sigma must stay above 0
        const std::string v = need_text(c, "noisecoef");
        double a = 0, b = 0;
        // Both numbers must be given and pass the test before noisecoef is changed.
        scan_all("noisecoef", v, "ff", {&a, &b});
        within("noisecoef", v, a > 0 && b >= 0,
               "takes a sigma scale above 0 and a noise scale of 0 or more");
        noisecoef[0] = a;
        noisecoef[1] = b;
    }
    text_field(c, "refpoint", refpoint);
    text_field(c, "yawmodel", yawmodel);
    m_parseFrequency(freq_obs, nfreq_obs, need_text(c, "freqobs").c_str(), "freqobs");
    // Has to precede the noise scales, which are stored under the names in freq_used.
    m_parseFrequency(freq_used, nfreq_used, need_text(c, "freqused").c_str(), "freqused");
    // This key may be missing, so it is read without need_text, and the comment note is made by
    // hand. A value that is not a string is treated as missing.
    if (c.isMember("noisebyfreq") && c["noisebyfreq"].isString()) {
        const std::string read = clean(c["noisebyfreq"].asCString());
        note_comment("noisebyfreq", c["noisebyfreq"].asCString(), read);
        m_parseObsNoiseScal(read.c_str(), noise_scale);
    } else {
        // Without configured scales each used frequency gets 1.0, under keys of the same form as
        // in m_parseObsNoiseScal, such as GL1.
        for (int i = 0; i < MAXSYS; i++)
            for (int j = 0; j < nfreq_used[i] && j < 4; j++)
                noise_scale[std::string(1, SYS[i]) + freq_used[i][j]] = 1.0;
    }
    scan_numbers("threads", need_text(c, "threads"), "d", {&threads});
    text_field(c, "obscomb", obscomb);
    text_field(c, "orbitcfg", orbitcfg);
    text_field(c, "orbitmutex", orbitmutex);
    // The file merely has to exist, so it is created empty and closed at once. Without O_EXCL it
    // is no error if another process creates it between the test and the open.
    if (::access(orbitmutex, F_OK) != 0) {
        int fd = ::open(orbitmutex, O_RDWR | O_CREAT, 0644);
        if (fd < 0)
            FATAL_IN("m_readJsonItem", "file = %s,key = orbitmutex,mutex file = %s,can't create mutex file (%s)\n",
                     jsonfile, orbitmutex, std::strerror(errno));
        ::close(fd);
    }
    {
        const Json::Value& m = need(c, "dcbmodel");
        // Gathers the key, the word field and the number pair of each model, so that one loop can
        // read the three alike.
        struct {
            const char* key;
            char* word;
            double* val;
        } models[] = {{"p1p2_dcb", p1p2_dcb, p1p2_dcb_val}, {"icb_dcb", icb_dcb, icb_dcb_val},
                      {"isb_dcb", isb_dcb, isb_dcb_val}};
        for (auto& md : models) {
            std::string v = need_text(m, md.key);
            std::vector<std::string> w = config_words(v);
            double a = md.val[0], b = md.val[1];
            // The 1 skips the model word in front, so each of these keys takes exactly three
            // words: a model, a sigma and a noise.
            scan_all(md.key, v, "ff", {&a, &b}, 1);
            within(md.key, v, a >= 0 && b >= 0, "takes a model word, then a sigma and a noise of 0 or more");
            // Stored after the numbers have passed, so a refused entry leaves the old model word
            // in place.
            if (!w.empty()) put(md.word, 256, w[0], md.key);
            md.val[0] = a;
            md.val[1] = b;
        }
    }
    text_field(c, "ionmodel", ionmodel);
    text_field(c, "ionpri", ionpri);
    text_field(c, "ambmode", ambmode);
    // Both lists may be missing or of another type, and then keep what they held. Entries behind
    // the end of a short list are not cleared either.
    for (auto [key, table] : {std::pair<const char*, char(*)[256]>{"orbtype", orbtype}, {"clktype", clktype}}) {
        if (!c.isMember(key) || !c[key].isArray()) continue;
        const Json::Value& arr = c[key];
        // More than eight names are refused before the first is copied.
        if (arr.size() > 8) throw ItemError{key};
        for (Json::ArrayIndex k = 0; k < arr.size(); k++) {
            if (!arr[k].isString()) throw ItemError{key};
            // The copy comes first because the note on the next line quotes the stored text as
            // what was read.
            put(table[k], 256, clean(arr[k].asCString()), key);
            note_comment(key, arr[k].asCString(), table[k]);
        }
    }
    {
        const std::string v = need_text(c, "tracelevel");
        int level = 0;
        scan_all("tracelevel", v, "d", {&level});
        within("tracelevel", v, level >= 0, "takes a level of 0 or more");
        tracelevel = level;
    }
}

// Runs after common in m_readJsonFile; both its list and those of common go into the sort that
// follows.
void Deploy::m_readDcbdatum(const Json::Value& d) {
    text_field(d, "dcbtype", dcbtype);
    m_parseFrequency(freq_clkdatum, nfreq_clkdatum, need_text(d, "clockdatum").c_str(), "clockdatum");
    // Four names per system would pass the parser, but a clock datum takes at most two, so the
    // count is tested again here.
    for (int i = 0; i < MAXSYS; i++)
        if (nfreq_clkdatum[i] > 2)
            FATAL_IN("m_readJsonItem", "the number of frequency of clockdatum or dcbestdatum for %c must <= 2\n", SYS[i]);
    text_field(d, "ifpb_cor", ifpb_cor);
}

// Errors are thrown to the caller, which names the file and key; nothing is caught here.
void Deploy::m_readThreshold(const Json::Value& th) {
    {
        // two slip thresholds, the gap that restarts an arc (s), a third
        // threshold: each above 0, or every epoch is a slip
        const std::string v = need_text(th, "turboedit");
        // Left without starting values: scan_all throws unless all four are read.
        double t[4];
        scan_all("turboedit", v, "ffff", {&t[0], &t[1], &t[2], &t[3]});
        within("turboedit", v, t[0] > 0 && t[1] > 0 && t[2] > 0 && t[3] > 0, "takes four numbers above 0");
        te_sf_threshold = t[0];
        te_df_threshold1 = t[1];
        // The third number is the gap and the fourth is the second df threshold, so the written
        // order is threshold, threshold, gap, threshold.
        te_max_gap = t[2];
        te_df_threshold2 = t[3];
    }
    {
        std::string v = need_text(th, "dia");
        std::vector<std::string> w = config_words(v);
        if (w.size() > 2) throw ValueError{"dia", v, "more values than the key takes"};
        // An empty text is allowed and leaves the mode as it was.
        if (!w.empty()) put(dia_mode, sizeof(dia_mode), w[0], "dia");
        if (w.size() == 2 && w[1] != "RESET" && w[1] != "RESET_ON")
            throw ValueError{"dia", v, "the second word takes RESET or RESET_ON"};
        // Any second word left at this point is RESET or RESET_ON, so having two words is enough.
        // Both words have the same effect here.
        dia_reset = w.size() == 2;
    }
    // Both keys take the same pair of limits, so they share the checks. The pair is stored only
    // when both numbers are above 0.
    for (auto [key, lim] : {std::pair<const char*, double*>{"dia_search-limit", dia_search_limit},
                            {"dia_batch-limit", dia_batch_limit}}) {
        const std::string v = need_text(th, key);
        double a = 0, b = 0;
        scan_all(key, v, "ff", {&a, &b});
        within(key, v, a > 0 && b > 0, "takes two limits above 0");
        lim[0] = a;
        lim[1] = b;
    }
}

// Fills file_table with one name for each key. Refusals are printed to standard output and end the
// run.
void Deploy::m_parseTablesConfigures(const char* path) {
    // Must hold the same keys as the "tables" entry for files in key_table: one listed only here
    // could never be given, and one listed only there would be accepted and not read.
    static const char* keys[] = {"object", "stacoo",   "satnav",  "antnam",   "antpcv",   "gptgrd",
                                 "leapsc", "ocload",   "jpleph",  "ut1t96",   "ut1t03",   "ut1t10",
                                 "qlbfln", "polut1",   "corrp1c1", "database", "corrDCB",  "gptgrd_w",
                                 "subnet", "baselines", "rtconfigs", "corrStaDCB"};
    Json::Value root;
    bool opened;
    std::string why;
    if (!parseJsonFile(path, root, opened, &why)) {
        if (!opened)
            std::printf("file = %s,can't open file to read!\n", path);
        else
            std::printf("file = %s,can't parse file!,%s\n", path, why.c_str());
        fatal_exit(1);
    }
    check_config_keys(root, "tables", path);
    // If the member is missing, JsonCpp adds a null one, which the isObject test in the loop then
    // refuses.
    const Json::Value& files = root["files"];
    for (const char* key : keys) {
        // The tests are ordered so that the first element is looked at only in a list known not to
        // be empty. All keys are required, also those a mode might not use, and a name may have at
        // most 1023 characters.
        if (!files.isObject() || !files.isMember(key) || !files[key].isArray() || files[key].empty() ||
            !files[key][0].isString() || clean(files[key][0].asCString()).size() > 1023) {
            std::printf("item = %s,file = %s,failed to extract config", "files", path);
            fatal_exit(1);
        }
        // one file of each kind is read: a second one listed was left out in silence
        if (files[key].size() > 1) {
            // The message quotes all the listed names, so the user can see which to take out.
            // Elements that are no strings are shown as such.
            std::string listed;
            for (const Json::Value& f : files[key])
                listed += (listed.empty() ? "" : ", ") + (f.isString() ? f.asString() : std::string("not a name"));
            std::printf("file = %s,key = %s,lists %u files (%s): one file of each kind is read, the table names one\n",
                        path, key, files[key].size(), listed.c_str());
            fatal_exit(1);
        }
        file_table[key] = clean(files[key][0].asCString());
        // Noted under "files/" and the key, so that the log tells a table name from a key of the
        // main configuration.
        note_comment(std::string("files/") + key, files[key][0].asCString(), file_table[key]);
    }
}

// Relies on m_parseTablesConfigures for the file name and on mode for the choice of the section.
// What it reads goes to the db_ fields.
void Deploy::m_readSql() {
    auto it = file_table.find("database");
    if (it == file_table.end())
        FATAL_TRACED("m_readSql", "item = %s,file_table not exist key item\n", "database");
    const std::string path = it->second;
    Json::Value root;
    bool opened;
    if (!parseJsonFile(path.c_str(), root, opened)) {
        if (!opened) FATAL_TRACED("m_readSql", "file = %s,can't open file to read!\n\n", path.c_str());
        FATAL_TRACED("m_readSql", "file = %s,failed to parse file\n", path.c_str());
    }
    try {
        // The four login fields have the same names in each section, so the cases share this
        // reader.
        auto login = [&](const Json::Value& m) {
            text_field(m, "ip", db_ip);
            text_field(m, "usr", db_usr);
            text_field(m, "psd", db_psd);
            text_field(m, "port", db_port);
        };
        // Takes element k of a list of names. A list that is too short counts as a bad item, so no
        // slot is left unset in silence.
        auto array_text = [&](const Json::Value& m, const char* key, Json::ArrayIndex k, char* dest) {
            const Json::Value& a = need(m, key);
            if (!a.isArray() || a.size() <= k || !a[k].isString()) throw ItemError{key};
            put(dest, 256, clean(a[k].asCString()), key);
        };
        // The place in db_tables carries the meaning, so each case has to keep its order and set
        // the two counts to match what it filled.
        switch (mode) {
            case 1: {
                const Json::Value& m = need(root, "table_clk");
                login(m);
                text_field(m, "database", db_bases[0]);
                text_field(m, "apc_table", db_tables[0]);
                text_field(m, "com_table", db_tables[1]);
                text_field(m, "state_table", db_tables[2]);
                text_field(m, "bias_table", db_tables[3]);
                db_ntable = 4;
                db_nbase = 1;
                break;
            }
            // Modes 3 and 4 share one section, whose table names come as a list instead of under
            // keys of their own.
            case 3:
            case 4: {
                const Json::Value& m = need(root, "table_nrtk");
                login(m);
                text_field(m, "database", db_bases[0]);
                array_text(m, "tables", 0, db_tables[0]);
                array_text(m, "tables", 1, db_tables[1]);
                db_ntable = 2;
                db_nbase = 1;
                break;
            }
            case 8: {
                const Json::Value& m = need(root, "table_extnl");
                login(m);
                text_field(m, "database", db_bases[0]);
                text_field(m, "fcb_table", db_tables[0]);
                text_field(m, "state_table", db_tables[1]);
                db_ntable = 2;
                db_nbase = 1;
                break;
            }
            // Two databases but one table, so the counts are the reverse of those in modes 3, 4
            // and 8.
            case 9: {
                const Json::Value& m = need(root, "table_ppp");
                text_field(m, "stabase", db_bases[0]);
                text_field(m, "serbase", db_bases[1]);
                login(m);
                array_text(m, "tables", 0, db_tables[0]);
                db_ntable = 1;
                db_nbase = 2;
                break;
            }
            // Other modes take nothing from the file, though it must still exist and parse.
            default:
                break;
        }
    } catch (const ItemError&) {
        // The key in the exception is not passed on: the message names the file alone, the same
        // for a missing member and for an error of JsonCpp.
        FATAL_TRACED("m_readSql", "file = %s,failed to parse database item\n", path.c_str());
    } catch (const Json::Exception&) {
        FATAL_TRACED("m_readSql", "file = %s,failed to parse database item\n", path.c_str());
    }
}

}  // namespace felmar

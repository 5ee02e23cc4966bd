// JSON reader and writer of the value tree.
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "MyProj/wrapper/SuperValue.h"
#include "MyProj/wrapper/SuperValueTexts.h"
#include "utils/Format.h"

namespace wrapper {

namespace {

// Converts between JSON text and a tree of SVNode. Parsing goes through a Reader: Run skips
// blanks, value picks a branch from one character, and object and array call value again for what
// they hold. Those methods share one cursor, p_, and one message, err_; a false return carries the
// first failure straight up. Writing is a single recursive walk, writeNode, that appends to one
// string and leaves escaping, base64, dates and numbers to small helpers. The number and date
// formatters at the end also work on their own.
constexpr int kMaxDepth = kSVMaxDepth;  // deeper input is refused rather than risking the stack

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t utf8Seq(std::string_view s, size_t i, uint32_t& cp) {
  // Reads through unsigned char, since a plain char may be signed and the range tests below would
  // then fail. The caller must pass i below s.size().
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Tests the bound before the byte, so a sequence cut off by the end of the text counts as
  // invalid instead of being read past.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  // Lead bytes C0 and C1 are left out because they could only start overlong forms. Example: C3 A9
  // gives (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 0;
    cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    // A second byte below A0 would be an overlong form of something that fits in two bytes.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    // Below 90 is overlong again; after F4, anything above 8F would pass U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// Does not check cp: callers replace surrogate halves with U+FFFD before they get here.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

const char kHex[] = "0123456789ABCDEF";

// Writes the low 16 bits only, so a code point above U+FFFF has to be split into two calls.
void appendU16(std::string& out, uint32_t u) {
  char b[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
  out.append(b, 6);
}

// Copies plain ASCII in whole runs and stops only at bytes that need a decision. Bytes from 0x80
// up stop the run even when escape is off, because they must be checked as UTF-8 before they are
// copied.
void appendEscaped(std::string& out, std::string_view s, bool escape) {
  size_t i = 0, n = s.size();
  while (i < n) {
    size_t run = i;
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: appendU16(out, c); break;
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = utf8Seq(s, i, cp);
    // An invalid byte becomes U+FFFD and just that byte is skipped, so decoding picks up again at
    // the next one.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    if (escape) {
      if (cp > 0xFFFF) {
        // Surrogate pair: U+1F600 gives v = 0xF600, the high half D800 + 0x3D = D83D and the low
        // half DC00 + 0x200 = DE00.
        uint32_t v = cp - 0x10000;
        appendU16(out, 0xD800 + (v >> 10));
        appendU16(out, 0xDC00 + (v & 0x3FF));
      } else {
        appendU16(out, cp);
      }
    } else if (cp == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, std::string_view s) {
  size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < s.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  size_t rest = s.size() - i;
  // One byte left gives two characters and two pads: "M" is 0x4D, so v >> 18 is 19 (T), the next
  // six bits are 16 (Q), and the result is TQ==.
  if (rest == 1) {
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void appendDouble(std::string& out, double d) {
  // Has to come before SVFormatDouble, which returns words such as NaN and +Inf that are not valid
  // JSON.
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no form for it
    return;
  }
  out += SVFormatDouble(d);
}

// Appends n and everything below it. depth is the level of n itself and matters only for the
// pretty indent; a null pointer is written like a Null node.
void writeNode(const SVNode* n, const SVWriteOptions& opt, int depth, std::string& out) {
  if (!n) {
    out += "null";
    return;
  }
  switch (n->kind) {
    case SVKind::Null: out += "null"; return;
    case SVKind::True: out += "true"; return;
    case SVKind::False: out += "false"; return;
    case SVKind::Int: {
      // Large enough for the longest case, the 20 characters of the smallest int64. to_chars adds
      // no terminator, hence the append up to r.ptr.
      char b[24];
      auto r = std::to_chars(b, b + sizeof b, n->i);
      out.append(b, r.ptr);
      return;
    }
    // Widened first, so the digits are those of the double: 0.1f goes out as 0.10000000149011612.
    case SVKind::Single: appendDouble(out, static_cast<double>(n->f)); return;
    case SVKind::Double:
      // a number read from JSON goes out as it came (every digit, and no null for 1e309)
      if (!n->text.empty()) out += n->text;
      else appendDouble(out, n->d);
      return;
    case SVKind::Text:
      out += '"';
      appendEscaped(out, n->text, opt.escape);
      out += '"';
      return;
    case SVKind::Binary:
      out += '"';
      // Base64 uses no character that needs escaping, so it skips appendEscaped. Reading the
      // output back gives a Text node, as the JSON carries no mark of the kind.
      appendBase64(out, n->text);
      out += '"';
      return;
    case SVKind::DateTime:
      // i holds nanoseconds since the epoch. The plain form depends on the process's time zone and
      // reads back as a text; the other form writes milliseconds, so the division drops anything
      // finer.
      if (opt.plainDates) {
        out += '"';
        out += SVLocalDateTime(n->i);
        out += '"';
      } else {
        out += "\"/Date(";
        out += std::to_string(n->i / 1000000);
        out += ")/\"";
      }
      return;
    case SVKind::Object:
    case SVKind::Array: {
      bool obj = n->kind == SVKind::Object;
      out += obj ? '{' : '[';
      if (opt.pretty) out += "\r\n";
      for (size_t k = 0; k < n->members.size(); ++k) {
        // The separator goes before each member but the first, so none trails. Pretty output of
        // one member a with value 1 is the brace, CRLF, two spaces, "a":1, CRLF and the closing
        // brace.
        if (k > 0) out += opt.pretty ? ",\r\n" : ",";
        if (opt.pretty) appendIndent(out, depth + 1);
        if (obj) {
          out += '"';
          appendEscaped(out, n->members[k].key, opt.escape);
          out += "\":";
        }
        writeNode(n->members[k].val.get(), opt, depth + 1, out);
      }
      if (opt.pretty) {
        out += "\r\n";
        appendIndent(out, depth);
      }
      out += obj ? '}' : ']';
      return;
    }
  }
}

// ---------------------------------------------------------------- reader

class Reader {
 public:
  // Keeps a view of the text, not a copy, so the text must outlive the reader. An instance serves
  // one Run, since nothing resets the cursor.
  Reader(std::string_view s, bool keysOnce, bool strictText) : s_(s), keysOnce_(keysOnce), strict_(strictText) {}

  // Returns an empty string on success and the message otherwise. The caller must go by that
  // string: when extra text follows a complete value, out is already set although the parse
  // failed.
  std::string Run(SVNodePtr& out) {
    skip();
    if (p_ >= s_.size()) return fail(p_, texts::kObjectNotClosed);
    if (!value(out, 0)) return err_;
    skip();
    if (p_ < s_.size()) return fail(p_, texts::kUnknown);
    return {};
  }

 private:
  std::string_view s_;
  bool keysOnce_ = false;
  bool strict_ = false;
  // Never passes s_.size(). Methods that read s_[p_] without a test rely on their caller having
  // skipped blanks and checked for the end.
  size_t p_ = 0;
  std::string err_;

  void skip() {
    while (p_ < s_.size() && isBlank(s_[p_])) ++p_;
  }

  // Builds the message from up to 32 bytes of input starting at pos. pos may equal the size, which
  // gives an empty snippet, but must not exceed it, or substr throws.
  std::string fail(size_t pos, const char* reason) {
    size_t end = std::min(s_.size(), pos + 32);
    // do not cut a character in two
    while (end > pos && end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) --end;
    std::string snippet(s_.substr(pos, end - pos));
    err_ = utils::Sprintf(texts::kParseErrorFmt, snippet, reason);
    return err_;
  }

  // Lets a parsing method record the error and return false in one statement.
  bool bad(size_t pos, const char* reason) {
    fail(pos, reason);
    return false;
  }

  // at is the position of the backslash, and hex4 has already accepted the four digits quoted
  // here.
  bool loneSurrogate(size_t at) {
    return bad(at, utils::Sprintf(texts::kLoneSurrogateFmt, std::string(s_.substr(at + 2, 4))).c_str());
  }

  // Needs p_ on a non-blank character inside the text. On success p_ stands just past the value
  // and out is set.
  bool value(SVNodePtr& out, int depth) {
    // Scalars count as a level too. With a limit of 3, [[1]] passes because 1 is at depth 2, while
    // [[[1]]] is refused at depth 3.
    if (depth >= kMaxDepth) return bad(p_, utils::Sprintf(texts::kTooDeepFmt, kMaxDepth).c_str());
    char c = s_[p_];
    switch (c) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': return textValue(out);
      case 't': return word("true", SVTrueNode(), out);
      case 'f': return word("false", SVFalseNode(), out);
      case 'n': return word("null", SVNullNode(), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return bad(p_, texts::kBadFormat);
    }
  }

  bool word(std::string_view w, const SVNodePtr& node, SVNodePtr& out) {
    // Compares a prefix only: for truex the word succeeds and the x is refused by whoever looks
    // for the next separator or the end. substr shortens itself near the end, so a cut-off word
    // just fails to match.
    if (s_.substr(p_, w.size()) != w) return bad(p_, texts::kBadWord);
    p_ += w.size();
    out = node;
    return true;
  }

  // Works in three steps: take the longest run of number characters, check its grammar, then
  // convert. Checking first matters because from_chars would stop quietly at the first character
  // it cannot use.
  bool number(SVNodePtr& out) {
    size_t start = p_;
    size_t e = p_;
    while (e < s_.size()) {
      char c = s_[e];
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') ++e;
      else break;
    }
    std::string_view run = s_.substr(start, e - start);
    // -digits[.digits][(e|E)[+|-]digits]
    size_t k = 0;
    if (k < run.size() && run[k] == '-') ++k;
    size_t d0 = k;
    while (k < run.size() && run[k] >= '0' && run[k] <= '9') ++k;
    if (k == d0) return bad(start, texts::kBadFormat);
    bool isInt = true;
    if (k < run.size() && run[k] == '.') {
      isInt = false;
      ++k;
      size_t f0 = k;
      while (k < run.size() && run[k] >= '0' && run[k] <= '9') ++k;
      if (k == f0) return bad(start, texts::kBadFormat);
    }
    if (k < run.size() && (run[k] == 'e' || run[k] == 'E')) {
      isInt = false;
      ++k;
      if (k < run.size() && (run[k] == '+' || run[k] == '-')) ++k;
      size_t x0 = k;
      while (k < run.size() && run[k] >= '0' && run[k] <= '9') ++k;
      if (k == x0) return bad(start, texts::kBadFormat);
    }
    // Catches leftovers such as 1-2 or 1.2.3, whose characters are all allowed but whose order is
    // not.
    if (k != run.size()) return bad(start, texts::kBadFormat);
    p_ = e;
    if (isInt) {
      int64_t v = 0;
      auto r = std::from_chars(run.data(), run.data() + run.size(), v);
      // 9223372036854775807 becomes an Int; one more overflows and falls through to the double
      // branch.
      if (r.ec == std::errc() && r.ptr == run.data() + run.size()) {
        out = std::make_shared<SVNode>(SVKind::Int);
        out->i = v;
        return true;
      }
      // out of the 64-bit range: a double that keeps its digits
    }
    double d = 0;
    auto r = std::from_chars(run.data(), run.data() + run.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves d unchanged when out of range, so strtod supplies the value: 1e400 gives
      // infinity, 1e-400 gives 0. The run is copied because strtod needs a terminated string.
      d = std::strtod(std::string(run).c_str(), nullptr);  // gives +-inf or 0 as appropriate
    } else if (r.ec != std::errc()) {
      return bad(start, texts::kBadFormat);
    }
    // writeNode and SVNumberText prefer text over d, so code that changes d on such a node must
    // clear text as well.
    out = std::make_shared<SVNode>(SVKind::Double);
    out->d = d;
    out->text.assign(run);  // the double may be near it only: who needs it exact reads the text
    return true;
  }

  static int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four hex digits of either case and does not move p_. v may hold a partial value
  // after a false return.
  bool hex4(size_t at, uint32_t& v) {
    if (at + 4 > s_.size()) return false;
    v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hexVal(s_[at + k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  // Reads a quoted text at p_ (which holds the quote) into out.
  bool quoted(std::string& out, const char* notClosed) {
    // Kept so that a missing closing quote is reported where the text began, not at the end of the
    // input.
    size_t open = p_;
    ++p_;
    bool sawEscape = false;
    size_t n = s_.size();
    while (true) {
      size_t run = p_;
      while (run < n) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        // Strict mode checks each sequence whole and steps over it; otherwise these bytes are
        // copied unchecked.
        if (c >= 0x80 && strict_) {
          uint32_t cp = 0;
          size_t len = utf8Seq(s_, run, cp);
          if (len == 0) return bad(run, texts::kNotUtf8);
          run += len;
          continue;
        }
        ++run;
      }
      // Appends, so callers pass an empty string. Everything between escapes is copied in one go.
      out.append(s_.data() + p_, run - p_);
      p_ = run;
      if (p_ >= n) return bad(open, notClosed);
      char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') {
        // a control character: refused unless an escape came before it
        if (!sawEscape) return bad(p_, texts::kUnknown);
        out.push_back(c);
        ++p_;
        continue;
      }
      sawEscape = true;
      // A backslash as the last character has nothing to escape; this test also keeps the next
      // read inside the text.
      if (p_ + 1 >= n) return bad(open, notClosed);
      char e = s_[p_ + 1];
      switch (e) {
        case '"': out.push_back('"'); p_ += 2; break;
        case '/': out.push_back('/'); p_ += 2; break;
        case '\\': out.push_back('\\'); p_ += 2; break;
        case 'b': out.push_back('\b'); p_ += 2; break;
        case 'f': out.push_back('\f'); p_ += 2; break;
        case 'n': out.push_back('\n'); p_ += 2; break;
        case 'r': out.push_back('\r'); p_ += 2; break;
        case 't': out.push_back('\t'); p_ += 2; break;
        case 'u': {
          uint32_t u = 0;
          if (!hex4(p_ + 2, u)) return bad(p_, texts::kUnknown);
          // Steps over the whole escape before looking for a partner, which is why the errors
          // below point at p_ - 6.
          p_ += 6;
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t lo = 0;
            // The second escape is consumed only if it is a low half. Otherwise p_ stays on it and
            // the loop decodes it by itself: D83D followed by 0041 gives U+FFFD and then A.
            if (p_ + 1 < n && s_[p_] == '\\' && s_[p_ + 1] == 'u' && hex4(p_ + 2, lo) && lo >= 0xDC00 &&
                lo <= 0xDFFF) {
              p_ += 6;
              // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            } else {
              if (strict_) return loneSurrogate(p_ - 6);
              appendUtf8(out, 0xFFFD);  // a lone half of a pair
            }
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (strict_) return loneSurrogate(p_ - 6);
            appendUtf8(out, 0xFFFD);
          } else {
            appendUtf8(out, u);
          }
          break;
        }
        default: return bad(p_, texts::kUnknown);
      }
    }
  }

  // "/Date(digits)/" or "Date(digits)": more than nine digits are milliseconds.
  static bool dateText(std::string_view t, int64_t& ns) {
    std::string_view d;
    if (t.size() > 8 && t.substr(0, 6) == "/Date(" && t.substr(t.size() - 2) == ")/") {
      d = t.substr(6, t.size() - 8);
    } else if (t.size() > 6 && t.substr(0, 5) == "Date(" && t.back() == ')') {
      d = t.substr(5, t.size() - 6);
    } else {
      return false;
    }
    // Eighteen digits always fit in an int64, so the conversion below cannot overflow and its
    // result needs no check.
    if (d.empty() || d.size() > 18) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    int64_t v = 0;
    std::from_chars(d.data(), d.data() + d.size(), v);
    // "/Date(1700000000123)/" has 13 digits, so it becomes 1700000000 seconds; the 123
    // milliseconds are dropped.
    int64_t secs = d.size() > 9 ? v / 1000 : v;
    // The largest value whose nanoseconds still fit is 9223372036 seconds.
    if (secs > INT64_MAX / 1000000000) return false;  // beyond the date-time range: stays a text
    ns = secs * 1000000000;
    return true;
  }

  // Reads a text, then turns it into a DateTime if all of it is a date form. Escapes are decoded
  // first, so slashes written as \/ match too. Keys call quoted directly and are never converted.
  bool textValue(SVNodePtr& out) {
    auto node = std::make_shared<SVNode>(SVKind::Text);
    if (!quoted(node->text, texts::kTextNoCloseQuote)) return false;
    int64_t ns = 0;
    // A cheap filter before the full test; 7 is the length of the shortest form, Date(1).
    if (node->text.size() >= 7 && (node->text[0] == '/' || node->text[0] == 'D') && dateText(node->text, ns)) {
      node->text.clear();
      node->kind = SVKind::DateTime;
      node->i = ns;
    }
    out = std::move(node);
    return true;
  }

  // whether key is one of node's members already; seen indexes them once there are many
  static bool seenKey(const SVNode& node, const std::string& key, std::unordered_set<std::string>& seen) {
    constexpr size_t kScan = 16;
    // Small objects are scanned directly, which avoids building a set for them.
    if (node.members.size() < kScan) {
      for (const auto& m : node.members)
        if (m.key == key) return true;
      return false;
    }
    // At the 17th key the set is filled from the 16 members; from then on each call adds its own
    // key. This holds only while the caller stores each key it has checked and stops at the first
    // repeat.
    if (seen.empty())
      for (const auto& m : node.members) seen.insert(m.key);
    return !seen.insert(key).second;
  }

  bool object(SVNodePtr& out, int depth) {
    // One set per object, so the same key may appear again at another level.
    std::unordered_set<std::string> seen;
    auto node = std::make_shared<SVNode>(SVKind::Object);
    ++p_;
    skip();
    if (p_ >= s_.size()) return bad(p_, texts::kObjectNotClosed);
    if (s_[p_] == '}') {
      ++p_;
      out = std::move(node);
      return true;
    }
    while (true) {
      // A comma leads back here, so a trailing one as in {"a":1,} fails for want of an opening
      // quote.
      if (s_[p_] != '"') return bad(p_, texts::kKeyNoOpenQuote);
      SVMember m;
      if (!quoted(m.key, texts::kKeyNoCloseQuote)) return false;
      skip();
      if (p_ >= s_.size()) return bad(p_, texts::kObjectNotClosed);
      if (s_[p_] != ':') return bad(p_, texts::kNoColon);
      ++p_;
      skip();
      if (p_ >= s_.size()) return bad(p_, texts::kObjectNotClosed);
      if (!value(m.val, depth + 1)) return false;
      // a key twice has no one meaning (a reader would take the first or the last): refused, named
      if (keysOnce_ && seenKey(*node, m.key, seen)) {
        // Sets err_ directly, because the message should show the decoded key and not the input at
        // the cursor.
        err_ = utils::Sprintf(texts::kParseErrorFmt, m.key, utils::Sprintf(texts::kKeyTwiceFmt, m.key));
        return false;
      }
      node->members.push_back(std::move(m));
      skip();
      if (p_ >= s_.size()) return bad(p_, texts::kObjectNotClosed);
      if (s_[p_] == ',') {
        ++p_;
        skip();
        if (p_ >= s_.size()) return bad(p_, texts::kObjectNotClosed);
        continue;
      }
      if (s_[p_] == '}') {
        ++p_;
        out = std::move(node);
        return true;
      }
      return bad(p_, texts::kNoComma);
    }
  }

  bool array(SVNodePtr& out, int depth) {
    auto node = std::make_shared<SVNode>(SVKind::Array);
    ++p_;
    skip();
    if (p_ >= s_.size()) return bad(p_, texts::kArrayNotClosed);
    if (s_[p_] == ']') {
      ++p_;
      out = std::move(node);
      return true;
    }
    while (true) {
      // Array elements use the same member type as objects, with key left empty.
      SVMember m;
      if (!value(m.val, depth + 1)) return false;
      node->members.push_back(std::move(m));
      skip();
      if (p_ >= s_.size()) return bad(p_, texts::kArrayNotClosed);
      if (s_[p_] == ',') {
        ++p_;
        skip();
        if (p_ >= s_.size()) return bad(p_, texts::kArrayNotClosed);
        // The next round expects a value, so [1,] is refused at the bracket with kBadFormat.
        continue;
      }
      if (s_[p_] == ']') {
        ++p_;
        out = std::move(node);
        return true;
      }
      return bad(p_, texts::kNoComma);
    }
  }
};

}  // namespace

// Appends to out without clearing it, so a caller can build around it.
void SVWriteJson(const SVNode* n, const SVWriteOptions& opt, std::string& out) { writeNode(n, opt, 0, out); }

// An empty result means success. The nodes hold their own strings, so text need only live for the
// call.
std::string SVParseJson(std::string_view text, SVNodePtr& out, bool keysOnce, bool strictText) {
  Reader r(text, keysOnce, strictText);
  return r.Run(out);
}

// Gives the number as text, exact where possible. Returns false and leaves out alone for a null
// pointer, a non-number, or a non-finite value without source text; a parsed 1e309 still succeeds
// through its text.
bool SVNumberText(const SVNode* n, std::string& out) {
  if (!n) return false;
  if (n->kind == SVKind::Int) {
    out = std::to_string(n->i);
    return true;
  }
  if (n->kind != SVKind::Double && n->kind != SVKind::Single) return false;
  if (n->kind == SVKind::Double && !n->text.empty()) {
    out = n->text;
    return true;
  }
  const double d = n->kind == SVKind::Single ? static_cast<double>(n->f) : n->d;
  if (!std::isfinite(d)) return false;
  char b[32];
  // The shortest digits that read back to the same double, with an exponent where that is shorter,
  // unlike SVFormatDouble.
  auto r = std::to_chars(b, b + sizeof b, d);
  out.assign(b, r.ptr);
  return true;
}

// Writes a double without an exponent, using the shortest digits that identify it. It takes the
// scientific form apart and places the point itself, so 1e308 comes out as 309 digits.
std::string SVFormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)xx
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  // from_chars accepts a minus but not a plus, so the plus has to go first.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // strip trailing zeros of the mantissa (keep one digit)
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 1234.5 arrives as 1.2345e+03: digits 12345, exp 3, point 4, which splits into 1234 and 5.
  int point = exp + 1;  // digits before the decimal point
  std::string out;
  if (neg) out += '-';
  int nd = static_cast<int>(digits.size());
  // 0.00015 has digits 15 and point -3, so three zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= nd) {
    out += digits;
    out.append(static_cast<size_t>(point - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string SVLocalDateTime(int64_t ns) {
  int64_t s = ns / 1000000000;
  // Division truncates toward zero, so times before 1970 are moved down to the second they fall
  // in: -1500000000 gives -1, then -2.
  if (ns % 1000000000 < 0) --s;
  time_t t = static_cast<time_t>(s);
  struct tm tmv {};
  // Fills the local tmv instead of the static buffer that localtime shares between threads.
  localtime_r(&t, &tmv);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

}  // namespace wrapper

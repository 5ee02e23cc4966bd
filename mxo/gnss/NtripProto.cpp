/*
 * Reads NTRIP 1.0 connect strings and request heads into fields, masks credentials in text meant
 * for display, and builds the replies that carry no stream data. There are two ways to take in a
 * request head. NtripRequest runs a byte-wise state machine over a fixed buffer: once InputBuffer
 * returns 1, DecodeHeader fills type, mount point and credential, and later bytes are gathered as
 * NMEA sentences behind the kept head. NtripHeadDecoder only collects bytes up to the empty line;
 * such a text suits NtripHead::ParseText, which has to succeed before the extractors are used.
 */
#include "gnss/NtripProto.h"

#include <cctype>
#include <cstdio>

#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace gnss {

using utils::Sprintf;
using utils::TrimSpaceCRLF;

namespace {

// Empty pieces are kept, so "a//b" split at "/" gives "a", "" and "b", and an empty text gives one
// empty piece. Callers rely on that when they read element 0 without a size check. The separator
// must not be empty, or pos would never advance.
std::vector<std::string> SplitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t f = s.find(sep, pos);
    if (f == s.npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, f - pos));
    pos = f + sep.size();
  }
}

std::string TrimLeadingSlashes(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '/') ++i;
  return std::string(s.substr(i));
}

std::string Lower(std::string_view s) {
  std::string o(s);
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 0x7f.
  for (auto& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// user and password of a base64 "user:password" text; nothing when it does not decode
std::pair<std::string, std::string> SplitCred(std::string_view text) {
  // Expects text that is already decoded. The first colon splits, so a password may hold colons
  // itself: "u:p:q" gives "u" and "p:q". Without a colon the whole text is the user.
  auto c = text.find(':');
  if (c == text.npos) return {std::string(text), ""};
  return {std::string(text.substr(0, c)), std::string(text.substr(c + 1))};
}

std::string ReplyDate() {
  utils::Civil c = utils::Time::Now().ToLocal().Fields();
  return Sprintf("%04d/%02d/%02d %02d:%02d:%02d", int(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

// ---- connect strings --------------------------------------------------------

std::string NtripSvrConnConf::MaskedString() const {
  std::string s = Sprintf("ntripsvr://***@%s/%s", Addr, MountPoint);
  // A negative time-out means that none was given, as the parser leaves it, so the masked form
  // shows the third field only when there is a value for it.
  if (TimeOutSecs >= 0) s += Sprintf("/%d", TimeOutSecs);
  return s;
}

std::string NtripClientConnectString::MaskedString() const {
  std::string s = User.empty() && Pass.empty() ? "" : User + ":***@";
  return s + Addr + "/" + MountPoint;
}

std::optional<NtripSvrConnConf> ParseNtripSvrConnectString(std::string_view text) {
  constexpr std::string_view kPre = "ntripsvr://";
  if (text.substr(0, kPre.size()) == kPre) text.remove_prefix(kPre.size());
  // The first '@' ends the password, which may therefore contain '/' but no '@'. The split at "/"
  // starts only behind it.
  size_t at = text.find('@');
  if (at == text.npos) return std::nullopt;
  NtripSvrConnConf c;
  c.Pass = std::string(text.substr(0, at));
  auto pieces = SplitAll(text.substr(at + 1), "/");
  if (pieces.size() < 2) return std::nullopt;
  c.Addr = pieces[0];
  c.MountPoint = pieces[1];
  c.TimeOutSecs = -1;
  if (pieces.size() >= 3) {
    int64_t v = 0;
    // The range is tested before the cast to int. A field that is no number or does not fit leaves
    // -1, the same as an absent field, and the string is still accepted.
    if (utils::ParseInt64(TrimSpaceCRLF(pieces[2]), v) && v >= INT32_MIN && v <= INT32_MAX) c.TimeOutSecs = int(v);
  }
  return c;
}

void ParseNtripClientConnectString(std::string_view text, NtripClientConnectString& out) {
  // Cleared first, so a text without any '/' returns with all fields empty instead of values from
  // an earlier call; there is no other sign of failure.
  out = NtripClientConnectString{};
  constexpr std::string_view kPre = "ntripclt://";
  if (text.substr(0, kPre.size()) == kPre) text.remove_prefix(kPre.size());
  std::vector<std::string> p;
  size_t pos = 0;
  // At most three cuts are made, so the fourth piece keeps its own slashes: "u:p@h:1/m/x/a/b"
  // gives "u:p@h:1", "m", "x" and "a/b".
  while (p.size() < 3) {
    size_t f = text.find('/', pos);
    if (f == text.npos) break;
    p.emplace_back(text.substr(pos, f - pos));
    pos = f + 1;
  }
  p.emplace_back(text.substr(pos));
  if (p.size() < 2) return;
  const std::string& first = p[0];
  // The last '@' of the first piece splits, so a user name may contain one: "a@b:p@h:1" gives user
  // "a@b", password "p" and address "h:1".
  size_t at = first.rfind('@');
  if (at == first.npos) {
    out.Addr = first;
  } else {
    auto [u, pw] = SplitCred(std::string_view(first).substr(0, at));
    out.User = u;
    out.Pass = pw;
    out.Addr = first.substr(at + 1);
  }
  out.MountPoint = p[1];
  if (p.size() >= 3) out.NMEA = p[2];
  if (p.size() >= 4) {
    auto [conf, err] = utils::UnescapeEx(p[3], 3);
    out.Conf = err ? std::string() : conf;
  }
}

// Works line by line and may change the length: "Authorization: Basic dTpw" becomes
// "Authorization: Basic ***". Use MaskNtripCredentials where offsets have to survive.
std::string MaskNtripHeadAuth(std::string_view head) {
  std::string out;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t e = head.find('\n', pos);
    size_t end = e == head.npos ? head.size() : e + 1;
    std::string_view line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != line.npos && Lower(TrimSpaceCRLF(line.substr(0, colon))) == "authorization") {
      std::string_view value = line.substr(colon + 1);
      size_t lead = value.find_first_not_of(" \t");
      std::string_view v = lead == value.npos ? std::string_view() : value.substr(lead);
      size_t blank = v.find(' ');
      // keep the scheme word, hide the credentials
      std::string scheme = blank == v.npos ? std::string() : std::string(v.substr(0, blank + 1));
      out.append(line.substr(0, colon + 1));
      out.append(" ").append(scheme).append("***");
      // The value was cut out together with its line end, so the original CR LF is put back here;
      // without it the next header would run into the masked line.
      size_t crlf = line.find_first_of("\r\n");
      if (crlf != line.npos) out.append(line.substr(crlf));
    } else {
      out.append(line);
    }
    pos = end;
  }
  return out;
}

std::string MaskNtripCredentials(std::string_view head) {
  std::string out(head);
  // Overwrites in place and never resizes, which keeps both the byte offsets and the string_view
  // into out valid while the loop runs.
  auto star = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out[i] = '*';
  };
  size_t pos = 0;
  bool first = true;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    size_t end = nl == out.npos ? out.size() : nl;
    size_t stop = out.find('\r', pos);
    if (stop == out.npos || stop > end) stop = end;
    std::string_view line(out.data() + pos, stop - pos);
    if (first) {
      // an upload line (also in small letters): everything between its first
      // word and the mount point is the password, however many blanks the
      // sender put in it; a line of two words has no mount point yet
      if (line.find("SOURCE") != line.npos || Lower(line.substr(0, 7)) == "source ") {
        // From the first blank to the last: "SOURCE pw /m" has blanks at 6 and 9, so bytes 7 and 8
        // become asterisks. With a single blank, as in "SOURCE pw", the rest of the line is
        // masked.
        size_t b1 = line.find(' ');
        size_t last = line.rfind(' ');
        if (b1 != line.npos) star(pos + b1 + 1, last == b1 ? stop : pos + last);
      }
    } else {
      size_t colon = line.find(':');
      if (colon != line.npos) {
        std::string name = Lower(TrimSpaceCRLF(line.substr(0, colon)));
        if (name == "authorization" || name == "proxy-authorization") {
          size_t v = line.find_first_not_of(" \t", colon + 1);
          if (v != line.npos) star(pos + v, stop);
        }
      }
    }
    first = false;
    pos = end + 1;
  }
  return out;
}

// ---- NtripRequest -----------------------------------------------------------

int NtripRequest::HeadLineByte(uint8_t b, int i, bool sixByteTest) {
  // Falls back to the ordinary head state first; the branches below override it for '$' and CR.
  // This way a CR that turns out not to be part of a line end does not leave the machine stuck in
  // state 5 or 7.
  decodestate = 1;
  if (b == '$') {
    // A '$' ends the head without an empty line. It is itself the first byte of the sentence, so
    // headsize is its index and excludes it. At index 0 there is no head, and 0 is returned
    // because nothing is complete yet.
    headsize = i;
    nmea_start_position = i;
    decodestate = 2;
    if (headsize > 0) return 1;
    return 0;
  }
  if (b == '\r') decodestate = 5;
  // Refuses a foreign protocol as soon as six bytes are in, instead of filling the buffer first.
  // The comparison ignores case, and for GET only the first three letters count.
  if (sixByteTest && size == 6) {
    std::string first(reinterpret_cast<const char*>(buffer.data()), 6);
    for (auto& c : first) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (first != "SOURCE" && first.compare(0, 3, "GET") != 0) return -1;
  }
  return 0;
}

// States: 1 inside a head line, 5 after CR, 6 after CR LF, 7 after CR LF CR, 2 behind the head or
// inside a sentence, 3 after '*', 4 after the first checksum character, 10 sentence complete. The
// state left by one byte decides how the next is read, so bytes must be fed in order and singly.
int NtripRequest::InputBuffer(uint8_t b) {
  if (decodestate == 0) {
    decodestate = 1;
    position = size = headsize = nmea_start_position = 0;
    nmea_half_flag = 0;
  } else if (decodestate == 10) {
    decodestate = 2;
    // The next sentence overwrites the finished one, while the head in front of headsize stays. A
    // caller that got 2 must therefore fetch GetBodyString before it feeds another byte.
    position = size = nmea_start_position = headsize;
    nmea_half_flag = 0;
  }
  // Stands after the rewind above on purpose: a sentence that exactly filled the buffer does not
  // block the following one. A head or sentence that outgrows the buffer is refused with -1.
  if (size >= int(buffer.size())) return -1;
  int i = position;
  buffer[size_t(i)] = b;
  ++position;
  ++size;
  switch (decodestate) {
    case 1:
      return HeadLineByte(b, i, true);
    case 2:
      if (b == '$') {
        // Each '$' restarts the sentence, so line ends or noise between two sentences are not part
        // of the body.
        nmea_start_position = i;
        nmea_half_flag = 1;
      } else if (b == '*') {
        decodestate = 3;
      }
      return 0;
    case 3:
      decodestate = 4;
      return 0;
    case 4:
      // The two characters behind '*' are only counted here; the second one completes the
      // sentence.
      decodestate = 10;
      return 2;
    case 5:
      if (b == '\n') {
        decodestate = 6;
        return 0;
      }
      // With the six-byte test off the helper returns only 0 or 1.
      return HeadLineByte(b, i, false) == 1 ? 1 : 0;
    case 6:
      if (b == '\r') {
        decodestate = 7;
        return 0;
      }
      if (b == '$') {
        headsize = i;
        nmea_start_position = i;
        decodestate = 2;
        return 1;
      }
      decodestate = 1;
      return 0;
    case 7:
      if (b == '\n') {
        // size already counts this LF, so the head includes its empty line: with the LF at index
        // 99, headsize is 100.
        headsize = size;
        decodestate = 2;
        return 1;
      }
      return HeadLineByte(b, i, false) == 1 ? 1 : 0;
    default:
      return 0;
  }
}

// Call it after InputBuffer returned 1. Returns 1 for a server, 2 for a client and 0 when the
// first line is incomplete or neither kind; Type is set only in the first two cases.
int NtripRequest::DecodeHeader() {
  if (headsize <= 4) return 0;
  std::string_view head(reinterpret_cast<const char*>(buffer.data()), size_t(headsize));
  size_t crlf = head.find("\r\n");
  if (crlf == head.npos) return 0;
  std::string_view first = head.substr(0, crlf);
  if (first.find("SOURCE") != first.npos) return DecodeNtripServerHeader(SplitAll(first, " "));
  if (first.find("GET") != first.npos) return DecodeNtripClientHeader(head);
  return 0;
}

int NtripRequest::DecodeNtripServerHeader(const std::vector<std::string>& words) {
  if (words.size() < 3) return 0;
  AuthStr = words[1];
  MountPoint = TrimLeadingSlashes(words[2]);
  Type = 1;
  return 1;
}

// Header names are stored in small letters, so look them up that way; a repeated name keeps its
// last value. AuthStr takes what follows the scheme word, "dTpw" from "Basic dTpw", still in
// base64.
int NtripRequest::DecodeNtripClientHeader(std::string_view head) {
  auto lines = SplitAll(head, "\r\n");
  auto words = SplitAll(lines[0], " ");
  if (words.size() < 2) return 0;
  MountPoint = TrimLeadingSlashes(words[1]);
  Type = 2;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t c = lines[i].find(':');
    if (c == std::string::npos) continue;
    std::string name = Lower(TrimSpaceCRLF(std::string_view(lines[i]).substr(0, c)));
    std::string value = TrimSpaceCRLF(std::string_view(lines[i]).substr(c + 1));
    if (name == "authorization") {
      size_t blank = value.find(' ');
      if (blank != std::string::npos) AuthStr = TrimSpaceCRLF(std::string_view(value).substr(blank + 1));
    }
    Headers[name] = value;
  }
  return 2;
}

std::tuple<std::string, std::string, utils::Error> NtripRequest::DecodeNtripClientAuthInfo() const {
  if (AuthStr.empty()) return {"", "", utils::Error()};
  auto [bytes, err] = utils::Base64Decode(AuthStr);
  if (bytes.empty()) return {"", "", utils::Error()};
  auto [u, p] = SplitCred(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return {u, p, utils::Error()};
}

bool NtripRequest::NeedMore() const {
  if (decodestate == 2 && nmea_half_flag == 1) return true;
  if (decodestate == 10) return false;
  return size > 0;
}

void NtripRequest::CleanUp() {
  // State 0 makes the next InputBuffer zero the counters, so until then the old bytes can still be
  // read.
  decodestate = 0;
  Headers.clear();
}

std::string NtripRequest::GetHeaderString() const {
  if (headsize == 0) return "";
  return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(headsize));
}

std::string NtripRequest::GetBodyString() const {
  // Runs from the last '$' up to the last byte taken in, so it may be a partial sentence unless
  // InputBuffer has just returned 2.
  if (position <= nmea_start_position) return "";
  return std::string(reinterpret_cast<const char*>(buffer.data()) + nmea_start_position,
                     size_t(position - nmea_start_position));
}

// ---- NtripHeadDecoder -------------------------------------------------------

int NtripHeadDecoder::InputByte(uint8_t b) {
  // The byte is stored before the test, and Buf keeps the head after a 1. Call Reset before the
  // next head, or it is appended to this one.
  Buf.WriteByte(b);
  if (Buf.Len() < 10) return 0;
  return Buf.HasSuffix("\r\n\r\n") ? 1 : 0;
}

// ---- NtripHead --------------------------------------------------------------

bool NtripHead::ParseText(std::string_view text) {
  std::string clean = utils::DelNonChineseCharEx(text, ' ');
  auto lines = SplitAll(clean, "\r\n");
  Head.clear();
  auto words = SplitAll(lines[0], " ");
  // Method is set before the checks, and Mp, RawText and AuthTwice only after them. After a false
  // result the object mixes new and old values, so do not read it.
  Method = words[0];
  std::string mp;
  if (Method == "GET") {
    // method, target and version: a target with a blank in it ("/a b") is no one mount point
    if (words.size() < 2 || words.size() > 3) return false;
    mp = words[1];
    SourceAuthStr.clear();
  } else if (Method == "SOURCE") {
    if (words.size() == 2) {
      SourceAuthStr.clear();
      mp = words[1];
    } else if (words.size() == 3) {
      SourceAuthStr = words[1];
      mp = words[2];
    } else {
      return false;
    }
  } else {
    return false;
  }
  // Only one leading slash goes, whereas NtripRequest strips them all: "//m" becomes "/m" here and
  // "m" there.
  if (!mp.empty() && mp[0] == '/') mp.erase(0, 1);
  Mp = mp;
  RawText = clean;
  AuthTwice = false;
  bool auth = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t c = lines[i].find(':');
    if (c == std::string::npos) {
      Head[lines[i]] = "";
      continue;
    }
    std::string name = lines[i].substr(0, c);
    if (Lower(TrimSpaceCRLF(name)) == "authorization") {
      // Tested before auth is set, so the first line leaves the flag off and a second one turns it
      // on for good. The map alone cannot tell: equal names overwrite each other.
      AuthTwice = AuthTwice || auth;
      auth = true;
    }
    Head[name] = TrimSpaceCRLF(std::string_view(lines[i]).substr(c + 1));
  }
  return true;
}

int NtripHead::GetRequestType() const {
  if (Method == "GET") return 2;
  if (Method == "SOURCE") return 1;
  return 0;
}

std::string NtripHead::ExtractHead(const std::string& name) const {
  // The exact spelling is tried first, and only a miss costs the scan over all names. An empty
  // result means either an absent header or one without a value.
  auto it = Head.find(name);
  if (it != Head.end()) return it->second;
  // header names are case-insensitive ("authorization:" is the same line)
  const std::string want = Lower(name);
  for (const auto& [k, v] : Head)
    if (Lower(k) == want) return v;
  return std::string();
}

std::string NtripHead::ExtractBasicAuthRawStr() const {
  if (Head.empty() || AuthTwice) return "";
  std::string v = ExtractHead("Authorization");
  // so is the scheme ("basic", "BASIC")
  if (v.size() >= 6 && Lower(v.substr(0, 6)) == "basic ") v.erase(0, 6);
  return TrimSpaceCRLF(v);
}

std::tuple<std::string, std::string, utils::Error> NtripHead::ExtractBasicAuth() const {
  // two credentials have no one meaning, and text after the base64 is no part of it
  if (AuthTwice) return {"", "", utils::NewError("Authorization given twice")};
  auto [bytes, err] = utils::Base64Decode(ExtractBasicAuthRawStr());
  // An empty user does not imply an error: ":p" decodes to an empty user and no error. Callers
  // have to look at both.
  if (err || bytes.empty()) return {"", "", err};
  auto [u, p] = SplitCred(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return {u, p, utils::Error()};
}

std::string NtripHead::ExtractUserAgent() const {
  std::string v = ExtractHead("user-agent");
  if (v.empty()) v = ExtractHead("User-Agent");
  // Drops the protocol word in front of the client's name: "NTRIP abc/1" gives "abc/1".
  if (v.compare(0, 5, "NTRIP") == 0) v.erase(0, 5);
  return TrimSpaceCRLF(v);
}

std::string NtripHead::ExtractXForwaredFor() const {
  std::string v = ExtractHead("X-Forwarded-For");
  if (v.empty()) v = ExtractHead("x-forwarded-for");
  return v;
}

std::string NtripHead::ExtractXForwaredForEx(const std::string& addr) const {
  std::string v = ExtractXForwaredFor();
  if (v.empty()) return addr;
  // Appends the peer to the chain of forwarders, so the oldest hop stays first: "a" with addr "b"
  // gives "a,b".
  return Sprintf("%s,%s", v, addr);
}

// ---- replies ----------------------------------------------------------------

std::string BuildSourceTableTextWithDate(std::string_view table, std::string_view server) {
  constexpr std::string_view kEnd = "ENDSOURCETABLE";
  std::string s = "SOURCETABLE 200 OK\r\n";
  s += Sprintf("Server: %s\r\n", std::string(server));
  s += Sprintf("Date: %s \r\n", ReplyDate());
  s += "Content-Type: text/plain; charset=UTF-8\r\n";
  // the whole body, its end line included: a client that reads this many
  // bytes has the table's end
  s += Sprintf("Content-Length: %d\r\n", int64_t(table.size() + kEnd.size()));
  s += "Connection: close\r\n\r\n";
  s.append(table);
  s += kEnd;
  return s;
}

std::string BuildUnauthorized(std::string_view server, std::string_view realm) {
  std::string s = "HTTP/1.0 401 Unauthorized\r\n";
  if (!server.empty()) s += Sprintf("Server: %s\r\n", std::string(server));
  // the client is told how to give the credential (RFC 9110 11.6.1)
  std::string r;
  // Quotes and backslashes would end or alter the quoted realm, and CR or LF would start a new
  // header line, so they are dropped: a"b becomes ab. If nothing is left, a default realm is used.
  for (char c : realm)
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7f) r += c;
  s += Sprintf("WWW-Authenticate: Basic realm=\"%s\"\r\n", r.empty() ? std::string("NTRIP") : r);
  s += Sprintf("Date: %s \r\n", ReplyDate());
  s += "Content-Type: text/plain; charset=UTF-8\r\n";
  s += "Connection: close\r\n\r\n";
  return s;
}

std::string BuildErrorReply(std::string_view statusLine, std::string_view server, std::string_view body) {
  // Pass the status line without a line end, since CR LF is added here.
  std::string s(statusLine);
  s += "\r\n";
  if (!server.empty()) s += Sprintf("Server: %s\r\n", std::string(server));
  s += Sprintf("Date: %s \r\n", ReplyDate());
  s += "Content-Type: text/plain; charset=UTF-8\r\n";
  // Counts bytes, not characters, which differ for UTF-8 text outside ASCII.
  s += Sprintf("Content-Length: %d\r\n", int64_t(body.size()));
  s += "Connection: close\r\n\r\n";
  s.append(body);
  return s;
}

}  // namespace gnss

#pragma once
// NTRIP 1.0 request heads and replies shared by casters, clients and
// servers: the two connect strings, the incremental parser of what a caster
// receives first, the head parser with its extractors, and the reply texts
// that carry no data.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

struct NtripSvrConnConf {
  std::string Pass;
  std::string Addr;
  std::string MountPoint;
  int TimeOutSecs = -1;
  // the string with the password masked, for logs and status pages
  std::string MaskedString() const;
};

struct NtripClientConnectString {
  std::string User, Pass, Addr, MountPoint, NMEA, Conf;
  // "user:***@addr/mountpoint": the form that logs and status pages show
  std::string MaskedString() const;
};

// "ntripsvr://" password "@" address "/" mount point ["/" seconds]; the prefix is optional
std::optional<NtripSvrConnConf> ParseNtripSvrConnectString(std::string_view text);
// "ntripclt://" [user [":" password] "@"] address "/" mount point ["/" NMEA ["/" conf]]
void ParseNtripClientConnectString(std::string_view text, NtripClientConnectString& out);

// A request head text with the credentials of its Authorization line replaced
// by "***"; everything else is kept.
std::string MaskNtripHeadAuth(std::string_view head);
// The bytes a caster received first with the password field of a "SOURCE"
// line and the value of an "Authorization" line replaced by asterisks of the
// same length, so that offsets into the text stay valid. A line cut off at
// the end of the text is masked to its end.
std::string MaskNtripCredentials(std::string_view head);

class NtripRequest {
 public:
  // the buffer bounds both the head and the sentence behind it; never grown
  explicit NtripRequest(size_t bufSize = 512) : buffer(bufSize) {}

  std::vector<uint8_t> buffer;
  int position = 0;
  int size = 0;
  // 0 unknown, 1 server (SOURCE), 2 client (GET)
  uint8_t Type = 0;
  std::string AuthStr;
  std::string MountPoint;
  std::map<std::string, std::string> Headers;
  uint8_t decodestate = 0;
  int headsize = 0;
  int nmea_start_position = 0;
  uint8_t nmea_half_flag = 0;

  // -1 refuse, 0 need more, 1 head complete, 2 an NMEA sentence after the head complete
  int InputBuffer(uint8_t b);
  int DecodeHeader();
  int DecodeNtripServerHeader(const std::vector<std::string>& words);
  int DecodeNtripClientHeader(std::string_view head);
  // user, password, error
  std::tuple<std::string, std::string, utils::Error> DecodeNtripClientAuthInfo() const;
  bool NeedMore() const;
  void CleanUp();
  int GetSize() const { return size; }
  uint8_t GetRequestType() const { return Type; }
  std::string ToString() const { return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(size)); }
  utils::Bytes ToBytes() const { return utils::Bytes(buffer.begin(), buffer.begin() + size); }
  std::string GetHeaderString() const;
  std::string GetBodyString() const;

 private:
  int HeadLineByte(uint8_t b, int i, bool sixByteTest);
};

// Collects the bytes of one head until its empty line.
class NtripHeadDecoder {
 public:
  utils::BytesBuilder Buf;
  // 1 when the head is complete (ends with CR LF CR LF), else 0
  int InputByte(uint8_t b);
  void Reset() { Buf.Cleanup(); }
};

class NtripHead {
 public:
  std::string Method;
  std::map<std::string, std::string> Head;
  std::string Mp;
  std::string SourceAuthStr;
  std::string RawText;
  bool AuthTwice = false;  // the head has two Authorization lines

  bool ParseText(std::string_view text);
  // 2 GET, 1 SOURCE, else 0
  int GetRequestType() const;
  std::string ExtractHead(const std::string& name) const;
  std::string ExtractBasicAuthRawStr() const;
  // user, password, error (two Authorization lines, or a value that is not all base64)
  std::tuple<std::string, std::string, utils::Error> ExtractBasicAuth() const;
  std::string ExtractUserAgent() const;
  std::string ExtractXForwaredFor() const;
  std::string ExtractXForwaredForEx(const std::string& addr) const;
};

std::string BuildSourceTableTextWithDate(std::string_view table, std::string_view server);
// The 401 refusal with its WWW-Authenticate challenge; no Server line when server is empty.
std::string BuildUnauthorized(std::string_view server, std::string_view realm = {});
// A refusal with a status line ("HTTP/1.0 503 Service Unavailable") and a text body that says why;
// no Server line when server is empty.
std::string BuildErrorReply(std::string_view statusLine, std::string_view server, std::string_view body);

}  // namespace gnss

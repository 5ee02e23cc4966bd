#pragma once
// Outgoing calls with the service host's reply conventions: status 404 and
// 503 are errors whose text is the status text, JSON replies are parsed, and
// a JSON reply with "code" -1 is an error whose text is its "msg".
#include <string>
#include <utility>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/Error.h"
#include "whttp/Http.h"

namespace prjhttpclt {

using wrapper::SuperValue;

// GET: 404 and 503 are errors, any other status gives the body.
std::pair<std::string, utils::Error> GetUrl(const std::string& url);
// GET, the body cleaned of characters outside printable ASCII and CJK
// ideographs, parsed as JSON; "code" -1 gives the value and the "msg" error.
std::pair<SuperValue, utils::Error> GetUrlAsJSON(const std::string& url);
// The same, also giving the URL that answered after redirects.
std::pair<SuperValue, utils::Error> GetUrlAsJSONEx(const std::string& url, std::string* effectiveUrl);
// POST: only status 200 gives the body.
std::pair<std::string, utils::Error> PostRawBuf(const std::string& url, const std::string& body,
                                                const std::string& contentType);
// POST of JSON text; empty replies, unparsable replies and "code" -1 are errors.
std::pair<SuperValue, utils::Error> PostJsonEx(const std::string& url, const std::string& json);
// POST of JSON text; the parsed reply whatever its "code".
std::pair<SuperValue, utils::Error> PostJsonEx2(const std::string& url, const std::string& json);
// Sends the incoming request (method, headers, body) to the URL and writes the
// reply's status, headers and body to the writer.
utils::Error DoHttpForward(const std::string& url, whttp::ResponseWriter& w, whttp::Request& r);

// "code" of a reply read as a 64-bit integer (a numeric text counts; 0 when absent).
int64_t ReplyCode(const SuperValue& v);

}  // namespace prjhttpclt

#include "plg/plgnet/Multipart.h"

#include <cctype>

#include "utils/StrUtils.h"

namespace plgnet {
namespace {

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// Parameters of a header value "type; a=b; c=\"d\"", names in lower case.
std::map<std::string, std::string> headerParams(std::string_view v, std::string& first) {
  std::map<std::string, std::string> out;
  size_t i = v.find(';');
  first = utils::ToLowerAscii(trim(v.substr(0, i)));
  while (i != std::string_view::npos && i < v.size()) {
    ++i;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t eq = v.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name = utils::ToLowerAscii(trim(v.substr(i, eq - i)));
    size_t j = eq + 1;
    std::string val;
    if (j < v.size() && v[j] == '"') {
      ++j;
      while (j < v.size() && v[j] != '"') {
        if (v[j] == '\\' && j + 1 < v.size()) ++j;
        val += v[j++];
      }
      if (j < v.size()) ++j;
      i = v.find(';', j);
    } else {
      size_t e = v.find(';', j);
      val = trim(v.substr(j, e == std::string_view::npos ? std::string_view::npos : e - j));
      i = e;
    }
    out[name] = val;
  }
  return out;
}

}  // namespace

const FormFile* MultipartForm::FirstFile(const std::string& field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

utils::Error MultipartBoundary(std::string_view contentType, std::string& boundary) {
  std::string type;
  auto params = headerParams(contentType, type);
  if (type != "multipart/form-data") return utils::NewError("request Content-Type isn't multipart/form-data");
  auto it = params.find("boundary");
  if (it == params.end() || it->second.empty() || it->second.size() > 70)
    return utils::NewError("no multipart boundary param in Content-Type");
  boundary = it->second;
  return utils::Error();
}

utils::Error ParseMultipartForm(std::string_view contentType, std::string_view body, MultipartForm& out) {
  std::string boundary;
  if (auto e = MultipartBoundary(contentType, boundary)) return e;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return utils::NewError("multipart: NextPart: EOF");
  pos += delim.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return utils::Error();  // closing delimiter
    // rest of the delimiter line
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return utils::NewError("multipart: NextPart: EOF");
    pos = eol + 2;
    size_t hend = body.find("\r\n\r\n", pos);
    std::string_view headers;
    if (body.substr(pos, 2) == "\r\n") {
      headers = {};
      hend = pos;
      pos += 2;
    } else {
      if (hend == std::string_view::npos) return utils::NewError("multipart: malformed MIME header");
      headers = body.substr(pos, hend - pos);
      pos = hend + 4;
    }
    size_t next = body.find("\r\n" + delim, pos);
    if (next == std::string_view::npos) return utils::NewError("multipart: NextPart: EOF");
    std::string_view data = body.substr(pos, next - pos);
    pos = next + 2 + delim.size();

    std::string name, filename, ctype;
    bool hasFilename = false;
    size_t h = 0;
    while (h < headers.size()) {
      size_t e = headers.find("\r\n", h);
      std::string_view line = headers.substr(h, e == std::string_view::npos ? std::string_view::npos : e - h);
      h = e == std::string_view::npos ? headers.size() : e + 2;
      size_t c = line.find(':');
      if (c == std::string_view::npos) continue;
      std::string hn = utils::ToLowerAscii(trim(line.substr(0, c)));
      std::string hv = trim(line.substr(c + 1));
      if (hn == "content-disposition") {
        std::string disp;
        auto params = headerParams(hv, disp);
        if (disp != "form-data") continue;
        name = params["name"];
        if (auto it = params.find("filename"); it != params.end()) {
          filename = it->second;
          hasFilename = true;
        }
      } else if (hn == "content-type") {
        ctype = hv;
      }
    }
    if (name.empty()) continue;
    if (hasFilename && !filename.empty()) {
      out.files.push_back(FormFile{name, filename, ctype, std::string(data)});
    } else {
      out.values[name].emplace_back(data);
    }
  }
}

}  // namespace plgnet

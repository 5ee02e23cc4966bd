#pragma once
// A reply writer that keeps what a handler wrote, for handler tests without
// a socket.
#include <string>

#include "whttp/Http.h"

namespace whttp::testing {

class RecordingWriter : public ResponseWriter {
 public:
  Header& Hdr() override { return h; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  size_t Write(std::string_view d) override {
    if (status == 0) status = 200;
    body.append(d);
    return d.size();
  }
  bool HeaderWritten() const override { return status != 0; }
  int Status() const override { return status == 0 ? 200 : status; }

  Header h;
  int status = 0;
  std::string body;
};

inline Request MakeRequest(const std::string& method, const std::string& target) {
  Request r;
  r.Method = method;
  r.RequestURI = target;
  ParseRequestTarget(target, r.URL);
  r.RemoteAddr = "192.0.2.10:5555";
  return r;
}

}  // namespace whttp::testing

#pragma once
// multipart/form-data (RFC 7578), read from a body in pieces: values and
// file contents are held in memory up to a budget; a file part that would
// pass it goes to a temporary file instead, unlinked at once, so that it
// vanishes with the form however the request ends.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Error.h"

namespace plgnet {

// An open temporary file without a name; closed when the last holder goes.
class SpillFile;

struct FormFile {
  std::string field;
  std::string filename;  // as the client sent it
  std::string contentType;
  std::string data;  // the content while it is held in memory
  std::shared_ptr<SpillFile> spill;
  int64_t size = 0;
  bool InMemory() const { return !spill; }
  // The content from its start, in pieces; false from sink stops.
  utils::Error ReadTo(const std::function<bool(std::string_view)>& sink) const;
};

struct MultipartForm {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<FormFile> files;
  const FormFile* FirstFile(const std::string& field) const;
};

// Up to n bytes of the body into p; 0 at its end.
using BodyReader = std::function<std::pair<size_t, utils::Error>(char*, size_t)>;

// The boundary of a "multipart/form-data; boundary=..." content type.
utils::Error MultipartBoundary(std::string_view contentType, std::string& boundary);
// maxMemory bounds the bytes held of values, part headers and file contents
// together; values beyond it fail the form. Temporary files go to tempDir
// (the system's folder when empty).
utils::Error ReadMultipartForm(std::string_view contentType, const BodyReader& read, int64_t maxMemory,
                               const std::string& tempDir, MultipartForm& out);
// A body held whole, without a memory bound.
utils::Error ParseMultipartForm(std::string_view contentType, std::string_view body, MultipartForm& out);

}  // namespace plgnet

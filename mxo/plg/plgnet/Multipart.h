#pragma once
// multipart/form-data (RFC 7578) of a request body held in memory.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Error.h"

namespace plgnet {

struct FormFile {
  std::string field;
  std::string filename;  // as the client sent it
  std::string contentType;
  std::string data;
};

struct MultipartForm {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<FormFile> files;
  const FormFile* FirstFile(const std::string& field) const;
};

// The boundary of a "multipart/form-data; boundary=..." content type.
utils::Error MultipartBoundary(std::string_view contentType, std::string& boundary);
utils::Error ParseMultipartForm(std::string_view contentType, std::string_view body, MultipartForm& out);

}  // namespace plgnet

#pragma once
// Error value of the service library: empty means success.
#include <memory>
#include <string>

namespace utils {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, int code = 0)
      : text_(std::make_shared<const std::string>(std::move(text))), code_(code) {}
  // An error from an errno value; the text is the system's message.
  static Error FromErrno(int err, const std::string& context = {});

  explicit operator bool() const { return text_ != nullptr; }
  const std::string& Text() const;
  // The errno value for system errors, 0 otherwise.
  int Code() const { return code_; }
  bool operator==(const Error& o) const { return Text() == o.Text(); }

 private:
  std::shared_ptr<const std::string> text_;
  int code_ = 0;
};

}  // namespace utils

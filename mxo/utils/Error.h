#pragma once
// Error value of the service library: empty means success.
#include <memory>
#include <string>

namespace utils {

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const std::string> m) : m_(std::move(m)) {}
  explicit operator bool() const { return m_ != nullptr; }
  std::string Msg() const { return m_ ? *m_ : std::string(); }

 private:
  std::shared_ptr<const std::string> m_;
};

inline Error NewError(std::string msg) { return Error(std::make_shared<const std::string>(std::move(msg))); }

}  // namespace utils

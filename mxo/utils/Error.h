#pragma once
// Error values: empty means success; otherwise an error object with a message.
// Callers probe error kinds with Is<T>() / As<T>().
#include <memory>
#include <string>

#include "utils/Any.h"

namespace utils {

class ErrorObj : public Object {
 public:
  explicit ErrorObj(std::string msg) : msg_(std::move(msg)) {}
  virtual std::string Message() const { return msg_; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return Message(); }

 private:
  std::string msg_;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<ErrorObj> p) : p_(std::move(p)) {}
  explicit operator bool() const { return p_ != nullptr; }
  std::string Msg() const { return p_ ? p_->Message() : std::string(); }
  template <typename T> const T* As() const { return dynamic_cast<const T*>(p_.get()); }
  template <typename T> bool Is() const { return As<T>() != nullptr; }
  const std::shared_ptr<ErrorObj>& Ptr() const { return p_; }
  operator Any() const { return p_ ? Any(p_) : Any(); }

 private:
  std::shared_ptr<ErrorObj> p_;
};

inline Error NewError(std::string msg) { return Error(std::make_shared<ErrorObj>(std::move(msg))); }

}  // namespace utils

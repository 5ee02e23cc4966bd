#pragma once
// An operation a plug-in offers by code (1000 asks it to restart itself).
#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

inline constexpr int kOperaRestart = 1000;

class IOperaAction {
 public:
  virtual ~IOperaAction() = default;
  virtual Error OperaAction(int code, const AnyList& values) = 0;
};

}  // namespace utils

#include "utils/SubscribeCenter.h"

namespace utils {

// The grouped executor of the library is not part of the build yet: until it
// is, there is no shared executor and asynchronous delivery needs one given
// with SubscribeCenter::UseExecutor.
std::shared_ptr<GroupTaskExecutor> DefaultGroupTaskExecutor() { return nullptr; }
std::shared_ptr<GroupTaskExecutor> NewGroupTaskExecutor() { return nullptr; }

}  // namespace utils

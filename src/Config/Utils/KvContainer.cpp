#include "Config/Utils/KvContainer.h"

namespace felmar {

std::map<std::string, std::string> KvContainer::kvs;

}  // namespace felmar

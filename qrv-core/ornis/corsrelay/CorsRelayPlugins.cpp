#include "ornis/corsrelay/CorsRelayPlugins.h"

#include <mutex>

#include "ornis/corsrelay/CorsRelayBackend.h"
#include "ornis/corsrelay/CorsRelayTestApi.h"
#include "utils/ObjFactory.h"

namespace qrvcomm {

void RegisterCorsRelayPlugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)utils::RegisterCreate(kCorsRelayBackendType, CreateCorsRelayBackendPlgFunc);
    (void)utils::RegisterCreate(kCorsRelayTestApiType, CreateCorsRelayTestApiFunc);
  });
}

}  // namespace qrvcomm

#pragma once
// The system plug-in types; programs call this at start so that the types
// are registered (and linked in).
namespace sys {
void RegisterSysPlugins();
}  // namespace sys

#pragma once
// The utility plug-in types; programs call this at start so that the types
// are registered (and linked in).
namespace utilsplg {
void RegisterUtilsPlugins();
}  // namespace utilsplg

#pragma once
// Registers the type ids of the HTTP, websocket and TCP service plug-ins.
namespace plgnet {

// Once per process; later calls do nothing.
void RegisterPlgNetPlugins();

// Factory variable of the command address; empty unless a control API took
// its address from the command line.
inline constexpr const char* kDefaultCmdAddr = "";

}  // namespace plgnet

#pragma once
// The start-up registration of the CORS broker's types.
namespace qrvcomm {

// "corsrelay.backend.proc" and "corsrelay.test.api" (once; safe to call again)
void RegisterCorsRelayPlugins();

}  // namespace qrvcomm

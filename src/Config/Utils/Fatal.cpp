/*
 * Ends the process after logging and undoing outputs, giving an installed handler the chance to
 * leave first.
 */
#include "Config/Utils/Fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Config/Utils/Logtrace.h"
#include "Config/Utils/RunOutputs.h"

namespace felmar {

namespace {
std::atomic<FatalHandler> g_handler{nullptr};
}

FatalHandler set_fatal_handler(FatalHandler h) { return g_handler.exchange(h); }

void fatal_exit(int status) {
    Logtrace::m_logStatInfo("exit by code\n");
    std::fflush(stdout);
    run_outputs_undo();  // a failed run leaves no half-written result
    // A throwing handler leaves here; std::exit follows if none is set or it returns.
    if (FatalHandler h = g_handler.load()) h(status);
    std::exit(status);
}

void throw_on_fatal(int status) { throw FatalExit(status); }

}  // namespace felmar

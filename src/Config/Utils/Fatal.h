// The end of every fatal configuration or input error: "exit by code" goes to
// the statistics log and the process ends. Tests install a handler that throws
// instead, so fatal paths can be checked in-process.
#pragma once

#include <stdexcept>
#include <string>

namespace felmar {

// Called with the exit status; a handler that returns is followed by exit().
using FatalHandler = void (*)(int status);

// nullptr restores the default (std::exit). Returns the previous handler.
FatalHandler set_fatal_handler(FatalHandler h);

// Writes "exit by code\n" to the statistics log, then ends with the status.
[[noreturn]] void fatal_exit(int status = 1);

// Thrown by throw_on_fatal, the handler for tests.
struct FatalExit : std::runtime_error {
    explicit FatalExit(int s) : std::runtime_error("fatal exit " + std::to_string(s)), status(s) {}
    int status;
};
[[noreturn]] void throw_on_fatal(int status);

// Installs throw_on_fatal for the lifetime of the guard.
class ScopedFatalThrow {
public:
    ScopedFatalThrow() : m_prev(set_fatal_handler(&throw_on_fatal)) {}
    ~ScopedFatalThrow() { set_fatal_handler(m_prev); }
    ScopedFatalThrow(const ScopedFatalThrow&) = delete;
    ScopedFatalThrow& operator=(const ScopedFatalThrow&) = delete;

private:
    FatalHandler m_prev;
};

}  // namespace felmar

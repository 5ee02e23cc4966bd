#pragma once
// Failure capture: guarded calls catch an escaping exception, write a dump
// file with its description and the stack, and let the caller carry on.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>

#include "utils/Error.h"

namespace utils {

// On from start; while on, guarded threads and loops install the handler.
extern std::atomic<bool> PanicGuardSwitch;

// Optional process-wide hook told of every failure that PanicHandler takes over.
void SetPanicCallback(std::function<void(const std::string& failure, const std::string& stack)> cb);

// The general text form of a failure in progress.
std::string FailureText(const std::exception_ptr& e);
// The call stack of the calling thread, innermost first.
std::string StackText(int skip = 0);

// Each runs f; a failure escaping f ends there, is reported as named, and the
// call returns normally. The result tells whether a failure was taken over.
bool PanicHandler(const std::function<void()>& f);
bool PanicHandlerWithDebugString(const std::string& debug, const std::function<void()>& f);
bool PanicHandlerWithDebugBuf(const std::string& debug, std::span<const uint8_t> buf,
                              const std::function<void()>& f);
bool PanicHandlerWithPrint(const std::function<void()>& f);
bool PanicHandlerCallBack(const std::function<void(const std::string& failure)>& cb,
                          const std::function<void()>& f);
bool TryCatchPanic(const std::function<void(const std::string& failure, const std::string& stack)>& cb,
                   const std::function<void()>& f);

// Runs f on a new detached thread, under PanicHandler while the switch is on.
void SpawnGuarded(std::function<void()> f);

// Standard error into the fatal-record file and back.
Error SetFatalRec(std::string name);
void DeferFatalRec();
std::string GetRecFatalFile(const std::string& folder);
// Name of the n-th dump file of this process for today.
std::string DumpFileName(uint32_t n);

uint64_t CurrentThreadId();

}  // namespace utils

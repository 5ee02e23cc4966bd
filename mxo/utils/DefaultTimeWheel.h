#pragma once
// The process-wide time wheel (tick 100 ms) whose due tasks run on the
// default grouped executor under the task id as group id.
#include <functional>

#include "utils/Any.h"
#include "utils/TimeWheel.h"

namespace utils {

// Posts the task to the default executor under its id as group id.
void Func_ExecTask_GroupSync(const TWTaskPtr& task);

// True when this call made the default wheel.
bool checkDefaultTimeWheel();
// A seam for the tests: a test program that defines it is called by the one
// caller that makes the default wheel, before the wheel is shown to the others.
[[gnu::weak]] void DefaultTimeWheelMaking();
TimeWheel& DefaultTimeWheel();

// The package functions answer true whether or not the wheel took the task.
bool AddTaskInterval(const Any& id, std::function<bool()> cb, Duration interval, const Time& first);
bool AddTaskAfterInterval(const Any& id, Duration after, Duration interval, std::function<bool()> cb);
bool AddTaskFxiedInterval(const Any& id, Duration interval, std::function<bool()> cb);
void AfterExecute(const Any& id, Duration delay, std::function<void()> cb);

// The library's process-wide object serial numbers (first value 1).
uint32_t NewObjectDNA();

}  // namespace utils

#pragma once
// Message texts of the utility library (UTF-8), kept together so that tests and
// callers compare against one spelling.

namespace utils::msgs {
inline constexpr const char* kKvPairsOdd = "kv Pairs 长度必须是双数";
inline constexpr const char* kYes = "是";
inline constexpr const char* kSecond = "秒";
inline constexpr const char* kMinute = "分";
inline constexpr const char* kHour = "时";
inline constexpr const char* kDay = "天";

// executor
inline constexpr const char* kQueueOverflow = "队列[%v]超过堆积数量[%d]！";
inline constexpr const char* kQueueMarked = "队列[%v]被标记为不可用,请重新进行压入！";
inline constexpr const char* kStoppedPush = "[停止工作]不能压入任务";
}  // namespace utils::msgs

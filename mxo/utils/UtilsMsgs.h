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


// failure capture
inline constexpr const char* kDumpSaveFailed = "存储异常文件失败:";
inline constexpr const char* kCaughtFailure = "捕捉到的异常:";
inline constexpr const char* kFailureStack = "异常堆栈信息:";
inline constexpr const char* kDumpSavedTo = "存储异常到文件: ";
inline constexpr const char* kData = "数据:";
inline constexpr const char* kInfo = "信息:";
inline constexpr const char* kAlreadyOn = "已经开启！";

// shell
inline constexpr const char* kShellFailed = "异常:%s, 错误输出:%s";

// text packets
inline constexpr const char* kPairsMustBeEven = "headkvPairs 长度必须是双数";
inline constexpr const char* kPacketNoSeparator = "非法的数据包, 缺少头部分隔符";

// marker packets
inline constexpr const char* kMarkersNotSet = "没有设定matchstart或者mathEnd";

// memory block lists
inline constexpr const char* kOverMaxWrite = "超过最大允许写入大小[%d], 写入失败!";

// field access
inline constexpr const char* kObjNotRecord = "obj必须为结构体指针";
inline constexpr const char* kObjNoField = "obj找不对对应的字段[%s]";
}  // namespace utils::msgs

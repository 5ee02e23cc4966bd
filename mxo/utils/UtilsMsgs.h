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
inline constexpr const char* kWorkStopped = "[工作停止]请勿执行耗时操作";
inline constexpr const char* kCleanupLeft = "[BUG][%s][%s]清理完后,队列中居然还有任务:%d\n";
inline constexpr const char* kCleanupDone = "[%s]清理[%d]没有使用的通道";
inline constexpr const char* kSignBlocked = "[%s][警告]信号组[%v]逻辑执行堵塞, lastdispinfo:%s\r\n";
inline constexpr const char* kReleasedTwice = "[BUG]多次归还";
inline constexpr const char* kExecTimeout = "[%s]执行超时(%d)ms";
inline constexpr const char* kStState = "状态:";
inline constexpr const char* kStStopped = "停止\r\n";
inline constexpr const char* kStRunning = "开启\r\n";
inline constexpr const char* kStGroups = "组数量:%d\r\n";
inline constexpr const char* kStSigns = "信号组数量:%d, 信号数量:%d\r\n";
inline constexpr const char* kStWorkers = "当前工作纤程:%d (%d->%d), type:%d\r\n";
inline constexpr const char* kStTasks = "当前任务:%d\r\n";
inline constexpr const char* kStCounts = "任务计数:push:%s, pop:%d, pushfail:%d\r\n";
inline constexpr const char* kStPending = "尚未执行完成任务组(最多罗列10组):\r\n";

// queue task
inline constexpr const char* kQtNoCallback = "[QueueTask.Start()]回调事件没有赋值！";
inline constexpr const char* kQtStopped = "任务已经请求停止！";
inline constexpr const char* kQtFull = "队列超过堆积数量[%d]！";
// publish/subscribe centre
inline constexpr const char* kSubBusyWarn = "[%s][警告]通道[%s]逻辑执行堵塞, lastdispinfo:%s\r\n";
inline constexpr const char* kSubPushFailed = "[%s][%s]压入订阅者[%s](channelid:%s, data:%s), 处理任务队列时异常:%s\n";
inline constexpr const char* kSubBlockedTopics = "阻塞的分发通道:\r\n";
inline constexpr const char* kNoDefaultWorkers = "DefaultWorkers创建失败!!!";
inline constexpr const char* kNoDefaultCenter = "DefaultSubscribeCenter创建失败!!!";
}  // namespace utils::msgs

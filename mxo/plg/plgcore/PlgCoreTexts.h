#pragma once
// Messages of the core plug-ins; the texts are the system's own.

namespace plgcore::msgs {

inline constexpr const char* kRecvConf = "[%s]收到配置\n%s";
inline constexpr const char* kBadCmdData = "收到非法的命令数据";
inline constexpr const char* kBadCmdJSON = "收到非法的命令数据, 非法的JSON格式";
inline constexpr const char* kCmdErr = "处理命令异常:%s";
inline constexpr const char* kCmdApplied = "插件[%s], 数据:%s";
inline constexpr const char* kCmdSenderRefused = "命令发送者[%s]不在允许列表(allow-senders)中";
inline constexpr const char* kNotifyChanged = "changed";
inline constexpr const char* kNotifyReplyOk = "响应OK:%s";
inline constexpr const char* kLink = "<div><a href=\"%s\">%s</a></div>";
inline constexpr const char* kNowDiv = "<div>now:%s<div>";
inline constexpr const char* kSyncHubDesc = "分发数据时，不进行异步队列投递，直接进行分发";

}  // namespace plgcore::msgs

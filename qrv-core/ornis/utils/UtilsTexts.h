#pragma once
// Message texts of the utility plug-ins.
#include "plg/plgbase/PlgTexts.h"

namespace utilsplg::msgs {
inline constexpr const char* kTemplErr = "模版解析异常:%s";
inline constexpr const char* kPlugErr = "处理插件异常:%s\r\n%s";
inline constexpr const char* kTrigPlugErr = "处理插件[%s]异常:%s\r\n%s";
inline constexpr const char* kUrlErr = "获取URL:%s异常, %s";
inline constexpr const char* kDataErr = "获取数据:%s异常, %s";
inline constexpr const char* kRunSummary = "配置有效插件:%d, 加载更新插件:%d, 关闭插件:%d";
inline constexpr const char* kBadId = plgbase::msgs::kBadPlugId;
inline constexpr const char* kTrigNotFound = "[%s]插件[%s]找不到";
inline constexpr const char* kTrigNoGetValue = "[%s]插件[%s]不支持GetValue";
inline constexpr const char* kTrigGot = "[%s]插件[%s]获取(%d,%s)数据:%s";
inline constexpr const char* kTrigBadAnswer = "[%s]插件[%s]获取(%d,%s)数据不是文本";
inline constexpr const char* kPickFail = "[%s]选取分流器失败";
inline constexpr const char* kReleased = "插件已经被释放!";
inline constexpr const char* kMonFetchErr = "[%s]异常：%s";
inline constexpr const char* kMonParseErr = "解析(%s) 响应异常：%s";
inline constexpr const char* kMonAbnormal = "非正常响应[%d]:%s";
inline constexpr const char* kMonLimit = "非正常次数达到[%d]次";
inline constexpr const char* kMonRestart = "执行重启, 信息:%s";
inline constexpr const char* kMonNoOpera = "插件【%s】不支持utils.IOperaAction, 重启失败, 信息:%s";
inline constexpr const char* kMonTest = "测试重启";
}  // namespace utilsplg::msgs

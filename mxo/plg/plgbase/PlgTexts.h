#pragma once
// The framework's own texts, kept in one place because callers and tests
// compare them.
namespace plgbase::msgs {

inline constexpr const char* kIgnoredNoId = "配置[%s]忽略,没有指定id";
inline constexpr const char* kBadPlugId = "插件id[%s]不可用";
inline constexpr const char* kLoadPlug = "[%s]加载插件, type:%s";
inline constexpr const char* kLoadFailed = "[%s]加载插件出现异常:%s";
inline constexpr const char* kListItemFailed = "创建插件异常:%s, 配置:%s";
inline constexpr const char* kNoList = "无法找到列表";
inline constexpr const char* kNoConfigFile = "没有指定配置文件";
inline constexpr const char* kConfigParseErr = "config file(%s) parse err:%s";
inline constexpr const char* kPlugFailure = "[%s]插件操作出现异常:%s";
inline constexpr const char* kItemRefused = "plug-in \"%s\" (type \"%s\") refused: %s";
inline constexpr const char* kMasked = "****";
inline constexpr const char* kBadJSONConf = "非法的JSON配置";

inline constexpr const char* kNoDispatch = "%v不支持分发接口";

inline constexpr const char* kReleased = "当前插件已经被释放";
inline constexpr const char* kPlugReleased = "插件已经释放!";
inline constexpr const char* kRefReleased = "已经被释放";
inline constexpr const char* kNoSubTarget = "[%s]找不到对应的插件进行订阅";
inline constexpr const char* kNoSubTopic = "没有设定订阅主题";
inline constexpr const char* kNeedSubTopic = "请指定订阅主题!";
inline constexpr const char* kCannotSubscribe = "[%s]插件[%v]不能进行阅";
inline constexpr const char* kNoTarget = "找不到对应的插件(%s)";
inline constexpr const char* kOutputNoPlug =
    "%soutput \"%s\" names no plug-in: what it hands on is lost until one of that id is made";
inline constexpr const char* kNoInnerPlug = "找不到内置插件[%s]";
inline constexpr const char* kDispatchErr = "[%s]分发数据出现异常:%s";
inline constexpr const char* kNoDeliveryIntf = "插件[%s]不支持IDispatchData/ISendKVs/IGetSubscriber/SubscribeCenter";
inline constexpr const char* kPlugMissing = "插件不存在";
inline constexpr const char* kNoPlgMap = "插件[%s]不支持IPlgMap接口";
inline constexpr const char* kNoMutex = "[%s]插件[%v]不支持IMutexOpera";
inline constexpr const char* kReqReleased = "ReleaseFlag==1, 无法进行调用RequestSV";
inline constexpr const char* kReqNoTarget = "%s is nil, 无法进行调用RequestSV";
inline constexpr const char* kReqNoIntf = "%s 不支持ISVRequest, 无法进行调用RequestSV";

}  // namespace plgbase::msgs

#pragma once
// Message texts of the HTTP service plug-ins; peers and tests compare them.
namespace plgnet::msgs {

inline constexpr const char* kNoAddr = "[%s]缺少addr配置, 无法启动服务";
inline constexpr const char* kStarting = "[%s]准备启动:%s";
// the address a listener is bound to (the port the kernel chose for port 0)
inline constexpr const char* kListening = "[%s]监听于:%s";
inline constexpr const char* kClosedStop = "[%s]关闭, 停止服务:%v";
inline constexpr const char* kServeClosed = "[%s][%s]服务关闭:%v";
inline constexpr const char* kStartFailed = "[%s]服务启动失败, 10秒后重试!:%v";
inline constexpr const char* kOpenNoCredential =
    "[%s]控制接口监听在本机以外的地址(%s), 但没有配置访问凭据(auth-token 或 auth-user/auth-password)";
inline constexpr const char* kInvalidUrl = "invalid url(%s)!";
inline constexpr const char* kPlugNotFound = "plug:%s not found!";
inline constexpr const char* kNoIndex = "plug:%s not support IHttpIndex";
inline constexpr const char* kNoStatus = "plug:%s not support IHttpStatus";
inline constexpr const char* kNoDo = "plug:%s not support IHttpDo";
inline constexpr const char* kMemInfo = "内存占用:%s, 存活对象:%d, HeapAlloc:%s, HeapObjects:%d\r\n";
inline constexpr const char* kUnauthorized = "401 unauthorized";
inline constexpr const char* kForeignOrigin = "403 forbidden: state-changing request from another site (%s)";
inline constexpr const char* kForeignHost = "403 forbidden: Host %s does not name this host";
inline constexpr const char* kForeignWsSite = "403 forbidden: websocket handshake from another site (%s)";
inline constexpr const char* kBadBodyType = "415 unsupported media type: %s (expected %s)";
inline constexpr const char* kBodyOnRead = "400 bad request: a %s request takes its parameters from the URL, not a body";
inline constexpr const char* kCmdNotJSON = "400 bad request: the body is not JSON (%s)";
inline constexpr const char* kCmdNoItems =
    "400 bad request: the body is neither a plug-in item, a list of items nor {\"list\":[...]}";
inline constexpr const char* kCmdItemNotObject = "400 bad request: item %d is not a JSON object";
inline constexpr const char* kCmdItemNoId = "400 bad request: item %d has no id";
inline constexpr const char* kCmdItemMemberType = "400 bad request: item %d: [%s] is not a JSON %s";
inline constexpr const char* kCmdItemNoType = "400 bad request: item %d (%s) has no type";
inline constexpr const char* kCmdItemBadId = "400 bad request: item %d: %s";
inline constexpr const char* kCmdItemTwice = "400 bad request: items %d and %d have one id (%s)";
inline constexpr const char* kCmdNoSuchPlug = "404 not found: item %d removes plug-in %s, which does not exist";
inline constexpr const char* kCmdAddrKept = "[%s] \"addr\" is empty: it keeps listening on %s";
inline constexpr const char* kCmdAddrKeptIdle = "[%s] \"addr\" is empty: it keeps the address it has (not listening now)";
inline constexpr const char* kCredentialChanged = "[%s]控制接口访问凭据已更改: auth-token %s -> %s, auth-user %s -> %s";
inline constexpr const char* kNoCredential = "(无)";

inline constexpr const char* kBadJSONConf = "非法的JSON配置";
inline constexpr const char* kFileSvrInfo = "pattern:[%s], path:[%s], listtype:%s, listfiles:%s";
inline constexpr const char* kFileSvrRootRefused = "[%s]拒绝发布目录[%s]:%s";
inline constexpr const char* kFileSvrFolderUnusable = "[%s]目录[%s]无法访问:%s";

// command and notify clients
inline constexpr const char* kCmdFetchErr = "获取命令数据异常:%s, url:%s";
inline constexpr const char* kCmdNoList = "缺少命令数据:%s";
inline constexpr const char* kCmdApplyErr = "处理命令异常:(%d)%s";
inline constexpr const char* kCmdLoaded = "加载成功插件:%d";
inline constexpr const char* kCmdSourceRefused = "命令数据来源不安全(只接受https或本机地址):%s";
inline constexpr const char* kCmdTypeRefused = "插件类型[%s](id:%s)不在允许列表(allow-types)中";
inline constexpr const char* kCmdIdRefused = "插件[%s]的现有类型[%s]不在允许列表(allow-types)中";
inline constexpr const char* kNotifyRespErr = "接口访问异常:%s, url:%s";
inline constexpr const char* kNotifyWarn = "请求异常:%s, url:%s";

// cache client
inline constexpr const char* kNotInitialised = "插件尚未进行初始化";
inline constexpr const char* kOddPairs = "kv Pairs 长度必须是双数";
inline constexpr const char* kBadDataType = "非法的数据类型!!!";
inline constexpr const char* kEmptyData = "压入了空数据!!!";
inline constexpr const char* kPostErr = "[%s]提交数据出现了异常:%s";
inline constexpr const char* kPostStatusErr = "[%s]响应异常[%d]:%s";
inline constexpr const char* kPostReadErr = "提交数据后,读取响应异常:%s";
inline constexpr const char* kPostRespErr = "提交数据后,响应异常: %s";
inline constexpr const char* kPostConsume = "[%s]consume:%.2f (s)";

// upload
inline constexpr const char* kUpParseErr = "解析MultiPartForm出现异常:%s";
inline constexpr const char* kUpNoFile = "没有指定上传文件(%s)参数";
inline constexpr const char* kUpOpenErr = "打开文件出现异常:%s";
inline constexpr const char* kUpRenameErr = "文件已经存在, 重命名之前文件异常:%s";
inline constexpr const char* kUpRenamed = "重命名文件, 新文件：%s";
inline constexpr const char* kUpStoreErr = "存储文件异常:%s";
inline constexpr const char* kUpStored = "存储文件:%s,  文件大小:%d, existsflag:%d, filenames:%v";
inline constexpr const char* kUpOutsideRoot = "文件名[%s]超出了上传目录";
inline constexpr const char* kUpTooLarge = "上传文件超过了允许的大小(%d)";

}  // namespace plgnet::msgs

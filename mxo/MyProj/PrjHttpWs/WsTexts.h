/*
 * Gives the client and service one definition per text, some complete and others format strings
 * whose placeholders fix the number, order and type of the arguments, so a changed placeholder
 * needs its callers changed too.
 */
#pragma once
// Message texts of the websocket client and topic service; peers, logs and
// tests compare them.
namespace prjhttpws::msgs {

inline constexpr const char* kNotConnected = "尚未建立连接";
// Differs from the text above only by the trailing dots, so a search for the shorter one matches
// both.
inline constexpr const char* kNotConnectedYet = "尚未建立连接...";
// A second write started while another is in progress on the same connection fails with exactly
// this text; the first write carries on.
inline constexpr const char* kReentered = "发送失败,多线程重入!";
inline constexpr const char* kNoUrl = "缺少连接参数requrl";
inline constexpr const char* kDialErr = "连接服务器(%s)异常:%s";
inline constexpr const char* kParamChanged = "连接参数改变";
inline constexpr const char* kStopService = "停止服务";
// Tests search a disconnect reason for the words before the colon, so those must stay.
inline constexpr const char* kRecvErr = "接收出现异常:%s";
inline constexpr const char* kSendErr = "发送数据出现异常:%s";
inline constexpr const char* kPongTimeout = "PONG超时断线";
inline constexpr const char* kAlreadyStarted = "%s已经启动,不要重复开启";
inline constexpr const char* kPostRefused = "投递发送任务出现异常:%s";

// topic client
inline constexpr const char* kCltConnectFail = "[%d]连接服务器[%s]失败:%s";
inline constexpr const char* kCltSubscribing = "[%d]连接服务器(%s)成功, 发送订阅请求:%s";
inline constexpr const char* kCltBadData = "非法的数据:%s, 解析异常:%s";
inline constexpr const char* kCltSubOk = "[%d]订阅通过成功:%s";
inline constexpr const char* kCltNoTopic = "非法的数据:%s, 未指定TOPIC";

// topic service
inline constexpr const char* kSvcRecvErr = "接收消息出现异常:%s";
inline constexpr const char* kSvcDisconnected = "[断线][%s]";
inline constexpr const char* kSvcBadData = "非法的数据:%s, from:%s, err:%s";
inline constexpr const char* kSvcNoSender = "命令没有Sender";
inline constexpr const char* kSvcSubscribed = "[订阅]通道:[%s], %s";
inline constexpr const char* kSvcUnsubscribed = "[取消订阅]通道:[%s], %s";
inline constexpr const char* kSvcSendErr = "[%s]发送数据出现异常:%s";
// Carries its own line ending, unlike the other texts.
inline constexpr const char* kSvcUnknownData = "[WsSvrConn.onChannelRecv]未知的分发数据:%v\r\n";
inline constexpr const char* kSvcUnknownSend = "未知的发送数据:%v";
inline constexpr const char* kSvcNothingToSend = "没有需要发送的数据";
inline constexpr const char* kSvcHandleDebug = "WsHttpService-onHttpHandle";
// This and the refusals below begin with the HTTP status code and its reason phrase.
inline constexpr const char* kSvcNoOrigin = "403 Forbidden: websocket handshake without a valid Origin";
// Two identical Origin lines are refused as well, whatever the allow list holds.
inline constexpr const char* kSvcManyOrigins = "400 Bad Request: websocket handshake with more than one Origin";
inline constexpr const char* kSvcOriginRefused = "403 Forbidden: Origin %s is not allowed";
inline constexpr const char* kSvcNoHijack = "500 Internal Server Error: connection cannot be upgraded";
inline constexpr const char* kSvcAtCap = "503 Service Unavailable: too many websockets";
// Sixteen bytes make 24 base64 characters ending in "==", so the same key without its padding is
// refused.
inline constexpr const char* kSvcBadKey =
    "400 Bad Request: websocket handshake without one Sec-WebSocket-Key of 16 bytes in base64";
// Versions 13 and 8 together get this 400, while 8 alone gets the 426 below.
inline constexpr const char* kSvcManyVersions = "400 Bad Request: websocket handshake with more than one Sec-WebSocket-Version";
// The match is on the text, not the number: "013" is refused, as is a missing version.
inline constexpr const char* kSvcBadVersion = "426 Upgrade Required: websocket version 13 only";

}  // namespace prjhttpws::msgs

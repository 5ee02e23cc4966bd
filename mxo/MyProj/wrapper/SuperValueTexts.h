// Message texts of the JSON value, kept in one place (UTF-8).
#pragma once

namespace wrapper::texts {

// The place fills the first %s and the reason the second: reading {}x gives 解析在数据x处发生错误：未知的错误. The
// JSON tests cut out the reason after 处发生错误：, so that part must keep its wording.
inline constexpr const char* kParseErrorFmt = "解析在数据%s处发生错误：%s";
inline constexpr const char* kNoValueFmt = "JSON解析异常, 数据:%s";

// Also the reason given for empty or blank input, where no object was ever opened.
inline constexpr const char* kObjectNotClosed = "缺少对象的结束返回符}";
inline constexpr const char* kArrayNotClosed = "缺少数组结构的结束返回符]";
inline constexpr const char* kKeyNoOpenQuote = "缺少键值开始的\"";
inline constexpr const char* kKeyNoCloseQuote = "缺少键值结束的\"";
inline constexpr const char* kTextNoOpenQuote = "缺少字符串开始\"";
inline constexpr const char* kTextNoCloseQuote = "缺少字符串结束\"";
inline constexpr const char* kNoColon = "缺少键值分隔符：";
inline constexpr const char* kNoComma = "缺少值分隔符,";
inline constexpr const char* kKeyTwiceFmt = "键[%s]出现了两次";
inline constexpr const char* kUnknown = "未知的错误";
inline constexpr const char* kBadWord = "无效的Json";
inline constexpr const char* kBadFormat = "无效的Json格式";
inline constexpr const char* kTooDeepFmt = "嵌套过深(最多%d层)";
inline constexpr const char* kNotUtf8 = "文本不是UTF-8编码";
inline constexpr const char* kLoneSurrogateFmt = "\\u%s是单独的代理项,不是Unicode字符";

inline constexpr const char* kOddPairs = "kv Pairs 长度必须是双数";

}  // namespace wrapper::texts

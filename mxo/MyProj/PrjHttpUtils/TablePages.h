#pragma once
// Status pages as fixed XHTML templates: the JSON texts go into the page's
// script as string literals and a script builds the table in the browser.
// Values are shown as text; a value {"href":...,"text":...} is shown as a
// link (http, https or relative targets only).
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "whttp/Http.h"

namespace prjhttp {

// A JavaScript string literal body: \ " ' < > & U+2028 U+2029 and controls
// as escapes, so the text can end neither the string nor the script.
std::string JSStringEscape(std::string_view s);

void JSON2Table(whttp::ResponseWriter* w, std::string_view title, std::string_view rows);
void JSON2TableEx(whttp::ResponseWriter* w, std::string_view title, std::string_view rows,
                  const wrapper::SuperValue& columns);
void JSON2TableRec(whttp::ResponseWriter* w, std::string_view title, std::string_view record);

// The column rules of JSON2TableEx ("td.title-<id>{max-width:..;min-width:..;}").
std::string ColumnRules(const wrapper::SuperValue& columns);

}  // namespace prjhttp

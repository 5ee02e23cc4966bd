/*
 * Builds complete HTML pages as one string and hands each to the writer in a single Write; with a
 * null writer nothing happens. The table and the record page share the same head, script wrapper
 * and tail, and differ in their style block, the script variable holding the data and the load
 * script that reads it. Caller text goes through JSStringEscape before it enters a script, and
 * column rules go through ColumnRules before they enter the style block. Rows and titles are
 * parsed in the browser, so JSON that does not parse gives an empty or untitled table there, not
 * an error here.
 */
#include "MyProj/PrjHttpUtils/TablePages.h"

#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace prjhttp {

namespace {

// Leaves the head element open: style and script are appended inside it, and kTail closes it.
const char* kHead =
    "\n\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n<title></title>\n";

const char* kRecStyle =
    "<style type=\"text/css\">\n"
    "table{padding:0;margin:0;border-collapse:collapse;}\n"
    "td{border-bottom:1px solid #f0f0f0;padding:6px 6px 6px 12px;color:#4f6b72;text-align:left;}\n"
    "td.title{text-align:right;background:#f0f0f0;border-bottom:none;}\n"
    "</style>\n";

// The $css$ marker must stay in this text, inside the style element: TablePage replaces it, and
// replacing at a position that was not found would throw.
const char* kTableStyle =
    "<style type=\"text/css\">\n"
    "table{padding:0;margin:0;border-collapse:collapse;}\n"
    "td{border:1px solid #009999;padding:6px 6px 6px 12px;color:#4f6b72;text-align:left;}\n"
    "td.title{text-align:center;background:#f0f0f0;}\n"
    "$css$</style>\n";

// Values are set as text; a {"href","text"} value becomes a link when its
// target is http(s) or relative.
const char* kShowValue =
    "function showValue(td, v) {\n"
    "  if (v === null || v === undefined) return;\n"
    "  if (typeof v === 'object' && !Array.isArray(v) && typeof v.href === 'string' &&\n"
    "      /^([^:\\/?#]*([\\/?#]|$)|https?:)/i.test(v.href)) {\n"
    "    var a = document.createElement('a');\n"
    "    a.setAttribute('href', v.href);\n"
    "    a.textContent = v.text === undefined ? v.href : String(v.text);\n"
    "    td.appendChild(a);\n"
    "    return;\n"
    "  }\n"
    "  td.textContent = typeof v === 'object' ? JSON.stringify(v) : String(v);\n"
    "}\n"
    "function parseOr(t, d) { try { return JSON.parse(t); } catch (e) { return d; } }\n";

// Rows come from the record's own keys; titles only relabel them. A key without a title shows its
// own name, and a title without a matching key adds no row. A title text of two characters or
// less, such as {}, counts as none.
const char* kRecLoad =
    "window.onload = function () {\n"
    "  var rec = parseOr(recText, {});\n"
    "  var titles = titleText.length > 2 ? parseOr(titleText, null) : null;\n"
    "  var tb = document.createElement('table');\n"
    "  for (var k in rec) {\n"
    "    if (!Object.prototype.hasOwnProperty.call(rec, k)) continue;\n"
    "    var tr = tb.insertRow(-1);\n"
    "    var t = tr.insertCell(-1);\n"
    "    t.className = 'title';\n"
    "    t.textContent = (titles && titles[k]) ? String(titles[k]) : k;\n"
    "    showValue(tr.insertCell(-1), rec[k]);\n"
    "  }\n"
    "  document.getElementById('data').appendChild(tb);\n"
    "};\n";

// Titles, when given, choose the columns and their order: with titles {"b":"B"} a row
// {"a":1,"b":2} shows only 2. Without titles the first row's keys are the columns, so keys found
// only in later rows are not shown. The title-<key> class that ColumnRules targets is set only on
// headers made from titles.
const char* kTableLoad =
    "window.onload = function () {\n"
    "  var rows = parseOr(rowsText, []);\n"
    "  if (!Array.isArray(rows)) rows = [];\n"
    "  var titles = titleText.length > 2 ? parseOr(titleText, null) : null;\n"
    "  var cols = [];\n"
    "  var tb = document.createElement('table');\n"
    "  var hr = tb.insertRow(-1);\n"
    "  var k, c;\n"
    "  if (titles) {\n"
    "    for (k in titles) { cols.push(k); c = hr.insertCell(-1); c.className = 'title title-' + k; c.textContent = String(titles[k]); }\n"
    "  } else if (rows.length > 0 && rows[0] && typeof rows[0] === 'object') {\n"
    "    for (k in rows[0]) { cols.push(k); c = hr.insertCell(-1); c.className = 'title'; c.textContent = k; }\n"
    "  }\n"
    "  rows.forEach(function (r) {\n"
    "    var tr = tb.insertRow(-1);\n"
    "    cols.forEach(function (col) {\n"
    "      var td = tr.insertCell(-1);\n"
    "      if (r && typeof r === 'object' && Object.prototype.hasOwnProperty.call(r, col)) showValue(td, r[col]);\n"
    "    });\n"
    "  });\n"
    "  document.getElementById('data').appendChild(tb);\n"
    "};\n";

const char* kTail = "</head>\n<body>\n<div id=\"data\"></div>\n</body>\n</html>\n";

// var1 must be the name the load script reads: rowsText for kTableLoad, recText for kRecLoad. The
// variables are set in a script element of their own, ahead of the code that uses them.
std::string Script(const char* var1, std::string_view v1, std::string_view title, const char* load) {
  std::string s = "<script type=\"text/javascript\">\n";
  s += "var ";
  s += var1;
  s += " = \"" + JSStringEscape(v1) + "\";\n";
  s += "var titleText = \"" + JSStringEscape(title) + "\";\n";
  s += "</script>\n<script type=\"text/javascript\">\n";
  s += kShowValue;
  s += load;
  s += "</script>\n";
  return s;
}

void TablePage(whttp::ResponseWriter* w, std::string_view title, std::string_view rows, const std::string& css) {
  if (!w) return;
  std::string style = kTableStyle;
  // 5 is the length of the marker; an empty css simply removes it.
  style.replace(style.find("$css$"), 5, css);
  std::string page = kHead;
  page += style;
  page += Script("rowsText", rows, title, kTableLoad);
  page += kTail;
  w->Write(page);
}

}  // namespace

std::string JSStringEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // These three bytes are U+2028 or U+2029 in UTF-8, which older JavaScript engines take as a
    // line end inside a string literal. The length check keeps a cut-off sequence at the end from
    // being read past; its bytes are then copied as they are.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\u0022"; break;
      case '\'': out += "\\u0027"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += utils::Sprintf("\\u%04x", int(c));
        else out += char(c);
    }
    ++i;
  }
  return out;
}

std::string ColumnRules(const wrapper::SuperValue& columns) {
  std::string out;
  if (!columns.HasNode()) return out;
  columns.Range([&](const std::string&, const wrapper::SuperValue& child) {
    out += utils::Sprintf("td.title-%s{", child.StringByName("id", ""));
    if (child.Exists("width")) {
      std::string wd = child.StringByName("width", "");
      // Equal minimum and maximum pin the column to one width. A column without a width still gets
      // a rule, with an empty body.
      out += utils::Sprintf("max-width:%s;min-width:%s;", wd, wd);
    }
    out += "}\n";
    return true;
  });
  // the rules stay inside the style element
  std::string safe;
  // Without angle brackets no closing style tag can form from an id or a width.
  for (char c : out)
    if (c != '<' && c != '>') safe += c;
  return safe;
}

void JSON2Table(whttp::ResponseWriter* w, std::string_view title, std::string_view rows) { TablePage(w, title, rows, ""); }

void JSON2TableEx(whttp::ResponseWriter* w, std::string_view title, std::string_view rows,
                  const wrapper::SuperValue& columns) {
  // A title text of 10 bytes or less is dropped, so the columns come from the first row: {"a":"A"}
  // is 9 bytes and goes, {"ab":"AB"} is 11 and stays. JSON2Table has no such limit.
  if (title.size() <= 10) title = {};
  TablePage(w, title, rows, ColumnRules(columns));
}

void JSON2TableRec(whttp::ResponseWriter* w, std::string_view title, std::string_view record) {
  if (!w) return;
  std::string page = kHead;
  page += kRecStyle;
  page += Script("recText", record, title, kRecLoad);
  page += kTail;
  w->Write(page);
}

}  // namespace prjhttp

#pragma once
// What the utility plug-ins share: filling a row into an item template, the
// checks an item from outside passes before it is applied, their timers,
// message lists, link pages and row queries.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Queues.h"
#include "utils/Timer.h"
#include "whttp/Http.h"

namespace utilsplg {

using wrapper::SuperValue;

// Fills the row's fields into the template. Version 0: "$$name$$" and, with
// quotedForm, "\"$$[name]$$\"" (a JSON value put in bare, {} when empty);
// version 1: "[name]". A value is JSON-escaped inside a string literal of the
// template; outside one it goes in as JSON (a text that is no JSON value
// becomes a quoted string), so a field can never add members to the item.
std::string FillRowTemplate(std::string_view templ, const SuperValue& row, int ver, bool quotedForm);

// An id named by outside data: the framework's own check.
using plgbase::IsSafePlugID;

// Applies one produced item: a bad id or a type off the allow-list is refused
// with its reason, else the framework applies it.
plgbase::ApplyResult ApplyMadeItem(const SuperValue& item, const std::set<std::string>& allowTypes);

// The text of a field: a text unchanged, anything else as compact JSON.
std::string FieldText(const SuperValue& v);

using MsgList = utils::SyncCycleList<std::vector<std::string>>;
std::shared_ptr<MsgList> NewMsgList(int32_t max);
// Pushes onto a list that may not exist yet.
void PushMsg(const std::shared_ptr<MsgList>& l, const std::string& text);
std::vector<std::string> MsgTexts(const std::shared_ptr<MsgList>& l);

// A repeating timer whose runs call tick; its first run comes one period after it starts.
std::shared_ptr<utils::Timer> NewTickTimer(std::function<void()> tick, utils::Duration period);
// Posts fn to the shared executor in the group, so runs of one group never overlap.
void PostInGroup(const std::string& group, std::function<void()> fn);

// An HTML body of links, one div with one anchor each.
void ResponseLinks(whttp::ResponseWriter* w, std::initializer_list<std::pair<const char*, const char*>> links);

// Rows of a statement on a datasource, field names in lower case, at most 20000.
utils::Error QueryMakerRows(const std::string& datasource, const std::string& sql, SuperValue& rows);

}  // namespace utilsplg

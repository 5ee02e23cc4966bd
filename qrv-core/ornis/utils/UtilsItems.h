#pragma once
// What the makers share: filling a row into an item template, and the checks
// an item from outside passes before it is applied.
#include <set>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgLoader.h"

namespace utilsplg {

using wrapper::SuperValue;

// Fills the row's fields into the template. Version 0: "$$name$$" and, with
// quotedForm, "\"$$[name]$$\"" (a JSON value put in bare, {} when empty);
// version 1: "[name]". A value is JSON-escaped inside a string literal of the
// template; outside one it goes in as JSON (a text that is no JSON value
// becomes a quoted string), so a field can never add members to the item.
std::string FillRowTemplate(std::string_view templ, const SuperValue& row, int ver, bool quotedForm);

// An id named by outside data: not empty, no path element, no control bytes.
bool IsSafePlugID(std::string_view id);

// Applies one produced item: a bad id or a type off the allow-list is refused
// with its reason, else the framework applies it.
plgbase::ApplyResult ApplyMadeItem(const SuperValue& item, const std::set<std::string>& allowTypes);

// The text of a field: a text unchanged, anything else as compact JSON.
std::string FieldText(const SuperValue& v);

}  // namespace utilsplg

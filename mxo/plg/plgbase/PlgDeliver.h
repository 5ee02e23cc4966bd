#pragma once
// How an endpoint hands one delivery to a target: the first capability the
// target offers, in the order the sending operation prefers.
#include <initializer_list>
#include <string>

#include "plg/plgbase/PlgIntf.h"

namespace plgbase::deliver {

enum class Via { None, Dispatch, KVs, Subscriber, Center };

Via Pick(const Any& target, std::initializer_list<Via> order);
// Dispatch and KVs give the target's error; a centre gives none.
Error Send(const Any& target, Via via, const std::string& topic, const Any& sender, const Any& data, const Any& tag);

inline constexpr std::initializer_list<Via> kDirectFirst = {Via::Dispatch, Via::KVs, Via::Subscriber, Via::Center};
inline constexpr std::initializer_list<Via> kCenterBeforeKVs = {Via::Dispatch, Via::Subscriber, Via::Center, Via::KVs};
inline constexpr std::initializer_list<Via> kCenterOnly = {Via::Subscriber, Via::Center, Via::KVs};

// The owner's plug-in id, for "$plugid$".
std::string OwnerPlugID(const Any& owner);
// The template with the start-up, time, "$plugid$" and "$now$" placeholders filled.
std::string FillTemplate(const std::string& templ, const Any& owner);
// Same object (both none counts as same).
bool SameObject(const Any& a, const Any& b);
std::string TypeNameOf(const Any& v);
std::string AddressOf(const void* p);

}  // namespace plgbase::deliver

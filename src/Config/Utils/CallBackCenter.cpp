/*
 * Keeps callbacks by event name and owner and runs them when the event is raised. A Callable
 * mirrors its own registrations in m_calls; registering or removing through it updates both
 * records, and its destructor uses the mirror to clear the registry.
 */
#include "Config/Utils/CallBackCenter.h"

#include <vector>

namespace felmar {

std::map<std::string, std::map<const void*, std::list<EventCallback>>> CallBackCenter::m_task;

void CallBackCenter::m_register(const std::string& name, const void* owner, EventCallback cb) {
    auto& owners = m_task[name];
    auto& lst = owners[owner];
    if (lst.empty()) lst.push_back(std::move(cb));  // at most one callback per owner and event
}

// The callback argument is not used: std::function objects cannot be compared, and an owner has at
// most one callback per event.
void CallBackCenter::m_remove(const std::string& name, const void* owner, EventCallback) {
    auto ev = m_task.find(name);
    if (ev == m_task.end()) return;
    auto ow = ev->second.find(owner);
    if (ow == ev->second.end()) return;
    if (!ow->second.empty()) ow->second.pop_front();
    // Emptied levels are erased, so a removed owner or event leaves no entry behind.
    if (ow->second.empty()) ev->second.erase(ow);
    if (ev->second.empty()) m_task.erase(ev);
}

void CallBackCenter::m_remove(Callable* sub) {
    // Only the registry changes here; m_calls must stay intact while it is walked.
    for (auto& [name, lst] : sub->m_calls)
        for (auto& cb : lst) m_remove(name, sub->m_owner, cb);
}

void CallBackCenter::m_evoke(const std::string& name, EventArgs args) {
    auto ev = m_task.find(name);
    if (ev == m_task.end()) return;
    // Walk a snapshot: a callback may register and remove callbacks of other
    // events (or destroy subscribers) while this one is raised.
    std::vector<EventCallback> calls;
    for (auto& [owner, lst] : ev->second)
        for (auto& cb : lst) calls.push_back(cb);
    // Each callback receives its own copy of args, so changes made by one do not reach the next.
    for (auto& cb : calls) cb(args);
}

Callable::~Callable() {
    CallBackCenter::m_remove(this);
    m_calls.clear();
}

void Callable::m_register(const std::string& name, EventCallback cb) {
    auto& lst = m_calls[name];
    // A second registration for the same event is ignored; the first must be removed before
    // another can take its place.
    if (!lst.empty()) return;
    lst.push_back(cb);
    CallBackCenter::m_register(name, m_owner, std::move(cb));
}

void Callable::m_remove_native(const std::string& name, EventCallback) {
    auto it = m_calls.find(name);
    if (it == m_calls.end()) return;
    if (!it->second.empty()) it->second.pop_front();
    if (it->second.empty()) m_calls.erase(it);
}

void Callable::m_remove(const std::string& name, EventCallback cb) {
    m_remove_native(name, cb);
    CallBackCenter::m_remove(name, m_owner, cb);
}

}  // namespace felmar

// The process-wide event registry: callbacks by event name and owner,
// delivered synchronously on the raising thread. No lock: every raise,
// registration and removal happens on the epoch-loop thread.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>

namespace felmar {

using EventArgs = std::map<std::string, std::string>;
using EventCallback = std::function<void(EventArgs)>;

class Callable;

class CallBackCenter {
public:
    static void m_register(const std::string& name, const void* owner, EventCallback cb);
    static void m_remove(const std::string& name, const void* owner, EventCallback cb);
    static void m_remove(Callable* sub);
    static void m_evoke(const std::string& name, EventArgs args);

    static std::map<std::string, std::map<const void*, std::list<EventCallback>>> m_task;
};

// Subscriber record embedded by classes that hear events; destroying it takes
// all its registrations out of the registry.
class Callable {
public:
    explicit Callable(const void* owner) : m_owner(owner) {}
    ~Callable();
    Callable(const Callable&) = delete;
    Callable& operator=(const Callable&) = delete;

    void m_register(const std::string& name, EventCallback cb);
    void m_remove_native(const std::string& name, EventCallback cb);
    void m_remove(const std::string& name, EventCallback cb);

    std::map<std::string, std::list<EventCallback>> m_calls;
    const void* m_owner;
};

}  // namespace felmar

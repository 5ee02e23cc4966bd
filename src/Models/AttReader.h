// The interface of the satellite attitude readers: opened with the day text,
// each fills the attitude store it is bound to.
#pragma once

#include <string>

namespace felmar {

class AttReader {
public:
    virtual ~AttReader() = default;
    virtual void v_open(std::string) {}
    virtual void v_close() {}
    virtual bool v_isOpen() { return m_open; }

protected:
    bool m_open = false;
};

}  // namespace felmar

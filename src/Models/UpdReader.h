// The interface of the daily phase-delay product readers, opened with the
// day text "MJD:SOD"; every reader fills the store it is bound to.
#pragma once

#include <string>

#include "Models/UpdAdapter.h"

namespace felmar {

class UpdReader {
public:
    UpdReader() = default;
    virtual ~UpdReader() = default;
    UpdReader(const UpdReader&) = delete;
    UpdReader& operator=(const UpdReader&) = delete;

    virtual void v_openUpd(std::string day) { (void)day; }
    virtual bool v_isOpen() { return m_open; }
    virtual void v_closeUpd() {}

    std::string m_name;
    UpdAdapter* m_adapter = nullptr;  // not owned

protected:
    bool m_open = false;
};

}  // namespace felmar

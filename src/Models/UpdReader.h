// Daily phase-delay product readers: the bias file (per-signal phase delays
// and code biases), the combination file (extra-wide-lane, wide-lane and
// narrow-lane values) and the SINEX-style wide-lane file. Opened with the
// day text "MJD:SOD"; the files lie in the external product directory.
#pragma once

#include <fstream>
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
    std::string m_path;  // the file being read
};

// Day of year and year of the day text's day (the integer before ':').
void upd_day_of_text(const std::string& text, int& year, int& doy);

class UpdBiasReader : public UpdReader {
public:
    ~UpdBiasReader() override;
    void v_openUpd(std::string day) override;
    void v_closeUpd() override;
    void m_readBiasUpd();

private:
    std::ifstream m_in;
};

class UpdCombReader : public UpdReader {
public:
    ~UpdCombReader() override;
    void v_openUpd(std::string day) override;
    void v_closeUpd() override;
    void m_readBiasUpd();

private:
    std::ifstream m_in;
};

class UpdSnxwlReader : public UpdReader {
public:
    void v_openUpd(std::string day) override;
    void v_closeUpd() override;
    Upd_comb m_readUpd(const char* path);
};

}  // namespace felmar

// Shared set-up of the orbit and clock file targets: the engine's tables
// once, a scratch folder, fatal input errors thrown instead of ending the
// process, and the input written as the file the reader opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Config/Utils/Fatal.h"
#include "orbits_test_support.h"

namespace orbfuzz {

// the path of the input file, rewritten for every input
inline const std::string &write_input(const char *name, const uint8_t *data, size_t size)
{
    static orbtest::Folder *dir = [] {
        std::freopen("/dev/null", "w", stdout);  // the readers' console lines
        orbtest::prepare_engine({"G01", "G02", "G12", "R03", "R05", "E11", "C06", "C20", "J02"});
        felmar::set_fatal_handler(&felmar::throw_on_fatal);
        static orbtest::Folder scratch;  // removed at exit
        return &scratch;
    }();
    static std::string path;
    path = dir->at(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace orbfuzz

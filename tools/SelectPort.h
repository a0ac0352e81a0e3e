#pragma once
// What select-port does to a settings file, apart from its command line.

#include "rtu/RtuLine.h"
#include "settings/IniFile.h"
#include "settings/StoredSettings.h"

#include <cstdint>

// For a demonstration partner on port n: when the port the file names, as the
// program reads it, is none of 1 to highestPortNumber (missing, 0, not a
// number, out of range), writes n as the program's [Com] PortNo; every other
// key and line stays. Returns the port the file names afterwards.
inline std::int32_t selectPortUnlessNamed(IniFile& ini, std::int32_t n) {
    const std::int32_t named = loadStoredSettings(ini).portNo;
    if (named >= 1 && named <= highestPortNumber)
        return named;
    ini.writeInteger("Com", "PortNo", n);
    return n;
}

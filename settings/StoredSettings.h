#pragma once
// The values the program keeps between runs, with their sections, keys and
// defaults.

#include "settings/IniFile.h"

#include <cstdint>

struct StoredSettings {
    std::int32_t portNo = 0;   // [Com] PortNo: n of "COM" n, 0 = none
    std::int32_t baud = 19200; // [Com] Baud
    std::int32_t dataBits = 8; // [Com] DataBits
    std::int32_t parity = 0;   // [Com] Parity: a Parity of RtuLine.h, 0 None .. 4 Space
    std::int32_t stopBits = 1; // [Com] StopBits
    std::int32_t idNum = 1;    // [Modbus] IDNUM
    bool hex = false;          // [Modbus] HEX
    std::int32_t adrDec = 0;   // [Modbus] ADRDEC
};

// Every key through its default; reading never fails.
StoredSettings loadStoredSettings(const IniFile& ini);

// Writes every key in the order PortNo, Baud, DataBits, Parity, StopBits,
// IDNUM, ADRDEC, HEX. The first key that cannot be written raises
// SettingsWriteError and the rest are not written.
void saveStoredSettings(IniFile& ini, const StoredSettings& values);

/*
 * Maps each StoredSettings field to a key in the Com or Modbus section of the IniFile. Reading
 * falls back to the struct's own default for each key, and writing sets the keys one after
 * another.
 */
#include "settings/StoredSettings.h"

namespace {

constexpr std::string_view comSection = "Com";
constexpr std::string_view modbusSection = "Modbus";

} // namespace

StoredSettings loadStoredSettings(const IniFile& ini) {
    // A default-constructed StoredSettings supplies every fallback, so the defaults live only in
    // the struct's initializers.
    const StoredSettings defaults;
    StoredSettings loaded;
    loaded.portNo = ini.readInteger(comSection, "PortNo", defaults.portNo);
    loaded.baud = ini.readInteger(comSection, "Baud", defaults.baud);
    loaded.dataBits = ini.readInteger(comSection, "DataBits", defaults.dataBits);
    loaded.parity = ini.readInteger(comSection, "Parity", defaults.parity);
    loaded.stopBits = ini.readInteger(comSection, "StopBits", defaults.stopBits);
    loaded.idNum = ini.readInteger(modbusSection, "IDNUM", defaults.idNum);
    loaded.hex = ini.readBool(modbusSection, "HEX", defaults.hex);
    loaded.adrDec = ini.readInteger(modbusSection, "ADRDEC", defaults.adrDec);
    return loaded;
}

void saveStoredSettings(IniFile& ini, const StoredSettings& values) {
    // A write that raises ends the function there, so the keys before it stay written and those
    // after are skipped.
    ini.writeInteger(comSection, "PortNo", values.portNo);
    ini.writeInteger(comSection, "Baud", values.baud);
    ini.writeInteger(comSection, "DataBits", values.dataBits);
    ini.writeInteger(comSection, "Parity", values.parity);
    ini.writeInteger(comSection, "StopBits", values.stopBits);
    ini.writeInteger(modbusSection, "IDNUM", values.idNum);
    ini.writeInteger(modbusSection, "ADRDEC", values.adrDec);
    // HEX is written after ADRDEC, unlike the reading order, matching the order the header states.
    ini.writeBool(modbusSection, "HEX", values.hex);
}

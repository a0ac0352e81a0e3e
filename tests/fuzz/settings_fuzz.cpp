// Any file content as the settings file: loading never fails, and saving the
// settings into that same file must read back exactly what was saved.

#include "settings/IniFile.h"
#include "settings/StoredSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every save syncs the file to disk once per key: a memory-backed folder,
// when there is one, keeps the fuzzer fast.
fs::path scratchBase() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// A private folder for the run's settings file, removed at exit.
struct FuzzFolder {
    fs::path path;
    FuzzFolder() {
        std::string pattern = (scratchBase() / "settings-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~FuzzFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& settingsFile() {
    static const FuzzFolder folder;
    static const fs::path file = folder.path / "modbus-master.ini";
    return file;
}

void writeContent(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "settings: cannot write the fuzz input to %s\n", file.c_str());
        std::abort();
    }
}

// Values that differ from the loaded ones in every key, so a write that does
// not land where the next read looks shows up.
StoredSettings changed(const StoredSettings& s) {
    const auto next = [](std::int32_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 7u + 1u);
    };
    return {next(s.portNo),   next(s.baud),  next(s.dataBits), next(s.parity),
            next(s.stopBits), next(s.idNum), !s.hex,           next(s.adrDec)};
}

bool same(const StoredSettings& a, const StoredSettings& b) {
    return a.portNo == b.portNo && a.baud == b.baud && a.dataBits == b.dataBits &&
           a.parity == b.parity && a.stopBits == b.stopBits && a.idNum == b.idNum &&
           a.hex == b.hex && a.adrDec == b.adrDec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& file = settingsFile();
    writeContent(file, data, size);
    IniFile ini(file);
    const StoredSettings saved = changed(loadStoredSettings(ini));
    saveStoredSettings(ini, saved);
    if (!same(loadStoredSettings(ini), saved)) {
        std::fprintf(stderr, "settings: saved values do not read back\n");
        std::abort();
    }
    return 0;
}

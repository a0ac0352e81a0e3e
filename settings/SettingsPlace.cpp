/*
 * Decides whether a copy is installed or portable, and from that where its settings file and port
 * folder lie: beside the executable for a portable copy, under the user's configuration folder for
 * an installed one. makeMissingFolders walks up from the folder to the nearest one that exists,
 * then makes the missing ones top-down through makeFolder, passing that existing folder as their
 * owner. madeUserPortFolder uses it for an installed copy's port folder.
 */
#include "settings/SettingsPlace.h"

#include "rtu/RtuLine.h"
#include "settings/IniFile.h"
#include "settings/SystemFolders.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view programFolderName = "modbus-master";

fs::path userPortFolder() {
    return userSettingsFolder() / portFolderName;
}

} // namespace

using systemFolders::hasInstalledMarker;
using systemFolders::makeFolder;
using systemFolders::userConfigurationFolder;

// With installedBuild set at build time, the marker is never looked for.
CopyForm formOf(const fs::path& executable) {
    return installedBuild || hasInstalledMarker(executable) ? CopyForm::installed
                                                            : CopyForm::portable;
}

fs::path userSettingsFolder() {
    return userConfigurationFolder() / programFolderName;
}

fs::path settingsFileOf(const fs::path& executable) {
    return formOf(executable) == CopyForm::portable ? settingsPathFor(executable)
                                                    : userSettingsFolder() / userSettingsFileName;
}

fs::path portFolderOf(const fs::path& executable) {
    return formOf(executable) == CopyForm::portable ? executable.parent_path() / portFolderName
                                                    : userPortFolder();
}

void makeMissingFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    fs::path existing = fs::absolute(folder, ec);
    // For example, with only /home/u present, /home/u/.config/modbus-master/ports collects ports,
    // modbus-master and .config, and existing ends as /home/u.
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        missing.push_back(existing);
        existing = existing.parent_path();
    }
    // From the top down, each made in the one before, which is then the
    // nearest existing folder of the next.
    const fs::path owner = existing;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The first folder that cannot be made ends the loop, as every later one would lie inside
        // it.
        if (!makeFolder(*it, owner))
            return;
    }
}

fs::path madeUserPortFolder() {
    const fs::path ports = userPortFolder();
    makeMissingFolders(ports);
    return ports;
}

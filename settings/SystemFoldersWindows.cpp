/*
 * Windows side of the system folders: the roaming application data folder, plain directory
 * creation, and a marker file looked for beside the executable.
 */
#include "settings/SettingsPlace.h"
#include "settings/SystemFolders.h"

#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <shlobj.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace systemFolders {

fs::path userConfigurationFolder() {
    PWSTR found = nullptr;
    fs::path folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &found) == S_OK)
        folder = found;
    // Freed whether or not the lookup succeeded, since the shell may hand out memory on failure
    // too.
    CoTaskMemFree(found);
    return folder;
}

// New folders inherit their parent's permissions.
bool makeFolder(const fs::path& folder, const fs::path&) {
    std::error_code ec;
    return fs::create_directory(folder, ec) || fs::is_directory(folder, ec);
}

bool hasInstalledMarker(const fs::path& executable) {
    std::error_code ec;
    return fs::is_regular_file(executable.parent_path() / installedMarker, ec);
}

} // namespace systemFolders

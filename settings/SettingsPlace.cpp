#include "SettingsPlace.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <shlobj.h>
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::string_view programFolderName = "modbus-master";

#ifdef _WIN32

fs::path userConfigurationFolder() {
    PWSTR found = nullptr;
    fs::path folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &found) == S_OK)
        folder = found;
    CoTaskMemFree(found);
    return folder;
}

// New folders inherit their parent's permissions.
bool makeFolder(const fs::path& folder, const fs::path&) {
    std::error_code ec;
    return fs::create_directory(folder, ec) || fs::is_directory(folder, ec);
}

#else

fs::path absoluteOrNothing(const char* path) {
    return path && fs::path(path).is_absolute() ? fs::path(path) : fs::path();
}

fs::path homeFolder() {
    fs::path home = absoluteOrNothing(std::getenv("HOME"));
    if (home.empty()) {
        const passwd* user = ::getpwuid(::getuid());
        home = absoluteOrNothing(user ? user->pw_dir : nullptr);
    }
    return home;
}

fs::path userConfigurationFolder() {
    const fs::path configHome = absoluteOrNothing(std::getenv("XDG_CONFIG_HOME"));
    return configHome.empty() ? homeFolder() / ".config" : configHome;
}

// Mode 0700 whatever the umask, and the owner of the folder it is made in.
bool makeFolder(const fs::path& folder, const fs::path& existingParent) {
    struct stat parent {};
    if (::mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST;
    if (::chmod(folder.c_str(), 0700) != 0 || ::stat(existingParent.c_str(), &parent) != 0)
        return false;
    return parent.st_uid == ::geteuid() ||
           ::chown(folder.c_str(), parent.st_uid, parent.st_gid) == 0;
}

#endif

} // namespace

CopyForm formOf(const fs::path& executable) {
    if (installedBuild)
        return CopyForm::installed;
#ifdef _WIN32
    std::error_code ec;
    if (fs::is_regular_file(executable.parent_path() / installedMarker, ec))
        return CopyForm::installed;
#else
    (void)executable; // a Linux copy is installed only as the package built it
#endif
    return CopyForm::portable;
}

fs::path userSettingsFolder() {
    return userConfigurationFolder() / programFolderName;
}

void makeMissingFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    fs::path existing = fs::absolute(folder, ec);
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        missing.push_back(existing);
        existing = existing.parent_path();
    }
    // From the top down, each made in the one before, which is then the
    // nearest existing folder of the next.
    const fs::path owner = existing;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!makeFolder(*it, owner))
            return;
    }
}

fs::path madeUserPortFolder() {
    const fs::path ports = userSettingsFolder() / portFolderName;
    makeMissingFolders(ports);
    return ports;
}

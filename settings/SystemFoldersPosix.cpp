/*
 * Finds the user's configuration folder from XDG_CONFIG_HOME, or failing that the home folder's
 * .config, and makes settings folders private to their owner; on POSIX no installer marker is ever
 * reported.
 */
#include "settings/SystemFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace systemFolders {

namespace {

// An unset or relative value counts as absent, so the caller falls through to its next source.
fs::path absoluteOrNothing(const char* path) {
    return path && fs::path(path).is_absolute() ? fs::path(path) : fs::path();
}

fs::path homeFolder() {
    fs::path home = absoluteOrNothing(std::getenv("HOME"));
    if (home.empty()) {
        // The password database is asked only when HOME is unset or relative.
        const passwd* user = ::getpwuid(::getuid());
        home = absoluteOrNothing(user ? user->pw_dir : nullptr);
    }
    return home;
}

} // namespace

fs::path userConfigurationFolder() {
    const fs::path configHome = absoluteOrNothing(std::getenv("XDG_CONFIG_HOME"));
    return configHome.empty() ? homeFolder() / ".config" : configHome;
}

// Mode 0700 whatever the umask, and the owner of the folder it is made in.
bool makeFolder(const fs::path& folder, const fs::path& existingParent) {
    struct stat parent {};
    // A folder that already exists counts as success and keeps its own mode and owner; chmod
    // follows a fresh mkdir because the umask may have cleared bits of 0700.
    if (::mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST;
    if (::chmod(folder.c_str(), 0700) != 0 || ::stat(existingParent.c_str(), &parent) != 0)
        return false;
    // When the process's effective user is not the parent's owner, the new folder is handed to the
    // parent's owner and group.
    return parent.st_uid == ::geteuid() ||
           ::chown(folder.c_str(), parent.st_uid, parent.st_gid) == 0;
}

bool hasInstalledMarker(const fs::path&) {
    return false;
}

} // namespace systemFolders

#pragma once
// What SettingsPlace.cpp takes from the system it runs on: one file each for
// POSIX systems and for Windows (SystemFoldersPosix.cpp,
// SystemFoldersWindows.cpp).

#include <filesystem>

namespace systemFolders {

// The user's configuration folder (SettingsPlace.h says which), or an empty
// path when the system names none.
std::filesystem::path userConfigurationFolder();

// Makes folder inside existingParent's tree, with the owner and mode the
// system's copy of the settings wants; true when it exists afterwards.
bool makeFolder(const std::filesystem::path& folder, const std::filesystem::path& existingParent);

// Whether the installer put its marker beside the executable (Windows only:
// a Linux copy is installed only as the package built it).
bool hasInstalledMarker(const std::filesystem::path& executable);

} // namespace systemFolders

#pragma once
// Where a copy of the program keeps its settings file and its port folder.
// A portable copy (the build tree, the unpacked zip, any copied folder) keeps
// them beside its executable. An installed copy never reads or writes there:
// its settings are the user's own, in the user's configuration folder. Which
// form a copy is, is decided by how it was built (the build setting
// MM_INSTALLED, which the Debian package's build sets) or installed (a marker
// file beside the executable that the Windows installer alone writes), never
// guessed from permissions at run time.

#include <filesystem>
#include <string_view>

enum class CopyForm { portable, installed };

#ifdef MM_INSTALLED
inline constexpr bool installedBuild = true;
#else
inline constexpr bool installedBuild = false;
#endif

// The marker of an installed copy on Windows, beside its executable.
inline constexpr std::string_view installedMarker = "modbus-master.installed";
// The settings file's name in the user's folder of an installed copy (the
// port folder beside it is portFolderName of RtuLine.h).
inline constexpr std::string_view userSettingsFileName = "modbus-master.ini";

CopyForm formOf(const std::filesystem::path& executable);

// The settings file and the port folder of the copy whose executable this is:
// beside the executable of a portable copy, in the user's own folder of an
// installed one.
std::filesystem::path settingsFileOf(const std::filesystem::path& executable);
std::filesystem::path portFolderOf(const std::filesystem::path& executable);

// The user's own folder of an installed copy: on Linux
// $XDG_CONFIG_HOME/modbus-master when that is an absolute path, else
// ~/.config/modbus-master, the home folder being HOME when that is absolute,
// else the user database's; on Windows modbus-master in the roaming
// application data folder. Without any of them, .config/modbus-master in the
// working folder, so that the error at saving names a path.
std::filesystem::path userSettingsFolder();

// Makes folder and every missing folder above it, each with mode 0700 (on
// POSIX). A run with rights the owner of the nearest existing folder above
// lacks (root with a user's HOME) gives every folder it makes to that owner.
// A folder that cannot be made is left so: writing into it reports that.
void makeMissingFolders(const std::filesystem::path& folder);

// The user's port folder of an installed copy, made where missing, as the
// simulator links its line there.
std::filesystem::path madeUserPortFolder();

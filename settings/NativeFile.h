#pragma once
// The operating system's file calls that reading and writing the settings
// file needs, each small and reporting failure by its result: the POSIX
// calls, and the Windows calls beside them. The old file stays open while it
// is replaced, so Windows opens it sharing deletion with others.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace nativeFile {

#ifdef _WIN32
using NativeFile = HANDLE;
inline const NativeFile noFile = INVALID_HANDLE_VALUE;

// The one call through which a write puts the new settings file in the old
// one's place: ReplaceFileW with a backup name, flags 0. A variable, so that
// tests can put a stand-in there that makes the file moves of one of its
// failures and then fails.
using ReplaceFileCall = BOOL (*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup);
extern ReplaceFileCall replaceFileCall;
#else
using NativeFile = int;
inline const NativeFile noFile = -1;
#endif

bool closeNativeFile(NativeFile file);

class OpenedFile {
public:
    OpenedFile() = default;
    explicit OpenedFile(NativeFile descriptor) : fd(descriptor) {}
    OpenedFile(OpenedFile&& other) noexcept : fd(std::exchange(other.fd, noFile)) {}
    OpenedFile& operator=(OpenedFile&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() { close(); }

    explicit operator bool() const { return fd != noFile; }
    NativeFile descriptor() const { return fd; }
    // Some file systems report a failed write only here.
    bool close() { return fd == noFile || closeNativeFile(std::exchange(fd, noFile)); }

private:
    NativeFile fd = noFile;
};

enum class Access { read, readWrite };
// Whose file a replacement is: the old file's owner's, or the running user's.
enum class Ownership { old, ours };

bool isRegular(const OpenedFile& file);
OpenedFile openExisting(const std::filesystem::path& file, Access access);
// A file that is not there yet, with the mode (POSIX) or the inherited
// permissions (Windows) new files get.
OpenedFile createNewFile(const std::filesystem::path& file, std::error_code& ec);
std::optional<std::uintmax_t> sizeOf(const OpenedFile& file);
// How many bytes were read at offset, 0 at the end of the file.
std::optional<std::size_t> readAt(const OpenedFile& file, std::size_t offset, char* into,
                                  std::size_t count);
std::optional<std::size_t> writeSomeAt(const OpenedFile& file, std::size_t offset,
                                       std::string_view bytes);
bool resize(const OpenedFile& file, std::size_t size);
bool syncFile(const OpenedFile& file);

// Ownership of the files a write makes (the reasons are at the definitions).
bool giveToFolderOwner(const OpenedFile& made, const std::filesystem::path& file);
bool isOthersFileInOwnFolder(const std::filesystem::path& file);
bool copyOwnership(const OpenedFile& from, const OpenedFile& to, Ownership ownership);

// Temporaries: kept from cleaners while their writer lives, removed when not.
bool lockAsTemporary(const OpenedFile& made);
OpenedFile holdUntilReplaced(const OpenedFile& file);
bool namesTheSameFile(const OpenedFile& file, const std::filesystem::path& name);
void removeIfAbandoned(const std::filesystem::path& temporary);

// Puts the replacement in the target's place in one step, the old file
// passing through backup where the system needs one; false leaves the old
// file under its name (or no file where there was none).
bool replaceWith(const std::filesystem::path& replacement, const std::filesystem::path& target,
                 const std::filesystem::path& backup);
void syncFolderOf(const std::filesystem::path& file);

// Only regular files are opened: a fifo or a device could block or act on
// being opened.
OpenedFile openRegularFile(const std::filesystem::path& file, Access access);
std::optional<std::string> readContent(const OpenedFile& file, std::uintmax_t maxSize);
bool writeAt(const OpenedFile& file, std::size_t offset, std::string_view bytes);

} // namespace nativeFile

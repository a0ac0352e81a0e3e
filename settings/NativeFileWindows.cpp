// The settings file's calls on Windows (NativeFile.h).

#include "settings/NativeFile.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace nativeFile {

bool closeNativeFile(NativeFile file) {
    return CloseHandle(file) != 0;
}

namespace {

// Others may go on reading, writing and deleting the file while it is open
// here, and the replacement can take its place meanwhile.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

bool isRegular(const OpenedFile& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file.descriptor()) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(file.descriptor(), &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

OpenedFile openExisting(const fs::path& file, Access access) {
    const DWORD rights = access == Access::readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    return OpenedFile(CreateFileW(file.c_str(), rights, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

namespace {

std::error_code lastError() {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

} // namespace

// A file that is not there yet; it gets the folder's inherited permissions.
OpenedFile createNewFile(const fs::path& file, std::error_code& ec) {
    OpenedFile made(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ec = made ? std::error_code{} : lastError();
    return made;
}

std::optional<std::uintmax_t> sizeOf(const OpenedFile& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.descriptor(), &size))
        return std::nullopt;
    return static_cast<std::uintmax_t>(size.QuadPart);
}

namespace {

OVERLAPPED at(std::size_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

// Bounded to what one call takes; the callers loop.
DWORD chunkOf(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
}

} // namespace

// How many bytes were read at offset, 0 at the end of the file.
std::optional<std::size_t> readAt(const OpenedFile& file, std::size_t offset, char* into,
                                  std::size_t count) {
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (ReadFile(file.descriptor(), into, chunkOf(count), &got, &position))
        return got;
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    return std::nullopt;
}

std::optional<std::size_t> writeSomeAt(const OpenedFile& file, std::size_t offset,
                                       std::string_view bytes) {
    OVERLAPPED position = at(offset);
    DWORD written = 0;
    if (!WriteFile(file.descriptor(), bytes.data(), chunkOf(bytes.size()), &written, &position))
        return std::nullopt;
    return written;
}

bool resize(const OpenedFile& file, std::size_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(file.descriptor(), FileEndOfFileInfo, &end, sizeof end);
}

bool syncFile(const OpenedFile& file) {
    return FlushFileBuffers(file.descriptor()) != 0;
}

// A new file inherits its folder's permissions: it is the folder owner's
// already.
bool giveToFolderOwner(const OpenedFile&, const fs::path&) {
    return true;
}

// Who may write a file is its access control list's business, not an owner's.
bool isOthersFileInOwnFolder(const fs::path&) {
    return false;
}

// Nothing to do before the replacement: ReplaceFileW carries the old file's
// permissions (its access control list), attributes and creation time over to
// the new one. A replacement that cannot carry them fails, and the file is
// written in place instead.
bool copyOwnership(const OpenedFile&, const OpenedFile&, Ownership) {
    return true;
}

// The open handle itself keeps a cleaner away (removeIfAbandoned).
bool lockAsTemporary(const OpenedFile&) {
    return true;
}
OpenedFile holdUntilReplaced(const OpenedFile&) {
    return {};
}

namespace {

std::optional<std::pair<DWORD, std::uint64_t>> fileIdOf(const OpenedFile& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.descriptor(), &info))
        return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber,
                     (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

} // namespace

bool namesTheSameFile(const OpenedFile& file, const fs::path& name) {
    const OpenedFile named = openExisting(name, Access::read);
    const auto id = fileIdOf(file);
    return named && id && fileIdOf(named) == id;
}

// A writer holds its temporary open until it replaces the settings file with
// it, and a handle without sharing cannot be opened beside that one; so a
// temporary that opens so is nobody's, and goes through that handle.
void removeIfAbandoned(const fs::path& temporary) {
    const OpenedFile alone(CreateFileW(temporary.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!alone)
        return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(alone.descriptor(), FileDispositionInfo, &disposition,
                               sizeof disposition);
}

namespace {

bool moveOnto(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

ReplaceFileCall replaceFileCall = [](LPCWSTR replaced, LPCWSTR replacement,
                                     LPCWSTR backup) -> BOOL {
    return ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr);
};

// Puts the replacement in the target's place in one step. A file that is open
// (here too, and in other programs that share deletion) is replaced only by
// ReplaceFileW; moving over it is refused. The old file goes to a backup name
// of the temporaries' pattern, so that no failure of the call loses it:
//  - ERROR_UNABLE_TO_REMOVE_REPLACED: nothing moved;
//  - ERROR_UNABLE_TO_MOVE_REPLACEMENT: with a backup name, nothing moved
//    either (without one, the old file would be gone);
//  - ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file sits under the backup
//    name and the new one still under its temporary name.
// So whenever the settings file's name is empty afterwards (also when there
// was no file yet), the new file is moved there, or failing that the old one
// back. False leaves the old file under its name, or no file where there was
// none. Every call wants full paths.
bool replaceWith(const fs::path& replacement, const fs::path& target, const fs::path& backupName) {
    std::error_code ec;
    const fs::path from = fs::absolute(replacement, ec);
    const fs::path to = ec ? target : fs::absolute(target, ec);
    const fs::path backup = ec ? backupName : fs::absolute(backupName, ec);
    if (ec)
        return false;
    if (replaceFileCall(to.c_str(), from.c_str(), backup.c_str())) {
        DeleteFileW(backup.c_str());
        return true;
    }
    if (fs::exists(to, ec) || ec)
        return false;
    if (moveOnto(from, to)) {
        DeleteFileW(backup.c_str());
        return true;
    }
    moveOnto(backup, to);
    return false;
}

// Windows has no folder to sync. Flushing the file under its new name writes
// out its metadata, the name included.
void syncFolderOf(const fs::path& file) {
    const OpenedFile opened = openExisting(file, Access::readWrite);
    if (opened)
        syncFile(opened);
}

} // namespace nativeFile

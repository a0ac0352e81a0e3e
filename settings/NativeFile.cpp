#include "NativeFile.h"

#include <algorithm>
#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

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

#else

bool closeNativeFile(NativeFile file) {
    return ::close(file) == 0;
}

namespace {

// No controlling terminal, and no wait should a fifo take the file's place.
constexpr int openFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

bool isRegular(const OpenedFile& file) {
    struct stat status {};
    return ::fstat(file.descriptor(), &status) == 0 && S_ISREG(status.st_mode);
}

OpenedFile openExisting(const fs::path& file, Access access) {
    return OpenedFile(
        ::open(file.c_str(), (access == Access::readWrite ? O_RDWR : O_RDONLY) | openFlags));
}

// A file that is not there yet, with the mode new files get.
OpenedFile createNewFile(const fs::path& file, std::error_code& ec) {
    OpenedFile made(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | openFlags, 0666));
    ec = made ? std::error_code{} : std::error_code(errno, std::generic_category());
    return made;
}

std::optional<std::uintmax_t> sizeOf(const OpenedFile& file) {
    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uintmax_t>(status.st_size);
}

// How many bytes were read at offset, 0 at the end of the file.
std::optional<std::size_t> readAt(const OpenedFile& file, std::size_t offset, char* into,
                                  std::size_t count) {
    for (;;) {
        const ssize_t got = ::pread(file.descriptor(), into, count, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return std::nullopt;
    }
}

std::optional<std::size_t> writeSomeAt(const OpenedFile& file, std::size_t offset,
                                       std::string_view bytes) {
    for (;;) {
        const ssize_t written =
            ::pwrite(file.descriptor(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written >= 0)
            return static_cast<std::size_t>(written);
        if (errno != EINTR)
            return std::nullopt;
    }
}

bool resize(const OpenedFile& file, std::size_t size) {
    return ::ftruncate(file.descriptor(), static_cast<off_t>(size)) == 0;
}

bool syncFile(const OpenedFile& file) {
    return ::fsync(file.descriptor()) == 0;
}

namespace {

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

} // namespace

// A file made by a run with rights the folder's owner lacks (root in a
// user's folder) becomes the folder owner's, so that the user's next run can
// write, replace and remove it. Elsewhere the change is refused and the file
// stays the maker's (false), which is no reason to fail.
bool giveToFolderOwner(const OpenedFile& made, const fs::path& file) {
    struct stat folder {};
    if (::stat(folderOf(file).c_str(), &folder) != 0)
        return false;
    return folder.st_uid == ::geteuid() ||
           ::fchown(made.descriptor(), folder.st_uid, folder.st_gid) == 0;
}

// A file of another user (left by a privileged run) in a folder of the
// running user's own: the user may not write it, but may put a file of the
// user's own in its place.
bool isOthersFileInOwnFolder(const fs::path& file) {
    struct stat folder {};
    struct stat status {};
    return ::stat(folderOf(file).c_str(), &folder) == 0 && ::stat(file.c_str(), &status) == 0 &&
           folder.st_uid == ::geteuid() && status.st_uid != ::geteuid();
}

// Gives the new file the owner, group and mode of the old one, or, for a file
// of the running user's own in another's place, the old mode with reading and
// writing for the user. The owner goes first, as changing it clears the
// set-user and set-group bits.
bool copyOwnership(const OpenedFile& from, const OpenedFile& to, Ownership ownership) {
    struct stat old {};
    struct stat made {};
    if (::fstat(from.descriptor(), &old) != 0 || ::fstat(to.descriptor(), &made) != 0)
        return false;
    if (ownership == Ownership::ours)
        return ::fchmod(to.descriptor(), (old.st_mode & 0777) | S_IRUSR | S_IWUSR) == 0;
    const bool sameOwner = old.st_uid == made.st_uid && old.st_gid == made.st_gid;
    return (sameOwner || ::fchown(to.descriptor(), old.st_uid, old.st_gid) == 0) &&
           ::fchmod(to.descriptor(), old.st_mode & 07777) == 0;
}

// A writer holds a flock on its temporary from its making until after the
// rename; an fcntl lock would not serve, as closing any descriptor of the
// file drops it. False when someone else holds it already: a cleaner that
// took the new file for an abandoned one. A file system without flock takes
// no lock, and its cleaners none either.
bool lockAsTemporary(const OpenedFile& made) {
    return ::flock(made.descriptor(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// A second descriptor that keeps the lock while the first one is closed.
OpenedFile holdUntilReplaced(const OpenedFile& file) {
    return OpenedFile(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0));
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool namesTheSameFile(const OpenedFile& file, const fs::path& name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(file.descriptor(), &opened) == 0 && ::lstat(name.c_str(), &named) == 0 &&
           sameFile(opened, named);
}

// Removes a temporary whose writer is gone: one whose lock can be taken at
// once, and whose name still refers to the file locked, not to one made
// under the name since.
void removeIfAbandoned(const fs::path& temporary) {
    struct stat named {};
    if (::lstat(temporary.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    const OpenedFile opened(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | openFlags));
    if (opened && ::flock(opened.descriptor(), LOCK_EX | LOCK_NB) == 0 &&
        namesTheSameFile(opened, temporary))
        ::unlink(temporary.c_str());
}

// Puts the replacement in the target's place in one step; a refused rename
// moves nothing, so no backup is needed.
bool replaceWith(const fs::path& replacement, const fs::path& target, const fs::path&) {
    return ::rename(replacement.c_str(), target.c_str()) == 0;
}

// Makes a new name in the folder of file last through a crash. A folder that
// cannot be opened or synced is left so: the file has its new name either
// way, and nothing could be done about it.
void syncFolderOf(const fs::path& file) {
    const OpenedFile opened(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened)
        ::fsync(opened.descriptor());
}

#endif

// Only regular files are opened: a fifo or a device could block or act on
// being opened.
OpenedFile openRegularFile(const fs::path& file, Access access) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {};
    OpenedFile opened = openExisting(file, access);
    return opened && isRegular(opened) ? std::move(opened) : OpenedFile{};
}

// What the file held when its size was taken, and whatever it has grown by
// since, as long as it stays within maxSize.
std::optional<std::string> readContent(const OpenedFile& file, std::uintmax_t maxSize) {
    const std::optional<std::uintmax_t> size = sizeOf(file);
    if (!size || *size > maxSize)
        return std::nullopt;
    // One byte more than the size shows whether the file has grown.
    std::string content(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > maxSize)
                return std::nullopt;
            content.resize(std::min<std::size_t>(2 * have, maxSize + 1));
        }
        const auto got = readAt(file, have, content.data() + have, content.size() - have);
        if (!got)
            return std::nullopt;
        if (*got == 0) {
            content.resize(have);
            return content;
        }
        have += *got;
    }
}

bool writeAt(const OpenedFile& file, std::size_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = writeSomeAt(file, offset, bytes);
        if (!written || *written == 0)
            return false;
        bytes.remove_prefix(*written);
        offset += *written;
    }
    return true;
}

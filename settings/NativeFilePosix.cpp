// The settings file's calls on POSIX systems (NativeFile.h).

#include "settings/NativeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nativeFile {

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

} // namespace nativeFile

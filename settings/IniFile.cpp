#include "IniFile.h"

#include "TextConvert.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "WindowsReplace.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Messages are UTF-8, with the system's own separators; a Windows path is
// wide text until it is converted.
std::string fullPathText(const fs::path& file) {
    std::error_code ec;
    fs::path full = fs::absolute(file, ec);
    const std::u8string text = (ec ? fs::path(file) : full).make_preferred().u8string();
    return std::string(text.begin(), text.end());
}

// ---- Text of the file ----

// White space of the C locale except the line feed, which ends a line.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, asciiLower, asciiLower);
}

bool isWrappedInQuotes(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::string_view unquoted(std::string_view value) {
    return isWrappedInQuotes(value) ? value.substr(1, value.size() - 2) : value;
}

// One line as offsets into the content: [begin, textEnd) is its text,
// [textEnd, end) its ending ("\n", "\r\n", or nothing on a last line).
struct Line {
    std::size_t begin = 0;
    std::size_t textEnd = 0;
    std::size_t end = 0;
};

Line lineAt(std::string_view content, std::size_t begin) {
    const std::size_t newline = content.find('\n', begin);
    if (newline == std::string_view::npos)
        return {begin, content.size(), content.size()};
    const bool crlf = newline > begin && content[newline - 1] == '\r';
    return {begin, crlf ? newline - 1 : newline, newline + 1};
}

std::string_view textOf(std::string_view content, const Line& line) {
    return content.substr(line.begin, line.textEnd - line.begin);
}

std::string_view endingOf(std::string_view content, const Line& line) {
    return content.substr(line.textEnd, line.end - line.textEnd);
}

std::string_view firstLineEnding(std::string_view content) {
    const std::size_t newline = content.find('\n');
    if (newline != std::string_view::npos && newline > 0 && content[newline - 1] == '\r')
        return "\r\n";
    return "\n";
}

enum class LineKind { other, section, key };

struct LineMeaning {
    LineKind kind = LineKind::other;
    std::string_view name;      // section or key name, trimmed
    std::size_t valueBegin = 0; // key lines: offset of the value after its leading blanks
};

// Section lines are "[name]" (anything after "]" is ignored), key lines
// "name=value"; comments (";") and everything else are other lines.
LineMeaning meaningOf(std::string_view content, const Line& line) {
    const std::string_view text = textOf(content, line);
    const std::string_view body = trimBlanks(text);
    if (body.starts_with('[')) {
        const std::size_t close = body.find(']');
        if (close == std::string_view::npos)
            return {};
        return {LineKind::section, trimBlanks(body.substr(1, close - 1)), 0};
    }
    const std::size_t equals = text.find('=');
    if (body.starts_with(';') || equals == std::string_view::npos)
        return {};
    std::size_t valueBegin = equals + 1;
    while (valueBegin < text.size() && isBlank(text[valueBegin]))
        ++valueBegin;
    return {LineKind::key, trimBlanks(text.substr(0, equals)), line.begin + valueBegin};
}

// Where a key stands in the content. Only the first section of the name is
// searched, and in it the first key of the name.
struct KeyPlace {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    std::size_t valueBegin = 0;
    Line lastLine; // the section header or its last key line: new keys go after it
};

KeyPlace findKey(std::string_view content, std::string_view section, std::string_view key) {
    KeyPlace place;
    for (std::size_t pos = 0; pos < content.size();) {
        const Line line = lineAt(content, pos);
        pos = line.end;
        const LineMeaning meaning = meaningOf(content, line);
        if (meaning.kind == LineKind::section) {
            if (place.sectionFound)
                break;
            if (equalsIgnoringCase(meaning.name, section)) {
                place.sectionFound = true;
                place.lastLine = line;
            }
        } else if (place.sectionFound && meaning.kind == LineKind::key) {
            if (equalsIgnoringCase(meaning.name, key)) {
                place.keyFound = true;
                place.keyLine = line;
                place.valueBegin = meaning.valueBegin;
                break;
            }
            place.lastLine = line;
        }
    }
    return place;
}

std::string_view valueAt(std::string_view content, const KeyPlace& place) {
    const std::string_view raw =
        content.substr(place.valueBegin, place.keyLine.textEnd - place.valueBegin);
    return unquoted(trimBlanks(raw));
}

// The value as it goes into the file, quoted when reading would otherwise
// drop its surrounding blanks or quotes.
std::string storedForm(std::string_view value) {
    const bool needsQuotes = !value.empty() && (isBlank(value.front()) || isBlank(value.back()) ||
                                                isWrappedInQuotes(value));
    if (!needsQuotes)
        return std::string(value);
    return '"' + std::string(value) + '"';
}

std::string insertedAfter(std::string_view content, const Line& line, std::string_view newText) {
    const std::string_view ending = endingOf(content, line);
    std::string out(content.substr(0, line.end));
    if (ending.empty()) { // the last line of a file without a final line ending
        out += firstLineEnding(content);
        out += newText;
        return out;
    }
    out += newText;
    out += ending;
    out += content.substr(line.end);
    return out;
}

std::string appendedSection(std::string_view content, std::string_view section,
                            std::string_view keyText) {
    const std::string_view eol = firstLineEnding(content);
    const std::string header = "[" + std::string(section) + "]";
    std::string out(content);
    if (content.empty() || content.ends_with('\n')) {
        out.append(header).append(eol).append(keyText).append(eol);
    } else { // keep the file without a final line ending
        out.append(eol).append(header).append(eol).append(keyText);
    }
    return out;
}

std::string withValue(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
    const KeyPlace place = findKey(content, section, key);
    const std::string stored = storedForm(value);
    if (place.keyFound) {
        std::string out(content.substr(0, place.valueBegin));
        out += stored;
        out += content.substr(place.keyLine.textEnd);
        return out;
    }
    const std::string keyText = std::string(key) + "=" + stored;
    if (place.sectionFound)
        return insertedAfter(content, place.lastLine, keyText);
    return appendedSection(content, section, keyText);
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && !hasLineBreak(name) && trimBlanks(name).size() == name.size();
}

// Names and values that could not be read back as they were written.
void requireStorable(std::string_view section, std::string_view key, std::string_view value) {
    if (!isPlainName(section) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("section name cannot be stored: " + std::string(section));
    if (!isPlainName(key) || key.find('=') != std::string_view::npos || key.starts_with('[') ||
        key.starts_with(';'))
        throw std::invalid_argument("key name cannot be stored: " + std::string(key));
    if (hasLineBreak(value))
        throw std::invalid_argument("a value cannot hold a line break");
}

// ---- Platform calls ----
// What writing needs from the operating system, each in one small call that
// reports failure by its result: POSIX calls, and Windows calls beside them.
// The old file stays open while it is replaced, so Windows opens it sharing
// deletion with others.

#ifdef _WIN32
using NativeFile = HANDLE;
const NativeFile noFile = INVALID_HANDLE_VALUE;
bool closeNativeFile(NativeFile file) {
    return CloseHandle(file) != 0;
}
#else
using NativeFile = int;
constexpr NativeFile noFile = -1;
bool closeNativeFile(NativeFile file) {
    return ::close(file) == 0;
}
#endif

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

// The name pattern of every temporary file of a settings file: its own name,
// ".tmp" and eight hexadecimal digits. Backups on Windows follow it too, so
// one cleaner finds both.
constexpr std::string_view temporaryMark = ".tmp";
constexpr int temporaryDigits = 8;

fs::path temporaryNameBeside(const fs::path& target) {
    thread_local std::mt19937 random{std::random_device{}()};
    fs::path temp = target;
    temp += std::string(temporaryMark) + intToHex(random(), temporaryDigits);
    return temp;
}

#ifdef _WIN32

// Others may go on reading, writing and deleting the file while it is open
// here, and the replacement can take its place meanwhile.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

std::error_code lastError() {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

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

std::optional<std::pair<DWORD, std::uint64_t>> fileIdOf(const OpenedFile& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.descriptor(), &info))
        return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber,
                     (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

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

bool moveOnto(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

ReplaceFileCall replaceFileCall = [](LPCWSTR replaced, LPCWSTR replacement,
                                     LPCWSTR backup) -> BOOL {
    return ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr);
};

namespace {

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
bool replaceWith(const fs::path& replacement, const fs::path& target) {
    std::error_code ec;
    const fs::path from = fs::absolute(replacement, ec);
    const fs::path to = ec ? target : fs::absolute(target, ec);
    if (ec)
        return false;
    const fs::path backup = temporaryNameBeside(to);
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

// No controlling terminal, and no wait should a fifo take the file's place.
constexpr int openFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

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

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// Puts the replacement in the target's place in one step.
bool replaceWith(const fs::path& replacement, const fs::path& target) {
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

// ---- Reading and writing an open file ----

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
// since, as long as it stays within the size limit.
std::optional<std::string> readContent(const OpenedFile& file) {
    const std::optional<std::uintmax_t> size = sizeOf(file);
    if (!size || *size > IniFile::maxFileSize)
        return std::nullopt;
    // One byte more than the size shows whether the file has grown.
    std::string content(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == content.size()) {
            if (have > IniFile::maxFileSize)
                return std::nullopt;
            content.resize(std::min<std::size_t>(2 * have, IniFile::maxFileSize + 1));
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

// ---- Writing the file ----

// A new temporary file beside the target, locked against cleaners and given
// to the folder's owner at once, so that whoever runs next can remove it
// should this run be killed before the rename.
std::pair<fs::path, OpenedFile> createFileBeside(const fs::path& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = temporaryNameBeside(target);
        std::error_code ec;
        OpenedFile out = createNewFile(temp, ec);
        if (out && lockAsTemporary(out) && namesTheSameFile(out, temp)) {
            giveToFolderOwner(out, temp);
            return {temp, std::move(out)};
        }
        if (!out && ec != std::errc::file_exists)
            break;
    }
    return {};
}

bool isTemporaryNameOf(const fs::path& candidate, const fs::path& target) {
    const fs::path::string_type name = candidate.filename().native();
    fs::path::string_type prefix = target.filename().native();
    prefix += fs::path(temporaryMark).native();
    if (name.size() != prefix.size() + temporaryDigits || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](auto c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Temporaries and backups of the target left by a run killed midway; those a
// running copy is still writing stay.
void removeLeftoverTemporaries(const fs::path& target) {
    std::error_code ec;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isTemporaryNameOf(it->path(), target))
            removeIfAbandoned(it->path());
    }
}

// The file a write replaces: the target of a link, so that the link stays.
fs::path replacedFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec))
        return file;
    fs::path target = fs::canonical(file, ec);
    return ec ? file : target;
}

struct CurrentFile {
    // Open for writing, or only for reading when it is another's file that
    // may only be replaced; not open when there is no file yet.
    OpenedFile file;
    std::string content;
    Ownership replacement = Ownership::old;
};

// What a write starts from. A file that is there but cannot be read, or
// may not be written, is neither replaced nor written: that would lose it
// or override its permissions. Only another user's file in the running
// user's own folder gives way to one of the user's own.
CurrentFile currentFileForUpdate(const fs::path& target, const fs::path& reported) {
    std::error_code ec;
    if (fs::status(target, ec).type() == fs::file_type::not_found)
        return {};
    CurrentFile current{openRegularFile(target, Access::readWrite), {}};
    if (!current.file && isOthersFileInOwnFolder(target)) {
        current.file = openRegularFile(target, Access::read);
        current.replacement = Ownership::ours;
    }
    auto content = current.file ? readContent(current.file) : std::nullopt;
    if (!content)
        throw SettingsWriteError(reported);
    current.content = std::move(*content);
    return current;
}

// Writes a new file beside the target, gives it the old file's owner, group
// and mode, and renames it over the target, so the target is either the old
// file or the new one, never half of one. False, with the target untouched,
// where the folder takes no new file, the owner cannot be given (a run with
// more rights than the next one), or the rename is refused.
bool replaceFile(const fs::path& target, std::string_view text, const CurrentFile& current) {
    auto [temp, out] = createFileBeside(target);
    if (!out)
        return false;
    const OpenedFile lock = holdUntilReplaced(out);
    const bool ready = (!current.file || copyOwnership(current.file, out, current.replacement)) &&
                       writeAt(out, 0, text) && syncFile(out) && out.close();
    if (ready && replaceWith(temp, target)) {
        syncFolderOf(target);
        return true;
    }
    out.close();
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
}

// Writes text over the file's old content. No order of writes into one file
// survives a crash midway, but a write refused midway (a full disk, a size
// limit) must not leave half a file. So a longer text first writes what lies
// beyond the old end; refused, that is cut off again and the old text is
// whole. Only then are old bytes overwritten, which takes no new room
// (copy-on-write file systems aside), and a shorter text is cut to its length
// last. Should that still fail, the old text is written back as far as the
// file allows.
bool writeInPlace(const OpenedFile& file, std::string_view old, std::string_view text) {
    if (text.size() > old.size() && !writeAt(file, old.size(), text.substr(old.size()))) {
        resize(file, old.size());
        return false;
    }
    if (writeAt(file, 0, text.substr(0, old.size())) && resize(file, text.size()) && syncFile(file))
        return true;
    writeAt(file, 0, old);
    resize(file, old.size());
    syncFile(file);
    return false;
}

// Where the file cannot be replaced: into the file itself, as long as it is
// still the one under the settings file's name and open for writing, or,
// with no file yet, into one made under its own name, which a folder may take
// where a longer temporary name does not fit.
bool writeIntoTheFile(const fs::path& target, const CurrentFile& current, std::string_view text) {
    if (current.file)
        return current.replacement == Ownership::old && namesTheSameFile(current.file, target) &&
               writeInPlace(current.file, current.content, text);
    std::error_code ec;
    OpenedFile made = createNewFile(target, ec);
    if (!made)
        return false;
    giveToFolderOwner(made, target);
    if (writeInPlace(made, "", text)) {
        syncFolderOf(target);
        return true;
    }
    made.close();
    fs::remove(target, ec);
    return false;
}

} // namespace

SettingsWriteError::SettingsWriteError(const fs::path& file)
    : std::runtime_error(fullPathText(file) + " に書き込めません") {}

IniFile::IniFile(fs::path file) : file(std::move(file)) {}

std::optional<std::string> IniFile::readString(std::string_view section,
                                               std::string_view key) const {
    const OpenedFile in = openRegularFile(file, Access::read);
    const auto content = in ? readContent(in) : std::nullopt;
    if (!content)
        return std::nullopt;
    const KeyPlace place = findKey(*content, section, key);
    if (!place.keyFound)
        return std::nullopt;
    return std::string(valueAt(*content, place));
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t def) const {
    const auto value = readString(section, key);
    return value ? strToIntDef(*value, def) : def;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    requireStorable(section, key, value);
    const fs::path target = replacedFile(file);
    const CurrentFile current = currentFileForUpdate(target, file);
    const std::string text = withValue(current.content, section, key, value);
    if (!replaceFile(target, text, current) && !writeIntoTheFile(target, current, text))
        throw SettingsWriteError(file);
    removeLeftoverTemporaries(target);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, intToStr(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

fs::path settingsPathFor(const fs::path& executable) {
    // The name in its native form: on Windows a conversion could lose characters.
    fs::path::string_type name = executable.filename().native();
    if (const std::size_t stop = name.rfind(fs::path::value_type('.'));
        stop != fs::path::string_type::npos)
        name.erase(stop);
    return fs::path(executable).replace_filename(fs::path(name) += ".ini");
}

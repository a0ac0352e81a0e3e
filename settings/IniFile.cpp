#include "settings/IniFile.h"

#include "settings/IniText.h"
#include "settings/NativeFile.h"
#include "text/TextConvert.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;
using namespace nativeFile;

namespace {

// Messages are UTF-8, with the system's own separators; a Windows path is
// wide text until it is converted.
std::string fullPathText(const fs::path& file) {
    std::error_code ec;
    fs::path full = fs::absolute(file, ec);
    const std::u8string text = (ec ? fs::path(file) : full).make_preferred().u8string();
    return std::string(text.begin(), text.end());
}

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
    auto content = current.file ? readContent(current.file, IniFile::maxFileSize) : std::nullopt;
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
    if (ready && replaceWith(temp, target, temporaryNameBeside(target))) {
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
    const auto content = in ? readContent(in, maxFileSize) : std::nullopt;
    return content ? iniValue(*content, section, key) : std::nullopt;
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
    const std::string text = iniWithValue(current.content, section, key, value);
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

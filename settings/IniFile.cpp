#include "IniFile.h"

#include "TextConvert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string fullPathText(const fs::path& file) {
    std::error_code ec;
    fs::path full = fs::absolute(file, ec);
    return (ec ? file : full).string();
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

// ---- The file on disk ----

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads at once what the file held when its size was taken, then whatever it
// has grown by since, as long as it stays within the size limit.
std::optional<std::string> readAll(std::FILE* in, std::uintmax_t size) {
    std::string content(size, '\0');
    content.resize(std::fread(content.data(), 1, content.size(), in));
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, in)) {
        if (content.size() + got > IniFile::maxFileSize)
            return std::nullopt;
        content.append(chunk, got);
    }
    if (std::ferror(in))
        return std::nullopt;
    return content;
}

// Only regular files are opened: a fifo or a device could block or never end.
std::optional<std::string> readRegularFile(const fs::path& file, const char* mode) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > IniFile::maxFileSize)
        return std::nullopt;
    FileHandle in(std::fopen(file.c_str(), mode));
    if (!in)
        return std::nullopt;
    return readAll(in.get(), size);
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
    std::string content;
    std::optional<fs::perms> perms; // set when the file exists
};

// What a write starts from. A file that is there but cannot be read, or
// may not be written, is not replaced: that would lose it or override it.
CurrentFile currentFileForUpdate(const fs::path& target, const fs::path& reported) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return {};
    auto content = readRegularFile(target, "r+b");
    if (!content)
        throw SettingsWriteError(reported);
    return {std::move(*content), status.permissions()};
}

std::pair<fs::path, FileHandle> createFileBeside(const fs::path& target) {
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = target;
        temp += ".tmp" + intToHex(random(), 8);
        FileHandle out(std::fopen(temp.c_str(), "wbx"));
        if (out)
            return {temp, std::move(out)};
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool writeToDisk(FileHandle out, std::string_view content) {
    const bool written =
        std::fwrite(content.data(), 1, content.size(), out.get()) == content.size() &&
        std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
    return std::fclose(out.release()) == 0 && written;
}

// Writes a temporary file beside the target and renames it over the target,
// so the target is either the old file or the new one, never half of one.
void replaceFile(const fs::path& target, std::string_view content, std::optional<fs::perms> perms,
                 const fs::path& reported) {
    auto [temp, out] = createFileBeside(target);
    if (!out)
        throw SettingsWriteError(reported);
    std::error_code ec;
    bool done = writeToDisk(std::move(out), content);
    if (done && perms)
        fs::permissions(temp, *perms, fs::perm_options::replace, ec);
    if (done && !ec)
        fs::rename(temp, target, ec);
    if (!done || ec) {
        fs::remove(temp, ec);
        throw SettingsWriteError(reported);
    }
}

} // namespace

SettingsWriteError::SettingsWriteError(const fs::path& file)
    : std::runtime_error(fullPathText(file) + " に書き込めません") {}

IniFile::IniFile(fs::path file) : file(std::move(file)) {}

std::optional<std::string> IniFile::readString(std::string_view section,
                                               std::string_view key) const {
    const auto content = readRegularFile(file, "rb");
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
    replaceFile(target, withValue(current.content, section, key, value), current.perms, file);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, intToStr(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

fs::path settingsPathFor(const fs::path& executable) {
    std::string name = executable.filename().string();
    if (const std::size_t stop = name.rfind('.'); stop != std::string::npos)
        name.erase(stop);
    return fs::path(executable).replace_filename(name + ".ini");
}

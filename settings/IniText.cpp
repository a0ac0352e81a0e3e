#include "settings/IniText.h"

#include <algorithm>
#include <stdexcept>

namespace {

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

} // namespace

std::optional<std::string> iniValue(std::string_view content, std::string_view section,
                                    std::string_view key) {
    const KeyPlace place = findKey(content, section, key);
    if (!place.keyFound)
        return std::nullopt;
    return std::string(valueAt(content, place));
}

std::string iniWithValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value) {
    requireStorable(section, key, value);
    return withValue(content, section, key, value);
}

namespace {

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && !hasLineBreak(name) && trimBlanks(name).size() == name.size();
}

} // namespace

void requireStorable(std::string_view section, std::string_view key, std::string_view value) {
    if (!isPlainName(section) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("section name cannot be stored: " + std::string(section));
    if (!isPlainName(key) || key.find('=') != std::string_view::npos || key.starts_with('[') ||
        key.starts_with(';'))
        throw std::invalid_argument("key name cannot be stored: " + std::string(key));
    if (hasLineBreak(value))
        throw std::invalid_argument("a value cannot hold a line break");
}

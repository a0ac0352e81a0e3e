#pragma once
// A profile (INI) file read and written key by key: each read looks the key up
// in the file as it is now, each write rewrites the file at once, keeping
// every other section, key and line as it was. A write replaces the file
// atomically with a temporary one in the same folder that takes over the old
// file's owner, group and mode. Where that cannot be done (a folder that takes
// no new file, an owner that cannot be given) the file is written in place,
// so a file that can be written always is, and a run with more rights never
// leaves a file that the next run cannot write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised when a value cannot be written; the message is
// "<full path> に書き込めません".
class SettingsWriteError : public std::runtime_error {
public:
    explicit SettingsWriteError(const std::filesystem::path& file);
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path file); // reads and creates nothing

    // A larger file is not read (its keys give their defaults) and not
    // replaced: no settings file is that big, and reading it would only
    // exhaust memory.
    static constexpr std::uintmax_t maxFileSize = 64u << 20;

    const std::filesystem::path& path() const { return file; }

    // The value of key in section (both case-insensitive, as profile files
    // are), or nullopt when the file, the section or the key is missing or the
    // file cannot be read. Only the first section and the first key of a name
    // count. Blanks around the value are dropped, then one pair of matching
    // quotes (" or ') around it.
    std::optional<std::string> readString(std::string_view section, std::string_view key) const;
    // Through the integer text conversion; anything missing or invalid gives def.
    // The conversion sees the value as readString gives it, so blanks after
    // the number in the file do not make it invalid.
    std::int32_t readInteger(std::string_view section, std::string_view key,
                             std::int32_t def) const;
    // Read as an integer with default 1 or 0; true when not 0.
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    // Replaces the first value of key in its section, or adds the key at the
    // end of the section, or the section at the end of the file. A value that
    // would not read back as it is (blanks around it, or quotes) is written in
    // double quotes. A link is followed and stays a link. Raises
    // SettingsWriteError when the file can neither be written nor made, and
    // std::invalid_argument for an empty name, a line break, a section with
    // "]", blanks around a name, or a key with "=" or starting with "[" or ";".
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);
    void writeBool(std::string_view section, std::string_view key, bool value); // "1" / "0"

private:
    std::filesystem::path file;
};

// The executable's path with the extension of its file name replaced by
// ".ini" (appended when the name has no full stop).
std::filesystem::path settingsPathFor(const std::filesystem::path& executable);

#pragma once
// The text of a profile (INI) file, without the file: where a key stands,
// its value, and the text with a value set. IniFile reads and writes the
// file through these; their rules are those it states.

#include <optional>
#include <string>
#include <string_view>

// The value of key in section, as IniFile::readString gives it, or nullopt
// when the section or the key is missing.
std::optional<std::string> iniValue(std::string_view content, std::string_view section,
                                    std::string_view key);

// The content with the value set, as IniFile::writeString writes it: every
// other line as it was.
std::string iniWithValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value);

// Raises std::invalid_argument for names and values that could not be read
// back as they were written (IniFile::writeString says which).
void requireStorable(std::string_view section, std::string_view key, std::string_view value);

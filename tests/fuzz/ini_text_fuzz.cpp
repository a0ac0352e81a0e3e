// Any text as a settings file's content, with one value set in it: that value
// reads back as it was set, and another key reads as it did before, unless it
// is the same key. The text alone, no file: names and values come first in
// the input, each ended by a backslash and one more byte, then the content.

#include "settings/IniText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Names compare as the file compares them: ASCII letters without case.
bool sameName(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

void fail(const char* what) {
    std::fprintf(stderr, "ini text: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(24);
    const std::string key = input.ConsumeRandomLengthString(24);
    const std::string value = input.ConsumeRandomLengthString(48);
    const std::string otherSection = input.ConsumeRandomLengthString(24);
    const std::string otherKey = input.ConsumeRandomLengthString(24);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const std::optional<std::string> otherBefore = iniValue(content, otherSection, otherKey);
    std::string edited;
    try {
        edited = iniWithValue(content, section, key, value);
    } catch (const std::invalid_argument&) {
        return 0; // names or a value that cannot be stored are refused
    }
    if (iniValue(edited, section, key) != value)
        fail("the value set does not read back");
    const bool sameKey = sameName(section, otherSection) && sameName(key, otherKey);
    if (!sameKey && iniValue(edited, otherSection, otherKey) != otherBefore)
        fail("another key changed");
    return 0;
}

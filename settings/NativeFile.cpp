// The settings file's calls that are the same on every system, over the
// platform's own (NativeFilePosix.cpp, NativeFileWindows.cpp).

#include "settings/NativeFile.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace nativeFile {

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

} // namespace nativeFile

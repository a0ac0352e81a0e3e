/*
 * Makes and removes the symlink through which a master finds the line, in a ports folder beside
 * the executable or at a given path. The constructor first clears a leftover link, refusing
 * anything but a link to a /dev/pts entry that no longer exists, and then creates the link. The
 * destructor removes the link only while it still points at the same target.
 */
#include "arduino/line/PortLink.h"

#include "rtu/RtuLine.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string linkTarget(const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    // An unreadable path or a non-link gives the empty string, which never counts as a stale
    // pseudo-terminal link.
    return ec ? std::string() : target.string();
}

bool isStalePseudoTerminalLink(const std::string& target) {
    std::error_code ec;
    // The !ec test keeps a failed existence check from counting as an absent target.
    return target.starts_with("/dev/pts/") && !fs::exists(target, ec) && !ec;
}

void clearLeftover(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // No entry, or one that cannot be examined, leaves nothing to clear.
    if (ec || !fs::exists(status))
        return;
    if (!fs::is_symlink(status))
        throw std::runtime_error(path.string() +
                                 " exists and is not a link: refusing to replace it");
    const std::string old = linkTarget(path);
    if (!isStalePseudoTerminalLink(old))
        throw std::runtime_error(path.string() + " already links to " + old +
                                 ": refusing to replace it (remove it if nothing uses it)");
    fs::remove(path, ec);
}

} // namespace

std::string defaultLinkPath(int com) {
    // /proc/self/exe names the running executable on Linux, so the ports folder sits beside it
    // wherever the program is started from.
    const fs::path ports = fs::read_symlink("/proc/self/exe").parent_path() / portFolderName;
    std::error_code ec;
    fs::create_directories(ports, ec);
    // An error from create_directories is only reported if the folder is still missing, so a
    // folder that already exists passes.
    if (!fs::is_directory(ports))
        throw std::runtime_error("cannot make the port folder " + ports.string() +
                                 (ec ? ": " + ec.message() : std::string()));
    return (ports / (portEntryPrefix + std::to_string(com))).string();
}

PortLink::PortLink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target)) {
    clearLeftover(path_);
    std::error_code ec;
    fs::create_symlink(target_, path_, ec);
    if (ec)
        throw std::runtime_error("cannot make the link " + path_ + ": " + ec.message());
}

PortLink::~PortLink() {
    // Comparing targets leaves alone a link that another run has put at the same path.
    if (linkTarget(path_) == target_) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

#pragma once
// The link through which a master finds the simulator's pseudo-terminal, made
// for the run and removed after it.

#include <string>

// ports/comN in the folder of this executable; makes the ports folder.
std::string defaultLinkPath(int com);

class PortLink {
public:
    // Makes path a link to target. An existing path is only replaced when it
    // is a link to a pseudo-terminal that no longer exists, a leftover of a
    // run that could not clean up; anything else is refused (runtime_error).
    PortLink(std::string path, std::string target);
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    // Removes the link, unless someone has put another in its place.
    ~PortLink();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string target_;
};

/*
 * Parses a tool's long options into callbacks and checks their values, throwing
 * std::invalid_argument that names the option on any mistake. The generic readOptions splits
 * "--name=value", or takes the next argument as the value, and then dispatches by the flag and
 * valued name lists. The LinkOptions overload wraps it, keeps --com and --link for itself and
 * passes every other option on. After parsing, requireOneLinkPlace refuses both places given, and
 * linkPathOf picks the path.
 */
#include "arduino/line/CommandLine.h"

#include "arduino/line/PortLink.h"
#include "text/TextConvert.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace commandLine {

namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void readOptions(
    std::span<const std::string_view> args, const OptionNames& names,
    const std::function<void(std::string_view flag)>& onFlag,
    const std::function<void(std::string_view name, std::string_view value)>& onValue) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Only an argument starting with "--" is split, and only at its first '=': "--com=3"
        // becomes name "--com" with value "3", and "--x=a=b" keeps "a=b" as its value.
        if (const auto eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (isOneOf(name, names.flags)) {
            if (value)
                throw std::invalid_argument(std::string(name) + " takes no value");
            onFlag(name);
            continue;
        }
        if (!isOneOf(name, names.valued))
            throw std::invalid_argument("unknown option \"" + std::string(args[i]) + "\"");
        // A valued option without '=' takes the next argument whatever it looks like, so "--com
        // --link" gives --com the value "--link", and i moves past that argument.
        if (!value) {
            if (i + 1 == args.size())
                throw std::invalid_argument(std::string(name) + " needs a value");
            value = args[++i];
        }
        onValue(name, *value);
    }
}

void refuseOption(std::string_view option, std::string_view wanted, std::string_view got) {
    throw std::invalid_argument(std::string(option) + " takes " + std::string(wanted) + ", not \"" +
                                std::string(got) + "\"");
}

int numberOption(std::string_view option, std::string_view text, int lowest, int highest,
                 std::string_view wanted) {
    // The text is read with two different fallbacks, lowest-1 and highest+1. A text that falls
    // back gives two different results and is refused, while a real number reads the same both
    // times and must then lie in range. For example, with a range of 1..256, "x" gives 0 against
    // 257.
    const std::int32_t value = strToIntDef(text, lowest - 1);
    if (value != strToIntDef(text, highest + 1) || value < lowest || value > highest)
        refuseOption(option, wanted, text);
    return value;
}

std::string pathOption(std::string_view option, std::string_view text) {
    if (text.empty())
        refuseOption(option, "a path", text);
    return std::string(text);
}

void readOptions(
    std::span<const std::string_view> args, const OptionNames& names, LinkOptions& link,
    const std::function<void(std::string_view flag)>& onFlag,
    const std::function<void(std::string_view name, std::string_view value)>& onValue) {
    readOptions(args, names, onFlag, [&](std::string_view name, std::string_view value) {
        // comGiven records that --com was given, even as the default number, so
        // requireOneLinkPlace can tell it apart from no --com at all.
        if (name == "--com") {
            link.com = numberOption(name, value, 1, highestPortNumber,
                                    "a port number from 1 to " + std::to_string(highestPortNumber));
            link.comGiven = true;
        } else if (name == "--link") {
            link.link = pathOption(name, value);
        } else {
            onValue(name, value);
        }
    });
}

void requireOneLinkPlace(const LinkOptions& options) {
    if (options.comGiven && !options.link.empty())
        throw std::invalid_argument("--com and --link both name the link: give one of them");
}

std::string linkPathOf(const LinkOptions& options) {
    return options.link.empty() ? defaultLinkPath(options.com) : options.link;
}

} // namespace commandLine

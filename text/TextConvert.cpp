/*
 * Reads and writes integers as text, independent of the locale. strToIntDef skips leading blanks
 * and takes one sign, then uses hexPrefixLength to choose between the hexadecimal and decimal
 * parsers. Each parser returns nullopt on bad or oversized digits, so the caller falls back to
 * def. The writers share the upper-case hexDigits table.
 */
#include "text/TextConvert.h"

#include <algorithm>
#include <optional>

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a hexadecimal prefix at the start of rest, 0 when there is none.
std::size_t hexPrefixLength(std::string_view rest) {
    if (rest.starts_with("0x") || rest.starts_with("0X"))
        return 2;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        return 1;
    return 0;
}

// The digits as an unsigned 32-bit pattern; nullopt for no digits, a non-digit
// or more than 32 significant bits.
std::optional<std::uint32_t> parseHexDigits(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = hexDigitValue(c);
        // A value with any of its top four bits set would lose bits in the next shift. Leading
        // zeros pass because the value stays 0: "$000000001" gives 1, while "$100000000" fails at
        // its ninth digit.
        if (d < 0 || (value >> 28) != 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// The digits with their sign, when the result fits the signed 32-bit range.
std::optional<std::int32_t> parseDecimalDigits(std::string_view digits, bool negative) {
    if (digits.empty())
        return std::nullopt;
    // The negative limit is one larger, so "-2147483648" fits. int64 keeps magnitude * 10 from
    // overflowing, because the check after each digit keeps magnitude at or below the limit.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::int32_t strToIntDef(std::string_view text, std::int32_t def) {
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string_view::npos)
        return def;
    std::string_view rest = text.substr(pos);
    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // The prefix is looked for after the sign, so "-$10" gives -16. A bare "$" leaves no digits
    // and gives def.
    if (std::size_t prefix = hexPrefixLength(rest); prefix != 0) {
        auto pattern = parseHexDigits(rest.substr(prefix));
        if (!pattern)
            return def;
        // Negation is done on the unsigned pattern so that -$80000000 stays
        // representable.
        std::uint32_t bits = negative ? 0u - *pattern : *pattern;
        // The bit pattern becomes the result: "$FFFFFFFF" and "-$1" both give -1.
        return static_cast<std::int32_t>(bits);
    }
    // Any character other than a digit fails here, trailing blanks included; for example, "12 "
    // gives def.
    return parseDecimalDigits(rest, negative).value_or(def);
}

std::string intToHex(std::uint32_t value, int minWidth) {
    // Eight digits hold any 32-bit value. The do-while writes at least one digit, so 0 gives "0".
    // Example: intToHex(0x1F, 4) collects F then 1, pads with two zeros, and gives "001F".
    char digits[8];
    int count = 0;
    do {
        digits[count++] = hexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max(minWidth, count)));
    for (int i = count; i < minWidth; ++i)
        out.push_back('0');
    while (count > 0)
        out.push_back(digits[--count]);
    return out;
}

std::string intToStr(std::int64_t value) {
    return std::to_string(value);
}

std::string bytesToHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // b >> 4 is at most 15, so both indices stay inside hexDigits.
        out.push_back(hexDigits[b >> 4]);
        out.push_back(hexDigits[b & 0xF]);
    }
    return out;
}

#pragma once
// Conversions between integers and text that every part of the program shares:
// one reading of numbers typed by the operator or stored in the settings file,
// and one way of writing values in decimal and hexadecimal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Reads a signed 32-bit integer from text (UTF-8). Accepted form: blanks
// (U+0020 only), at most one sign, then decimal digits or a hexadecimal number
// after "$", "x", "X", "0x" or "0X", and nothing after the last digit.
// Decimal must fit the signed 32-bit range; hexadecimal is an unsigned 32-bit
// bit pattern (at most 32 significant bits) that a minus sign then negates.
// Any other text gives def. Independent of the locale.
std::int32_t strToIntDef(std::string_view text, std::int32_t def);

// Upper-case hexadecimal of value taken as unsigned 32-bit, left-filled with
// "0" to at least minWidth digits; wider values keep all their digits.
std::string intToHex(std::uint32_t value, int minWidth);

// Plain decimal: a leading "-" when negative, no leading zeros or separators.
std::string intToStr(std::int64_t value);

// Two upper-case hexadecimal digits per byte, no separators.
std::string bytesToHex(std::span<const std::uint8_t> bytes);

// The mask that tests bit i of a register value.
constexpr std::uint32_t bitMask(int i) {
    return std::uint32_t{1} << i;
}

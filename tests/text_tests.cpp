/*
 * Checks the text conversion helpers against fixed expectations: strToIntDef through a table of
 * texts, each run as its own parameterised test, then with an embedded NUL and under a changed
 * locale, followed by intToHex, intToStr, bytesToHex and bitMask. Every strToIntDef call gets def
 * as its fallback, so a rejected text shows up as -7 coming back.
 */
#include "tests/fixtures/CaseName.h"
#include "text/TextConvert.h"

#include <clocale>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A row of the table: the text handed to strToIntDef and the value it must return; rows that must
// be rejected expect def.
struct ConversionCase {
    const char* text;
    std::int32_t expected; // with the default -7
};

// No accepted text in the table parses to -7, so a row expecting def can only pass by taking the
// fallback path.
constexpr std::int32_t def = -7;

// Worked edges: 2147483648 is one past INT32_MAX and falls back, while $FFFFFFFF is read as the
// 32-bit pattern -1 and -$FFFFFFFF negates that to 1; $100000000 needs more than 32 bits and falls
// back, though leading zeros as in $000000001 are accepted.
const std::vector<ConversionCase> conversionCases = {
    // decimal and its range
    {"0", 0},
    {"010", 10},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", def},
    {"-2147483649", def},
    {"99999999999999999999", def},
    {"+5", 5},
    {" +5", 5},
    {"   -12", -12},
    {"00000000000000000042", 42},
    // hexadecimal prefixes and the 32-bit pattern
    {"$10", 16},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0X10", 16},
    {"$ff", 255},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$7FFFFFFF", 2147483647},
    {"$100000000", def},
    {"$000000001", 1},
    {"$0000000000000000FF", 255},
    {"-$10", -16},
    {"+$10", 16},
    {"-$80000000", INT32_MIN},
    {"-$FFFFFFFF", 1},
    {"0x", def},
    {"$", def},
    {"x", def},
    {"0xx1", def},
    {"$G", def},
    {"0x-1", def},
    // form: blanks, signs, trailing text
    {"", def},
    {" ", def},
    {"+", def},
    {"-", def},
    {"+ 5", def},
    {"5 ", def},
    {"+-5", def},
    {"--5", def},
    {"\t5", def},
    {"5\t", def},
    {"\n5", def},
    {"\xC2\xA0"
     "5",
     def},
    {"1.5", def},
    {"1e3", def},
    {"1,000", def},
    {"12a", def},
    {"$ 1", def},
    {"0 x1", def},
    // only ASCII digits: full-width one and five
    {"\xEF\xBC\x91", def},
    {"\xEF\xBC\x95", def},
};

class StrToIntDefFollowsTheConversionRules : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StrToIntDefFollowsTheConversionRules, On) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(strToIntDef(c.text, def), c.expected) << "text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntDefFollowsTheConversionRules,
                         ::testing::ValuesIn(conversionCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             return caseName(info.index, info.param.text);
                         });

TEST(StrToIntDef, EmbeddedNulIsNotAnEndOfText) {
    // The view spans both the 5 and the NUL, so the NUL counts as trailing text and the whole text
    // must be rejected.
    EXPECT_EQ(strToIntDef(std::string_view("5\0", 2), def), def);
}

TEST(StrToIntDef, IgnoresTheLocale) {
    // The name setlocale returns may be overwritten by the next call, so it is copied before
    // switching; a null answer is saved as C.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(strToIntDef("1234", def), 1234);
    EXPECT_EQ(strToIntDef("1.234", def), def);
    EXPECT_EQ(intToStr(1234567), "1234567");
    std::setlocale(LC_ALL, saved.c_str());
}

// The width is a minimum: 0x1FF at width 2 keeps three digits, 70000 is 0x11170 and keeps five at
// width 4, and widths 0 and 1 both give 5 as one digit.
TEST(IntToHex, PadsToTheMinimumWidthAndKeepsWiderValues) {
    struct Case {
        std::uint32_t value;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {0, 2, "00"},
        {0x0A, 2, "0A"},
        {0xFF, 2, "FF"},
        {0x1FF, 2, "1FF"},
        {0, 4, "0000"},
        {0x238D, 4, "238D"},
        {70000, 4, "11170"},
        {0xabcd, 4, "ABCD"},
        {0xFFFFFFFF, 4, "FFFFFFFF"},
        {static_cast<std::uint32_t>(-2), 4, "FFFFFFFE"},
        {5, 0, "5"},
        {5, 1, "5"},
        {0x1234, 8, "00001234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intToHex(c.value, c.width), c.expected) << c.value << " at width " << c.width;
}

TEST(IntToStr, IsPlainDecimal) {
    EXPECT_EQ(intToStr(0), "0");
    EXPECT_EQ(intToStr(65535), "65535");
    EXPECT_EQ(intToStr(-16), "-16");
    EXPECT_EQ(intToStr(INT32_MIN), "-2147483648");
}

TEST(BytesToHex, TwoUpperCaseDigitsPerByte) {
    const std::uint8_t bytes[] = {0x01, 0x03, 0x23, 0x8D, 0x00, 0x09, 0x1E, 0x63, 0xab};
    EXPECT_EQ(bytesToHex(bytes), "0103238D00091E63AB");
    EXPECT_EQ(bytesToHex({}), "");
}

TEST(BitMask, IsTwoToThePowerOfTheBit) {
    EXPECT_EQ(bitMask(0), 1u);
    EXPECT_EQ(bitMask(3), 8u);
}

} // namespace

// The settings file's text alone, without a file: a value set into any text,
// and a value read from it.

#include "settings/IniText.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Checks the text-only settings functions with table-driven cases. Each edit case sets one value
// into some text and compares the whole result, then reads the value back, so every edit must
// round-trip. The read cases fix which entry the reader finds, and when it finds none. A third
// test lists names and values that iniWithValue must refuse with std::invalid_argument because
// they could not be read back.
struct TextEdit {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::string value;
    std::string edited;
};

class IniTextEdit : public ::testing::TestWithParam<TextEdit> {};

// Comparing the full text checks that nothing outside the value changes. The read-back checks that
// quoting is undone: " a " is written as "\" a \"", and iniValue returns " a " again.
TEST_P(IniTextEdit, SetsTheValueAndKeepsEveryOtherByte) {
    const TextEdit& c = GetParam();
    const std::string edited = iniWithValue(c.content, c.section, c.key, c.value);
    EXPECT_EQ(edited, c.edited);
    EXPECT_EQ(iniValue(edited, c.section, c.key), c.value);
}

// In ValueReplacedBlanksBeforeItKept, "PortNo =  3 " becomes "PortNo =  12": the blanks before the
// value stay and the trailing blank goes. In NoFinalLineEndingStaysSo, "\r\n" is put before the
// new key, not after it. In OnlyTheFirstSectionOfAName, the second [Com] keeps B=2. gtest builds
// each case's name from the name field through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniTextEdit,
    ::testing::Values(
        TextEdit{"EmptyText", "", "Com", "PortNo", "3", "[Com]\nPortNo=3\n"},
        TextEdit{"ValueReplacedBlanksBeforeItKept", "; mine\n[Com]\nPortNo =  3 \n[X]\n", "Com",
                 "PortNo", "12", "; mine\n[Com]\nPortNo =  12\n[X]\n"},
        TextEdit{"NewKeyAfterTheSectionsLastKey", "[Com]\nA=1\n\n[Modbus]\nB=2\n", "Com", "C", "3",
                 "[Com]\nA=1\nC=3\n\n[Modbus]\nB=2\n"},
        TextEdit{"NewSectionInTheFilesLineEndings", "[Com]\r\nA=1\r\n", "Modbus", "HEX", "1",
                 "[Com]\r\nA=1\r\n[Modbus]\r\nHEX=1\r\n"},
        TextEdit{"NoFinalLineEndingStaysSo", "[Com]\r\nA=1", "Com", "B", "2",
                 "[Com]\r\nA=1\r\nB=2"},
        TextEdit{"NamesWithoutCase", "[COM]\nportno=3\n", "Com", "PortNo", "4",
                 "[COM]\nportno=4\n"},
        TextEdit{"OnlyTheFirstSectionOfAName", "[Com]\nA=1\n[Com]\nB=2\n", "Com", "B", "3",
                 "[Com]\nA=1\nB=3\n[Com]\nB=2\n"},
        TextEdit{"BlanksAroundTheValueQuoted", "", "S", "K", " a ", "[S]\nK=\" a \"\n"},
        TextEdit{"QuotesAroundTheValueQuoted", "[S]\nK=1\n", "S", "K", "'x'", "[S]\nK=\"'x'\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextRead {
    const char* name;
    std::string content;
    // std::nullopt means no PortNo is found, which differs from an empty value.
    std::optional<std::string> value; // of [Com] PortNo
};

class IniTextRead : public ::testing::TestWithParam<TextRead> {};

TEST_P(IniTextRead, FindsTheFirstKeyOfTheFirstSection) {
    EXPECT_EQ(iniValue(GetParam().content, "Com", "PortNo"), GetParam().value);
}

// In BlanksAndOnePairOfQuotesDropped, " \"'5'\" " is trimmed and loses one pair of double quotes,
// leaving '5'. An unclosed "[Com" is not a header, so PortNo then lies in no section.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniTextRead,
    ::testing::Values(
        TextRead{"BlanksAndOnePairOfQuotesDropped", "[Com]\n PortNo = \"'5'\" \n", "'5'"},
        TextRead{"EmptyValue", "[Com]\nPortNo=\n", ""},
        TextRead{"TextAfterTheSectionsBracketIgnored", "[ Com ] x\r\nPortNo=1\r\n", "1"},
        TextRead{"FirstKeyOfTheName", "[Com]\nPortNo=1\nportno=2\n", "1"},
        TextRead{"NoSection", "PortNo=1\n", std::nullopt},
        TextRead{"KeyInALaterSectionOfTheName", "[Com]\nA=1\n[Com]\nPortNo=2\n", std::nullopt},
        TextRead{"CommentLine", "[Com]\n;PortNo=3\n", std::nullopt},
        TextRead{"UnclosedSectionIsNoSection", "[Com\nPortNo=3\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry would give text that reads differently. Blanks around names are trimmed ("[ Com ]"
// and " PortNo " in the read cases). A leading ';' makes a comment line. '=' splits key from
// value. A line break splits the line.
TEST(IniText, NamesAndValuesThatCannotBeReadBackAreRefused) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"", "K", "v"},     {"S]", "K", "v"},  {" S", "K", "v"},  {"S", "", "v"},
        {"S", "K=", "v"},   {"S", "[K", "v"},  {"S", ";K", "v"},  {"S", "K ", "v"},
        {"S", "K", "a\nb"}, {"S", "K", "a\r"}, {"S\n", "K", "v"}, {"S", "K\n", "v"},
    };
    for (const auto& r : refused) {
        // Joins the three inputs with '|' so a failing entry can be told apart.
        SCOPED_TRACE(std::string(r.section) + "|" + r.key + "|" + r.value);
        EXPECT_THROW(iniWithValue("[S]\nK=1\n", r.section, r.key, r.value), std::invalid_argument);
    }
}

} // namespace

// Seeded random and hostile input for the integer text conversion and the
// response receiver, each checked against a second implementation written
// here. Every test prints how many inputs it tried.

#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/WorkedRead.h"
#include "tests/receiver_model.h"
#include "text/TextConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;
using receiver_model::CheckedReceiver;
using receiver_model::described;

// Stores the count as a property of the running test, which gtest writes into its XML report, and
// also prints it so it shows in console output.
void recordCount(const std::string& name, long value) {
    ::testing::Test::RecordProperty(name, std::to_string(value));
    std::printf("[ counts   ] %s: %ld\n", name.c_str(), value);
}

// Renders text for failure messages. Printable ASCII is kept except the quote and the backslash;
// every other byte becomes an upper-case \xHH escape. For example the two bytes '5' and zero come
// out as "5\x00" inside quotes. A string_view carries its length, so embedded zero bytes are shown
// rather than ending the text.
std::string printable(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // "\xHH" is four characters plus the terminator, so eight bytes leave room.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out + "\"";
}

// ---- a second reading of integer text ---------------------------------------

// A state machine over the bytes with 128-bit arithmetic that saturates
// instead of stopping early, so range checks happen once, at the end.
using Wide = __int128;
// The cap is far above any 32-bit value, yet one more step stays inside 128 bits. From 2^100,
// magnitude * 16 + 15 is below 2^105, so the product cannot overflow before std::min clamps it.
constexpr Wide saturation = Wide{1} << 100;
constexpr Wide two31 = Wide{1} << 31;
constexpr Wide two32 = Wide{1} << 32;

// Decimal and Hexadecimal mean the text converts; OutOfRange and Malformed mean strToIntDef must
// return its default.
enum class Verdict { Decimal, Hexadecimal, OutOfRange, Malformed };

// value is only meaningful when converts() is true; otherwise it stays 0.
struct Reading {
    Verdict verdict;
    std::int32_t value = 0;
};

// The subtraction is cast to unsigned, so bytes below '0' wrap to huge values and one comparison
// rejects both sides. For example ' ' gives -16 as an int, which becomes a large unsigned value,
// so the result is -1.
int decimalDigit(unsigned char c) {
    const auto digit = static_cast<unsigned>(c - '0');
    return digit < 10 ? static_cast<int>(digit) : -1;
}

// Maps by position in the alphabet. Upper-case letters sit at 16..21 and subtracting 6 brings them
// back to 10..15, so 'B' at 17 gives 11. The zero byte is not in the view, so find returns npos.
int hexDigit(unsigned char c) {
    constexpr std::string_view digits = "0123456789abcdefABCDEF";
    const std::size_t at = digits.find(static_cast<char>(c));
    if (at == std::string_view::npos)
        return -1;
    return static_cast<int>(at < 16 ? at : at - 6);
}

// Reduces v modulo 2^32 into [0, 2^32) and maps the upper half to negatives, as two's complement
// does. -1 gives -1 + 2^32 = 0xFFFFFFFF, which is at least 2^31, so the result is -1. -2^31 gives
// 2^31, which maps to INT32_MIN.
std::int32_t wrapToInt32(Wide v) {
    Wide m = v % two32;
    if (m < 0)
        m += two32;
    return static_cast<std::int32_t>(m >= two31 ? m - two32 : m);
}

// The rules encoded are these. Any number of spaces, and only spaces, may lead. One optional sign
// may follow. Then either decimal digits, where leading zeros are allowed, or a prefix of $, x, X,
// 0x or 0X followed by at least one hex digit. Nothing may trail. Decimal must fit int32 as a
// signed value. Hex only needs a magnitude below 2^32 and then wraps, so "$FFFFFFFF" reads as -1.
Reading referenceReading(std::string_view text) {
    // Zero records a lone leading 0 that may still turn into a 0x prefix. HexStart means a prefix
    // was seen but no digit yet.
    enum class State { Blanks, Signed, Zero, Decimal, HexStart, Hex };
    constexpr Reading malformed{Verdict::Malformed};
    State state = State::Blanks;
    bool negative = false;
    Wide magnitude = 0;
    // Each digit is added at most once, and clamping at the cap keeps any over-long run out of
    // range without overflow.
    const auto accumulate = [&](int base, int digit) {
        magnitude = std::min<Wide>(magnitude * base + digit, saturation);
    };
    for (unsigned char c : text) {
        const int dec = decimalDigit(c);
        switch (state) {
        case State::Blanks:
            // Only the space byte counts as a blank; a tab falls through and is rejected, as the
            // "\t5" case checks.
            if (c == ' ')
                break;
            if (c == '+' || c == '-') {
                negative = c == '-';
                state = State::Signed;
                break;
            }
            // The first non-blank byte that is not a sign is judged by the Signed rules. A byte
            // after the sign also lands there, so "+ 5" fails on its space.
            [[fallthrough]];
        case State::Signed:
            // A leading '0' goes to Zero rather than Decimal, because dec > 0 excludes it; this
            // keeps the way open for a following x.
            if (c == '0')
                state = State::Zero;
            else if (dec > 0)
                state = State::Decimal, accumulate(10, dec);
            else if (c == '$' || c == 'x' || c == 'X')
                state = State::HexStart;
            else
                return malformed;
            break;
        // A second zero goes to Decimal, which accepts no x. So "00x1" is malformed while "010"
        // reads as 10.
        case State::Zero:
            if (c == 'x' || c == 'X')
                state = State::HexStart;
            else if (dec >= 0)
                state = State::Decimal, accumulate(10, dec);
            else
                return malformed;
            break;
        case State::Decimal:
            // Any non-digit after a digit ends the reading, including a trailing space, as in "5
            // ".
            if (dec < 0)
                return malformed;
            accumulate(10, dec);
            break;
        case State::HexStart:
        case State::Hex:
            // The first digit moves HexStart to Hex, so a text that stops right after its prefix
            // ("0x") ends in HexStart and is malformed. Leading zeros after the prefix are
            // accepted: "$000000001" gives 1.
            if (hexDigit(c) < 0)
                return malformed;
            state = State::Hex;
            accumulate(16, hexDigit(c));
            break;
        }
    }
    // The sign is applied only after all digits. A saturated magnitude stays far outside the range
    // whichever sign it carries.
    const Wide signedValue = negative ? -magnitude : magnitude;
    switch (state) {
    case State::Zero:
    case State::Decimal:
        // The decimal limit is checked on the signed value, so "-2147483648" fits while
        // "2147483648" is out of range.
        if (signedValue < INT32_MIN || signedValue > INT32_MAX)
            return {Verdict::OutOfRange};
        return {Verdict::Decimal, static_cast<std::int32_t>(signedValue)};
    case State::Hex:
        // The hex limit is checked on the magnitude alone, before wrapping. "-$80000000" is
        // accepted and wraps to INT32_MIN, while "$100000000" is out of range.
        if (magnitude >= two32)
            return {Verdict::OutOfRange};
        return {Verdict::Hexadecimal, wrapToInt32(signedValue)};
    // Blanks, Signed and HexStart end here: an empty text, spaces only, a sign only, or a bare
    // prefix.
    default:
        return malformed;
    }
}

bool converts(const Reading& r) {
    return r.verdict == Verdict::Decimal || r.verdict == Verdict::Hexadecimal;
}

// Texts from a grammar that leans on the edges of the conversion's rules.
class TextGenerator {
public:
    // A fixed seed gives the same sequence of texts on every run, so a failing case index can be
    // reproduced.
    explicit TextGenerator(std::uint64_t seed) : gen(seed) {}

    // 8% of texts are unstructured bytes. The rest are built as blanks, sign, prefix and digits,
    // then independently get a hostile insertion (12%) and trailing junk (10%).
    std::string next() {
        if (chance(0.08))
            return randomBytes();
        std::string text = blanks() + sign();
        const auto [prefix, hex] = numberPrefix();
        text += prefix;
        text += digits(hex);
        if (chance(0.12))
            insertHostile(text);
        if (chance(0.10))
            text += trailing();
        return text;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(gen); }
    // Returns a value uniform in [0, n - 1]; n must be at least 1.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
    }
    template <typename T, std::size_t N> const T& pick(const T (&list)[N]) {
        return list[below(N)];
    }
    // Any of the 256 byte values, the zero byte included.
    char randomByte() { return static_cast<char>(below(256)); }

    // 60% of the time no blanks. 20% gives one to three spaces and 10% up to 63 spaces. The last
    // 10% gives an entry from otherSpace, possibly after one space. No otherSpace entry is the
    // space byte, so the reference rejects those texts.
    std::string blanks() {
        static constexpr std::string_view otherSpace[] = {
            "\t"sv, "\n"sv, "\r"sv, "\v"sv, "\f"sv, "\0"sv, "\xC2\xA0"sv, "\xE3\x80\x80"sv};
        switch (below(10)) {
        case 6:
        case 7:
            return std::string(1 + below(3), ' ');
        case 8:
            return std::string(below(64), ' ');
        case 9:
            return std::string(below(2), ' ') + std::string(pick(otherSpace));
        default:
            return "";
        }
    }

    // 40% no sign, 20% plus, 20% minus, 20% a pair. "+ " and "- " put a space after the sign,
    // which is malformed, but " +" and " -" only add a blank before it and stay valid.
    std::string sign() {
        static constexpr std::string_view doubled[] = {"+-"sv, "-+"sv, "--"sv, "++"sv,
                                                       "+ "sv, "- "sv, " +"sv, " -"sv};
        switch (below(10)) {
        case 4:
        case 5:
            return "+";
        case 6:
        case 7:
            return "-";
        case 8:
        case 9:
            return std::string(pick(doubled));
        default:
            return "";
        }
    }

    // 40% no prefix and decimal digits, 40% a valid hex prefix and hex digits. 20% a prefix
    // outside the rules, with the digit alphabet picked at random so it may not match.
    std::pair<std::string, bool> numberPrefix() {
        static constexpr std::string_view valid[] = {"$"sv, "x"sv, "X"sv, "0x"sv, "0X"sv};
        static constexpr std::string_view bogus[] = {"0b"sv,  "#"sv,  "&H"sv, "0x0x"sv,
                                                     "00x"sv, "$$"sv, "0$"sv, "x$"sv,
                                                     "h"sv,   "0h"sv, "$-"sv, "x+"sv};
        const std::size_t kind = below(20);
        if (kind < 8)
            return {"", false};
        if (kind < 16)
            return {std::string(pick(valid)), true};
        return {std::string(pick(bogus)), chance(0.5)};
    }

    // Half the time a boundary value, 30% a random run, 10% a run with one character replaced, and
    // 10% either nothing or a multibyte run. Empty digits leave texts such as "$" or "-", which
    // end malformed.
    std::string digits(bool hex) {
        switch (below(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            return leadingZeros() + edgeValue(hex);
        case 5:
        case 6:
        case 7:
            return leadingZeros() + digitRun(hex, runLength());
        case 8:
            return withForeignDigit(digitRun(hex, 1 + runLength()));
        default:
            return chance(0.5) ? "" : fullWidthRun();
        }
    }

    std::string leadingZeros() {
        // Up to 30 zeros check that leading zeros never count toward the range; 30 zeros followed
        // by 2147483647 must still read as INT32_MAX.
        static constexpr std::size_t counts[] = {0, 0, 0, 0, 1, 2, 3, 8, 30};
        return std::string(pick(counts), '0');
    }

    // Lengths gather around 8 and 10 digits, where hexadecimal and decimal
    // leave the 32-bit range.
    std::size_t runLength() {
        static constexpr std::size_t lengths[] = {1, 2, 7, 8, 8, 9, 9, 10, 10, 11, 12};
        // The other quarter of the time any length from 0 to 39 is used, so empty and far
        // over-long runs both occur.
        return chance(0.75) ? pick(lengths) : below(40);
    }

    std::string edgeValue(bool hex) {
        static constexpr std::uint64_t edges[] = {0,
                                                  1,
                                                  9,
                                                  10,
                                                  15,
                                                  16,
                                                  255,
                                                  65535,
                                                  65536,
                                                  99999999,
                                                  100000000,
                                                  0xFFFFFFF,
                                                  0x10000000,
                                                  999999999,
                                                  1000000000,
                                                  2147483647,
                                                  2147483648,
                                                  4294967295,
                                                  4294967296,
                                                  9999999999,
                                                  10000000000,
                                                  0xFFFFFFFFF,
                                                  0x7FFFFFFFFFFFFFFF,
                                                  0xFFFFFFFFFFFFFFFF};
        // The offset of -3..+3 is added in unsigned 64-bit arithmetic, so it wraps at both ends.
        // Edge 0 minus 3 becomes 2^64 - 3, and the all-ones edge plus 3 becomes 2.
        const std::uint64_t value = pick(edges) + below(7) - 3;
        char text[32];
        if (!hex) {
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
            return text;
        }
        // Hex is printed in upper or lower case at random. One time in five each lower-case letter
        // is then raised with probability one half, giving mixed case.
        std::snprintf(text, sizeof text, chance(0.5) ? "%llX" : "%llx",
                      static_cast<unsigned long long>(value));
        std::string out = text;
        if (chance(0.2))
            for (char& c : out)
                if (chance(0.5) && c >= 'a')
                    c = static_cast<char>(c - 'a' + 'A');
        return out;
    }

    std::string digitRun(bool hex, std::size_t length) {
        constexpr std::string_view decimal = "0123456789";
        // Upper and lower letters are listed separately, so letters make up 12 of the 22 choices
        // in a hex run.
        constexpr std::string_view hexadecimal = "0123456789abcdefABCDEF";
        const std::string_view alphabet = hex ? hexadecimal : decimal;
        std::string out;
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(alphabet[below(alphabet.size())]);
        return out;
    }

    // Some replacements, such as "a" and "F", are valid hex digits, so a hex run can still convert
    // while a decimal run breaks.
    std::string withForeignDigit(std::string run) {
        static constexpr std::string_view foreign[] = {
            "g"sv, "G"sv, "a"sv, "F"sv, "_"sv, ","sv, "."sv, "\xEF\xBC\x91"sv, "\0"sv, "\xFF"sv};
        // The caller passes 1 + runLength() digits, so run is never empty and below receives a
        // bound of at least 1.
        run.replace(below(run.size()), 1, pick(foreign));
        return run;
    }

    std::string fullWidthRun() {
        std::string out;
        for (std::size_t i = 0, n = 1 + below(10); i < n; ++i)
            out += std::string("\xEF\xBC") + static_cast<char>(0x90 + below(10));
        return out;
    }

    void insertHostile(std::string& text) {
        static constexpr std::string_view hostile[] = {"\0"sv, "\t"sv,           " "sv,       "+"sv,
                                                       "-"sv,  "\xEF\xBC\x90"sv, "\xC2\xA0"sv};
        // at may equal text.size(), which appends. Where the insertion lands decides the verdict:
        // a space at position 0 is still a leading blank, but inside the digits it makes the text
        // malformed.
        const std::size_t at = below(text.size() + 1);
        if (chance(0.25))
            text.insert(at, 1, randomByte());
        else
            text.insert(at, pick(hostile));
    }

    std::string trailing() {
        static constexpr std::string_view junk[] = {" "sv,  "\t"sv, "\0"sv, "h"sv,   "H"sv,
                                                    "L"sv,  "u"sv,  "\n"sv, "."sv,   ".0"sv,
                                                    "e3"sv, "0"sv,  "$"sv,  "\r\n"sv};
        // A trailing "0" keeps a number valid but can push it past a limit, while most other
        // entries make the text malformed.
        return chance(0.2) ? std::string(1, randomByte()) : std::string(pick(junk));
    }

    std::string randomBytes() {
        // The sv literal keeps the embedded zero byte as part of the alphabet; a plain const char*
        // would stop before it.
        constexpr std::string_view grammar = " +-$xX0123456789abcdefABCDEFgG\t\0"sv;
        std::string out;
        const bool anyByte = chance(0.5);
        // n can be 0, so empty texts occur too.
        for (std::size_t i = 0, n = below(17); i < n; ++i)
            out.push_back(anyByte ? randomByte() : grammar[below(grammar.size())]);
        return out;
    }

    std::mt19937_64 gen;
};

// Hand-checked texts pin the reference to the rules before it is trusted as the oracle for random
// input.
TEST(RobustConversion, ReferenceReadingFollowsTheRules) {
    // The reference is only worth comparing against when it knows the rules.
    struct Case {
        std::string_view text;
        Verdict verdict;
        std::int32_t value;
    };
    // The value column is only compared when the verdict converts; the zeros for the other
    // verdicts are never read.
    const Case cases[] = {
        {" +5", Verdict::Decimal, 5},
        {"010", Verdict::Decimal, 10},
        {"-2147483648", Verdict::Decimal, INT32_MIN},
        {"2147483648", Verdict::OutOfRange, 0},
        {"$FFFFFFFF", Verdict::Hexadecimal, -1},
        {"-$80000000", Verdict::Hexadecimal, INT32_MIN},
        {"-0x1", Verdict::Hexadecimal, -1},
        {"$000000001", Verdict::Hexadecimal, 1},
        {"$100000000", Verdict::OutOfRange, 0},
        {"0x", Verdict::Malformed, 0},
        {"00x1", Verdict::Malformed, 0},
        {"+ 5", Verdict::Malformed, 0},
        {"5 ", Verdict::Malformed, 0},
        {"\t5", Verdict::Malformed, 0},
        {"5\0"sv, Verdict::Malformed, 0},
        {"\xEF\xBC\x95", Verdict::Malformed, 0},
        {"", Verdict::Malformed, 0},
    };
    for (const auto& c : cases) {
        const Reading r = referenceReading(c.text);
        EXPECT_EQ(r.verdict, c.verdict) << printable(c.text);
        if (converts(r)) {
            EXPECT_EQ(r.value, c.value) << printable(c.text);
        }
    }
}

// Each generated text goes through strToIntDef with two defaults, and the result must equal the
// reference value or, for rejected texts, the default. The verdict counts then show whether the
// generator still covers every outcome.
TEST(RobustConversion, AgreesWithTheReferenceOnSeededRandomTexts) {
    constexpr long cases = 400000;
    TextGenerator texts(20261216);
    // Defaults come from a separate generator, so the sequence of texts does not depend on how
    // many defaults are drawn.
    std::mt19937 defaults(4711);
    std::map<Verdict, long> verdicts;
    long nearTheLimits = 0;
    for (long i = 0; i < cases; ++i) {
        const std::string text = texts.next();
        const Reading expected = referenceReading(text);
        ++verdicts[expected.verdict];
        // Counts converted values within 4 of either limit, where off-by-one range errors would
        // show.
        if (converts(expected) &&
            (expected.value >= INT32_MAX - 4 || expected.value <= INT32_MIN + 4))
            ++nearTheLimits;
        // Two defaults apart in every bit: a value that happens to equal one
        // default cannot hide a rejected text.
        const auto def = static_cast<std::int32_t>(defaults());
        for (std::int32_t d : {def, ~def})
            ASSERT_EQ(strToIntDef(text, d), converts(expected) ? expected.value : d)
                << "case " << i << ", text " << printable(text) << ", default " << d;
    }
    // The grammar must keep reaching every outcome, not drift into one.
    for (Verdict v :
         {Verdict::Decimal, Verdict::Hexadecimal, Verdict::OutOfRange, Verdict::Malformed})
        EXPECT_GT(verdicts[v], cases / 20) << "verdict " << static_cast<int>(v);
    EXPECT_GT(nearTheLimits, 1000);
    recordCount("conversion texts compared", cases);
    recordCount("conversion texts valid decimal", verdicts[Verdict::Decimal]);
    recordCount("conversion texts valid hexadecimal", verdicts[Verdict::Hexadecimal]);
    recordCount("conversion texts out of range", verdicts[Verdict::OutOfRange]);
    recordCount("conversion texts malformed", verdicts[Verdict::Malformed]);
    recordCount("conversion texts within 4 of a 32-bit limit", nearTheLimits);
}

// Checks intToHex against printf's zero-padded %X, intToStr against %lld, and that strToIntDef
// reads both kinds of output back to the same 32 bits.
TEST(RobustConversion, HexAndDecimalTextMatchPrintfAndReadBack) {
    constexpr long cases = 200000;
    std::mt19937_64 gen(8128);
    for (long i = 0; i < cases; ++i) {
        // Values of every bit length, so short and wide texts both occur.
        const std::uint64_t raw = gen() >> (gen() % 64);
        const auto u = static_cast<std::uint32_t>(raw);
        // Widths cycle through 0..12. Width 0 pads nothing, and widths over 8 add leading zeros
        // that the reader must accept.
        const int width = static_cast<int>(i % 13);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%0*X", width, u);
        const std::string hex = intToHex(u, width);
        ASSERT_EQ(hex, expected) << u << " at width " << width;

        const auto wide = static_cast<std::int64_t>(raw) * ((gen() & 1) ? -1 : 1);
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(wide));
        ASSERT_EQ(intToStr(wide), expected);

        const auto v = static_cast<std::int32_t>(u);
        ASSERT_EQ(strToIntDef(intToStr(v), 0), v) << v;
        // The hex text is read back as bits: "$FFFFFFFF" must give -1, which equals v for u =
        // 0xFFFFFFFF.
        ASSERT_EQ(strToIntDef("$" + hex, 0), v) << hex;
        // 0u - u negates in unsigned arithmetic. u = 1 gives -1 and u = 0x80000000 gives
        // INT32_MIN, matching the hex wrap rule for a negative sign.
        ASSERT_EQ(strToIntDef("-0x" + hex, 0), static_cast<std::int32_t>(0u - u)) << hex;
    }
    // INT64_MIN is checked on its own: its magnitude has no positive int64.
    ASSERT_EQ(intToStr(INT64_MIN), "-9223372036854775808");
    recordCount("hex and decimal texts compared with printf", cases);
}

// ---- hostile streams into the receiver --------------------------------------

constexpr std::uint8_t eightByteCodes[] = {5, 6, 8, 11, 15, 16};

// Collects every code from 0 to 0x7F except 1..4 and the six eight-byte codes, 118 in all; codes
// with the high bit set are left out.
std::vector<std::uint8_t> unknownCodes() {
    std::vector<std::uint8_t> codes;
    for (int c = 0; c < 0x80; ++c)
        if ((c < 1 || c > 4) && std::find(std::begin(eightByteCodes), std::end(eightByteCodes),
                                          c) == std::end(eightByteCodes))
            codes.push_back(static_cast<std::uint8_t>(c));
    return codes;
}

// Streams of answers a slave could give, cut short, garbled and mixed with
// junk.
class StreamGenerator {
public:
    // Each seed gives a reproducible stream.
    explicit StreamGenerator(std::uint64_t seed) : gen(seed) {}

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

    Bytes randomBytes(std::size_t n) {
        Bytes out(n);
        for (auto& b : out)
            b = byte();
        return out;
    }

    // Builds unit, function code, a byte count and that many random data bytes, then appends the
    // CRC. count must fit in one byte; callers pass at most 255.
    Bytes dataResponse(std::uint8_t code, std::size_t count) {
        Bytes frame = {unitId(), code, static_cast<std::uint8_t>(count)};
        const Bytes data = randomBytes(count);
        frame.insert(frame.end(), data.begin(), data.end());
        appendCrc(frame);
        return frame;
    }

    // A whole answer of a function code whose length the frame announces.
    Bytes validFrame() {
        // 40% a read of code 3 or 4, 20% code 1 or 2 with any count, 20% an exception, 20% one of
        // the eight-byte codes with four random bytes.
        switch (below(5)) {
        case 0:
        case 1:
            return dataResponse(static_cast<std::uint8_t>(3 + below(2)), readCount());
        case 2:
            return dataResponse(static_cast<std::uint8_t>(1 + below(2)), below(256));
        case 3: {
            static constexpr std::uint8_t codes[] = {0, 1, 2, 3, 4, 0xFF};
            // OR-ing in 0x80 sets the high bit, so the code lies in 0x80..0xFF. The error byte is
            // half the time from the short list and otherwise any byte.
            Bytes frame = {unitId(), static_cast<std::uint8_t>(0x80 | byte()),
                           below(2) ? codes[below(6)] : byte()};
            appendCrc(frame);
            return frame;
        }
        default: {
            Bytes frame = {unitId(), eightByteCodes[below(6)], byte(), byte(), byte(), byte()};
            appendCrc(frame);
            return frame;
        }
        }
    }

    // Five times in eight a valid frame. Otherwise an unknown-code frame with 1..30 random bytes
    // and no CRC, a read response cut short, or 1..40 bytes of junk.
    Bytes anyFrame() {
        switch (below(8)) {
        case 5: {
            // Built once and shared by every generator, since the list never changes.
            static const std::vector<std::uint8_t> unknown = unknownCodes();
            Bytes frame = {unitId(), unknown[below(unknown.size())]};
            const Bytes rest = randomBytes(1 + below(30));
            frame.insert(frame.end(), rest.begin(), rest.end());
            return frame;
        }
        case 6: {
            Bytes cut = dataResponse(3, readCount());
            // Keeps between 1 and size - 1 bytes, so at least the final byte is always missing.
            cut.resize(1 + below(cut.size() - 1));
            return cut;
        }
        case 7:
            return randomBytes(1 + below(40));
        default:
            return validFrame();
        }
    }

    // Appends whole frames until the length is reached, so the result may overshoot by part of a
    // frame; the burst test trims it.
    Bytes frames(std::size_t atLeast) {
        Bytes stream;
        while (stream.size() < atLeast) {
            const Bytes frame = anyFrame();
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        return stream;
    }

    // Notification sizes from single bytes to whole blocks.
    std::size_t chunkSize() {
        static constexpr std::size_t sizes[] = {1, 2, 3, 5, 8, 23, 64, 512};
        // Never zero: half the time a fixed size, otherwise 1..600.
        return below(2) ? sizes[below(8)] : 1 + below(600);
    }

private:
    // Three times in four unit 1, otherwise any byte.
    std::uint8_t unitId() { return below(4) ? 1 : byte(); }
    std::size_t readCount() {
        const std::size_t kind = below(10);
        // 30% a count of 18, 10% a count of 32, 60% any count 0..255.
        return kind < 3 ? 18 : kind < 4 ? 32 : below(256);
    }

    std::mt19937_64 gen;
};

// Feeds the stream in consecutive slices ending at each cut into the same receiver, so its state
// carries across block boundaries. Cuts must ascend and the last must equal stream.size() for
// every byte to be fed; reports are collected in order.
std::vector<std::string> reportsOfBlocks(MbReceiver& rx, const Bytes& stream,
                                         const std::vector<std::size_t>& cuts) {
    std::vector<std::string> reports;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        receiveBlock(rx, std::span(stream).subspan(from, to - from),
                     [&](const RxReport& r) { reports.push_back(receiver_model::describe(r)); });
        from = to;
    }
    return reports;
}

void expectSameState(const MbReceiver& a, const MbReceiver& b) {
    EXPECT_EQ(a.buf, b.buf);
    EXPECT_EQ(a.mbId, b.mbId);
    EXPECT_EQ(a.mbFuncCode, b.mbFuncCode);
    EXPECT_EQ(a.mbBytes, b.mbBytes);
    EXPECT_EQ(a.mbErrorCode, b.mbErrorCode);
    EXPECT_EQ(a.rxIndex, b.rxIndex);
    EXPECT_EQ(a.edIndex, b.edIndex);
    EXPECT_EQ(a.readData, b.readData);
    // Only the first rxIndex bytes of rxBuf are compared, so leftover contents past that point do
    // not count.
    EXPECT_TRUE(std::equal(a.rxBuf.begin(), a.rxBuf.begin() + a.rxIndex, b.rxBuf.begin()));
}

// 64 streams of pure random bytes go through the checked receiver, whose takeAll must return an
// empty text. Reads and exceptions must both occur, so random data exercises both paths.
TEST(RobustReceiver, RandomBytesKeepEveryReportConsistent) {
    constexpr int streams = 64;
    constexpr std::size_t streamLength = 16384;
    long frames = 0, reads = 0, exceptions = 0;
    for (int seed = 0; seed < streams; ++seed) {
        StreamGenerator source(1000 + seed);
        CheckedReceiver checked;
        const Bytes stream = source.randomBytes(streamLength);
        ASSERT_EQ(checked.takeAll(stream), "") << "stream " << seed;
        frames += checked.frames;
        reads += checked.reads;
        exceptions += checked.exceptions;
    }
    EXPECT_GT(reads, 100);
    EXPECT_GT(exceptions, 1000);
    // 64 * 16384 = 1048576 bytes.
    recordCount("random bytes through the receiver", streams * static_cast<long>(streamLength));
    recordCount("frames completed from random bytes", frames);
}

// For every code 1..4 and every count 0..255, 1024 frames, the frame must complete exactly on its
// final byte. edIndex must then be count + 4.
TEST(RobustReceiver, EveryAnnouncedLengthEndsWhereItsByteCountSays) {
    StreamGenerator source(31);
    CheckedReceiver checked;
    long frames = 0;
    for (std::uint8_t code = 1; code <= 4; ++code) {
        for (std::size_t count = 0; count <= 255; ++count) {
            const Bytes frame = source.dataResponse(code, count);
            const long before = checked.frames;
            // Every byte but the last leaves the frame open; the last ends it.
            ASSERT_EQ(checked.takeAll(Bytes(frame.begin(), frame.end() - 1)), "");
            ASSERT_EQ(checked.frames, before) << "code " << int{code} << ", count " << count;
            ASSERT_EQ(checked.take(frame.back()), "");
            ASSERT_EQ(checked.frames, before + 1) << "code " << int{code} << ", count " << count;
            EXPECT_EQ(checked.rx.edIndex, static_cast<int>(count) + 4);
            ++frames;
        }
    }
    // 2 * 256 reads is one per frame of two of the four codes.
    EXPECT_EQ(checked.reads, 2 * 256);
    recordCount("announced lengths tried", frames);
}

// All 128 high-bit codes times 256 error bytes, 32768 frames. After each frame nothing may be
// pending, the error byte must be kept, and no read may be reported.
TEST(RobustReceiver, EveryExceptionCodeEndsAfterFiveBytes) {
    CheckedReceiver checked;
    for (int code = 0x80; code <= 0xFF; ++code)
        for (int error = 0; error <= 0xFF; ++error) {
            Bytes frame = {0x01, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(error)};
            appendCrc(frame);
            ASSERT_EQ(checked.takeAll(frame), "");
            ASSERT_EQ(checked.rx.rxIndex, 0);
            EXPECT_EQ(checked.rx.mbErrorCode, error);
        }
    EXPECT_EQ(checked.exceptions, 128 * 256);
    EXPECT_EQ(checked.reads, 0);
    recordCount("exception responses tried", checked.frames);
}

TEST(RobustReceiver, UnknownCodesKeepTheLengthOfEveryEarlierFrame) {
    // Earlier frames of every length the receiver can hold: none yet (three
    // bytes), an exception (5), a write echo (8) and each byte count (5..260).
    StreamGenerator source(47);
    // The list starts with an empty entry, so the first receiver has seen no frame. Its length
    // then counts as three by the max below.
    std::vector<Bytes> earlier = {{}};
    Bytes exception = {0x01, 0x83, 0x02};
    appendCrc(exception);
    earlier.push_back(exception);
    earlier.push_back(fromHex("0106000100051809"));
    for (std::size_t count = 0; count <= 255; ++count)
        earlier.push_back(source.dataResponse(3, count));
    const std::vector<std::uint8_t> unknown = unknownCodes();
    long tried = 0;
    for (const Bytes& previous : earlier) {
        // An unknown-code frame is given the same length as the frame before it. Its buffer must
        // then hold 2 * length characters, as the check below asserts.
        const std::size_t length = std::max<std::size_t>(previous.size(), 3);
        CheckedReceiver checked;
        ASSERT_EQ(checked.takeAll(previous), "");
        for (std::uint8_t code : unknown) {
            Bytes frame = source.randomBytes(length);
            // Only the code byte is fixed; unit and the remaining bytes stay random.
            frame[1] = code;
            const long before = checked.frames;
            ASSERT_EQ(checked.takeAll(frame), "") << "code " << int{code} << " after " << length;
            ASSERT_EQ(checked.frames, before + 1) << "code " << int{code} << " after " << length;
            ASSERT_EQ(checked.rx.buf.size(), 2 * length);
            ++tried;
        }
    }
    // 118 unknown codes times 259 earlier frames gives 30562 tries.
    EXPECT_EQ(tried, static_cast<long>(unknown.size() * earlier.size()));
    recordCount("unknown-code frames after earlier lengths", tried);
}

TEST(RobustReceiver, BurstsOverEightKiBInOneBlockLoseNothing) {
    long bytes = 0;
    // Worked responses back to back: every one of them is shown.
    const Bytes worked = fromHex(workedResponse);
    Bytes burst;
    // 400 copies must exceed 8192 bytes, as asserted next, so the single block is larger than 8
    // KiB.
    for (int i = 0; i < 400; ++i)
        burst.insert(burst.end(), worked.begin(), worked.end());
    ASSERT_GT(burst.size(), 8192u);
    MbReceiver rx;
    int reads = 0;
    receiveBlock(rx, burst, [&](const RxReport& r) {
        // A copy counts only when its echo equals the worked text and it carries 9 cells, so a
        // merged or shifted frame would not count.
        if (r.readResult && r.echoText == workedResponse && r.readResult->cells.size() == 9)
            ++reads;
    });
    EXPECT_EQ(reads, 400);
    // After the last copy nothing may be left pending.
    EXPECT_EQ(rx.rxIndex, 0);
    bytes += static_cast<long>(burst.size());

    // Mixed bursts: one block gives what byte-by-byte checked feeding gives.
    for (std::size_t size : {8193u, 12000u, 65536u, 200000u}) {
        StreamGenerator source(size);
        Bytes stream = source.frames(size);
        // Trimming to the exact size may cut the last frame, which then stays pending in both
        // receivers.
        stream.resize(size);
        CheckedReceiver checked;
        // With recording on, the checked receiver keeps its reports for comparison with the
        // one-block run.
        checked.recording = true;
        ASSERT_EQ(checked.takeAll(stream), "") << "burst of " << size;
        MbReceiver whole;
        EXPECT_EQ(reportsOfBlocks(whole, stream, {stream.size()}), described(checked.reports));
        expectSameState(whole, checked.rx);
        bytes += static_cast<long>(size);
    }
    recordCount("bytes in bursts over 8 KiB", bytes);
}

TEST(RobustReceiver, RequestResetAfterStrayBytesGivesACleanFrame) {
    constexpr int cases = 4000;
    StreamGenerator source(59);
    const Bytes worked = fromHex(workedResponse);
    long strayBytes = 0;
    CheckedReceiver checked;
    for (int i = 0; i < cases; ++i) {
        // Every fourth case sends 1..600 stray bytes, the others 1..30.
        const std::size_t strays = 1 + (i % 4 == 0 ? source.below(600) : source.below(30));
        ASSERT_EQ(checked.takeAll(source.randomBytes(strays)), "") << "case " << i;
        strayBytes += static_cast<long>(strays);
        // The request reset must drop whatever the strays left pending.
        checked.requestSent();
        ASSERT_EQ(checked.rx.rxIndex, 0);
        // Even cases use the worked response so its register values can also be checked; odd cases
        // use a generated valid frame.
        const bool useWorked = i % 2 == 0;
        const Bytes frame = useWorked ? worked : source.validFrame();
        const long before = checked.frames;
        ASSERT_EQ(checked.takeAll(frame), "") << "case " << i;
        ASSERT_EQ(checked.frames, before + 1) << "case " << i;
        // The buffer must hold only this frame's text, with no stray bytes before it.
        EXPECT_EQ(checked.rx.buf, receiver_model::hexText(frame));
        if (useWorked) {
            EXPECT_TRUE(std::equal(workedRegisters.begin(), workedRegisters.end(),
                                   checked.rx.readData.begin()));
        }
    }
    recordCount("stray bytes before a reset and a frame", strayBytes);
    recordCount("request resets after stray bytes", cases);
}

// Each stream is fed three ways: byte by byte through the checked receiver, as one block, and
// split at random boundaries. All three must give the same reports, and the split and whole
// receivers must end in the same state.
TEST(RobustReceiver, SplitFeedingGivesTheSameReportsAsOneBlock) {
    constexpr int streams = 250;
    long bytes = 0, cutsTried = 0, frames = 0;
    for (int seed = 0; seed < streams; ++seed) {
        StreamGenerator source(5000 + seed);
        const Bytes stream = source.frames(3000);
        CheckedReceiver checked;
        checked.recording = true;
        ASSERT_EQ(checked.takeAll(stream), "") << "stream " << seed;

        MbReceiver whole;
        const auto wholeReports = reportsOfBlocks(whole, stream, {stream.size()});
        ASSERT_EQ(wholeReports, described(checked.reports)) << "stream " << seed;

        std::vector<std::size_t> cuts;
        // Boundaries advance by random chunk sizes and stay strictly inside the stream.
        for (std::size_t at = source.chunkSize(); at < stream.size(); at += source.chunkSize())
            cuts.push_back(at);
        // The final cut delivers whatever remains after the last boundary.
        cuts.push_back(stream.size());
        MbReceiver split;
        ASSERT_EQ(reportsOfBlocks(split, stream, cuts), wholeReports) << "stream " << seed;
        expectSameState(split, whole);
        bytes += static_cast<long>(stream.size());
        cutsTried += static_cast<long>(cuts.size());
        frames += checked.frames;
    }
    recordCount("bytes fed whole and split", bytes);
    recordCount("notification boundaries tried", cutsTried);
    recordCount("frames compared whole and split", frames);
}

} // namespace

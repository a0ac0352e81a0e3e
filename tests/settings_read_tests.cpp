// Reading the settings file: the profile forms, the conversions, sources that
// cannot be read, the stored settings as loaded, and hostile files.

#include "tests/fixtures/SettingsFiles.h"

using namespace std::string_literals;

namespace {

// ---- Reading ----

struct ReadCase {
    // Shown by SCOPED_TRACE, so a failing case names itself.
    const char* title;
    // The exact bytes written before the read, NULs and CR line ends included.
    std::string content;
    const char* section;
    const char* key;
    // The text readString must give, or nullopt where the key must count as absent.
    std::optional<std::string> expected;
};

// Every case rewrites the same file and reads one key through a fresh IniFile. Together the cases
// fix the parser's rules: names match in any ASCII case, and blanks around names and values are
// dropped. One matching pair of outer quotes is removed, and only the first section of a name and
// the first key in it count. ';' starts a comment but '#' does not, and other bytes pass through
// unchanged.
TEST_F(SettingsFile, ReadsTheProfileForms) {
    // The NUL case uses the s suffix on both strings; a plain literal would end at its first NUL,
    // turning "1\0 2" into "1".
    const std::vector<ReadCase> cases = {
        {"plain", "[Com]\nPortNo=3\n", "Com", "PortNo", "3"},
        {"names in any case", "[cOM]\nPORTno=3\n", "Com", "PortNo", "3"},
        {"blanks around names and value", "  [ Com ]  \n \t PortNo \t=  3 \t\n", "Com", "PortNo",
         "3"},
        {"blanks inside a value kept", "[Com]\nA= 1 2 \n", "Com", "A", "1 2"},
        {"double quotes", "[Com]\nA=\" 3 \"\n", "Com", "A", " 3 "},
        {"single quotes", "[Com]\nA= 'x y' \n", "Com", "A", "x y"},
        {"quotes only one pair", "[Com]\nA=\"\"x\"\"\n", "Com", "A", "\"x\""},
        {"unmatched quotes kept", "[Com]\nA=\"x'\n", "Com", "A", "\"x'"},
        {"one quote kept", "[Com]\nA=\"\n", "Com", "A", "\""},
        {"CRLF lines", "[Com]\r\nPortNo=3\r\nBaud=9600\r\n", "Com", "Baud", "9600"},
        {"no final line ending", "[Com]\nPortNo=3", "Com", "PortNo", "3"},
        {"first key wins", "[Com]\nA=1\nA=2\n", "Com", "A", "1"},
        {"only the first section counts", "[Com]\nA=1\n[com]\nB=2\n", "Com", "B", std::nullopt},
        {"first section empty", "[Com]\n[Com]\nA=1\n", "Com", "A", std::nullopt},
        {"key of another section", "[Other]\nA=1\n[Com]\nB=2\n", "Com", "A", std::nullopt},
        {"key before any section", "A=1\n[Com]\n", "Com", "A", std::nullopt},
        {"comment is no key", "[Com]\n;A=1\n  ; A=2\n", "Com", "A", std::nullopt},
        {"a hash is part of a key", "[Com]\n#A=1\n", "Com", "#A", "1"},
        {"equals sign in the value", "[Com]\nA=b=c\n", "Com", "A", "b=c"},
        {"empty value", "[Com]\nA=\n", "Com", "A", ""},
        {"blank value", "[Com]\nA=   \n", "Com", "A", ""},
        {"a line without = is no key", "[Com]\nA\nA=5\n", "Com", "A", "5"},
        {"header without ] is no header", "[Com\nA=1\n", "Com", "A", std::nullopt},
        {"text after ] ignored", "[Com] ; main\nA=1\n", "Com", "A", "1"},
        {"section names are whole", "[Comm]\nA=1\n", "Com", "A", std::nullopt},
        {"key names are whole", "[Com]\nPortNo2=1\n", "Com", "PortNo", std::nullopt},
        {"blank inside a key name", "[Com]\nPort No=1\n", "Com", "Port No", "1"},
        {"NUL bytes are plain bytes", "[Com]\nA=1\0 2\n"s, "Com", "A", "1\0 2"s},
        {"UTF-8 passes unchanged", "[設定]\n名前=値\n", "設定", "名前", "値"},
        {"empty file", "", "Com", "A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = dir / "read.ini";
        writeBytes(file, c.content);
        // readString gives nullopt for a key it does not find and an empty string for "A=", so the
        // two cases stay apart.
        EXPECT_EQ(IniFile(file).readString(c.section, c.key), c.expected);
    }
}

// readInteger reads the value text and converts it, falling back to def when the text is no whole
// number in int32 range. def is -7 so that a fallback cannot pass for a converted value. "0x", "$"
// and "X" mark hex, and "010" stays decimal 10. "$FFFFFFFF" wraps to -1, while "2147483648", one
// past INT32_MAX, falls back.
TEST_F(SettingsFile, ReadsIntegersThroughTheConversion) {
    constexpr std::int32_t def = -7;
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"16", 16},          {"0x10", 16},      {"$10", 16},
        {"X10", 16},         {"010", 10},       {" 5", 5},
        {"5 ", 5}, // blanks after the value are dropped before the conversion
        {"5\t", 5},          {"\"5\"", 5},      {"\" 5\"", 5},
        {"\"5 \"", def}, // inside quotes the blank stays and spoils the number
        {"-1", -1},          {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
        {"2147483648", def}, {"", def},         {"abc", def},
        {"1 2", def},        {"５", def},
    };
    const fs::path file = dir / "int.ini";
    // One IniFile serves every case, so each call must read the file as it then stands.
    const IniFile ini(file);
    // The file is not written yet, so this checks the default for a missing file.
    EXPECT_EQ(ini.readInteger("S", "K", def), def) << "no file";
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE("value '" + value + "'");
        writeBytes(file, "[S]\nK=" + value + "\n");
        EXPECT_EQ(ini.readInteger("S", "K", def), expected);
        // A key absent from an existing file must give the default as well.
        EXPECT_EQ(ini.readInteger("S", "Missing", def), def);
    }
}

// readBool goes through the integer conversion: a nonzero number reads true and zero reads false.
// Anything that is no number, such as "true", "false" or an empty value, leaves the default, and
// so does a missing key. So "true" with default false reads false.
TEST_F(SettingsFile, ReadsBooleansAsIntegers) {
    struct BoolCase {
        std::optional<std::string> value; // nullopt: key missing
        bool def;
        bool expected;
    };
    const std::vector<BoolCase> cases = {
        {"1", false, true},           {"0", true, false},
        {"2", false, true},           {"-1", false, true},
        {"$0", true, false},          {"0x1", false, true},
        {"true", false, false},       {"true", true, true},
        {"false", true, true},        {"", true, true},
        {"", false, false},           {std::nullopt, true, true},
        {std::nullopt, false, false},
    };
    const fs::path file = dir / "bool.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE("value '" + c.value.value_or("(missing)") + "' default " +
                     (c.def ? "true" : "false"));
        // With no value the file holds only "[S]", so the section exists while the key does not.
        writeBytes(file, c.value ? "[S]\nB=" + *c.value + "\n" : "[S]\n");
        EXPECT_EQ(IniFile(file).readBool("S", "B", c.def), c.expected);
    }
}

// Each read must open the file anew: the same object sees 0 before the file exists, then 1, then 2
// after the rewrites, and 0 again once the file is removed.
TEST_F(SettingsFile, ReadsEachValueFromTheFileAsItIsNow) {
    const fs::path file = dir / "live.ini";
    const IniFile ini(file);
    EXPECT_EQ(ini.readInteger("S", "K", 0), 0);
    writeBytes(file, "[S]\nK=1\n");
    EXPECT_EQ(ini.readInteger("S", "K", 0), 1);
    writeBytes(file, "[S]\nK=2\n");
    EXPECT_EQ(ini.readInteger("S", "K", 0), 2);
    fs::remove(file);
    EXPECT_EQ(ini.readInteger("S", "K", 0), 0);
}

// Four paths that are no readable file: missing, a folder, under a missing folder, and under a
// plain file. Each must read as nothing, give the given defaults and load the default settings
// without throwing.
TEST_F(SettingsFile, SourcesThatCannotBeReadGiveTheDefaults) {
    fs::create_directory(dir / "folder.ini");
    writeBytes(dir / "folder.ini" / "inner", "[Com]\nPortNo=5\n");
    writeBytes(dir / "plain", "[Com]\nPortNo=5\n");
    std::vector<fs::path> sources = {
        dir / "missing.ini",
        dir / "folder.ini",
        dir / "no-such-folder" / "x.ini",
        dir / "plain" / "x.ini",
    };
#ifndef _WIN32
    // mkfifo must succeed or the test stops here; the loop then finishes only if reading does not
    // block on the fifo.
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    sources.push_back(dir / "fifo.ini"); // opening it would wait for a writer
#endif
    for (const auto& source : sources) {
        SCOPED_TRACE(source.string());
        const IniFile ini(source);
        EXPECT_EQ(ini.readString("Com", "PortNo"), std::nullopt);
        EXPECT_EQ(ini.readInteger("Com", "PortNo", 42), 42);
        // With nothing read, readBool keeps its default true.
        EXPECT_TRUE(ini.readBool("Com", "PortNo", true));
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(StoredSettings{}));
    }
}

#ifndef _WIN32
// The reads run in a child without root's rights, since root reads a mode-000 file anyway. The
// file that anyone may read must still give 5, so the 42 comes from the missing permission and not
// from a folder the user cannot reach.
TEST_F(SettingsFileOfAUser, FileWithoutReadPermissionGivesTheDefaults) {
    const fs::path file = dir / "secret.ini";
    writeBytes(file, "[Com]\nPortNo=5\n");
    fs::permissions(file, fs::perms::none);
    const fs::path open = dir / "open.ini"; // shows that the user can reach the folder
    writeBytes(open, "[Com]\nPortNo=5\n");
    fs::permissions(open, fs::perms(0644));
    // The child cannot report through assertions, so both results come back joined in one text.
    EXPECT_EQ(asUnprivilegedUser([&] {
                  return std::to_string(IniFile(file).readInteger("Com", "PortNo", 42)) + " " +
                         std::to_string(IniFile(open).readInteger("Com", "PortNo", 42));
              }),
              "42 5");
}
#endif

// ---- Stored settings ----

TEST_F(SettingsFile, LoadGivesTheDefaultsForEverythingMissing) {
    // In fields order: port 0, baud 19200, 8 data bits, parity 0, 1 stop bit, ID 1, hex false,
    // address 0.
    const StoredSettings defaults;
    EXPECT_EQ(fields(defaults), std::tuple(0, 19200, 8, 0, 1, 1, false, 0));
    const fs::path file = dir / "partial.ini";
    const IniFile ini(file);
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(defaults)) << "no file";
    // Each content lacks every stored key in its own section: empty, a comment only, keys under
    // another section, sections without keys, and keys before any header.
    for (const char* content : {"", "; nothing\n", "[Other]\nPortNo=5\nIDNUM=9\n",
                                "[Com]\n[Modbus]\n", "PortNo=5\n[Com]\n"}) {
        writeBytes(file, content);
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(defaults)) << content;
    }
    // With two keys present, only baud and hex change and the other six keep their defaults; HEX=1
    // is nonzero, so hex is true.
    writeBytes(file, "[Com]\nBaud=9600\n[Modbus]\nHEX=1\n");
    StoredSettings expected;
    expected.baud = 9600;
    expected.hex = true;
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(expected));
}

TEST_F(SettingsFile, LoadReadsEveryKeyInItsSection) {
    const fs::path file = dir / "forms.ini";
    // Lower and upper case names, blanks around " portno = $10 " and CRLF lines all read. The
    // values convert as $10 to 16, 0x2580 to 9600, "7" to 7, x2 to 2 and hex=2 to true, and 70000
    // loads as it stands.
    writeBytes(file, "[com]\r\n portno = $10 \r\nBAUD=0x2580\r\nDataBits=\"7\"\r\n"
                     "Parity=-1\r\nStopBits=x2\r\n\r\n[MODBUS]\r\nidnum=123\r\nhex=2\r\n"
                     "AdrDec=70000\r\n");
    EXPECT_EQ(fields(loadStoredSettings(IniFile(file))),
              std::tuple(16, 9600, 7, -1, 2, 123, true, 70000));
    // Each value here fails the conversion ("abc", empty, "8.0", "yes", "1 1"), so every field
    // falls back to its default.
    writeBytes(file, "[Com]\nPortNo=abc\nBaud=\nDataBits=8.0\n[Modbus]\nHEX=yes\nIDNUM=1 1\n");
    EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(StoredSettings{}));
}

// ---- Hostile files ----

const std::vector<std::pair<std::string, std::string>> storedKeys = {
    {"Com", "PortNo"},   {"Com", "Baud"},     {"Com", "DataBits"}, {"Com", "Parity"},
    {"Com", "StopBits"}, {"Modbus", "IDNUM"}, {"Modbus", "HEX"},   {"Modbus", "ADRDEC"},
};

// Flattens the fields in the order of storedKeys, with hex as 0 or 1, so index i belongs to
// storedKeys[i]; the two lists must keep the same order.
std::vector<std::int32_t> loadedValues(const StoredSettings& s) {
    return {s.portNo, s.baud, s.dataBits, s.parity, s.stopBits, s.idNum, s.hex ? 1 : 0, s.adrDec};
}

std::vector<std::int32_t> defaultValues() {
    return loadedValues(StoredSettings{});
}

// Folds only ASCII A to Z by adding 32; every other byte, each byte of a UTF-8 character included,
// stays as it is.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// Every loaded value is the default or the conversion of a value that
// stands in the file.
void expectOnlyConvertedValues(const fs::path& file, const std::string& content) {
    // Checks the load against readString for each stored key. A key that reads as absent must load
    // its default. A key that reads as text must load strToIntDef of that text with the key's
    // default, with HEX folded to 0 or 1.
    const IniFile ini(file);
    const auto loaded = loadedValues(loadStoredSettings(ini));
    const auto defaults = defaultValues();
    for (std::size_t i = 0; i < storedKeys.size(); ++i) {
        const auto& [section, key] = storedKeys[i];
        const auto text = ini.readString(section, key);
        if (!text) {
            EXPECT_EQ(loaded[i], defaults[i]) << key;
            continue;
        }
        // Reading only removes blanks and one pair of quotes from the ends, so its text must stand
        // somewhere in the file's bytes; for "K=' 5'" it gives " 5", which is found.
        EXPECT_NE(content.find(*text), std::string::npos) << key;
        const std::int32_t converted = strToIntDef(*text, defaults[i]);
        EXPECT_EQ(loaded[i], key == "HEX" ? (converted != 0 ? 1 : 0) : converted) << key;
    }
}

std::string randomBytes(std::mt19937& random) {
    // The s suffix keeps the NUL in the table; the other bytes and names are those that shape a
    // settings file.
    static const std::string structural = "[]=;\"' \t\r\n\0"s + "ComModbusPortNoHEXIDNUM0x$-9";
    // Lengths run from 0 to 2048 bytes, so empty files come up too.
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 2048)(random), '\0');
    for (char& b : bytes) {
        // One draw per byte. Its low bit chooses a structural byte, picked by the remaining bits
        // modulo the table size, or else a raw byte from bits 1 to 8. So about half the bytes give
        // the parser something to match.
        const auto pick = random();
        b = pick % 2 ? structural[(pick >> 1) % structural.size()]
                     : static_cast<char>((pick >> 1) & 0xFF);
    }
    return bytes;
}

// A file made of whole lines whose meaning the generator knows, so the
// values it must load follow from how it was made.
struct GeneratedFile {
    // The bytes to write, lines ended by LF or CRLF.
    std::string content;
    // One value per storedKeys entry, in loadedValues order.
    std::vector<std::int32_t> expected;
};

// A line is a header one time in four, noise one time in four, and a key line two times in four.
// Loading counts only the first section of a name and the first key within it. So a value is
// recorded only while the current section is the first of its lowered name and the stored key has
// no value yet.
GeneratedFile randomLines(std::mt19937& random) {
    struct Spelling {
        const char* text;
        const char* name; // nullptr: the line names no section
    };
    // Each header with the lowered, trimmed name the parser gives it: "[Com] ; main" names com
    // since text after ']' is ignored, "[Comm]" is another section, and "[]" is the empty one.
    static const std::vector<Spelling> headers = {
        {"[Com]", "com"},       {"[com]", "com"},
        {"[ COM ]", "com"},     {"[Com] ; main", "com"},
        {"[Modbus]", "modbus"}, {"  [mODBUS]\t", "modbus"},
        {"[Other]", "other"},   {"[]", ""},
        {"[Com", nullptr},      {"[Modbus=1", nullptr},
        {"[Comm]", "comm"},
    };
    static const std::vector<std::string> keys = {"PortNo", "portno",   "BAUD",   "DataBits",
                                                  "parity", "StopBits", "IDNUM",  "Hex",
                                                  "AdrDec", "Other",    "Port No"};
    struct Value {
        const char* raw;
        const char* read; // as reading gives it: blanks dropped, quotes removed
    };
    // "\"5 \"" reads as "5 ", which the conversion refuses, and "\"\"" reads as empty; the
    // full-width digit is no digit to the conversion.
    static const std::vector<Value> values = {
        {"5", "5"},
        {" 7 ", "7"},
        {"\t12\t", "12"},
        {"\"5 \"", "5 "},
        {"'9'", "9"},
        {"0x10", "0x10"},
        {"$ff", "$ff"},
        {"", ""},
        {"true", "true"},
        {"-1", "-1"},
        {"99999999999", "99999999999"},
        {"'3\"", "'3\""},
        {"1=2", "1=2"},
        {"$FFFFFFFF", "$FFFFFFFF"},
        {"  +0010", "+0010"},
        {"\"\"", ""},
        {"２", "２"},
    };
    // Lines that must not count as keys: comments, a line without '=', and bytes that name
    // nothing.
    static const std::vector<std::string> noise = {"",         "; PortNo=1", "  ;Baud=2",
                                                   "PortNo 5", "junk",       "\x01\x02\xff"};
    static const std::vector<std::string> endings = {"\n", "\r\n"};

    GeneratedFile out;
    std::set<std::string> seenSections;
    std::optional<std::string> section; // the current section while it is the first of its name
    std::vector<std::optional<std::string>> firstRead(storedKeys.size());
    const int lineCount = std::uniform_int_distribution<int>(0, 30)(random);
    for (int i = 0; i < lineCount; ++i) {
        const auto kind = random() % 4;
        std::string line;
        if (kind == 0) {
            const Spelling& header = headers[random() % headers.size()];
            line = header.text;
            if (header.name) {
                // insert reports whether the name is new, so a repeated section sets section to
                // nullopt and its keys go unrecorded; a line that names no section leaves section
                // as it was.
                const bool first = seenSections.insert(header.name).second;
                section = first ? std::optional<std::string>(header.name) : std::nullopt;
            }
        } else if (kind == 3) {
            line = noise[random() % noise.size()];
        } else {
            const std::string& key = keys[random() % keys.size()];
            const Value& value = values[random() % values.size()];
            const std::string pad = random() % 2 ? "" : " ";
            // The same pad, empty or one blank, goes around the key and before the value; reading
            // drops it, so it changes nothing that loads. "Port No" and "Other" match no stored
            // key.
            line = pad + key + pad + "=" + pad + value.raw;
            // With section in the loop condition nothing matches outside a first section, and
            // !firstRead[k] keeps the first value of a key.
            for (std::size_t k = 0; section && k < storedKeys.size(); ++k) {
                if (lowered(storedKeys[k].first) == *section &&
                    lowered(storedKeys[k].second) == lowered(key) && !firstRead[k])
                    firstRead[k] = value.read;
            }
        }
        out.content += line;
        // Every line but the last ends with LF or CRLF, and the last one only half the time, so
        // files without a final line ending come up too.
        if (i + 1 < lineCount || random() % 2)
            out.content += endings[random() % endings.size()];
    }
    const auto defaults = defaultValues();
    for (std::size_t k = 0; k < storedKeys.size(); ++k) {
        // The same conversion as the load, so "99999999999" gives the default and "$FFFFFFFF"
        // gives -1.
        const std::int32_t v = firstRead[k] ? strToIntDef(*firstRead[k], defaults[k]) : defaults[k];
        out.expected.push_back(storedKeys[k].second == "HEX" ? (v != 0 ? 1 : 0) : v);
    }
    return out;
}

// Both the section and the key are compared after ASCII lowering, as the parser matches names.
bool sameKey(const std::pair<std::string, std::string>& a,
             const std::pair<std::string, std::string>& b) {
    return lowered(a.first) == lowered(b.first) && lowered(a.second) == lowered(b.second);
}

// After one write every other key reads as before, and the written one as written.
void expectWriteChangesOnlyItsKey(const fs::path& file, std::mt19937& random) {
    // Probes cover case variants of stored keys, a key with an inner blank, a section never in the
    // file, and a key made of section names.
    static const std::vector<std::pair<std::string, std::string>> probes = {
        {"Com", "PortNo"}, {"com", "BAUD"},    {"Modbus", "IDNUM"}, {"Modbus", "Hex"},
        {"Other", "x"},    {"Com", "Port No"}, {"New", "Key"},      {"Com", "ComModbus"},
    };
    // Values that need quoting, an equals sign, an inner NUL kept by the s suffix, and a lone 0xff
    // byte.
    static const std::vector<std::string> values = {"5",   "",         " x ", "'q'",
                                                    "a=b", "nul\0in"s, "\xff"};
    IniFile ini(file);
    std::vector<std::optional<std::string>> before;
    for (const auto& [s, k] : probes)
        before.push_back(ini.readString(s, k));
    // Drawn from the caller's generator, so the seed alone repeats the choice.
    const auto& written = probes[random() % probes.size()];
    const std::string& value = values[random() % values.size()];
    ini.writeString(written.first, written.second, value);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // The written key must read back exactly, and every other probe as it read before the
        // write.
        const auto expected =
            sameKey(probes[i], written) ? std::optional<std::string>(value) : before[i];
        EXPECT_EQ(ini.readString(probes[i].first, probes[i].second), expected) << probes[i].second;
    }
}

// Fixed seed, 400 files. For each, the load must give only converted values, and one write must
// change only its key. The trace names seed and file so a failure can be rerun, and the last check
// shows that no write left a temporary file.
TEST_F(SettingsFile, RandomBytesNeverBreakLoadOrWrite) {
    constexpr unsigned seed = 20261216;
    constexpr int count = 400;
    std::mt19937 random(seed);
    const fs::path file = dir / "random.ini";
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(i));
        const std::string content = randomBytes(random);
        writeBytes(file, content);
        expectOnlyConvertedValues(file, content);
        expectWriteChangesOnlyItsKey(file, random);
        // Stops at the first failing file so one fault is not repeated 400 times.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"random.ini"});
}

// Loads 1000 generated files from a fixed seed, compares them with the values the generator
// derived, and makes one write into each.
TEST_F(SettingsFile, RandomLinesLoadAsTheirFirstKeys) {
    constexpr unsigned seed = 4711;
    constexpr int count = 1000;
    std::mt19937 random(seed);
    const fs::path file = dir / "lines.ini";
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(i));
        const GeneratedFile generated = randomLines(random);
        writeBytes(file, generated.content);
        EXPECT_EQ(loadedValues(loadStoredSettings(IniFile(file))), generated.expected)
            << generated.content;
        expectWriteChangesOnlyItsKey(file, random);
        if (HasFailure())
            break;
    }
}

// Memory is slow to come by on small test machines, so the lines are long
// enough to matter but not longer.
constexpr std::size_t longLine = 16u << 20;

// Builds each content only when it is written; expected must hold an entry for every maker.
void expectLoads(const fs::path& file, const std::vector<std::function<std::string()>>& makers,
                 const std::vector<StoredSettings>& expected) {
    for (std::size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        writeBytes(file, makers[i]()); // one at a time: together they would take too much
        EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(expected[i]));
    }
}

// Each long run is longLine, 16 MiB. Files of only '[', only '=' or only NUL name no stored key,
// and the 8 MiB of blanks on each side of 9600 are dropped. A 16 MiB key name is ignored, and 8 Mi
// nines overflow to the default 0 while Parity=2 still reads. A huge header name is another
// section, and 16 MiB of blanks before Modbus still leave the name Modbus.
TEST_F(SettingsFile, HugeLinesLoad) {
    const StoredSettings defaults;
    const std::vector<std::function<std::string()>> makers = {
        [] { return std::string(longLine, '['); },
        [] { return std::string(longLine, '='); },
        [] { return std::string(longLine, '\0'); },
        [] {
            return "[Com]\nBaud=" + std::string(longLine / 2, ' ') + "9600" +
                   std::string(longLine / 2, ' ') + "\nStopBits=2";
        },
        [] {
            return "[Com]\n" + std::string(longLine, 'A') +
                   "=1\nParity=2\nPortNo=" + std::string(longLine / 2, '9') + "\n";
        },
        [] { return "[" + std::string(longLine, 'C') + "]\n[Com]\nBaud=4800\n"; },
        [] { return "[Com]\nBaud=4800\n[" + std::string(longLine, ' ') + "Modbus]\nIDNUM=7"; },
    };
    const std::vector<StoredSettings> expected = {
        defaults,
        defaults,
        defaults,
        {0, 9600, 8, 0, 2, 1, false, 0},
        {0, 19200, 8, 2, 1, 1, false, 0},
        {0, 4800, 8, 0, 1, 1, false, 0},
        {0, 4800, 8, 0, 1, 7, false, 0},
    };
    expectLoads(dir / "huge.ini", makers, expected);

    // A write into such a file adds its lines and keeps every byte before them.
    const fs::path file = dir / "huge.ini";
    // The file has no line ending, so the write first ends that line, then appends header and key
    // without a final ending. EXPECT_TRUE over == keeps a failure from printing 16 MiB twice.
    const std::string equalsOnly(longLine, '=');
    writeBytes(file, equalsOnly);
    IniFile(file).writeInteger("Com", "PortNo", 5);
    EXPECT_TRUE(readBytes(file) == equalsOnly + "\n[Com]\nPortNo=5");
}

// About 4 Mi empty lines or bare CRs come before the settings. Of 200000 [Com] headers only the
// first counts, and it holds no key. Keys IDNUM0 to IDNUM199999 must all miss before IDNUM=99
// matches.
TEST_F(SettingsFile, ManyLinesLoad) {
    const std::vector<std::function<std::string()>> makers = {
        [] { return std::string(4u << 20, '\n') + "[Com]\nBaud=4800"; },
        [] { return std::string(4u << 20, '\r') + "\n[Com]\r\nBaud=4800"; },
        [] {
            std::string sections;
            for (int i = 0; i < 200000; ++i)
                sections += "[Com]\n";
            return sections + "PortNo=5\n"; // only the first, empty, section counts
        },
        [] {
            std::string keys = "[Modbus]\n";
            for (int i = 0; i < 200000; ++i)
                keys += "IDNUM" + std::to_string(i) + "=" + std::to_string(i) + "\n";
            return keys + "IDNUM=99\n";
        },
    };
    const std::vector<StoredSettings> expected = {
        {0, 4800, 8, 0, 1, 1, false, 0},
        {0, 4800, 8, 0, 1, 1, false, 0},
        {},
        {0, 19200, 8, 0, 1, 99, false, 0},
    };
    expectLoads(dir / "many.ini", makers, expected);
}

// A file exactly maxFileSize bytes long still reads. One byte more and it reads as no file and
// loads the defaults. A write to it then fails naming the path, while the file keeps its size and
// no temporary is left.
TEST_F(SettingsFile, FilesBeyondTheSizeLimitAreNeitherReadNorReplaced) {
    const fs::path file = dir / "limit.ini";
    writeBytes(file, "[Com]\nPortNo=5\n");
    fs::resize_file(file, IniFile::maxFileSize); // the rest are zero bytes
    IniFile ini(file);
    // The same object reads before and after the resize, so the size is checked at each read.
    EXPECT_EQ(ini.readInteger("Com", "PortNo", 0), 5) << "at the limit";

    fs::resize_file(file, IniFile::maxFileSize + 1);
    EXPECT_EQ(ini.readString("Com", "PortNo"), std::nullopt);
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(StoredSettings{}));
    expectWriteError([&] { ini.writeInteger("Com", "PortNo", 6); }, file);
    EXPECT_EQ(fs::file_size(file), IniFile::maxFileSize + 1);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"limit.ini"});
}

} // namespace

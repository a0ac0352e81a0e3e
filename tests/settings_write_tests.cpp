// Writing the settings file: every other line kept, values read back, what
// cannot be stored, failed writes, the file's path, and the stored settings as
// saved.

#include "tests/fixtures/SettingsFiles.h"
#include "tools/SelectPort.h"

using namespace std::string_literals;

namespace {

// ---- Writing ----

struct WriteCase {
    // title labels the case in SCOPED_TRACE; section, key and value go to writeString, and after
    // is the whole file that must result, byte for byte, including the NUL carried by the s
    // literal in the binary case.
    const char* title;
    std::optional<std::string> before; // nullopt: no file yet
    const char* section;
    const char* key;
    std::string value;
    std::string after;
};

TEST_F(SettingsFile, WritesKeepEveryOtherLine) {
    // The cases fix the writer's rules. A replaced key keeps its own spelling and the blanks
    // before its value but loses trailing blanks and quotes. Only the first matching key in the
    // first matching section changes. A new key goes right after the section's last key line, so
    // later comments, junk and blanks stay below it. A missing section is appended. Untouched
    // bytes stay, an added line takes the file's line ending, and none is added after a last line
    // that had none.
    const std::vector<WriteCase> cases = {
        {"new file", std::nullopt, "S", "K", "V", "[S]\nK=V\n"},
        {"empty file", "", "S", "K", "V", "[S]\nK=V\n"},
        {"replace", "[S]\nK=1\n", "S", "K", "2", "[S]\nK=2\n"},
        {"replace keeps the key's spelling and blanks before the value", "[s]\n  k = 1  \n", "S",
         "K", "2", "[s]\n  k = 2\n"},
        {"replace a quoted value", "[S]\nK=\"a b\"\n", "S", "K", "c", "[S]\nK=c\n"},
        {"replace an empty value", "[S]\nK=\nL=1\n", "S", "K", "7", "[S]\nK=7\nL=1\n"},
        {"replace only the first key", "[S]\nK=1\nK=3\n", "S", "K", "2", "[S]\nK=2\nK=3\n"},
        {"replace only in the first section", "[S]\nK=1\n[S]\nK=3\n", "S", "K", "2",
         "[S]\nK=2\n[S]\nK=3\n"},
        {"add after the section's last key, before its blank lines",
         "[S]\nA=1\nB=2\n\n\n[T]\nK=9\n", "S", "K", "V", "[S]\nA=1\nB=2\nK=V\n\n\n[T]\nK=9\n"},
        {"add to a section without keys", "[S]\n\n[T]\n", "S", "K", "V", "[S]\nK=V\n\n[T]\n"},
        {"add goes to the first section of the name", "[S]\nA=1\n[T]\n[S]\nB=2\n", "S", "K", "V",
         "[S]\nA=1\nK=V\n[T]\n[S]\nB=2\n"},
        {"comments and other lines stay",
         "; top\n[S]\n; about A\nA=1\njunk line\n; trailing\n\n[T]\n", "S", "K", "V",
         "; top\n[S]\n; about A\nA=1\nK=V\njunk line\n; trailing\n\n[T]\n"},
        {"comment that looks like the key stays", "[S]\n;K=1\n", "S", "K", "2", "[S]\nK=2\n;K=1\n"},
        {"new section at the end", "[T]\nB=2\n", "S", "K", "V", "[T]\nB=2\n[S]\nK=V\n"},
        {"key of another section is not touched", "[T]\nK=1\n", "S", "K", "V",
         "[T]\nK=1\n[S]\nK=V\n"},
        {"no final line ending, new section", "[T]\nB=2", "S", "K", "V", "[T]\nB=2\n[S]\nK=V"},
        {"no final line ending, add to section", "[S]\nA=1", "S", "K", "V", "[S]\nA=1\nK=V"},
        {"no final line ending, only a header", "[S]", "S", "K", "V", "[S]\nK=V"},
        {"no final line ending, replace", "[S]\nK=1", "S", "K", "22", "[S]\nK=22"},
        {"CRLF file, add", "[S]\r\nA=1\r\n", "S", "K", "V", "[S]\r\nA=1\r\nK=V\r\n"},
        {"CRLF file, replace", "[S]\r\nK=1\r\n", "S", "K", "2", "[S]\r\nK=2\r\n"},
        {"CRLF file, new section", "[T]\r\nB=2\r\n", "S", "K", "V", "[T]\r\nB=2\r\n[S]\r\nK=V\r\n"},
        {"mixed endings stay line by line", "[S]\r\nK=1\nB=2\r\n", "S", "K", "2",
         "[S]\r\nK=2\nB=2\r\n"},
        {"binary lines stay", "\x01\xff\0junk\n[S]\nK=1\n\xfe\xfe\n"s, "S", "K", "2",
         "\x01\xff\0junk\n[S]\nK=2\n\xfe\xfe\n"s},
        {"header with text after it", "[S] ; main\nA=1\n", "S", "K", "V", "[S] ; main\nA=1\nK=V\n"},
        {"value with blanks is quoted", std::nullopt, "S", "K", " x ", "[S]\nK=\" x \"\n"},
        {"value in quotes is quoted", std::nullopt, "S", "K", "'q'", "[S]\nK=\"'q'\"\n"},
        {"empty value", std::nullopt, "S", "K", "", "[S]\nK=\n"},
    };
    // n gives each case its own file, so no case starts from an earlier one's result and the
    // directory ends with one name per case; any extra name would be a leftover temporary.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = dir / ("case" + std::to_string(n++) + ".ini");
        if (c.before)
            writeBytes(file, *c.before);
        IniFile ini(file);
        // A value with blanks at either end or wrapped in quotes is written inside double quotes,
        // so " x " becomes K=" x ", while the empty value is stored as a bare K=.
        ini.writeString(c.section, c.key, c.value);
        EXPECT_EQ(readBytes(file), c.after);
        // Reading back through the same IniFile shows that the stored form, quotes included,
        // parses to the exact value passed in.
        EXPECT_EQ(ini.readString(c.section, c.key), c.value);
    }
    EXPECT_EQ(namesIn(dir).size(), cases.size()) << "no temporary file is left";
}

TEST_F(SettingsFile, RepeatedWritesKeepOneLinePerKey) {
    const fs::path file = dir / "repeat.ini";
    writeBytes(file, "; settings\r\n[Com]\r\nPortNo=1\r\n\r\n[Other]\r\nx=y\r\n");
    IniFile ini(file);
    // Fifty-six rounds of four writes must leave one line per key with the last round's values.
    // For i = 50 that is PortNo=50, IDNUM=50000, HEX=0 (50 % 2 != 0 is false) and Baud=-50. Baud
    // joins [Com] after PortNo, before its blank line, [Modbus] is appended after [Other], and
    // each new line takes the file's CRLF ending.
    for (int i = -5; i <= 50; ++i) {
        ini.writeInteger("Com", "PortNo", i);
        ini.writeInteger("Modbus", "IDNUM", i * 1000);
        ini.writeBool("Modbus", "HEX", i % 2 != 0);
        ini.writeInteger("Com", "Baud", -i);
    }
    EXPECT_EQ(readBytes(file), "; settings\r\n[Com]\r\nPortNo=50\r\nBaud=-50\r\n\r\n"
                               "[Other]\r\nx=y\r\n[Modbus]\r\nIDNUM=50000\r\nHEX=0\r\n");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"repeat.ini"});
}

TEST_F(SettingsFile, ValuesReadBackAsWritten) {
    // Each value is one the format could misread: blanks at either end, quote marks, '=', ';', a
    // header-like "[x]", non-ASCII text, raw bytes, an embedded NUL and the lowest 32-bit integer;
    // each gets its own key, K0 to K19.
    const std::vector<std::string> values = {
        "",       "plain",     " lead",    "trail ",   "\tboth\t", "\"quoted\"",  "'single'",
        "\"",     "'",         "\"a'",     "a=b",      "=",        ";semi",       "[x]",
        "日本語", "\x01\xff"s, "nul\0in"s, "\"\" ''"s, "1",        "-2147483648",
    };
    const fs::path file = dir / "values.ini";
    // [S] starts with no keys, so every new key goes straight after its header and "; keep" ends
    // up below them all, which the two checks at the end confirm.
    writeBytes(file, "[S]\n; keep\n");
    IniFile ini(file);
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.writeString("S", "K" + std::to_string(i), values[i]);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ini.readString("S", "K" + std::to_string(i)), values[i]) << "value " << i;
    EXPECT_TRUE(readBytes(file).starts_with("[S]\n"));
    EXPECT_TRUE(readBytes(file).ends_with("\n; keep\n"));
}

// The refused names are empty, hold ']' or a line break, begin with '[', ';' or a blank, hold '=',
// or end in a blank or CR; the refused values hold LF or CR.
TEST_F(SettingsFile, NamesAndValuesThatCannotBeStoredAreRefused) {
    struct Refused {
        const char* section;
        const char* key;
        const char* value;
    };
    const std::vector<Refused> cases = {
        {"", "K", "1"},    {"S]", "K", "1"},  {" S", "K", "1"},  {"S\n", "K", "1"},
        {"S", "", "1"},    {"S", "K=", "1"},  {"S", "[K", "1"},  {"S", ";K", "1"},
        {"S", "K ", "1"},  {"S", "\tK", "1"}, {"S", "K\r", "1"}, {"S", "K", "1\n2"},
        {"S", "K", "1\r"},
    };
    const fs::path file = dir / "refuse.ini";
    const std::string before = "[S]\nK=0\n";
    writeBytes(file, before);
    IniFile ini(file);
    for (const auto& c : cases) {
        SCOPED_TRACE("section '"s + c.section + "' key '" + c.key + "'");
        EXPECT_THROW(ini.writeString(c.section, c.key, c.value), std::invalid_argument);
        // The file keeps its original bytes after every refusal, so the check comes before
        // anything on disk is touched.
        EXPECT_EQ(readBytes(file), before);
    }
}

// No settings file can be created at any of these targets: a directory with the .ini name, a path
// under a missing folder, a path under a plain file, and on POSIX a FIFO. Both a single write and
// a whole save must fail with the error expectWriteError checks for that exact path. Constructing
// the IniFile itself does not fail.
TEST_F(SettingsFile, FailedWriteNamesTheFullPathAndLeavesEverythingAsItWas) {
    fs::create_directory(dir / "folder.ini");
    writeBytes(dir / "folder.ini" / "inner", "kept");
    writeBytes(dir / "plain", "kept");
    std::vector<fs::path> targets = {
        dir / "folder.ini",
        dir / "no-such-folder" / "x.ini",
        dir / "plain" / "x.ini",
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    targets.push_back(dir / "fifo.ini");
#endif
    const std::set<std::string> before = namesIn(dir);
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        IniFile ini(target);
        expectWriteError([&] { ini.writeInteger("Com", "PortNo", 1); }, target);
        expectWriteError([&] { saveStoredSettings(ini, StoredSettings{}); }, target);
    }
    // Nothing was added to or removed from the directory, and folder.ini's inner file and plain
    // still hold their bytes.
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_EQ(namesIn(dir / "folder.ini"), std::set<std::string>{"inner"});
    EXPECT_EQ(readBytes(dir / "folder.ini" / "inner"), "kept");
    EXPECT_EQ(readBytes(dir / "plain"), "kept");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.ini"));
#endif
}

// The relative path resolves against dir, made the working directory here, and the error must
// still name the absolute path.
TEST_F(SettingsFile, WriteErrorNamesTheAbsolutePathOfARelativeFile) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    IniFile ini(fs::path("no-such-folder") / "rel.ini");
    expectWriteError([&] { ini.writeBool("Modbus", "HEX", true); },
                     dir / "no-such-folder" / "rel.ini");
    // Restores the working directory so later tests resolve their paths as before.
    fs::current_path(cwd);
}

#ifndef _WIN32
// Both writes need a larger file than the old one: Baud=9600 adds a line and 12345 is longer than
// 3. Under a limit equal to the old size, each must fail naming the file and leave the old bytes
// and no temporary file.
TEST_F(SettingsFile, WriteThatRunsOutOfSpaceLeavesTheOldFile) {
    const fs::path file = dir / "full.ini";
    const std::string before = "; mine\r\n[Com]\r\nPortNo=3\r\n[Other]\r\nx=y";
    writeBytes(file, before);
    IniFile ini(file);
    {
        FileSizeLimit limit(before.size());
        expectWriteError([&] { ini.writeInteger("Com", "Baud", 9600); }, file);
        expectWriteError([&] { ini.writeInteger("Com", "PortNo", 12345); }, file);
    }
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"full.ini"});
    ini.writeInteger("Com", "Baud", 9600); // and works again once there is room
    EXPECT_EQ(ini.readInteger("Com", "Baud", 0), 9600);
}

TEST_F(SettingsFile, FileWithoutRoomForATemporaryNameIsWrittenInPlace) {
    // NAME_MAX - 4 characters plus ".ini" make exactly NAME_MAX, so no longer temporary name can
    // be made beside the file.
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".ini"; // the longest name allowed
    const fs::path file = dir / name;
    IniFile ini(file);
    ini.writeInteger("Com", "PortNo", 3);
    EXPECT_EQ(readBytes(file), "[Com]\nPortNo=3\n");
    // Renaming a new file over the old one would change the inode; equal inodes after the second
    // write show the file was rewritten in place.
    const ino_t inode = inodeOf(file);
    ini.writeInteger("Com", "PortNo", 12345);
    EXPECT_EQ(readBytes(file), "[Com]\nPortNo=12345\n");
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{name});
}
#endif

// The part of the file name from its last dot is replaced by .ini, or .ini is appended when the
// name has no dot. Dots in folder names are ignored, "prog.tar.gz" keeps ".tar", "prog." and
// ".hidden" lose everything from the dot, and relative paths stay relative.
TEST(SettingsPath, ReplacesTheExtensionOfTheFileName) {
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/usr/local/bin/modbus-master", "/usr/local/bin/modbus-master.ini"},
        {"/opt/tool/Master.exe", "/opt/tool/Master.ini"},
        {"/opt/tool.d/master", "/opt/tool.d/master.ini"},
        {"/opt/tool.d/master.bin", "/opt/tool.d/master.ini"},
        {"/a/prog.tar.gz", "/a/prog.tar.ini"},
        {"/a/prog.", "/a/prog.ini"},
        {"/a/.hidden", "/a/.ini"},
        {"/a/prog.ini", "/a/prog.ini"},
        {"prog", "prog.ini"},
        {"./b.c/prog", "./b.c/prog.ini"},
        {"/a/日本.exe", "/a/日本.ini"},
    };
    for (const auto& [executable, expected] : cases)
        EXPECT_EQ(settingsPathFor(executable), expected) << executable;
}

// ---- Stored settings ----

// select-port, as the run command points the window at the simulator.
TEST_F(SettingsFile, DemonstrationPortIsWrittenOnlyWhereTheFileNamesNone) {
    // content is the file before selectPortUnlessNamed(ini, 64); named is the port it must return
    // and after is the file it must leave. A PortNo that parses leaves the file untouched, in any
    // letter case, with blanks, or as $ or 0x hex. 0, -3, 65 and text are replaced by 64, and a
    // missing [Com] is appended.
    const struct {
        std::string content;
        std::int32_t named;
        std::string after;
    } cases[] = {
        {"", 64, "[Com]\nPortNo=64\n"},
        {"[Com]\nPortNo=$10\n", 16, "[Com]\nPortNo=$10\n"},
        {"[com]\r\n portno = 0x3 \r\n", 3, "[com]\r\n portno = 0x3 \r\n"},
        {"[Com]\nPortNo=0\nBaud=9600\n", 64, "[Com]\nPortNo=64\nBaud=9600\n"},
        {"[Com]\nPortNo=abc\n", 64, "[Com]\nPortNo=64\n"},
        {"[Com]\nPortNo=65\n", 64, "[Com]\nPortNo=64\n"},
        {"[Com]\nPortNo=-3\n", 64, "[Com]\nPortNo=64\n"},
        {"; kept\n[Modbus]\nIDNUM=2\n", 64, "; kept\n[Modbus]\nIDNUM=2\n[Com]\nPortNo=64\n"},
    };
    const fs::path file = dir / "demo.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        writeBytes(file, c.content);
        IniFile ini(file);
        EXPECT_EQ(selectPortUnlessNamed(ini, 64), c.named);
        EXPECT_EQ(readBytes(file), c.after);
    }
    // With the file gone, the given 7 is returned, and the load then finds 7 on disk.
    fs::remove(file);
    IniFile missing(file);
    EXPECT_EQ(selectPortUnlessNamed(missing, 7), 7);
    EXPECT_EQ(loadStoredSettings(missing).portNo, 7);
}

// The aggregate order is PortNo, Baud, DataBits, Parity, StopBits, IDNUM, the HEX flag, ADRDEC, as
// savedLines and savedValues pair them; {} gives the defaults.
TEST_F(SettingsFile, SaveAndLoadRoundTripEveryKey) {
    const std::vector<StoredSettings> sets = {
        {3, 9600, 7, 2, 2, 17, true, 9101},
        {64, 115200, 6, -1, 0, 123, false, 65535},
        {INT32_MIN, INT32_MAX, -7, 4, 1, 0, true, -1},
        {},
    };
    const fs::path file = dir / "round.ini";
    writeBytes(file, "; kept\n[Com]\nPortNo=0\n[Other]\nx=y\n");
    IniFile ini(file);
    for (const auto& values : sets) {
        saveStoredSettings(ini, values);
        // The second load uses a fresh IniFile on the same path, so the values must come from the
        // file.
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(values));
        EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(values));
    }
    // The defaults of the last set are PortNo=0, Baud=19200, DataBits=8, Parity=0, StopBits=1,
    // IDNUM=1, ADRDEC=0 and HEX=0.
    EXPECT_EQ(readBytes(file), "; kept\n[Com]\nPortNo=0\nBaud=19200\nDataBits=8\nParity=0\n"
                               "StopBits=1\n[Other]\nx=y\n[Modbus]\nIDNUM=1\nADRDEC=0\nHEX=0\n");
}

// The keys of one save of these values, in the order they are written.
const std::vector<std::pair<std::string, std::string>> savedLines = {
    {"Com", "PortNo=3"},   {"Com", "Baud=9600"},   {"Com", "DataBits=7"},     {"Com", "Parity=2"},
    {"Com", "StopBits=2"}, {"Modbus", "IDNUM=17"}, {"Modbus", "ADRDEC=9101"}, {"Modbus", "HEX=1"},
};
const StoredSettings savedValues{3, 9600, 7, 2, 2, 17, true, 9101};

// A new file after the first count keys of a save.
std::string newFileAfter(std::size_t count) {
    // A header is added whenever a key's section differs from the previous one, starting from an
    // empty name so the first key always opens one. For count 6 this gives [Com] with five keys,
    // then [Modbus] with IDNUM=17; count 0 gives an empty string.
    std::string content;
    std::string section;
    for (std::size_t i = 0; i < count; ++i) {
        if (savedLines[i].first != section) {
            section = savedLines[i].first;
            content += "[" + section + "]\n";
        }
        content += savedLines[i].second + "\n";
    }
    return content;
}

TEST_F(SettingsFile, SaveWritesTheKeysInOrder) {
    const fs::path file = dir / "order.ini";
    IniFile ini(file);
    saveStoredSettings(ini, savedValues);
    EXPECT_EQ(readBytes(file), newFileAfter(savedLines.size()));
}

#ifndef _WIN32
// The limit is the size of the file after the first written keys, so the next key's write needs
// more room and fails. The save must stop there naming the file and leave exactly those keys and
// no temporary file. With written at 0 it creates no file at all.
TEST_F(SettingsFile, SaveStopsAtTheFirstKeyThatCannotBeWritten) {
    // Room for the first `written` keys only: the next write needs a bigger
    // file than the limit allows.
    for (std::size_t written = 0; written < savedLines.size(); ++written) {
        SCOPED_TRACE("room for " + std::to_string(written) + " keys");
        const fs::path file = dir / ("stop" + std::to_string(written) + ".ini");
        IniFile ini(file);
        {
            FileSizeLimit limit(newFileAfter(written).size());
            expectWriteError([&] { saveStoredSettings(ini, savedValues); }, file);
        }
        EXPECT_EQ(fs::exists(file), written > 0);
        if (written > 0) {
            EXPECT_EQ(readBytes(file), newFileAfter(written));
        }
        EXPECT_EQ(namesIn(dir).size(), written > 0 ? 1u : 0u) << "no temporary file is left";
        // Removing the file lets the next round start from no file and keeps the directory count
        // exact.
        fs::remove(file);
    }
}
#endif

} // namespace

/*
 * Tests reading and writing of an INI settings file through IniFile, the load and save of
 * StoredSettings over its Com and Modbus keys, and the choice of where a copy keeps its settings.
 * Fixture tests each get a fresh folder, write raw bytes with writeBytes, act through an IniFile
 * on a path, and then check the file's bytes, the names left in the folder and the outcome of each
 * call. Off Windows, tests about rights run the code in a forked child that drops root and sends
 * its outcome back as text through a pipe. FileSizeLimit makes writes fail as on a full disk, and
 * inotify with /proc/locks catches a save midway.
 */
#include "IniFile.h"
#include "SettingsPlace.h"
#include "StoredSettings.h"
#include "TextConvert.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Permissions, owners, fifos and size limits are POSIX matters; their tests
// run there. The Windows file calls have their own tests beside these.
#ifndef _WIN32
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Binary and truncating, so CR, NUL and other bytes land as given and nothing of an earlier
// content stays. ASSERT_TRUE in a helper ends only the helper, so the calling test goes on after a
// failed write.
void writeBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Reads the whole file in binary, so CRLF pairs and NULs come back unchanged.
std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

// Names directly in the folder, without descending; tests compare them before and after writes to
// show that no temporary file was left.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// All eight members in one tuple, so EXPECT_EQ compares whole settings and prints every value on
// failure; hex stays a bool here.
auto fields(const StoredSettings& s) {
    return std::tuple(s.portNo, s.baud, s.dataBits, s.parity, s.stopBits, s.idNum, s.hex, s.adrDec);
}

// The message a SettingsWriteError must carry: the full path as UTF-8 bytes, followed by a fixed
// text. The bytes are copied through iterators because a char8_t string does not convert to
// std::string.
std::string writeErrorText(const fs::path& full) {
    const std::u8string path = full.u8string();
    return std::string(path.begin(), path.end()) + " に書き込めません";
}

// Expects a write to fail with the message that names the full path.
template <typename Write> void expectWriteError(Write write, const fs::path& full) {
    // A write that returns normally is a failure; an exception of any type other than
    // SettingsWriteError leaves this helper and fails the test.
    try {
        write();
        ADD_FAILURE() << "the write to " << full << " succeeded";
    } catch (const SettingsWriteError& e) {
        EXPECT_EQ(e.what(), writeErrorText(full));
    }
}

#ifndef _WIN32
// Effective user 0, whose rights pass over file modes.
bool runAsRoot() {
    return ::geteuid() == 0;
}

// Makes files of the process fail to grow past a size, as a full disk would.
class FileSizeLimit {
public:
    // Lowers only the soft RLIMIT_FSIZE and keeps the hard one, so the destructor can raise the
    // limit again. SIGXFSZ is ignored meanwhile, so a write past the limit fails with an error
    // instead of ending the process. The limit holds for every file the process writes until the
    // destructor restores it.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    // No copies, since each copy would restore the old limit and handler once more.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The limits as they were, restored on destruction.
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
};
#endif

// Each test gets a new folder of its own, removed with everything in it afterwards; the error_code
// keeps a failed removal from throwing out of TearDown.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { makeDir(fs::temp_directory_path()); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // On Windows, random names are tried until create_directory reports a folder it made itself.
    // Elsewhere mkdtemp fills in the XXXXXX inside the buffer and makes the folder in one step. If
    // mkdtemp fails, the ASSERT returns and leaves dir empty.
    void makeDir(const fs::path& parent) {
#ifdef _WIN32
        std::mt19937 random{std::random_device{}()};
        do
            dir = parent / ("settings_tests-" + intToHex(random(), 8));
        while (!fs::create_directory(dir));
#else
        std::string pattern = (parent / "settings_tests-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
#endif
    }

    // The test's own folder; every file a test makes goes under it.
    fs::path dir;
};

#ifndef _WIN32
// ---- Running as a user without root's rights ----

// Who runs the parts under test when the tests run as root, whom permissions
// stop as they do not stop root.
constexpr uid_t unprivilegedUser = 65534;
// The group of that user, taken by the child when it drops root and given to folders made for the
// user.
constexpr gid_t unprivilegedGroup = 65534;

// Gives up root's rights for good; a process that is not root has none.
bool dropRoot() {
    // A process that is not root keeps its rights. setgroups first clears root's extra groups.
    // setgid must come before setuid, since after setuid the process may no longer change its
    // group. The last check confirms the effective user really changed.
    if (!runAsRoot())
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(unprivilegedGroup) == 0 &&
           ::setuid(unprivilegedUser) == 0 && ::geteuid() == unprivilegedUser;
}

// Loops over partial writes and retries on EINTR; any other error or a zero return ends it
// quietly, and the test then sees a short text.
void writeAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads until end of file or an error, retrying on EINTR; end of file comes only once no process
// holds the write end open.
std::string readAllFrom(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// Runs in the child. If root's rights cannot be dropped, the reason comes back as text, so the
// test fails with it instead of running with root's rights. Exceptions also become text, since
// they cannot cross into the parent.
std::string reportOf(const std::function<std::string()>& fn) {
    if (!dropRoot())
        return "root's rights could not be dropped: "s + std::strerror(errno);
    try {
        return fn();
    } catch (const std::exception& e) {
        return "exception: "s + e.what();
    }
}

// Runs fn in a child process without root's rights and gives back the text
// fn returned. Assertions in the child would not reach the test, so the child
// only reports and the test checks the report.
std::string asUnprivilegedUser(const std::function<std::string()>& fn) {
    // The parent reads from pipeEnds[0] what the child writes into pipeEnds[1].
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "no pipe";
    // The child writes its report and leaves with _exit; a failed fork gives a negative pid and
    // the report "no child process".
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        writeAllTo(pipeEnds[1], reportOf(fn));
        ::_exit(0); // no exit handlers of the test program in the child
    }
    ::close(pipeEnds[1]);
    // The parent closed its write end above; were it still open, readAllFrom would never see end
    // of file.
    const std::string report = child > 0 ? readAllFrom(pipeEnds[0]) : "no child process";
    ::close(pipeEnds[0]);
    int status = 0;
    // A child that crashed, was killed or exited nonzero gives a status text, which fails any
    // comparison with a report; after a failed fork the report is returned as it is.
    if (child > 0 &&
        (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
        return "the child process ended abnormally, status " + std::to_string(status);
    return report;
}

// How a write ended: "written", or the message of the write error.
std::string writeOutcome(const std::function<void()>& write) {
    // Turns a write error into its message so it can pass through a child's report; other
    // exceptions go on up.
    try {
        write();
        return "written";
    } catch (const SettingsWriteError& e) {
        return e.what();
    }
}

// Writes through a fresh IniFile in a child without root's rights, and returns "written" or the
// error message.
std::string writeAsUnprivilegedUser(const fs::path& file, const std::string& section,
                                    const std::string& key, const std::string& value) {
    return asUnprivilegedUser(
        [&] { return writeOutcome([&] { IniFile(file).writeString(section, key, value); }); });
}

// A failing stat is recorded as a test failure, and the struct is returned zeroed.
struct stat statusOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status;
}

// Owner, group and the mode's twelve permission bits, set-user, set-group and sticky bits
// included.
auto ownershipOf(const fs::path& file) {
    const struct stat status = statusOf(file);
    return std::tuple(status.st_uid, status.st_gid, status.st_mode & 07777);
}

// Tells a file written in place from one replaced by a new file.
ino_t inodeOf(const fs::path& file) {
    // A write in place keeps the inode number; a new file renamed over the old one brings another.
    return statusOf(file).st_ino;
}

// Files and folders for tests that run parts as the unprivileged user, who
// must be able to enter the test's folder.
class SettingsFileOfAUser : public SettingsFile {
protected:
    // The temporary folder of the environment may be closed to other users.
    void SetUp() override {
        makeDir("/tmp");
        // 0755 lets the child enter and list the folder, while only the owner may create names in
        // it.
        fs::permissions(dir, fs::perms(0755));
    }
    // Lets a test run by a user other than root remove what it has locked.
    void TearDown() override {
        // A test that locks a folder would stop remove_all for a user who is not root. So owner
        // rights are added first to dir, then to each folder as the iterator reaches it and before
        // it descends into it. All errors stay in ec, so none throws.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
            if (entry.is_directory(ec))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        SettingsFile::TearDown();
    }

    // The mode is set after creation, so it is exactly the one given, whatever the umask.
    fs::path folderWithMode(const std::string& name, fs::perms mode) {
        const fs::path folder = dir / name;
        fs::create_directory(folder);
        fs::permissions(folder, mode);
        return folder;
    }
};
#endif

// ---- Reading ----

struct ReadCase {
    // Names the case in the trace of a failure.
    const char* title;
    // Raw file bytes; the NUL case keeps its NUL through the s suffix.
    std::string content;
    const char* section;
    const char* key;
    // The text to read back, or nullopt where the key must not be found.
    std::optional<std::string> expected;
};

// One file is rewritten per case and read through a fresh IniFile. Names fold ASCII case, blanks
// around names and values go, and one matching pair of outer quotes goes. Only the first section
// of a name and the first key in it count. ';' lines are comments while '#' is an ordinary key
// byte, and NUL and UTF-8 bytes pass as they are.
TEST_F(SettingsFile, ReadsTheProfileForms) {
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
        // nullopt for a key not found stays apart from "" for "A=" or "A=   ".
        EXPECT_EQ(IniFile(file).readString(c.section, c.key), c.expected);
    }
}

// The value is read first, then converted, and -7 comes from none of the texts, so a fallback is
// plain to see. "0x10", "$10" and "X10" are hex 16, while "010" is decimal 10. "$FFFFFFFF" wraps
// to -1, and "2147483648", one past INT32_MAX, falls back.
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
    // One object for every case, so a read must not reuse an earlier content of the file.
    const IniFile ini(file);
    EXPECT_EQ(ini.readInteger("S", "K", def), def) << "no file";
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE("value '" + value + "'");
        writeBytes(file, "[S]\nK=" + value + "\n");
        EXPECT_EQ(ini.readInteger("S", "K", def), expected);
        // An absent key in the same file gives the default as well.
        EXPECT_EQ(ini.readInteger("S", "Missing", def), def);
    }
}

// A boolean is read as an integer and is true for any nonzero value. A value that is no number, or
// a missing key, keeps the default. So "true" with default false gives false, and "false" with
// default true gives true.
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
        // For a missing value only the header is written, so the section is there but the key is
        // not.
        writeBytes(file, c.value ? "[S]\nB=" + *c.value + "\n" : "[S]\n");
        EXPECT_EQ(IniFile(file).readBool("S", "B", c.def), c.expected);
    }
}

// The file is read at every call: the same object gives 0, 1, 2 as the file changes, and the
// default once it is removed.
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

// A missing file, a folder, a path below a missing folder and one below a plain file must each
// read as nothing and load the default settings, and none of them may throw.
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
    // The loop can only end if reading does not wait on the fifo.
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    sources.push_back(dir / "fifo.ini"); // opening it would wait for a writer
#endif
    for (const auto& source : sources) {
        SCOPED_TRACE(source.string());
        const IniFile ini(source);
        EXPECT_EQ(ini.readString("Com", "PortNo"), std::nullopt);
        EXPECT_EQ(ini.readInteger("Com", "PortNo", 42), 42);
        EXPECT_TRUE(ini.readBool("Com", "PortNo", true));
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(StoredSettings{}));
    }
}

#ifndef _WIN32
TEST_F(SettingsFileOfAUser, FileWithoutReadPermissionGivesTheDefaults) {
    const fs::path file = dir / "secret.ini";
    writeBytes(file, "[Com]\nPortNo=5\n");
    fs::permissions(file, fs::perms::none);
    const fs::path open = dir / "open.ini"; // shows that the user can reach the folder
    writeBytes(open, "[Com]\nPortNo=5\n");
    fs::permissions(open, fs::perms(0644));
    EXPECT_EQ(asUnprivilegedUser([&] {
                  return std::to_string(IniFile(file).readInteger("Com", "PortNo", 42)) + " " +
                         std::to_string(IniFile(open).readInteger("Com", "PortNo", 42));
              }),
              "42 5");
}
#endif

// ---- Writing ----

struct WriteCase {
    const char* title;
    std::optional<std::string> before; // nullopt: no file yet
    const char* section;
    const char* key;
    // The value passed to writeString.
    std::string value;
    // The exact bytes the file must hold afterwards.
    std::string after;
};

// Each case has its own file, so no case starts from another's result. A replace keeps the key's
// spelling and every byte before the value but drops trailing blanks, so "  k = 1  " becomes "  k
// = 2". A new key goes after the last key of the first section of that name, ahead of any lines
// after that key, or right after the header when the section has none; a new section goes at the
// end. Line endings follow the file's own, and a missing final ending stays missing.
TEST_F(SettingsFile, WritesKeepEveryOtherLine) {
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
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = dir / ("case" + std::to_string(n++) + ".ini");
        // Without before, the write must create the file.
        if (c.before)
            writeBytes(file, *c.before);
        IniFile ini(file);
        ini.writeString(c.section, c.key, c.value);
        EXPECT_EQ(readBytes(file), c.after);
        // The written value must also read back through the same object.
        EXPECT_EQ(ini.readString(c.section, c.key), c.value);
    }
    // Only the case files remain, so no write leaves a temporary file.
    EXPECT_EQ(namesIn(dir).size(), cases.size()) << "no temporary file is left";
}

// 56 rounds of four writes must leave one line per key. In the last round i is 50, giving PortNo
// 50, Baud -50, IDNUM 50000, and HEX 0 since 50 is even. Baud joins Com after PortNo and before
// its blank line. Modbus, new to the file, follows [Other] with its keys in the order first
// written.
TEST_F(SettingsFile, RepeatedWritesKeepOneLinePerKey) {
    const fs::path file = dir / "repeat.ini";
    writeBytes(file, "; settings\r\n[Com]\r\nPortNo=1\r\n\r\n[Other]\r\nx=y\r\n");
    IniFile ini(file);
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

// Values with outer blanks, quotes, '=', ';', brackets, UTF-8, raw bytes and an inner NUL must
// come back byte for byte. So writing has to quote whatever reading would otherwise strip.
TEST_F(SettingsFile, ValuesReadBackAsWritten) {
    const std::vector<std::string> values = {
        "",       "plain",     " lead",    "trail ",   "\tboth\t", "\"quoted\"",  "'single'",
        "\"",     "'",         "\"a'",     "a=b",      "=",        ";semi",       "[x]",
        "日本語", "\x01\xff"s, "nul\0in"s, "\"\" ''"s, "1",        "-2147483648",
    };
    const fs::path file = dir / "values.ini";
    // The section starts with a comment and holds no key, so new keys go right after the header
    // and "; keep" stays last.
    writeBytes(file, "[S]\n; keep\n");
    IniFile ini(file);
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.writeString("S", "K" + std::to_string(i), values[i]);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ini.readString("S", "K" + std::to_string(i)), values[i]) << "value " << i;
    EXPECT_TRUE(readBytes(file).starts_with("[S]\n"));
    EXPECT_TRUE(readBytes(file).ends_with("\n; keep\n"));
}

// None of these names or values could be read back as written. A blank at either end would be
// trimmed, a line break would end the line, and ']', '=', a leading '[' or ';' would change how
// the line reads; empty names match nothing. Each must throw invalid_argument.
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
        // The file keeps its bytes after each refused write.
        EXPECT_EQ(readBytes(file), before);
    }
}

// Targets no write can reach: a folder, a path below a missing folder, one below a plain file, and
// a fifo. A single write and a whole save must both throw SettingsWriteError naming the path.
// Afterwards no name is added, the folder's content and the plain file are as they were, and the
// fifo is not replaced by a regular file.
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
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_EQ(namesIn(dir / "folder.ini"), std::set<std::string>{"inner"});
    EXPECT_EQ(readBytes(dir / "folder.ini" / "inner"), "kept");
    EXPECT_EQ(readBytes(dir / "plain"), "kept");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.ini"));
#endif
}

// The IniFile is made after the change of directory, so the message must show the relative path
// resolved against dir. The old directory is put back at the end, since the current path belongs
// to the whole process.
TEST_F(SettingsFile, WriteErrorNamesTheAbsolutePathOfARelativeFile) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    IniFile ini(fs::path("no-such-folder") / "rel.ini");
    expectWriteError([&] { ini.writeBool("Modbus", "HEX", true); },
                     dir / "no-such-folder" / "rel.ini");
    fs::current_path(cwd);
}

#ifndef _WIN32
// The limit is the file's current size, so both adding Baud and lengthening PortNo from 3 to 12345
// need a bigger file. Each must fail with the old bytes kept and no temporary left.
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

// Each case gets its own folder, given its mode only after the file is made. The child may write
// only a file it can both read and write, or create one in a folder it may write. A read-only,
// mode-000 or write-only file is refused even in a writable folder.
TEST_F(SettingsFileOfAUser, WriteRespectsPermissionsOfFileAndFolder) {
    struct PermissionCase {
        const char* title;
        std::optional<fs::perms> fileMode; // nullopt: no file yet
        fs::perms folderMode;
        bool written;
    };
    const std::vector<PermissionCase> cases = {
        {"writable file, writable folder", fs::perms(0666), fs::perms(0777), true},
        {"no file, writable folder", std::nullopt, fs::perms(0777), true},
        {"read-only file, writable folder", fs::perms(0444), fs::perms(0777), false},
        {"read-only file, read-only folder", fs::perms(0444), fs::perms(0555), false},
        {"file without permissions, writable folder", fs::perms::none, fs::perms(0777), false},
        {"write-only file, writable folder", fs::perms(0222), fs::perms(0777), false},
        {"no file, read-only folder", std::nullopt, fs::perms(0555), false},
    };
    const std::string before = "[Com]\nPortNo=3\n";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Made 0777 so the test can write the file before the case's folder mode applies.
        const fs::path folder = folderWithMode("case" + std::to_string(n++), fs::perms(0777));
        const fs::path file = folder / "locked.ini";
        if (c.fileMode) {
            writeBytes(file, before);
            fs::permissions(file, *c.fileMode);
        }
        fs::permissions(folder, c.folderMode);
        // Taken before the write, to show that a refused write leaves no new name.
        const std::set<std::string> names = namesIn(folder);
        const std::string outcome = writeAsUnprivilegedUser(file, "Com", "PortNo", "4");
        if (c.written) {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(IniFile(file).readInteger("Com", "PortNo", 0), 4);
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"locked.ini"});
            continue;
        }
        EXPECT_EQ(outcome, writeErrorText(file));
        EXPECT_EQ(namesIn(folder), names);
        if (c.fileMode) {
            EXPECT_EQ(readBytes(file), before);
        }
    }
}

// The folder is 0555, so no temporary can be made beside the file, and each write must go into the
// file itself, as the unchanged inode shows. The steps make the file longer, shorter and the same
// length, then add a key and a section.
TEST_F(SettingsFileOfAUser, WritableFileInAnUnwritableFolderIsWrittenInPlace) {
    const fs::path folder = folderWithMode("system", fs::perms(0755));
    const fs::path file = folder / "settings.ini";
    writeBytes(file, "; mine\n[Com]\nPortNo=3\nBaud=9600\n[Other]\nx=y\n");
    fs::permissions(file, fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
    const ino_t inode = inodeOf(file);
    struct Step {
        const char* title;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    const std::vector<Step> steps = {
        {"longer value", "Com", "PortNo", "12345",
         "; mine\n[Com]\nPortNo=12345\nBaud=9600\n[Other]\nx=y\n"},
        {"shorter value", "Com", "PortNo", "7",
         "; mine\n[Com]\nPortNo=7\nBaud=9600\n[Other]\nx=y\n"},
        {"value of the same length", "Com", "Baud", "4800",
         "; mine\n[Com]\nPortNo=7\nBaud=4800\n[Other]\nx=y\n"},
        {"new key", "Com", "Parity", "2",
         "; mine\n[Com]\nPortNo=7\nBaud=4800\nParity=2\n[Other]\nx=y\n"},
        {"new section", "Modbus", "IDNUM", "17",
         "; mine\n[Com]\nPortNo=7\nBaud=4800\nParity=2\n[Other]\nx=y\n[Modbus]\nIDNUM=17\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        EXPECT_EQ(writeAsUnprivilegedUser(file, step.section, step.key, step.value), "written");
        EXPECT_EQ(readBytes(file), step.after);
        EXPECT_EQ(inodeOf(file), inode);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"settings.ini"});
    }

    // Without room to grow, a longer value fails and leaves every old byte;
    // a shorter one needs no room.
    const std::string before = readBytes(file);
    // The limit is set inside the child, so writes of the parent are not bound by it.
    const auto writeWithoutRoom = [&](const std::string& value) {
        return asUnprivilegedUser([&] {
            FileSizeLimit limit(before.size());
            return writeOutcome([&] { IniFile(file).writeString("Modbus", "IDNUM", value); });
        });
    };
    // "1234567" is five bytes longer than "17", so the file would grow past the limit, and nothing
    // may change.
    EXPECT_EQ(writeWithoutRoom("1234567"), writeErrorText(file));
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(writeWithoutRoom("5"), "written");
    // before ends in "IDNUM=17\n"; dropping its last three bytes and adding "5\n" leaves the file
    // one byte shorter.
    EXPECT_EQ(readBytes(file), before.substr(0, before.size() - 3) + "5\n");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"settings.ini"});
}

// Only root can give files to other users. Each replaced file has a new inode and must still end
// with the old owner, group and mode. Since a group change clears the set-group bit, reaching
// 02750 needs the mode applied after owner and group.
TEST_F(SettingsFile, ReplacedFileKeepsOwnerGroupAndMode) {
    if (!runAsRoot())
        GTEST_SKIP() << "only root can give a file to another user";
    const std::vector<std::tuple<uid_t, gid_t, unsigned>> owners = {
        {4321, 8765, 0640},
        {unprivilegedUser, unprivilegedGroup, 0604},
        {0, 8765, 02750}, // changing the group clears the set-group bit of such a mode
    };
    int n = 0;
    for (const auto& [user, group, mode] : owners) {
        SCOPED_TRACE("file " + std::to_string(n));
        const fs::path file = dir / ("owned" + std::to_string(n++) + ".ini");
        writeBytes(file, "[Com]\nPortNo=3\n");
        ASSERT_EQ(::chown(file.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const ino_t inode = inodeOf(file);
        IniFile(file).writeInteger("Com", "PortNo", 12345);
        EXPECT_EQ(readBytes(file), "[Com]\nPortNo=12345\n");
        EXPECT_EQ(ownershipOf(file), std::tuple(user, group, mode));
        EXPECT_NE(inodeOf(file), inode) << "the file is replaced as a whole";
    }
    // Only the three files remain.
    EXPECT_EQ(namesIn(dir).size(), owners.size()) << "no temporary file is left";
}

// The user may create a temporary in the 0777 folder but cannot give it to root or to group 4321,
// so a replacement could not keep the owner. The write must go into the file itself, which modes
// 0666 and 0660 allow, and keep the inode.
TEST_F(SettingsFileOfAUser, FileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
    if (!runAsRoot())
        GTEST_SKIP() << "only root can give a file to another user";
    // A folder anyone may write: the user can make the new file, but cannot
    // give it to root or to a group the user is not in.
    const fs::path folder = folderWithMode("shared", fs::perms(0777));
    const std::vector<std::tuple<uid_t, gid_t, unsigned>> owners = {
        {0, 0, 0666},
        {unprivilegedUser, 4321, 0660},
    };
    std::set<std::string> names;
    int n = 0;
    for (const auto& [user, group, mode] : owners) {
        SCOPED_TRACE("file " + std::to_string(n));
        const std::string name = "owned" + std::to_string(n++) + ".ini";
        const fs::path file = folder / name;
        names.insert(name);
        writeBytes(file, "[Com]\nPortNo=3\n[Other]\nx=y\n");
        ASSERT_EQ(::chown(file.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const ino_t inode = inodeOf(file);
        EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "12345"), "written");
        EXPECT_EQ(readBytes(file), "[Com]\nPortNo=12345\n[Other]\nx=y\n");
        EXPECT_EQ(ownershipOf(file), std::tuple(user, group, mode));
        EXPECT_EQ(inodeOf(file), inode);
    }
    EXPECT_EQ(namesIn(folder), names) << "no temporary file is left";
}

// NAME_MAX - 4 letters plus ".ini" make a name of exactly NAME_MAX bytes, so any temporary name
// made by adding to it would be too long. The first write creates the file, and the second changes
// it in place, as the unchanged inode shows.
TEST_F(SettingsFile, FileWithoutRoomForATemporaryNameIsWrittenInPlace) {
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".ini"; // the longest name allowed
    const fs::path file = dir / name;
    IniFile ini(file);
    ini.writeInteger("Com", "PortNo", 3);
    EXPECT_EQ(readBytes(file), "[Com]\nPortNo=3\n");
    const ino_t inode = inodeOf(file);
    ini.writeInteger("Com", "PortNo", 12345);
    EXPECT_EQ(readBytes(file), "[Com]\nPortNo=12345\n");
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{name});
}

// Three modes must survive a write, and a new file gets 0666 less the umask. Writing through a
// symlink changes its target, while the link stays a link and no temporary is left beside the
// target.
TEST_F(SettingsFile, WriteKeepsPermissionBitsAndLinks) {
    const fs::path file = dir / "modes.ini";
    writeBytes(file, "[Com]\n");
    for (fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0660)}) {
        fs::permissions(file, mode);
        IniFile(file).writeInteger("Com", "PortNo", static_cast<int>(mode));
        EXPECT_EQ(fs::status(file).permissions(), mode);
    }

    // umask can only be read by setting it, so 022 is set and the old mask put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    IniFile(dir / "fresh.ini").writeInteger("Com", "PortNo", 1);
    // With a mask of 022, for example, the new file's mode is 0644.
    EXPECT_EQ(fs::status(dir / "fresh.ini").permissions(), fs::perms(0666 & ~mask));

    fs::create_directory(dir / "real");
    writeBytes(dir / "real" / "target.ini", "[Com]\nPortNo=1\n");
    fs::create_symlink(fs::path("real") / "target.ini", dir / "link.ini");
    IniFile(dir / "link.ini").writeInteger("Com", "PortNo", 2);
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readBytes(dir / "real" / "target.ini"), "[Com]\nPortNo=2\n");
    EXPECT_EQ(namesIn(dir / "real"), std::set<std::string>{"target.ini"});
}

// ---- A run with more rights, then the user's ----

// A folder of the unprivileged user's own, as a home folder is.
class SettingsFileInAUsersFolder : public SettingsFileOfAUser {
protected:
    // The base SetUp runs first so dir exists and TearDown still cleans up after a skip, and a
    // skip here skips the test body too. The home folder belongs to the unprivileged user and
    // group, with mode 0755.
    void SetUp() override {
        SettingsFileOfAUser::SetUp();
        if (!runAsRoot())
            GTEST_SKIP() << "only root can make a folder of another user's";
        folder = dir / "home";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), unprivilegedUser, unprivilegedGroup), 0);
        fs::permissions(folder, fs::perms(0755));
    }

    // That user's folder, inside dir.
    fs::path folder;
};

// A save by root into the user's folder must give the new file to that user and group, so the
// user's own later save still works.
TEST_F(SettingsFileInAUsersFolder, FirstRunAsRootLeavesTheUsersRunAFileItCanSave) {
    const fs::path file = folder / "modbus-master.ini";
    IniFile root(file);
    saveStoredSettings(root, StoredSettings{});
    EXPECT_EQ(statusOf(file).st_uid, unprivilegedUser);
    EXPECT_EQ(statusOf(file).st_gid, unprivilegedGroup);
    EXPECT_EQ(asUnprivilegedUser([&] {
                  return writeOutcome([&] {
                      IniFile user(file);
                      StoredSettings values;
                      values.portNo = 5;
                      saveStoredSettings(user, values);
                  });
              }),
              "written");
    EXPECT_EQ(loadStoredSettings(IniFile(file)).portNo, 5);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"modbus-master.ini"});

    // Made in place too, where the folder takes no temporary name.
    const std::string longest = std::string(NAME_MAX - 4, 'n') + ".ini";
    IniFile(folder / longest).writeInteger("Com", "PortNo", 3);
    EXPECT_EQ(statusOf(folder / longest).st_uid, unprivilegedUser);
    EXPECT_EQ(writeAsUnprivilegedUser(folder / longest, "Com", "PortNo", "4"), "written");
}

// A root file the user can read is not writable to the user, but the user may remove names in the
// folder. So it is replaced by a file of the user's own with the same lines. A root file the user
// cannot read is refused, since its lines cannot be kept, and so is the user's own read-only file.
TEST_F(SettingsFileInAUsersFolder, AnothersFileGivesWayOnlyWhereTheUserOwnsTheFolder) {
    struct Case {
        const char* title;
        uid_t owner;
        unsigned mode;
        bool written; // false: the box, and the file as it was
    };
    const std::vector<Case> cases = {
        {"root's file, readable: replaced by the user's own", 0, 0644, true},
        {"root's file, read-only to all: replaced by the user's own", 0, 0444, true},
        {"root's file the user cannot read: its lines cannot be kept", 0, 0600, false},
        {"the user's own read-only file stays protected", unprivilegedUser, 0444, false},
    };
    const std::string before = "; kept\n[Com]\nPortNo=3\n[Other]\nx=y\n";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = folder / ("case" + std::to_string(n++) + ".ini");
        writeBytes(file, before);
        // Root's files get group 0, the user's files the user's group.
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner == 0 ? 0 : unprivilegedGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const auto names = namesIn(folder);
        const std::string outcome = writeAsUnprivilegedUser(file, "Com", "PortNo", "4");
        EXPECT_EQ(namesIn(folder), names);
        if (!c.written) {
            EXPECT_EQ(outcome, writeErrorText(file));
            EXPECT_EQ(readBytes(file), before);
            continue;
        }
        EXPECT_EQ(outcome, "written");
        EXPECT_EQ(readBytes(file), "; kept\n[Com]\nPortNo=4\n[Other]\nx=y\n");
        // The new file is the user's and keeps the old mode with owner read and write added: 0444
        // | 0600 gives 0644, and 0644 stays 0644.
        EXPECT_EQ(ownershipOf(file),
                  std::tuple(unprivilegedUser, unprivilegedGroup, c.mode | 0600));
        // The file that replaced root's must take a further write.
        EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "5"), "written");
    }
}

// ---- Temporaries of a save killed midway ----

// Whether process pid holds a flock on the file, as /proc/locks shows:
// "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF".
bool holdsFlock(pid_t pid, const fs::path& file) {
    // A stat failure means no file, so no lock. A /proc/locks line is read as number, kind,
    // advisory or mandatory, access, pid, then device and inode. A FLOCK held by pid whose last
    // field ends in ":" plus the file's inode counts.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, device;
        pid_t holder = 0;
        fields >> number >> kind >> advisory >> access >> holder >> device;
        if (kind == "FLOCK" && holder == pid &&
            device.ends_with(":" + std::to_string(status.st_ino)))
            return true;
    }
    return false;
}

// A temporary name is the settings name, ".tmp" and eight more characters, so the 17-byte
// "modbus-master.ini" has temporaries of 29 bytes.
bool isTemporaryOf(const std::string& name, const std::string& settingsName) {
    return name.size() == settingsName.size() + 12 && name.starts_with(settingsName + ".tmp");
}

// child stays -1 and temporary empty when no save was caught.
struct CaughtSave {
    pid_t child = -1;
    fs::path temporary;
};

// A child saving big values into file over and over, caught by signal as
// soon as it holds a temporary (for a stop: locked, before its rename). As
// the rename may still come first, it tries until a catch leaves the
// temporary there. A stopped child is the caller's to end.
CaughtSave saveCaughtMidway(const fs::path& file, int signal) {
    // The inotify watch is set before the fork, so no file the child creates is missed. The child
    // never returns: it saves 4 MiB values in a loop and ignores errors, so new temporaries keep
    // coming.
    const fs::path folder = file.parent_path();
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A watch that cannot be made ends the call at once with nothing caught.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string big(4u << 20, 'x');
            for (int i = 0;; ++i) {
                try {
                    IniFile(file).writeString("Modbus", "Big", big + std::to_string(i));
                } catch (const std::exception&) {
                }
            }
        }
        fs::path temporary;
        // One read can hold several events, each a header followed by len name bytes.
        alignas(inotify_event) char events[4096];
        while (temporary.empty()) {
            const ssize_t got = ::read(watch, events, sizeof events);
            // An error or end of reading leaves temporary empty, and the attempt fails below.
            if (got <= 0)
                break;
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && isTemporaryOf(event->name, file.filename().string()))
                    temporary = folder / event->name;
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        // A stopped child must hold the flock on its temporary, so the wait polls up to 1000
        // times, 10 microseconds apart.
        if (signal == SIGSTOP) {
            for (int i = 0; i < 1000 && fs::exists(temporary) && !holdsFlock(child, temporary); ++i)
                ::usleep(10);
        }
        ::kill(child, signal);
        // A killed child is reaped, so its temporary is left behind without a writer.
        if (signal == SIGKILL)
            ::waitpid(child, nullptr, 0);
        // The rename may have come before the signal, and then the temporary is gone; the attempt
        // is repeated, up to 50 times.
        if (!temporary.empty() && fs::exists(temporary) &&
            (signal != SIGSTOP || holdsFlock(child, temporary)))
            return {child, temporary};
        // A child stopped in vain is ended before the next attempt.
        if (signal != SIGKILL) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    return {};
}

// SIGKILL ends a stopped process too, and waitpid reaps it.
void endChild(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A root save killed midway leaves a root-owned temporary without a lock in the user's folder. The
// user's next save must remove it, which the user may do as owner of the folder, so only the
// settings file remains.
TEST_F(SettingsFileInAUsersFolder, TemporaryOfAKilledSaveIsRemovedByTheNextSave) {
    const fs::path file = folder / "modbus-master.ini";
    // Root's save killed midway, then the user's save.
    const CaughtSave killed = saveCaughtMidway(file, SIGKILL);
    ASSERT_FALSE(killed.temporary.empty()) << "no save was caught midway";
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "4"), "written");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"modbus-master.ini"});
    EXPECT_EQ(IniFile(file).readInteger("Com", "PortNo", 0), 4);
}

// A stopped writer still holds its flock, so neither the user's save nor root's may remove its
// temporary. Once the writer ends its lock goes with it, and the next save removes the temporary.
TEST_F(SettingsFileInAUsersFolder, TemporaryOfALiveWriterStays) {
    const fs::path file = folder / "modbus-master.ini";
    const CaughtSave live = saveCaughtMidway(file, SIGSTOP);
    ASSERT_FALSE(live.temporary.empty()) << "no save was caught midway";
    const std::string name = live.temporary.filename().string();
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "4"), "written");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"modbus-master.ini", name}));
    IniFile(file).writeInteger("Com", "PortNo", 5);
    EXPECT_TRUE(fs::exists(live.temporary)) << "removed by root's save";
    ::kill(live.child, SIGCONT);
    endChild(live.child);
    // Its writer gone, the temporary goes with the next save.
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "6"), "written");
    EXPECT_FALSE(fs::exists(live.temporary));
}

// ---- Where a copy keeps its settings ----

TEST_F(SettingsFile, OnlyTheBuildMakesALinuxCopyInstalled) {
    // Whether a Linux copy is installed depends only on the build; a marker file beside the
    // executable changes nothing.
    const fs::path executable = dir / "modbus-master";
    const CopyForm built = installedBuild ? CopyForm::installed : CopyForm::portable;
    EXPECT_EQ(formOf(executable), built);
    writeBytes(dir / std::string(installedMarker), "");
    EXPECT_EQ(formOf(executable), built) << "the Windows installer's marker means nothing here";
}

// The environment of the process, put back as it was after each test.
class UserSettingsFolder : public SettingsFileOfAUser {
protected:
    // HOME and XDG_CONFIG_HOME are saved, an unset one as nullopt, and restored in TearDown, since
    // the environment is shared by every test of the process.
    void SetUp() override {
        SettingsFileOfAUser::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved)
            setVariable(name.c_str(), value);
        SettingsFileOfAUser::TearDown();
    }
    // nullopt unsets the variable; a value overwrites it.
    static void setVariable(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // Each name with its value before the test.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// An absolute XDG_CONFIG_HOME is used with modbus-master added, while a relative or empty one
// gives way to HOME/.config. A HOME that is unset, relative or empty gives way to the home folder
// in the passwd entry of the real user.
TEST_F(UserSettingsFolder, FollowsAnAbsoluteConfigHomeThenTheHomeFolder) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path ownHome = user->pw_dir;
    struct Case {
        std::optional<std::string> home, configHome;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"/home/a", "/srv/config", "/srv/config/modbus-master"},
        {"/home/a", "relative/config", "/home/a/.config/modbus-master"},
        {"/home/a", "", "/home/a/.config/modbus-master"},
        {"/home/a", std::nullopt, "/home/a/.config/modbus-master"},
        {std::nullopt, std::nullopt, ownHome / ".config/modbus-master"},
        {"relative/home", std::nullopt, ownHome / ".config/modbus-master"},
        {"", "relative", ownHome / ".config/modbus-master"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("HOME " + c.home.value_or("(unset)") + ", XDG_CONFIG_HOME " +
                     c.configHome.value_or("(unset)"));
        setVariable("HOME", c.home);
        setVariable("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(userSettingsFolder(), c.folder);
    }
}

TEST_F(UserSettingsFolder, PortableAndInstalledPlacesKeepToTheirOwnFiles) {
    // A portable copy in bin/, and the user's folder of an installed one.
    fs::create_directory(dir / "bin");
    // The portable file sits beside the executable, with .ini as its extension.
    const fs::path portable = settingsPathFor(dir / "bin" / "modbus-master");
    setVariable("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path installed = userSettingsFolder() / userSettingsFileName;
    EXPECT_EQ(installed, dir / "config" / "modbus-master" / "modbus-master.ini");
    writeBytes(portable, "[Com]\nPortNo=3\n");

    makeMissingFolders(installed.parent_path());
    IniFile installedFile(installed);
    saveStoredSettings(installedFile, StoredSettings{});
    // Saving the installed file leaves the portable one byte for byte and adds no name beside it.
    EXPECT_EQ(readBytes(portable), "[Com]\nPortNo=3\n");
    EXPECT_EQ(namesIn(dir / "bin"), std::set<std::string>{"modbus-master.ini"});

    const std::string saved = readBytes(installed);
    StoredSettings values;
    values.portNo = 9;
    IniFile portableFile(portable);
    saveStoredSettings(portableFile, values);
    // Saving the portable file leaves the installed one as it was.
    EXPECT_EQ(readBytes(installed), saved);
    EXPECT_EQ(namesIn(installed.parent_path()), std::set<std::string>{"modbus-master.ini"});
}

// With umask 0 during makeMissingFolders, the 0700 of every folder it made cannot come from the
// mask. A folder that exists already keeps its mode, and madeUserPortFolder makes ports below the
// user's settings folder.
TEST_F(UserSettingsFolder, MadeWithMode0700AndOnlyWhereMissing) {
    const mode_t mask = ::umask(0);
    const fs::path ports = dir / "a" / "b" / "ports";
    makeMissingFolders(ports);
    ::umask(mask);
    for (const fs::path& folder : {dir / "a", dir / "a" / "b", ports})
        EXPECT_EQ(statusOf(folder).st_mode & 07777, 0700u) << folder;
    fs::permissions(dir / "a", fs::perms(0755));
    makeMissingFolders(ports);
    EXPECT_EQ(statusOf(dir / "a").st_mode & 07777, 0755u) << "an existing folder stays as it is";
    setVariable("XDG_CONFIG_HOME", (dir / "config").string());
    EXPECT_EQ(madeUserPortFolder(), dir / "config" / "modbus-master" / "ports");
    EXPECT_TRUE(fs::is_directory(dir / "config" / "modbus-master" / "ports"));
}

// sudo may keep the user's HOME: the root run's folders and file are the
// user's, and the user's next run saves.
TEST_F(UserSettingsFolder, RootRunWithTheUsersHomeThenTheUsersRunSaves) {
    // Root runs with HOME set to a folder the user owns. Every folder and the file made below it
    // must belong to that user and group, with the settings folder at 0700, so the user's next
    // save works.
    if (!runAsRoot())
        GTEST_SKIP() << "only root can make a folder of another user's";
    const fs::path home = dir / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), unprivilegedUser, unprivilegedGroup), 0);
    setVariable("HOME", home.string());
    setVariable("XDG_CONFIG_HOME", std::nullopt);
    const fs::path file = userSettingsFolder() / userSettingsFileName;
    ASSERT_EQ(file, home / ".config" / "modbus-master" / "modbus-master.ini");
    // The steps of a run: make missing folders, then save.
    const auto saveAs = [&](std::int32_t portNo) {
        return writeOutcome([&] {
            makeMissingFolders(file.parent_path());
            IniFile ini(file);
            StoredSettings values;
            values.portNo = portNo;
            saveStoredSettings(ini, values);
        });
    };
    EXPECT_EQ(saveAs(3), "written");
    EXPECT_EQ(madeUserPortFolder(), home / ".config" / "modbus-master" / "ports");
    for (const fs::path& made :
         {home / ".config", file.parent_path(), file.parent_path() / "ports", file}) {
        EXPECT_EQ(statusOf(made).st_uid, unprivilegedUser) << made;
        EXPECT_EQ(statusOf(made).st_gid, unprivilegedGroup) << made;
    }
    EXPECT_EQ(statusOf(file.parent_path()).st_mode & 07777, 0700u);
    EXPECT_EQ(asUnprivilegedUser([&] { return saveAs(5); }), "written");
    EXPECT_EQ(loadStoredSettings(IniFile(file)).portNo, 5);
}
#endif

// The last extension of the file name is replaced by .ini, or .ini is added where there is none;
// dots in folder names do not count. "prog.tar.gz" keeps ".tar", and "/a/.hidden" counts as all
// extension, giving "/a/.ini".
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

TEST_F(SettingsFile, LoadGivesTheDefaultsForEverythingMissing) {
    // Defaults in fields order: port 0, baud 19200, 8 data bits, parity 0, one stop bit, ID 1, hex
    // off, address 0.
    const StoredSettings defaults;
    EXPECT_EQ(fields(defaults), std::tuple(0, 19200, 8, 0, 1, 1, false, 0));
    const fs::path file = dir / "partial.ini";
    const IniFile ini(file);
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(defaults)) << "no file";
    // None of these contents holds a stored key in its own section, so every field keeps its
    // default.
    for (const char* content : {"", "; nothing\n", "[Other]\nPortNo=5\nIDNUM=9\n",
                                "[Com]\n[Modbus]\n", "PortNo=5\n[Com]\n"}) {
        writeBytes(file, content);
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(defaults)) << content;
    }
    // With two keys present, only baud and hex change.
    writeBytes(file, "[Com]\nBaud=9600\n[Modbus]\nHEX=1\n");
    StoredSettings expected;
    expected.baud = 9600;
    expected.hex = true;
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(expected));
}

TEST_F(SettingsFile, LoadReadsEveryKeyInItsSection) {
    const fs::path file = dir / "forms.ini";
    // Any case, blanks, CRLF and the hex forms all load: $10 is 16, 0x2580 is 9600, "7" is 7, x2
    // is 2, hex=2 is true, and 70000 loads as it stands.
    writeBytes(file, "[com]\r\n portno = $10 \r\nBAUD=0x2580\r\nDataBits=\"7\"\r\n"
                     "Parity=-1\r\nStopBits=x2\r\n\r\n[MODBUS]\r\nidnum=123\r\nhex=2\r\n"
                     "AdrDec=70000\r\n");
    EXPECT_EQ(fields(loadStoredSettings(IniFile(file))),
              std::tuple(16, 9600, 7, -1, 2, 123, true, 70000));
    // Every value here fails the conversion, so all fields keep their defaults.
    writeBytes(file, "[Com]\nPortNo=abc\nBaud=\nDataBits=8.0\n[Modbus]\nHEX=yes\nIDNUM=1 1\n");
    EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(StoredSettings{}));
}

// A port the file names is returned, and the file stays byte for byte; $10 and 0x3 count. No port,
// 0, "abc", 65 and -3 do not count. For those the call writes PortNo=64 over the old line, or adds
// [Com] at the end, keeping every other line.
TEST_F(SettingsFile, DemonstrationPortIsWrittenOnlyWhereTheFileNamesNone) {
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
        EXPECT_EQ(selectPortUnlessNamed(ini, 64, 64), c.named);
        EXPECT_EQ(readBytes(file), c.after);
    }
    fs::remove(file);
    IniFile missing(file);
    // For a missing file the first argument is returned and saved, as the load afterwards shows.
    EXPECT_EQ(selectPortUnlessNamed(missing, 7, 64), 7);
    EXPECT_EQ(loadStoredSettings(missing).portNo, 7);
}

// The values include INT32_MIN and INT32_MAX, and each save must load back the same through the
// same object and a fresh one. The final bytes show new Com keys after PortNo and before [Other],
// with "; kept" and [Other] unchanged. [Modbus] is appended with IDNUM, ADRDEC and HEX in that
// order.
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
        EXPECT_EQ(fields(loadStoredSettings(ini)), fields(values));
        EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(values));
    }
    EXPECT_EQ(readBytes(file), "; kept\n[Com]\nPortNo=0\nBaud=19200\nDataBits=8\nParity=0\n"
                               "StopBits=1\n[Other]\nx=y\n[Modbus]\nIDNUM=1\nADRDEC=0\nHEX=0\n");
}

// The keys of one save of these values, in the order they are written.
const std::vector<std::pair<std::string, std::string>> savedLines = {
    {"Com", "PortNo=3"},   {"Com", "Baud=9600"},   {"Com", "DataBits=7"},     {"Com", "Parity=2"},
    {"Com", "StopBits=2"}, {"Modbus", "IDNUM=17"}, {"Modbus", "ADRDEC=9101"}, {"Modbus", "HEX=1"},
};
// The values whose save gives exactly savedLines.
const StoredSettings savedValues{3, 9600, 7, 2, 2, 17, true, 9101};

// A new file after the first count keys of a save.
std::string newFileAfter(std::size_t count) {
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

// A save into a missing file writes all eight keys in savedLines order.
TEST_F(SettingsFile, SaveWritesTheKeysInOrder) {
    const fs::path file = dir / "order.ini";
    IniFile ini(file);
    saveStoredSettings(ini, savedValues);
    EXPECT_EQ(readBytes(file), newFileAfter(savedLines.size()));
}

#ifndef _WIN32
// The limit is the size of the file after written keys, so the next key cannot fit. The save must
// throw at that key and leave exactly the keys before it, or no file at all for 0, and no
// temporary.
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
        // Removed so the next round starts without a file and the name count stays right.
        fs::remove(file);
    }
}
#endif

// ---- Hostile files ----

const std::vector<std::pair<std::string, std::string>> storedKeys = {
    {"Com", "PortNo"},   {"Com", "Baud"},     {"Com", "DataBits"}, {"Com", "Parity"},
    {"Com", "StopBits"}, {"Modbus", "IDNUM"}, {"Modbus", "HEX"},   {"Modbus", "ADRDEC"},
};

// Same order as storedKeys, with hex as 0 or 1, so index i belongs to storedKeys[i].
std::vector<std::int32_t> loadedValues(const StoredSettings& s) {
    return {s.portNo, s.baud, s.dataBits, s.parity, s.stopBits, s.idNum, s.hex ? 1 : 0, s.adrDec};
}

// The defaults in that same order.
std::vector<std::int32_t> defaultValues() {
    return loadedValues(StoredSettings{});
}

// Only ASCII A to Z fold; the bytes of UTF-8 characters stay as they are.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// A lowered copy, for comparing names as the parser does.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// Every loaded value is the default or the conversion of a value that
// stands in the file.
void expectOnlyConvertedValues(const fs::path& file, const std::string& content) {
    // For each stored key: if readString finds nothing, the default must load. Otherwise the text
    // must stand in the file's bytes, and the load must equal its conversion with that key's
    // default, HEX as 0 or 1.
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
        // Reading only cuts blanks and a pair of quotes off the ends, so the text it returns is a
        // run of the file's own bytes.
        EXPECT_NE(content.find(*text), std::string::npos) << key;
        const std::int32_t converted = strToIntDef(*text, defaults[i]);
        EXPECT_EQ(loaded[i], key == "HEX" ? (converted != 0 ? 1 : 0) : converted) << key;
    }
}

std::string randomBytes(std::mt19937& random) {
    // The s suffix keeps the NUL; with the names and digits these bytes give the parser headers,
    // keys and numbers to find.
    static const std::string structural = "[]=;\"' \t\r\n\0"s + "ComModbusPortNoHEXIDNUM0x$-9";
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 2048)(random), '\0');
    for (char& b : bytes) {
        // The low bit of each draw chooses a table byte or a raw byte from bits 1 to 8, so about
        // half the bytes are structural.
        const auto pick = random();
        b = pick % 2 ? structural[(pick >> 1) % structural.size()]
                     : static_cast<char>((pick >> 1) & 0xFF);
    }
    return bytes;
}

// A file made of whole lines whose meaning the generator knows, so the
// values it must load follow from how it was made.
struct GeneratedFile {
    // The bytes to write.
    std::string content;
    // One value per storedKeys entry, in loadedValues order.
    std::vector<std::int32_t> expected;
};

// A line is a header one time in four, noise one time in four, and a key line otherwise. Loading
// takes only the first section of a name and the first key in it. So a value is recorded only
// while the current section is the first of its lowered name and the key has none yet.
GeneratedFile randomLines(std::mt19937& random) {
    struct Spelling {
        const char* text;
        const char* name; // nullptr: the line names no section
    };
    // Each with the name the parser gives it; "[Com" and "[Modbus=1" are no headers, so the
    // current section stays.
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
    // For example "'9'" reads 9, while "'3\"" keeps both quotes since they do not match.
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
    // Lines that are no key: comments, a line without '=', junk and raw bytes.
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
                // A repeated name gives nullopt, so the keys under it go unrecorded.
                const bool first = seenSections.insert(header.name).second;
                section = first ? std::optional<std::string>(header.name) : std::nullopt;
            }
        } else if (kind == 3) {
            line = noise[random() % noise.size()];
        } else {
            const std::string& key = keys[random() % keys.size()];
            const Value& value = values[random() % values.size()];
            const std::string pad = random() % 2 ? "" : " ";
            // pad is empty or one blank in all three places, and reading drops it.
            line = pad + key + pad + "=" + pad + value.raw;
            // Nothing is recorded outside a first section, and a key keeps its first value.
            for (std::size_t k = 0; section && k < storedKeys.size(); ++k) {
                if (lowered(storedKeys[k].first) == *section &&
                    lowered(storedKeys[k].second) == lowered(key) && !firstRead[k])
                    firstRead[k] = value.read;
            }
        }
        out.content += line;
        // The last line ends only half the time.
        if (i + 1 < lineCount || random() % 2)
            out.content += endings[random() % endings.size()];
    }
    const auto defaults = defaultValues();
    for (std::size_t k = 0; k < storedKeys.size(); ++k) {
        // Converted just as the load does: "99999999999" gives the default and "$FFFFFFFF" gives
        // -1.
        const std::int32_t v = firstRead[k] ? strToIntDef(*firstRead[k], defaults[k]) : defaults[k];
        out.expected.push_back(storedKeys[k].second == "HEX" ? (v != 0 ? 1 : 0) : v);
    }
    return out;
}

// Section and key are both compared after ASCII lowering.
bool sameKey(const std::pair<std::string, std::string>& a,
             const std::pair<std::string, std::string>& b) {
    return lowered(a.first) == lowered(b.first) && lowered(a.second) == lowered(b.second);
}

// After one write every other key reads as before, and the written one as written.
void expectWriteChangesOnlyItsKey(const fs::path& file, std::mt19937& random) {
    // Probes include case variants, an inner blank, an absent section and a key built of section
    // names.
    static const std::vector<std::pair<std::string, std::string>> probes = {
        {"Com", "PortNo"}, {"com", "BAUD"},    {"Modbus", "IDNUM"}, {"Modbus", "Hex"},
        {"Other", "x"},    {"Com", "Port No"}, {"New", "Key"},      {"Com", "ComModbus"},
    };
    // Values that need quoting, '=', an inner NUL and a lone 0xff byte.
    static const std::vector<std::string> values = {"5",   "",         " x ", "'q'",
                                                    "a=b", "nul\0in"s, "\xff"};
    IniFile ini(file);
    std::vector<std::optional<std::string>> before;
    for (const auto& [s, k] : probes)
        before.push_back(ini.readString(s, k));
    const auto& written = probes[random() % probes.size()];
    const std::string& value = values[random() % values.size()];
    // One write, its key and value drawn from the shared generator, so the seed repeats the
    // choice.
    ini.writeString(written.first, written.second, value);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Only the written key may change, and it must read back exactly.
        const auto expected =
            sameKey(probes[i], written) ? std::optional<std::string>(value) : before[i];
        EXPECT_EQ(ini.readString(probes[i].first, probes[i].second), expected) << probes[i].second;
    }
}

// 400 random files from a fixed seed. The trace names seed and file index for a rerun, and the
// last check shows no write left a temporary.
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
        // The first failure ends the loop, so one fault shows once.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"random.ini"});
}

// 1000 generated files: each load must match the generator's own derivation, and one write into
// each must change only its key.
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

// Each content is made right before it is written and dropped after; expected needs an entry per
// maker.
void expectLoads(const fs::path& file, const std::vector<std::function<std::string()>>& makers,
                 const std::vector<StoredSettings>& expected) {
    for (std::size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        writeBytes(file, makers[i]()); // one at a time: together they would take too much
        EXPECT_EQ(fields(loadStoredSettings(IniFile(file))), fields(expected[i]));
    }
}

// Runs of 16 MiB or half that. Files of only '[', '=' or NUL name no stored key, and 8 MiB of
// blanks on each side of 9600 are trimmed. A huge key name is ignored, and 8 Mi nines overflow to
// the default. A huge section name is another section, and blanks before Modbus in a header are
// trimmed.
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
    // The write ends the unended line before adding its own; EXPECT_TRUE avoids printing 16 MiB on
    // failure.
    const std::string equalsOnly(longLine, '=');
    writeBytes(file, equalsOnly);
    IniFile(file).writeInteger("Com", "PortNo", 5);
    EXPECT_TRUE(readBytes(file) == equalsOnly + "\n[Com]\nPortNo=5");
}

// About 4 Mi empty lines, or bare CRs followed by one LF; 200000 [Com] sections where only the
// first, empty one counts; and 200000 keys whose names only begin with IDNUM before the real one.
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

// At exactly maxFileSize the file reads. One byte more and reads give nothing and load gives the
// defaults. A write then fails naming the path, while size and folder stay as they were.
TEST_F(SettingsFile, FilesBeyondTheSizeLimitAreNeitherReadNorReplaced) {
    const fs::path file = dir / "limit.ini";
    writeBytes(file, "[Com]\nPortNo=5\n");
    fs::resize_file(file, IniFile::maxFileSize); // the rest are zero bytes
    IniFile ini(file);
    // The zero bytes after "PortNo=5\n" form one last line without '=', which names nothing.
    EXPECT_EQ(ini.readInteger("Com", "PortNo", 0), 5) << "at the limit";

    fs::resize_file(file, IniFile::maxFileSize + 1);
    EXPECT_EQ(ini.readString("Com", "PortNo"), std::nullopt);
    EXPECT_EQ(fields(loadStoredSettings(ini)), fields(StoredSettings{}));
    expectWriteError([&] { ini.writeInteger("Com", "PortNo", 6); }, file);
    EXPECT_EQ(fs::file_size(file), IniFile::maxFileSize + 1);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"limit.ini"});
}

} // namespace

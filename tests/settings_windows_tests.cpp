// The settings file through the Windows file calls: replacing a file that
// other programs hold open, writing in place where they do not let it be
// replaced, refusing where they hold it alone, a replacement that fails
// midway, temporaries left behind, and paths beyond ASCII.

#include "settings/IniFile.h"
#include "settings/NativeFile.h"
#include "settings/SettingsPlace.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Tests the settings file against the real Windows file calls, each test in its own fresh
// temporary folder. Handles from CreateFileW with chosen sharing flags act as another program
// holding the file. Comparing a file's index before and after a save tells a file replaced by a
// new one from one written in place. FailedReplacement swaps nativeFile::replaceFileCall for
// FailingReplace::call and restores it afterwards. Other tests check that abandoned temporaries
// are cleaned up, non-ASCII paths, and where a copy keeps its settings.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Closes its handle once, on destruction, unless it is INVALID_HANDLE_VALUE. This is the value
// CreateFileW gives on failure, and callers assert against it. Copying is deleted so no handle is
// closed twice.
class Handle {
public:
    explicit Handle(HANDLE h) : handle(h) {}
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

// Another program holding the file open, sharing with others what it lets
// them do.
Handle holdOpen(const fs::path& file, DWORD sharing) {
    // Opens with OPEN_EXISTING. A missing file, or one whose holder shares too little, gives
    // INVALID_HANDLE_VALUE.
    return Handle(CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Tells a file written in place from one replaced by a new file.
std::uint64_t fileIdOf(const fs::path& file) {
    // Shares everything so it can open the file even while a test's holder has it open.
    const Handle opened = holdOpen(file, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(opened.get(), &info)) << file;
    // Joins the high and low halves of the index, e.g. high 1 and low 2 give 0x100000002. If the
    // open failed, the EXPECT reports it and the zeroed info gives 0.
    return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

class WindowsSettingsFile : public ::testing::Test {
protected:
    // create_directory returns false when the name already exists, so the loop draws new numbers
    // until it gets a folder no earlier run left behind.
    void SetUp() override {
        std::mt19937 random{std::random_device{}()};
        do
            dir =
                fs::temp_directory_path() / ("settings_windows_tests-" + std::to_string(random()));
        while (!fs::create_directory(dir));
    }
    void TearDown() override {
        std::error_code ec;
        // Uses the error_code overload so a failed cleanup does not throw from TearDown.
        fs::remove_all(dir, ec);
    }

    static void writeBytes(const fs::path& file, const std::string& bytes) {
        // Binary mode keeps "\r\n" exactly as given. The temporary stream is flushed and closed at
        // the end of the statement.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string readBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return std::move(content).str();
    }
    // The names in the folder that belong to the settings file: it, and any
    // temporary file of its that was left behind.
    std::set<std::string> namesOf(const std::string& name) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string found = utf8(entry.path().filename());
            if (found.starts_with(name))
                names.insert(found);
        }
        return names;
    }

    fs::path dir;
};

// With no other holder, a save should give the file a new index and leave no temporary behind.
TEST_F(WindowsSettingsFile, WriteReplacesTheFileWithANewOne) {
    const fs::path file = dir / "modbus-master.ini";
    writeBytes(file, "[Com]\r\nPortNo=3\r\n");
    const std::uint64_t before = fileIdOf(file);
    IniFile(file).writeInteger("Com", "PortNo", 7);
    EXPECT_EQ(readBytes(file), "[Com]\r\nPortNo=7\r\n");
    EXPECT_NE(fileIdOf(file), before);
    EXPECT_EQ(namesOf("modbus-master.ini"), std::set<std::string>{"modbus-master.ini"});
}

TEST_F(WindowsSettingsFile, FileThatOthersHoldOpenIsWrittenAsFarAsTheyAllow) {
    struct Case {
        const char* title;
        DWORD sharing; // what the holder lets others do
        bool replaced; // false: written in place
    };
    const Case cases[] = {
        {"reading, writing and deletion shared: replaced",
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"no deletion: written in place", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    };
    // Every case reuses the same file name, so each case ends by removing the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path file = dir / "held.ini";
        writeBytes(file, "; kept\r\n[Com]\r\nPortNo=3\r\n");
        const std::uint64_t before = fileIdOf(file);
        {
            const Handle holder = holdOpen(file, c.sharing);
            ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
            IniFile ini(file);
            // Growing to 12345 and then shrinking to 4 checks that an in-place write also cuts the
            // file. Otherwise the bytes left over from the longer text would follow "PortNo=4".
            ini.writeInteger("Com", "PortNo", 12345); // grows
            ini.writeInteger("Com", "PortNo", 4);     // shrinks
            ini.writeBool("Modbus", "HEX", true);     // a new section
        }
        EXPECT_EQ(readBytes(file), "; kept\r\n[Com]\r\nPortNo=4\r\n[Modbus]\r\nHEX=1\r\n");
        // When the holder does not share deletion, the file cannot be replaced, so its index must
        // stay the same.
        EXPECT_EQ(fileIdOf(file) != before, c.replaced);
        // No temporary file of the settings file is left.
        EXPECT_EQ(namesOf("held.ini"), std::set<std::string>{"held.ini"});
        fs::remove(file);
    }
}

TEST_F(WindowsSettingsFile, FileHeldByAnotherProgramAloneIsNotWritten) {
    const fs::path file = dir / "locked.ini";
    const std::string before = "[Com]\r\nPortNo=3\r\n";
    writeBytes(file, before);
    {
        // Sharing 0 means exclusive. The reader then falls back to its default and the writer
        // throws, leaving the bytes and the folder untouched.
        const Handle holder = holdOpen(file, 0);
        ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
        IniFile ini(file);
        EXPECT_EQ(ini.readInteger("Com", "PortNo", 42), 42) << "it cannot be read either";
        try {
            ini.writeInteger("Com", "PortNo", 9);
            ADD_FAILURE() << "the write succeeded";
        } catch (const SettingsWriteError& e) {
            // The message is the path in UTF-8 followed by a fixed suffix.
            EXPECT_EQ(e.what(), utf8(file) + " に書き込めません");
        }
    }
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(namesOf("locked.ini"), std::set<std::string>{"locked.ini"});
}

TEST_F(WindowsSettingsFile, PathsBeyondAsciiAreWrittenReadAndNamed) {
    const fs::path folder = dir / L"設定フォルダ";
    fs::create_directory(folder);
    const fs::path file = folder / L"モドバス.ini";
    IniFile ini(file);
    ini.writeString("Com", "Name", "ポート");
    ini.writeInteger("Com", "PortNo", 7);
    EXPECT_EQ(ini.readString("Com", "Name"), "ポート");
    EXPECT_EQ(ini.readInteger("Com", "PortNo", 0), 7);
    EXPECT_TRUE(fs::exists(file));

    // A subfolder that is never created. The write must throw rather than create it.
    const fs::path missing = folder / L"無い" / L"x.ini";
    try {
        IniFile(missing).writeInteger("Com", "PortNo", 1);
        ADD_FAILURE() << "the write succeeded";
    } catch (const SettingsWriteError& e) {
        EXPECT_EQ(e.what(), utf8(missing) + " に書き込めません");
    }

    // settingsPathFor swaps the executable's extension for ".ini" and keeps its folder.
    EXPECT_EQ(settingsPathFor(folder / L"マスター.exe"), folder / L"マスター.ini");
}

// ---- A replacement that fails midway ----

// Stands in for ReplaceFileW: makes the file moves that its documentation
// gives for one failure, then fails with that code. Optionally it also holds
// the replacement open without sharing, so that it cannot be moved either.
struct FailingReplace {
    // The error code that call reports. The switch picks which file moves happen first.
    static inline DWORD code = 0;
    static inline bool holdReplacement = false;
    // Records the backup name that the saver passed, or an empty string for null, so the test can
    // check its pattern.
    static inline std::wstring backupSeen;
    // Kept so releaseReplacement can close it after the test or before a retry.
    static inline HANDLE heldReplacement = INVALID_HANDLE_VALUE;

    static bool move(LPCWSTR from, const std::wstring& to) {
        // MOVEFILE_REPLACE_EXISTING lets a move succeed even if something already has the target
        // name.
        return MoveFileExW(from, to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }

    // Never replaces anything and always returns FALSE. With ERROR_UNABLE_TO_MOVE_REPLACEMENT and
    // no backup name, the old file stays under its ".gone" name.
    static BOOL WINAPI call(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup) {
        backupSeen = backup ? backup : L"";
        // Without a backup name the old file is no longer under its name.
        const std::wstring away = backup ? std::wstring(backup) : std::wstring(replaced) + L".gone";
        switch (code) {
        case ERROR_UNABLE_TO_REMOVE_REPLACED: // nothing moved
            break;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT: // with a backup: moved away and back
            move(replaced, away);
            if (backup)
                move(away.c_str(), replaced);
            break;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: // the old file under another name
            move(replaced, away);
            break;
        }
        // Opened without sharing, so the saver can neither move nor delete the replacement.
        if (holdReplacement)
            heldReplacement = CreateFileW(replacement, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // Set after the moves and the open, because those calls may overwrite the thread's last
        // error.
        SetLastError(code);
        return FALSE;
    }
};

class FailedReplacement : public WindowsSettingsFile {
protected:
    void SetUp() override {
        WindowsSettingsFile::SetUp();
        // systemReplace is set when the fixture is built, before SetUp runs, so it holds the call
        // that was in place before this swap.
        nativeFile::replaceFileCall = &FailingReplace::call;
    }
    void TearDown() override {
        nativeFile::replaceFileCall = systemReplace;
        // Closes the held replacement before the base TearDown, so remove_all can delete it.
        releaseReplacement();
        WindowsSettingsFile::TearDown();
    }
    static void releaseReplacement() {
        if (FailingReplace::heldReplacement != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(FailingReplace::heldReplacement, INVALID_HANDLE_VALUE));
    }

    const nativeFile::ReplaceFileCall systemReplace = nativeFile::replaceFileCall;
};

TEST_F(FailedReplacement, LeavesTheSettingsFileUnderItsNameWithTheNewText) {
    struct Case {
        const char* title;
        DWORD code;
        bool holdReplacement;
        bool inPlace; // false: the new file took the old one's place
    };
    const Case cases[] = {
        {"old file not removed: written in place", ERROR_UNABLE_TO_REMOVE_REPLACED, false, true},
        {"new file not moved: written in place", ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, true},
        {"old file moved away: the new one moved in", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false,
         false},
        {"old file moved away, the new one held: the old one back, written in place",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, true},
    };
    // Gives every case its own file name, so files left by one case do not count in another's
    // namesOf.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string name = "case" + std::to_string(n++) + ".ini";
        const fs::path file = dir / name;
        writeBytes(file, "; kept\r\n[Com]\r\nPortNo=3\r\n");
        const std::uint64_t before = fileIdOf(file);
        // These statics are read by FailingReplace::call during the save below.
        FailingReplace::code = c.code;
        FailingReplace::holdReplacement = c.holdReplacement;
        IniFile(file).writeInteger("Com", "PortNo", 12345);
        EXPECT_EQ(readBytes(file), "; kept\r\n[Com]\r\nPortNo=12345\r\n");
        EXPECT_EQ(fileIdOf(file) == before, c.inPlace);

        // The backup name follows the temporaries' pattern.
        const std::string backup = utf8(fs::path(FailingReplace::backupSeen).filename());
        // ".tmp" plus eight characters adds 12. For example, "case0.ini" (9 characters) gives a
        // 21-character backup name such as "case0.ini.tmp0123ABCD".
        EXPECT_TRUE(backup.starts_with(name + ".tmp") && backup.size() == name.size() + 12)
            << backup;
        const std::set<std::string> names = namesOf(name);
        if (!c.holdReplacement) {
            EXPECT_EQ(names, std::set<std::string>{name});
            continue;
        }
        // The held replacement could not be removed; once let go, the next
        // save removes it.
        EXPECT_EQ(names.size(), 2u);
        // Releases the replacement and stops holding it, so the next save can remove it.
        releaseReplacement();
        FailingReplace::holdReplacement = false;
        IniFile(file).writeInteger("Com", "PortNo", 4);
        EXPECT_EQ(readBytes(file), "; kept\r\n[Com]\r\nPortNo=4\r\n");
        EXPECT_EQ(namesOf(name), std::set<std::string>{name});
    }
}

// ---- Temporaries left behind ----

TEST_F(WindowsSettingsFile, SaveRemovesTemporariesThatNoWriterHolds) {
    const fs::path file = dir / "modbus-master.ini";
    writeBytes(file, "[Com]\r\nPortNo=3\r\n");
    // The abandoned name fits the temporaries' pattern and has no holder, so a save removes it.
    // The live one fits too but is held, so it must be kept.
    const std::string abandoned = "modbus-master.ini.tmp0123ABCD";
    const std::string live = "modbus-master.ini.tmpFFFF0000";
    const std::set<std::string> notOurs = {
        "modbus-master.ini.tmpXYZ", "modbus-master.ini.tmp0123ABCD0", "modbus-master.ini.old"};
    for (const std::string& name : notOurs)
        writeBytes(dir / name, "not a temporary of ours");
    writeBytes(dir / abandoned, "left by a killed save");
    writeBytes(dir / live, "being written");
    {
        // Held as a writer holds its temporary.
        const Handle writer(CreateFileW((dir / live).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);
        IniFile(file).writeInteger("Com", "PortNo", 4);
        std::set<std::string> expected = notOurs;
        expected.insert({"modbus-master.ini", live});
        EXPECT_EQ(namesOf("modbus-master.ini"), expected);
    }
    // The writer's handle is closed now, so this save removes the formerly live temporary.
    IniFile(file).writeInteger("Com", "PortNo", 5);
    std::set<std::string> expected = notOurs;
    expected.insert("modbus-master.ini");
    EXPECT_EQ(namesOf("modbus-master.ini"), expected);
    EXPECT_EQ(readBytes(file), "[Com]\r\nPortNo=5\r\n");
}

// ---- Where a copy keeps its settings ----

TEST_F(WindowsSettingsFile, TheInstallersMarkerMakesACopyInstalled) {
    const fs::path executable = dir / "modbus-master.exe";
    // Before the marker exists, the form depends only on installedBuild.
    EXPECT_EQ(formOf(executable), installedBuild ? CopyForm::installed : CopyForm::portable);
    if (!installedBuild) {
        EXPECT_EQ(settingsFileOf(executable), dir / "modbus-master.ini");
        EXPECT_EQ(portFolderOf(executable), dir / "ports");
    }
    // Once the marker is next to the executable, the copy counts as installed, and its settings
    // and ports move to the user folder.
    writeBytes(dir / std::string(installedMarker), "");
    EXPECT_EQ(formOf(executable), CopyForm::installed);
    EXPECT_EQ(settingsFileOf(executable), userSettingsFolder() / "modbus-master.ini");
    EXPECT_EQ(portFolderOf(executable), userSettingsFolder() / "ports");
    fs::create_directory(dir / "modbus-master.installed.d");
    // The marker in dir does not count for an executable in a subfolder of dir.
    EXPECT_EQ(formOf(dir / "modbus-master.installed.d" / "x.exe"),
              installedBuild ? CopyForm::installed : CopyForm::portable);
}

TEST_F(WindowsSettingsFile, UserFolderIsInTheRoamingApplicationData) {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    // _wgetenv returns null when APPDATA is unset. The assert then stops the test before building
    // a path from null.
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(userSettingsFolder(), fs::path(appData) / L"modbus-master");
    const fs::path folder = dir / L"ユーザー" / L"modbus-master";
    // Creates both nested levels, neither of which exists yet.
    makeMissingFolders(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    IniFile(folder / std::string(userSettingsFileName)).writeInteger("Com", "PortNo", 3);
    // A file written from nothing uses "\n" line endings, as in the EmptyText case.
    EXPECT_EQ(readBytes(folder / "modbus-master.ini"), "[Com]\nPortNo=3\n");
}

} // namespace

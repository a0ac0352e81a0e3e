// Where a copy keeps its settings: the portable and the installed form, the
// user's own folder and how it is made.

#include "tests/fixtures/SettingsFiles.h"

using namespace std::string_literals;

namespace {

// Permissions and owners are POSIX matters; the Windows file calls have
// their own tests (settings_windows_tests.cpp).
#ifndef _WIN32

// ---- Where a copy keeps its settings ----

TEST_F(SettingsFile, OnlyTheBuildMakesALinuxCopyInstalled) {
    // The executable need not exist; the form depends only on how the program was built.
    const fs::path executable = dir / "modbus-master";
    const CopyForm built = installedBuild ? CopyForm::installed : CopyForm::portable;
    EXPECT_EQ(formOf(executable), built);
    // An empty installer marker placed beside the executable does not change the form of a Linux
    // copy.
    writeBytes(dir / std::string(installedMarker), "");
    EXPECT_EQ(formOf(executable), built) << "the Windows installer's marker means nothing here";
}

// The environment of the process, put back as it was after each test.
class UserSettingsFolder : public SettingsFileOfAUser {
protected:
    // Each variable is saved as nullopt when unset, so TearDown can unset it rather than set it to
    // an empty string.
    void SetUp() override {
        SettingsFileOfAUser::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // The environment is put back before the base fixture's TearDown.
    void TearDown() override {
        for (const auto& [name, value] : saved)
            setVariable(name.c_str(), value);
        SettingsFileOfAUser::TearDown();
    }
    // nullopt unsets the variable; an empty string sets it to empty, which the cases treat as a
    // value of its own.
    static void setVariable(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// XDG_CONFIG_HOME counts only when absolute; otherwise HOME counts only when absolute; otherwise
// the passwd entry's home folder is used.
TEST_F(UserSettingsFolder, FollowsAnAbsoluteConfigHomeThenTheHomeFolder) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path ownHome = user->pw_dir;
    struct Case {
        std::optional<std::string> home, configHome;
        fs::path folder;
    };
    // A relative or empty XDG_CONFIG_HOME falls back to HOME, and an unset, relative or empty HOME
    // falls back to the passwd home folder.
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

// Saving one form's settings must leave the other form's file as it was and leave no temporary in
// either folder.
TEST_F(UserSettingsFolder, PortableAndInstalledPlacesKeepToTheirOwnFiles) {
    // A portable copy in bin/, and the user's folder of an installed one.
    fs::create_directory(dir / "bin");
    // For an executable in bin/ the portable file is modbus-master.ini beside it, as the names
    // check below shows.
    const fs::path portable = settingsPathFor(dir / "bin" / "modbus-master");
    setVariable("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path installed = userSettingsFolder() / userSettingsFileName;
    EXPECT_EQ(installed, dir / "config" / "modbus-master" / "modbus-master.ini");
    writeBytes(portable, "[Com]\nPortNo=3\n");

    // The installed file's folders are made before the first save into them.
    makeMissingFolders(installed.parent_path());
    IniFile installedFile(installed);
    saveStoredSettings(installedFile, StoredSettings{});
    EXPECT_EQ(readBytes(portable), "[Com]\nPortNo=3\n");
    EXPECT_EQ(namesIn(dir / "bin"), std::set<std::string>{"modbus-master.ini"});

    const std::string saved = readBytes(installed);
    StoredSettings values;
    values.portNo = 9;
    IniFile portableFile(portable);
    saveStoredSettings(portableFile, values);
    EXPECT_EQ(readBytes(installed), saved);
    EXPECT_EQ(namesIn(installed.parent_path()), std::set<std::string>{"modbus-master.ini"});
}

TEST_F(UserSettingsFolder, TheSettingsFileAndThePortFolderAreInOnePlace) {
    setVariable("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path executable = dir / "bin" / "modbus-master";
    // The expected place follows the build: the user's config folder for an installed build, the
    // executable's folder for a portable one.
    const fs::path place = installedBuild ? dir / "config" / "modbus-master" : dir / "bin";
    EXPECT_EQ(settingsFileOf(executable), place / "modbus-master.ini");
    EXPECT_EQ(portFolderOf(executable), place / "ports");
}

TEST_F(UserSettingsFolder, MadeWithMode0700AndOnlyWhereMissing) {
    // A umask of 0 lets the checked mode be the one the folders were made with, not one cut by the
    // mask.
    const mode_t mask = ::umask(0);
    const fs::path ports = dir / "a" / "b" / "ports";
    makeMissingFolders(ports);
    ::umask(mask);
    for (const fs::path& folder : {dir / "a", dir / "a" / "b", ports})
        EXPECT_EQ(statusOf(folder).st_mode & 07777, 0700u) << folder;
    fs::permissions(dir / "a", fs::perms(0755));
    // A second call finds every folder existing and changes none of them.
    makeMissingFolders(ports);
    EXPECT_EQ(statusOf(dir / "a").st_mode & 07777, 0755u) << "an existing folder stays as it is";
    setVariable("XDG_CONFIG_HOME", (dir / "config").string());
    // madeUserPortFolder makes the ports folder under the user's settings folder and returns its
    // path.
    EXPECT_EQ(madeUserPortFolder(), dir / "config" / "modbus-master" / "ports");
    EXPECT_TRUE(fs::is_directory(dir / "config" / "modbus-master" / "ports"));
}

// sudo may keep the user's HOME: the root run's folders and file are the
// user's, and the user's next run saves.
TEST_F(UserSettingsFolder, RootRunWithTheUsersHomeThenTheUsersRunSaves) {
    if (!runAsRoot())
        GTEST_SKIP() << "only root can make a folder of another user's";
    const fs::path home = dir / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), unprivilegedUser, unprivilegedGroup), 0);
    setVariable("HOME", home.string());
    // With XDG_CONFIG_HOME unset, the settings folder falls back to HOME/.config.
    setVariable("XDG_CONFIG_HOME", std::nullopt);
    const fs::path file = userSettingsFolder() / userSettingsFileName;
    ASSERT_EQ(file, home / ".config" / "modbus-master" / "modbus-master.ini");
    // Each save first makes any missing folders, then saves with the given port number.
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
    // Every folder root made, the port folder and the file belong to the user who owns HOME.
    for (const fs::path& made :
         {home / ".config", file.parent_path(), file.parent_path() / "ports", file}) {
        EXPECT_EQ(statusOf(made).st_uid, unprivilegedUser) << made;
        EXPECT_EQ(statusOf(made).st_gid, unprivilegedGroup) << made;
    }
    // The settings folder is made with mode 0700.
    EXPECT_EQ(statusOf(file.parent_path()).st_mode & 07777, 0700u);
    // The user's own run can save in the folders root made.
    EXPECT_EQ(asUnprivilegedUser([&] { return saveAs(5); }), "written");
    EXPECT_EQ(loadStoredSettings(IniFile(file)).portNo, 5);
}

#endif

} // namespace

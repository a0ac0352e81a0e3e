// Owners and permissions of the settings file: what a user may write,
// in place or replaced, owners and modes kept, a run with more rights and then
// the user's, and the temporaries of a save killed midway.

#include "tests/fixtures/SettingsFiles.h"

using namespace std::string_literals;

namespace {

// Permissions and owners are POSIX matters; the Windows file calls have
// their own tests (settings_windows_tests.cpp).
#ifndef _WIN32

TEST_F(SettingsFileOfAUser, WriteRespectsPermissionsOfFileAndFolder) {
    // Each case gives the file's mode (nullopt means no file is made), the folder's mode, and
    // whether the unprivileged write is expected to succeed.
    struct PermissionCase {
        const char* title;
        std::optional<fs::perms> fileMode; // nullopt: no file yet
        fs::perms folderMode;
        bool written;
    };
    // By these expectations a write needs an existing file that is both readable and writable, or
    // a writable folder to make a new one in; a write-only file (0222) fails like a read-only one.
    const std::vector<PermissionCase> cases = {
        {"writable file, writable folder", fs::perms(0666), fs::perms(0777), true},
        {"no file, writable folder", std::nullopt, fs::perms(0777), true},
        {"read-only file, writable folder", fs::perms(0444), fs::perms(0777), false},
        {"read-only file, read-only folder", fs::perms(0444), fs::perms(0555), false},
        {"file without permissions, writable folder", fs::perms::none, fs::perms(0777), false},
        {"write-only file, writable folder", fs::perms(0222), fs::perms(0777), false},
        {"no file, read-only folder", std::nullopt, fs::perms(0555), false},
    };
    // The content the file must still hold, byte for byte, after any failed write.
    const std::string before = "[Com]\nPortNo=3\n";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets its own folder, made writable so the file can be written and given its
        // mode before the folder's own mode is applied.
        const fs::path folder = folderWithMode("case" + std::to_string(n++), fs::perms(0777));
        const fs::path file = folder / "locked.ini";
        if (c.fileMode) {
            writeBytes(file, before);
            fs::permissions(file, *c.fileMode);
        }
        // The folder's mode comes last: applied earlier, a 0555 folder would block the setup write
        // of the file itself.
        fs::permissions(folder, c.folderMode);
        // Names before the write, so a failed write is seen to leave no temporary or other new
        // file behind.
        const std::set<std::string> names = namesIn(folder);
        // The outcome is the text "written" or the error text that writeErrorText gives for this
        // file.
        const std::string outcome = writeAsUnprivilegedUser(file, "Com", "PortNo", "4");
        if (c.written) {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(IniFile(file).readInteger("Com", "PortNo", 0), 4);
            // A successful write leaves only the settings file, with no temporary beside it.
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"locked.ini"});
            continue;
        }
        EXPECT_EQ(outcome, writeErrorText(file));
        EXPECT_EQ(namesIn(folder), names);
        // Only a case that made a file has old bytes to compare.
        if (c.fileMode) {
            // The test's own user, when it is not root, may not read it either.
            fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(readBytes(file), before);
        }
    }
}

// The folder is 0555, so no temporary can be made beside the file; the 0666 file can still be
// written, and the unchanged inode shows each write rewrites it in place.
TEST_F(SettingsFileOfAUser, WritableFileInAnUnwritableFolderIsWrittenInPlace) {
    const fs::path folder = folderWithMode("system", fs::perms(0755));
    const fs::path file = folder / "settings.ini";
    writeBytes(file, "; mine\n[Com]\nPortNo=3\nBaud=9600\n[Other]\nx=y\n");
    fs::permissions(file, fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
    // Same inode after a write means the same file was rewritten rather than replaced by a new
    // one.
    const ino_t inode = inodeOf(file);
    struct Step {
        const char* title;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // The steps build on each other: the file grows, shrinks (so the in-place write must also cut
    // off the old tail), keeps its length, gets a key at the end of its section before [Other],
    // and gets a new section at the end.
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
    // The write runs as the unprivileged user with FileSizeLimit set to the file's present length,
    // so there is no room for the file to grow.
    const auto writeWithoutRoom = [&](const std::string& value) {
        return asUnprivilegedUser([&] {
            FileSizeLimit limit(before.size());
            return writeOutcome([&] { IniFile(file).writeString("Modbus", "IDNUM", value); });
        });
    };
    // "1234567" replaces "17", five bytes more than the limit allows, so the write fails and the
    // old bytes stay.
    EXPECT_EQ(writeWithoutRoom("1234567"), writeErrorText(file));
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(writeWithoutRoom("5"), "written");
    // "IDNUM=17\n" ends the file; dropping its last three bytes "17\n" and adding "5\n" makes the
    // file one byte shorter, which fits under the limit.
    EXPECT_EQ(readBytes(file), before.substr(0, before.size() - 3) + "5\n");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"settings.ini"});
}

// As root, a longer value makes the writer replace the file (a new inode), yet each owner, group
// and mode must come back as they were.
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
        // chown comes before chmod, so the set-group bit of 02750 is set after the group change
        // and survives it.
        ASSERT_EQ(::chown(file.c_str(), user, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const ino_t inode = inodeOf(file);
        // This write runs as the test's own process, root, not as the unprivileged user.
        IniFile(file).writeInteger("Com", "PortNo", 12345);
        EXPECT_EQ(readBytes(file), "[Com]\nPortNo=12345\n");
        EXPECT_EQ(ownershipOf(file), std::tuple(user, group, mode));
        EXPECT_NE(inodeOf(file), inode) << "the file is replaced as a whole";
    }
    // Only the test's files remain, one per owner case.
    EXPECT_EQ(namesIn(dir).size(), owners.size()) << "no temporary file is left";
}

// The user may make files in this 0777 folder but cannot give them to root or to group 4321, so a
// replacement could not keep the owner; the write must instead go into the file itself, keeping
// its inode.
TEST_F(SettingsFileOfAUser, FileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
    if (!runAsRoot())
        GTEST_SKIP() << "only root can give a file to another user";
    // A folder anyone may write: the user can make the new file, but cannot
    // give it to root or to a group the user is not in.
    const fs::path folder = folderWithMode("shared", fs::perms(0777));
    // Root's world-writable file, and the user's own file in a group the user is not in; the user
    // can write both.
    const std::vector<std::tuple<uid_t, gid_t, unsigned>> owners = {
        {0, 0, 0666},
        {unprivilegedUser, 4321, 0660},
    };
    // The expected names grow with each case, so the check at the end covers every file made.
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

// Modes stay through rewrites, a new file gets the default mode, and a write through a symlink
// changes the target while the link stays a link.
TEST_F(SettingsFile, WriteKeepsPermissionBitsAndLinks) {
    const fs::path file = dir / "modes.ini";
    writeBytes(file, "[Com]\n");
    for (fs::perms mode : {fs::perms(0640), fs::perms(0604), fs::perms(0660)}) {
        fs::permissions(file, mode);
        // The mode as an integer is only a different value for each pass, so every write changes
        // the content.
        IniFile(file).writeInteger("Com", "PortNo", static_cast<int>(mode));
        EXPECT_EQ(fs::status(file).permissions(), mode);
    }

    // umask has no call that only reads it, so it is set to 022 and the old mask put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    IniFile(dir / "fresh.ini").writeInteger("Com", "PortNo", 1);
    // A new file gets 0666 without the umask bits: with a umask of 022 that is 0644.
    EXPECT_EQ(fs::status(dir / "fresh.ini").permissions(), fs::perms(0666 & ~mask));

    fs::create_directory(dir / "real");
    writeBytes(dir / "real" / "target.ini", "[Com]\nPortNo=1\n");
    // The link's target is relative and resolves against dir, to real/target.ini.
    fs::create_symlink(fs::path("real") / "target.ini", dir / "link.ini");
    IniFile(dir / "link.ini").writeInteger("Com", "PortNo", 2);
    // Had the writer replaced link.ini with a new file, it would now be a regular file rather than
    // a symlink.
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readBytes(dir / "real" / "target.ini"), "[Com]\nPortNo=2\n");
    // No temporary is left in the target's folder, where a replacement of the target would be
    // made.
    EXPECT_EQ(namesIn(dir / "real"), std::set<std::string>{"target.ini"});
}

// ---- A run with more rights, then the user's ----

// A folder of the unprivileged user's own, as a home folder is.
class SettingsFileInAUsersFolder : public SettingsFileOfAUser {
protected:
    // A test of this fixture skips unless it runs as root; otherwise it gets a 0755 folder owned
    // by the unprivileged user and that user's group.
    void SetUp() override {
        SettingsFileOfAUser::SetUp();
        if (!runAsRoot())
            GTEST_SKIP() << "only root can make a folder of another user's";
        folder = dir / "home";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), unprivilegedUser, unprivilegedGroup), 0);
        fs::permissions(folder, fs::perms(0755));
    }

    fs::path folder;
};

TEST_F(SettingsFileInAUsersFolder, FirstRunAsRootLeavesTheUsersRunAFileItCanSave) {
    const fs::path file = folder / "modbus-master.ini";
    IniFile root(file);
    // Root's first save with default settings creates the file.
    saveStoredSettings(root, StoredSettings{});
    // The file made by root belongs to the folder's owner, so the user's later run can save to it.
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
    // The name is NAME_MAX long (NAME_MAX - 4 plus ".ini"), so any longer temporary name would be
    // too long; the file is still made and given to the user.
    IniFile(folder / longest).writeInteger("Com", "PortNo", 3);
    EXPECT_EQ(statusOf(folder / longest).st_uid, unprivilegedUser);
    EXPECT_EQ(writeAsUnprivilegedUser(folder / longest, "Com", "PortNo", "4"), "written");
}

// In a folder the user owns, a file of root's that the user can read may be replaced by the user's
// own copy, even when read-only to all; an unreadable one, or the user's own read-only file, is
// left as it was.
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
        // Root's files get group 0; the user's file gets the user's group.
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner == 0 ? 0 : unprivilegedGroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // The names must match afterwards in both outcomes: a replacement takes the old name and
        // leaves no temporary.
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
        EXPECT_EQ(ownershipOf(file),
                  std::tuple(unprivilegedUser, unprivilegedGroup, c.mode | 0600));
        // Now that the user owns a writable file, the next write succeeds as well.
        EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "5"), "written");
    }
}

// ---- Temporaries of a save killed midway ----

// Whether process pid holds a flock on the file, as /proc/locks shows:
// "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF".
bool holdsFlock(pid_t pid, const fs::path& file) {
    // The file's inode is matched against the end of the device field; a file that cannot be
    // stat'ed counts as not locked.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, device;
        pid_t holder = 0;
        // The fields are taken by position: the number, FLOCK or POSIX, ADVISORY, the access, the
        // holder's pid, then device and inode.
        fields >> number >> kind >> advisory >> access >> holder >> device;
        if (kind == "FLOCK" && holder == pid &&
            device.ends_with(":" + std::to_string(status.st_ino)))
            return true;
    }
    return false;
}

// A temporary is the settings name, ".tmp" and eight more characters, twelve more in all: for
// "modbus-master.ini" (17 characters) a 29-character name.
bool isTemporaryOf(const std::string& name, const std::string& settingsName) {
    return name.size() == settingsName.size() + 12 && name.starts_with(settingsName + ".tmp");
}

struct CaughtSave {
    // A child of -1 and an empty path mean no save was caught.
    pid_t child = -1;
    fs::path temporary;
};

// A child saving big values into file over and over, caught by signal as
// soon as it holds a temporary (for a stop: locked, before its rename). As
// the rename may still come first, it tries until a catch leaves the
// temporary there. A stopped child is the caller's to end.
CaughtSave saveCaughtMidway(const fs::path& file, int signal) {
    const fs::path folder = file.parent_path();
    // Up to 50 tries, each with a new child.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The watch is set before the fork, so the creation of the temporary cannot happen unseen;
        // if it cannot be set, nothing is caught.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            // The child never leaves this loop: it writes 4 MiB values (4 << 20 bytes) with a new
            // number each time so every save differs, ignores any exception, and ends only by
            // signal.
            const std::string big(4u << 20, 'x');
            for (int i = 0;; ++i) {
                try {
                    IniFile(file).writeString("Modbus", "Big", big + std::to_string(i));
                } catch (const std::exception&) {
                }
            }
        }
        fs::path temporary;
        // The buffer is aligned for inotify_event; each event is its header followed by len bytes
        // of name.
        alignas(inotify_event) char events[4096];
        while (temporary.empty()) {
            const ssize_t got = ::read(watch, events, sizeof events);
            // On a read error or end of input the wait stops with no temporary.
            if (got <= 0)
                break;
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Only events with a name can be a file made in the folder.
                if (event->len > 0 && isTemporaryOf(event->name, file.filename().string()))
                    temporary = folder / event->name;
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        // For a stop, it waits up to 1000 times 10 microseconds for the child to lock the
        // temporary, or for the temporary to be gone.
        if (signal == SIGSTOP) {
            for (int i = 0; i < 1000 && fs::exists(temporary) && !holdsFlock(child, temporary); ++i)
                ::usleep(10);
        }
        ::kill(child, signal);
        // A killed child is reaped, so it is gone before the temporary is checked.
        if (signal == SIGKILL)
            ::waitpid(child, nullptr, 0);
        // A catch needs the temporary still there and, for a stop, still locked by the stopped
        // child.
        if (!temporary.empty() && fs::exists(temporary) &&
            (signal != SIGSTOP || holdsFlock(child, temporary)))
            return {child, temporary};
        // A missed catch ends the child before the next try; a killed one was already reaped.
        if (signal != SIGKILL) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    return {};
}

void endChild(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// In the user's folder, root's save killed midway leaves its temporary, which the user's next save
// removes.
TEST_F(SettingsFileInAUsersFolder, TemporaryOfAKilledSaveIsRemovedByTheNextSave) {
    const fs::path file = folder / "modbus-master.ini";
    // Root's save killed midway, then the user's save.
    const CaughtSave killed = saveCaughtMidway(file, SIGKILL);
    ASSERT_FALSE(killed.temporary.empty()) << "no save was caught midway";
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "4"), "written");
    // Only the settings file is left: the killed save's temporary is gone.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"modbus-master.ini"});
    EXPECT_EQ(IniFile(file).readInteger("Com", "PortNo", 0), 4);
}

// A stopped writer still holds its lock on its temporary, so neither the user's save nor root's
// removes it; once the writer is ended, the next save does.
TEST_F(SettingsFileInAUsersFolder, TemporaryOfALiveWriterStays) {
    const fs::path file = folder / "modbus-master.ini";
    const CaughtSave live = saveCaughtMidway(file, SIGSTOP);
    ASSERT_FALSE(live.temporary.empty()) << "no save was caught midway";
    const std::string name = live.temporary.filename().string();
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "4"), "written");
    // The user's save leaves the live writer's temporary beside the settings file.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"modbus-master.ini", name}));
    IniFile(file).writeInteger("Com", "PortNo", 5);
    EXPECT_TRUE(fs::exists(live.temporary)) << "removed by root's save";
    ::kill(live.child, SIGCONT);
    endChild(live.child);
    // Its writer gone, the temporary goes with the next save.
    EXPECT_EQ(writeAsUnprivilegedUser(file, "Com", "PortNo", "6"), "written");
    EXPECT_FALSE(fs::exists(live.temporary));
}

#endif

} // namespace

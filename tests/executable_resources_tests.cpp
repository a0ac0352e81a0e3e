// What the built modbus-master.exe declares to Windows, read back from its
// resources with Windows' own calls: the manifest Windows applies at start
// (per-monitor DPI awareness v2, common controls 6, asInvoker), the icon
// Explorer and the taskbar show, and the version information.

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Builds the path of modbus-master.exe in the test binary's own folder.
// GetModuleFileNameW(nullptr) names the running test executable and returns its length in
// characters, which trims the MAX_PATH buffer. If the path has no separator, npos + 1 wraps to 0
// and only the bare name is returned.
std::wstring programBesideTests() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"modbus-master.exe";
}

// Loads the program once per test, only to look up its resources, and frees it in TearDown. If
// SetUp fails, the test body is skipped and module stays null, which TearDown checks.
class ExecutableResources : public ::testing::Test {
protected:
    void SetUp() override {
        // These flags map the file for resource lookup only, so none of its code runs and its
        // imports are not resolved.
        module = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot load modbus-master.exe beside the tests";
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
    }

    // The bytes of one resource, empty when it is missing.
    std::string resource(LPCSTR type, LPCSTR name) const {
        // FindResourceA takes the name before the type, the reverse of this helper's order.
        HRSRC found = FindResourceA(module, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module, found);
        // The bytes are copied out, so callers never keep a pointer into the mapped image.
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        return std::string(bytes, SizeofResource(module, found));
    }

    // Initialised when the fixture is built, before SetUp reads it; the version test also uses it
    // to read from the file directly.
    const std::wstring path = programBesideTests();
    HMODULE module = nullptr;
};

TEST_F(ExecutableResources, ManifestDeclaresDpiAwarenessControlsAndPrivilege) {
    // CREATEPROCESS_MANIFEST_RESOURCE_ID: the one Windows reads for an .exe.
    const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEA(1));
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    // Other attributes and whitespace are allowed; \b stops a longer word that starts with
    // PerMonitorV2 from matching.
    EXPECT_TRUE(std::regex_search(manifest, std::regex(R"(<dpiAwareness[^>]*>\s*PerMonitorV2\b)")))
        << manifest;
    EXPECT_TRUE(std::regex_search(manifest, std::regex(R"(<dpiAware[^>]*>\s*true/pm\s*<)")))
        << manifest;
    EXPECT_TRUE(std::regex_search(
        manifest,
        std::regex(
            R"(<assemblyIdentity[^>]*name="Microsoft\.Windows\.Common-Controls"[^>]*version="6\.0\.0\.0")")))
        << manifest;
    EXPECT_TRUE(std::regex_search(manifest,
                                  std::regex(R"(<requestedExecutionLevel[^>]*level="asInvoker")")))
        << manifest;
}

TEST_F(ExecutableResources, IconHasTheSizesWindowsAsksFor) {
    // The group resource is an icon directory. For each size, LookupIconIdFromDirectoryEx picks
    // the RT_ICON id that fits best, and that image's real bitmap size must be exactly the size
    // asked for, so a near fit fails.
    const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEA(1));
    ASSERT_FALSE(group.empty()) << "no icon group 1";
    auto* directory = reinterpret_cast<PBYTE>(const_cast<char*>(group.data()));
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        std::string image = resource(RT_ICON, MAKEINTRESOURCEA(id));
        ASSERT_FALSE(image.empty());
        // 0x00030000 is the format version this call requires. Width and height 0 without
        // LR_DEFAULTSIZE keep the image's own size, which the bitmap check depends on.
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image.data()),
                                              static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0,
                                              0, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        // GetIconInfo gives the caller new colour and mask bitmaps, which are deleted here along
        // with the icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(ExecutableResources, VersionInformationNamesTheProgramAndItsVersion) {
    DWORD ignored = 0;
    // The version block is read from the file through its path, separate from the module the
    // fixture loaded.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\\" returns the fixed block, and its signature confirms the block is real
    // before its fields are checked.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), MM_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), MM_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Reads one entry from the US English, Unicode string table, and returns an empty string when
    // it is missing or empty. The pointer it gets points into info, so it is copied at once.
    const auto text = [&](const wchar_t* key) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            chars == 0)
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"OriginalFilename"), L"modbus-master.exe");
    // Writing L"" before the macro makes MM_VERSION_TEXT part of a wide literal, so the macro must
    // be a plain string literal.
    EXPECT_EQ(text(L"ProductVersion"), L"" MM_VERSION_TEXT);
    EXPECT_EQ(text(L"FileDescription"), L"Modbus Master for Arduino Modbus Slave");
}

} // namespace

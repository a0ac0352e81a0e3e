// The mark of a running copy on Windows: a named mutex held for the whole
// run. The installer and the uninstaller look for it and replace or remove
// nothing while any copy runs, wherever that copy was started from. Global,
// so that a copy in another session counts too.
#pragma once

#ifdef _WIN32
#include <windows.h>

class RunningMark {
public:
    RunningMark() : handle(CreateMutexW(nullptr, FALSE, L"Global\\" MM_RUNNING_MUTEX)) {}
    ~RunningMark() {
        if (handle)
            CloseHandle(handle);
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    HANDLE handle;
};
#else
// Elsewhere the package manager replaces files of a running program safely.
class RunningMark {};
#endif

#pragma once
// The one call through which a write puts the new settings file in the old
// one's place on Windows: ReplaceFileW with a backup name, flags 0. It is a
// variable so that the tests can stand in for it with a stand-in that makes the
// file moves of one of its failures and then fails.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using ReplaceFileCall = BOOL (*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup);
extern ReplaceFileCall replaceFileCall;
#endif

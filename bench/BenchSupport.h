#pragma once
// What the end-to-end benchmarks share: medians of timings, figures printed
// as plain lines, and the offscreen platform when there is no display.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double millisecondsBetween(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double median(std::vector<double> values) {
    if (values.empty())
        throw std::invalid_argument("median of no values");
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Without a display the windows are drawn offscreen; a platform chosen by the
// caller stays. Windows always has its desktop.
inline void useOffscreenPlatformWithoutDisplay() {
#ifndef _WIN32
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
}

// Where the windows are drawn, for the figures' heading.
inline std::string platformShown() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"))
        return platform;
#ifdef _WIN32
    return "default (windows)";
#else
    const char* display = std::getenv("DISPLAY");
    return std::string("default, DISPLAY ") + (display ? display : "");
#endif
}

// One figure: "<topic>: <what>: <value> <unit>[ (<note>)]".
inline void printFigure(const std::string& topic, const std::string& what, double value,
                        const char* unit, const std::string& note = {}) {
    const std::string suffix = note.empty() ? "" : " (" + note + ")";
    std::printf("%s: %s: %.3f %s%s\n", topic.c_str(), what.c_str(), value, unit, suffix.c_str());
    std::fflush(stdout);
}

inline std::string verdict(bool met) {
    return met ? "met" : "MISSED";
}

#pragma once
// The yardstick of the round-trip benchmarks: the request written straight
// onto a raw device end (tests/fixtures/RawLine.h) and the answer read
// straight off it, by a plain program with no serial component between.

#include "bench/BenchSupport.h"
#include "tests/fixtures/RawLine.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

class BareLine {
public:
    explicit BareLine(const std::string& device) : line(device) {}

    // Milliseconds from writing request until answerLength bytes are in.
    double roundTrip(std::span<const std::uint8_t> request, std::size_t answerLength) const {
        Bytes answer;
        answer.reserve(answerLength + RawLine::mostPerRead); // no allocation while timed
        const auto sent = BenchClock::now();
        line.write(request);
        while (answer.size() < answerLength)
            if (!line.readSome(answer, timeoutMs))
                throw std::runtime_error("no answer within 2 s on the bare line");
        return millisecondsBetween(sent, BenchClock::now());
    }

private:
    static constexpr int timeoutMs = 2000;
    RawLine line;
};

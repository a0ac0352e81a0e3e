#pragma once
// Finds Modbus RTU requests in the bytes coming off the line, as a slave must
// when the bytes themselves are all it has: the function code tells a frame's
// length, the CRC confirms it, and bytes that begin no frame are dropped one
// at a time until a frame lines up again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The longest frame RTU allows on the line.
inline constexpr std::size_t rtuMaxFrame = 256;

// Length of the request that starts at head[0], from its function code and,
// for requests that carry a byte count, that count; nullopt while head is too
// short to tell. A function without a request layout of its own is taken to
// carry nothing between its code and the CRC.
std::optional<std::size_t> requestFrameLength(std::span<const std::uint8_t> head);

// True when frame ends in the CRC of the bytes before it.
bool crcMatches(std::span<const std::uint8_t> frame);

// The frame appends its CRC, low byte first.
void appendCrc(Bytes& frame);

struct FrameStep {
    bool rejected = false;      // a new run of bytes that fit no frame began
    std::optional<Bytes> frame; // a request with a good CRC, complete with this byte
};

class RtuFrameFinder {
public:
    // Takes the next byte off the line. A frame is recognised on its last
    // byte: the earliest start whose length ends exactly here and whose CRC
    // matches wins, so a frame right behind garbage is found even when the
    // garbage announced a long frame. A run of dropped bytes, however long,
    // counts as one rejection; the run ends with the next frame or silence.
    FrameStep takeByte(std::uint8_t b);

    // The line has been quiet for a frame's silence: what is pending will
    // never complete. True when that drops bytes not counted yet.
    bool lineSilence();

    bool hasPending() const { return !pending_.empty(); }

private:
    std::optional<std::size_t> frameEndingNow() const;
    bool frontIsDead() const;
    void noteRejection(FrameStep& step);

    Bytes pending_; // never longer than rtuMaxFrame
    bool inRejectedRun_ = false;
};

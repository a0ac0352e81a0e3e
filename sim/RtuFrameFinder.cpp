#include "RtuFrameFinder.h"

#include "ModbusFrames.h"

namespace {

// Frame length for a layout "unit, function, fixed part, byte count at
// countIndex, that many bytes, CRC".
std::optional<std::size_t> countedLength(std::span<const std::uint8_t> head,
                                         std::size_t countIndex) {
    if (head.size() <= countIndex)
        return std::nullopt;
    return countIndex + 1 + head[countIndex] + 2;
}

} // namespace

std::optional<std::size_t> requestFrameLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2)
        return std::nullopt;
    switch (head[1]) {
    case 0x01: // read coils
    case 0x02: // read discrete inputs
    case 0x03: // read holding registers
    case 0x04: // read input registers
    case 0x05: // write single coil
    case 0x06: // write single register
    case 0x08: // diagnostics
        return 8;
    case 0x0F: // write multiple coils
    case 0x10: // write multiple registers
        return countedLength(head, 6);
    case 0x14: // read file record
    case 0x15: // write file record
        return countedLength(head, 2);
    case 0x16: // mask write register
        return 10;
    case 0x17: // read/write multiple registers
        return countedLength(head, 10);
    case 0x18: // read FIFO queue
        return 6;
    case 0x2B: // encapsulated interface (device identification)
        return 7;
    default: // exception status, event counter and log, server ID, unknown codes
        return 4;
    }
}

bool crcMatches(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4)
        return false;
    const std::size_t n = frame.size() - 2;
    const std::uint16_t crc = mbCrc16(frame, static_cast<int>(n));
    return frame[n] == (crc >> 8) && frame[n + 1] == (crc & 0xFF);
}

void appendCrc(Bytes& frame) {
    const std::uint16_t crc = mbCrc16(frame, static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

FrameStep RtuFrameFinder::takeByte(std::uint8_t b) {
    pending_.push_back(b);
    FrameStep step;
    if (const auto start = frameEndingNow()) {
        if (*start > 0)
            noteRejection(step);
        step.frame = Bytes(pending_.begin() + static_cast<std::ptrdiff_t>(*start), pending_.end());
        pending_.clear();
        inRejectedRun_ = false;
        return step;
    }
    while (!pending_.empty() && frontIsDead()) {
        pending_.erase(pending_.begin());
        noteRejection(step);
    }
    return step;
}

bool RtuFrameFinder::lineSilence() {
    const bool uncounted = !pending_.empty() && !inRejectedRun_;
    pending_.clear();
    inRejectedRun_ = false;
    return uncounted;
}

// Every byte passes through here, so a frame can only end at the newest one:
// one that ended earlier was taken, or failed its check, on its own last byte.
std::optional<std::size_t> RtuFrameFinder::frameEndingNow() const {
    const std::span<const std::uint8_t> bytes(pending_);
    for (std::size_t start = 0; start + 4 <= bytes.size(); ++start) {
        const auto candidate = bytes.subspan(start);
        const auto length = requestFrameLength(candidate);
        if (length && *length == candidate.size() && crcMatches(candidate))
            return start;
    }
    return std::nullopt;
}

// The front byte begins no frame once the frame it announces is complete
// (and so has failed its CRC) or could never fit on the line.
bool RtuFrameFinder::frontIsDead() const {
    const auto length = requestFrameLength(pending_);
    return length && (*length <= pending_.size() || *length > rtuMaxFrame);
}

void RtuFrameFinder::noteRejection(FrameStep& step) {
    if (!inRejectedRun_)
        step.rejected = true;
    inRejectedRun_ = true;
}

// Any byte stream into the response receiver: every report and the
// receiver's bounds are checked against the frame model byte by byte, and the
// same stream cut into notifications must give the same reports as one block.

#include "protocol/ModbusReceiver.h"
#include "tests/receiver_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "receiver: %s\n", what.c_str());
    std::abort();
}

// Whether the stream, notified in blocks of the given size, gives exactly
// the reports expected; compared as they come, nothing kept.
bool reportsInBlocksAre(std::span<const std::uint8_t> stream, std::size_t block,
                        const std::vector<RxReport>& expected) {
    MbReceiver rx;
    std::size_t next = 0;
    bool same = true;
    while (!stream.empty()) {
        const std::size_t n = std::min(block, stream.size());
        receiveBlock(rx, stream.first(n), [&](const RxReport& r) {
            same = same && next < expected.size() && r == expected[next];
            ++next;
        });
        stream = stream.subspan(n);
    }
    return same && next == expected.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the notification size, the rest is the line.
    const std::size_t block = data[0] + 1u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    receiver_model::CheckedReceiver checked;
    checked.recording = true;
    for (std::uint8_t b : stream)
        if (std::string difference = checked.take(b); !difference.empty())
            fail(difference);
    if (!reportsInBlocksAre(stream, stream.size() + 1, checked.reports))
        fail("one block reports differently from single bytes");
    if (!reportsInBlocksAre(stream, block, checked.reports))
        fail("blocks of " + std::to_string(block) + " report differently from one block");
    return 0;
}

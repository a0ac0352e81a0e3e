// Bytes per second through the receiver, worked read responses back to back,
// as a multiple of the line rate at 115200 baud (11520 bytes/s at 10 bits).

#include "protocol/ModbusReceiver.h"
#include "rtu/RtuLine.h"
#include "tests/fixtures/HexBytes.h"
#include "tests/fixtures/WorkedRead.h"
#include "text/TextConvert.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr double lineRate115200 = 115200.0 / rtuCharacterBits(Parity::none);

std::vector<std::uint8_t> workedResponses(int frames) {
    const Bytes frame = fromHex(workedResponse);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < frames; ++i)
        stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

// Receiver plus the text the window takes from each report.
void BM_ReceiverWithDisplayTexts(benchmark::State& state) {
    const auto stream = workedResponses(512);
    MbReceiver rx;
    std::size_t shown = 0;
    for (auto _ : state) {
        receiveBlock(rx, stream, [&](const RxReport& r) {
            if (r.echoText)
                shown += r.echoText->size();
            if (r.readResult)
                shown += r.readResult->cells.size();
        });
        benchmark::DoNotOptimize(shown);
    }
    const double bytes = static_cast<double>(state.iterations()) * stream.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["x115200"] =
        benchmark::Counter(bytes / lineRate115200, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiverWithDisplayTexts);

} // namespace

BENCHMARK_MAIN();

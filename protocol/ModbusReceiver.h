#pragma once
// Turns the bytes arriving from the slave into Modbus RTU responses. Frame
// boundaries come only from the function code and the byte count inside the
// frame; the receiver says, byte by byte, what the window has to show.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Room for the longest frame a byte count can announce: 3 header bytes, 255
// data bytes, 2 CRC bytes.
inline constexpr int rxBufSize = 3 + 255 + 2;
// At most this many register values are decoded from one response.
inline constexpr int readDataSize = 16;

struct MbReceiver {
    std::string buf;              // hexadecimal text of the last complete frame
    std::uint8_t mbId = 0;        // first byte: unit ID of the responder
    std::uint8_t mbFuncCode = 0;  // second byte: function code, bit 7 marks an exception
    std::uint8_t mbBytes = 0;     // byte count of a normal response, 0 for an exception
    std::uint8_t mbErrorCode = 0; // exception code of the last exception response
    std::array<std::uint8_t, rxBufSize> rxBuf{};
    std::int32_t rxIndex = 0; // bytes of the current frame so far
    std::int32_t edIndex = 0; // index of the current frame's last byte
    std::array<std::uint16_t, readDataSize> readData{};
};

// One decoded register: its table row and the texts of its cells.
struct RegisterCell {
    int row;             // 1-based table row (register offset + 1)
    std::string decimal; // column 2 (READ(DEC)), and column 4 when toWriteColumn
    std::string hex;     // column 3 (READ(HEX)), four digits
    bool toWriteColumn;  // DO and PWM rows are copied to WRITE(DEC)

    bool operator==(const RegisterCell&) const = default;
};

// What a complete read response (function 03 or 04) puts on the window.
struct ReadResult {
    std::vector<RegisterCell> cells;
    std::uint16_t diBits; // lamps Shape1..Shape4
    std::uint16_t doBits; // lamps Shape5..Shape8 and the DO check list

    bool operator==(const ReadResult&) const = default;
};

// What the window shows after one byte; every field that is set is shown, in
// the order of the fields.
struct RxReport {
    std::optional<std::string> idText;    // Edit1, after the first byte
    std::optional<std::string> codeText;  // Edit2, after the second byte
    std::optional<std::string> errorText; // Edit3, after the third byte
    std::optional<ReadResult> readResult; // table, lamps and DO checks on completion
    std::optional<std::string> echoText;  // Edit6, on completion of any frame

    bool empty() const { return !idText && !codeText && !errorText && !readResult && !echoText; }
    bool operator==(const RxReport&) const = default;
};

// The ERROR field text for an exception code; empty for 0.
std::string exceptionMessage(std::uint8_t code);

// A request has gone out: the next byte begins its answer, whatever came before.
void resetForRequest(MbReceiver& rx);

// Takes one received byte.
RxReport receiveByte(MbReceiver& rx, std::uint8_t b);

// Takes received bytes in order, handing every non-empty report to show.
template <typename Show>
void receiveBlock(MbReceiver& rx, std::span<const std::uint8_t> bytes, Show&& show) {
    for (std::uint8_t b : bytes) {
        RxReport report = receiveByte(rx, b);
        if (!report.empty())
            show(report);
    }
}

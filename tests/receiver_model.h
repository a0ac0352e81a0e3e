#pragma once
// A second account of what the response receiver must report for any byte
// stream, shared by the seeded robustness tests and the fuzz target. Frame
// boundaries are found here from the function code and byte count alone, and
// every report and the receiver's bounds are checked against them byte by
// byte. No test framework: differences come back as text.

#include "protocol/ModbusReceiver.h"
#include "tests/fixtures/FrameBytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace receiver_model {

// A number as snprintf prints it, kept in place: the checks compare the
// receiver's texts with it for every byte, and allocate only to report a
// difference.
struct Printed {
    std::array<char, 16> text{};
    std::size_t length = 0;

    std::string_view view() const { return {text.data(), length}; }
    std::string str() const { return std::string(view()); }
};

inline Printed printed(const char* format, unsigned value) {
    Printed p;
    const int n = std::snprintf(p.text.data(), p.text.size(), format, value);
    p.length = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(p.text.size()) - 1));
    return p;
}

inline char hexDigit(unsigned nibble) {
    return "0123456789ABCDEF"[nibble & 0xF];
}

inline std::string hexText(const Bytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(hexDigit(b >> 4));
        out.push_back(hexDigit(b));
    }
    return out;
}

// Whether text is the bytes in hexadecimal, two upper-case digits a byte.
inline bool isHexOf(const std::string& text, const Bytes& bytes) {
    if (text.size() != 2 * bytes.size())
        return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (text[2 * i] != hexDigit(bytes[i] >> 4) || text[2 * i + 1] != hexDigit(bytes[i]))
            return false;
    return true;
}

inline bool isException(std::uint8_t code) {
    return code >= 0x80;
}

inline bool isRegisterRead(std::uint8_t code) {
    return code == 3 || code == 4;
}

inline std::string expectedMessage(std::uint8_t code, std::uint8_t third) {
    if (!isException(code) || third == 0)
        return "";
    switch (third) {
    case 1:
        return "スレーブは当該ファンクションをサポートしていない";
    case 2:
        return "指定されたデータアドレスは、スレーブには存在しない";
    case 3:
        return "指定されたデータは、許されない";
    default:
        return "その他の異常";
    }
}

// Where frames end: the third byte fixes the length; an unknown function
// code keeps the length announced last (three bytes before any frame).
class FrameModel {
public:
    // Takes one byte; true when it completes a frame, which frame() then
    // holds until the next byte.
    bool take(std::uint8_t b) {
        if (complete)
            restart();
        current.push_back(b);
        if (current.size() == 3)
            length = announcedLength(current[1], current[2]);
        complete = current.size() >= 3 && current.size() >= length;
        return complete;
    }

    // A request was sent: the next byte starts a frame.
    void restart() {
        current.clear();
        complete = false;
    }

    // Bytes of the frame not yet complete.
    std::size_t pendingSize() const { return complete ? 0 : current.size(); }
    const Bytes& frame() const { return current; }

private:
    std::size_t announcedLength(std::uint8_t code, std::uint8_t third) {
        if (isException(code))
            heldLength = 5;
        else if (code >= 1 && code <= 4)
            heldLength = third + 5u;
        else if (code == 5 || code == 6 || code == 8 || code == 11 || code == 15 || code == 16)
            heldLength = 8;
        return heldLength;
    }

    Bytes current;
    bool complete = false;
    std::size_t length = 3;
    std::size_t heldLength = 3;
};

// One report as text, for comparing sequences of reports.
inline std::string describe(const RxReport& r) {
    std::string out;
    if (r.idText)
        out += "id=" + *r.idText + ";";
    if (r.codeText)
        out += "code=" + *r.codeText + ";";
    if (r.errorText)
        out += "error=" + *r.errorText + ";";
    if (r.readResult) {
        out += "read=";
        for (const auto& c : r.readResult->cells)
            out += std::to_string(c.row) + ":" + c.decimal + "/" + c.hex +
                   (c.toWriteColumn ? "w" : "") + ",";
        out += "di=" + std::to_string(r.readResult->diBits) +
               ",do=" + std::to_string(r.readResult->doBits) + ";";
    }
    if (r.echoText)
        out += "echo=" + *r.echoText + ";";
    return out;
}

inline std::vector<std::string> described(const std::vector<RxReport>& reports) {
    std::vector<std::string> out;
    out.reserve(reports.size());
    for (const RxReport& r : reports)
        out.push_back(describe(r));
    return out;
}

// The receiver fed one byte at a time, each report and the state after it
// compared with the model.
class CheckedReceiver {
public:
    MbReceiver rx;
    long bytes = 0, frames = 0, reads = 0, exceptions = 0;
    std::vector<RxReport> reports; // non-empty reports, when recording
    bool recording = false;

    // Empty when everything agrees, else the first difference.
    std::string take(std::uint8_t b) {
        if (rx.rxIndex < 0 || rx.rxIndex >= rxBufSize)
            return "rxIndex " + std::to_string(rx.rxIndex) + " outside rxBuf before a byte";
        const std::size_t position = model.pendingSize();
        if (static_cast<std::size_t>(rx.rxIndex) != position)
            return "rxIndex " + std::to_string(rx.rxIndex) + " but the frame holds " +
                   std::to_string(position) + " bytes";
        RxReport report = receiveByte(rx, b);
        ++bytes;
        std::string difference = checkHeader(report, position, b);
        if (difference.empty())
            difference = checkCompletion(report, model.take(b));
        if (difference.empty())
            difference = checkBounds();
        if (recording && !report.empty())
            reports.push_back(std::move(report));
        return difference;
    }

    std::string takeAll(const Bytes& stream) {
        for (std::uint8_t b : stream)
            if (std::string difference = take(b); !difference.empty())
                return difference;
        return "";
    }

    // What sending a request does to the receiver.
    void requestSent() {
        resetForRequest(rx);
        model.restart();
    }

private:
    std::string checkHeader(const RxReport& r, std::size_t position, std::uint8_t b) {
        if (r.idText.has_value() != (position == 0))
            return "ID text at frame byte " + std::to_string(position);
        if (r.codeText.has_value() != (position == 1))
            return "CODE text at frame byte " + std::to_string(position);
        if (r.errorText.has_value() != (position == 2))
            return "ERROR text at frame byte " + std::to_string(position);
        if (position == 0) {
            id = b;
            if (*r.idText != printed("%u", b).view() || rx.mbId != b)
                return "ID text " + *r.idText + " for byte " + printed("%u", b).str();
        } else if (position == 1) {
            code = b;
            if (*r.codeText != printed("%02X", b).view() || rx.mbFuncCode != b)
                return "CODE text " + *r.codeText + " for byte " + printed("%02X", b).str();
        } else if (position == 2) {
            third = b;
            if (*r.errorText != expectedMessage(code, third))
                return "ERROR text \"" + *r.errorText + "\" for code " +
                       printed("%02X", code).str() + " and third byte " +
                       printed("%u", third).str();
        }
        return "";
    }

    std::string checkCompletion(const RxReport& r, bool completed) {
        if (r.echoText.has_value() != completed)
            return completed
                       ? "frame of " + std::to_string(model.frame().size()) + " bytes not completed"
                       : "completed a frame the model has not ended";
        const bool read = completed && isRegisterRead(code);
        if (r.readResult.has_value() != read)
            return "register decoding on the wrong frame";
        if (!completed)
            return "";
        ++frames;
        exceptions += isException(code) ? 1 : 0;
        const Bytes& frame = model.frame();
        if (!isHexOf(*r.echoText, frame) || rx.buf != *r.echoText)
            return "echo " + *r.echoText + " for frame " + hexText(frame);
        if (rx.rxIndex != 0)
            return "rxIndex " + std::to_string(rx.rxIndex) + " after a complete frame";
        const std::uint8_t count = isException(code) ? 0 : third;
        const std::uint8_t error = isException(code) ? third : 0;
        if (rx.mbId != id || rx.mbFuncCode != code || rx.mbBytes != count ||
            rx.mbErrorCode != error)
            return "header fields after frame " + hexText(frame);
        return read ? checkRegisters(*r.readResult, frame) : "";
    }

    std::string checkRegisters(const ReadResult& result, const Bytes& frame) {
        ++reads;
        const std::size_t n = std::min<std::size_t>(third / 2, readDataSize);
        if (result.cells.size() != n)
            return std::to_string(result.cells.size()) + " cells for byte count " +
                   std::to_string(third);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned value = frame[3 + 2 * i] * 256u + frame[4 + 2 * i];
            held[i] = static_cast<std::uint16_t>(value);
            const RegisterCell& cell = result.cells[i];
            if (cell.row != static_cast<int>(i) + 1 ||
                cell.decimal != printed("%u", value).view() ||
                cell.hex != printed("%04X", value).view() ||
                cell.toWriteColumn != (i >= 1 && i <= 3))
                return "cell " + std::to_string(i) + " of frame " + hexText(frame);
        }
        if (result.diBits != held[0] || result.doBits != held[1] || rx.readData != held)
            return "lamps or readData after frame " + hexText(frame);
        return "";
    }

    std::string checkBounds() const {
        if (rx.rxIndex < 0 || rx.rxIndex >= rxBufSize)
            return "rxIndex " + std::to_string(rx.rxIndex) + " outside rxBuf";
        if (static_cast<std::size_t>(rx.rxIndex) != model.pendingSize())
            return "rxIndex " + std::to_string(rx.rxIndex) + " apart from the frame's " +
                   std::to_string(model.pendingSize()) + " bytes";
        if (rx.edIndex < 0 || rx.edIndex > rxBufSize - 1)
            return "edIndex " + std::to_string(rx.edIndex) + " past rxBuf";
        if (rx.readData != held)
            return "readData changed outside a register read";
        return "";
    }

    FrameModel model;
    std::uint8_t id = 0, code = 0, third = 0;
    std::array<std::uint16_t, readDataSize> held{};
};

} // namespace receiver_model

/*
 * Assembles a Modbus RTU response one byte at a time inside an MbReceiver. The first two bytes
 * give the unit ID and the function code, and the third byte fixes edIndex, the index of the
 * frame's last byte. The byte at edIndex completes the frame. On completion, a function 03 or 04
 * answer has its registers decoded into readData and a ReadResult, and every frame is echoed as
 * hexadecimal text. resetForRequest, called before each answer, makes the next byte index 0.
 */
#include "protocol/ModbusReceiver.h"

#include "rtu/ModbusRtu.h"
#include "rtu/SlaveBlock.h"
#include "text/TextConvert.h"

#include <algorithm>

namespace {

bool isBitAccessOrRead(std::uint8_t code) {
    return code >= fcReadCoils && code <= fcReadInputRegisters;
}

bool isEightByteAnswer(std::uint8_t code) {
    switch (code) {
    case fcWriteSingleCoil:
    case fcWriteSingleRegister:
    case fcDiagnostics:
    case fcGetCommEventCounter:
    case fcWriteMultipleCoils:
    case fcWriteMultipleRegisters:
        return true;
    default:
        return false;
    }
}

// The third byte decides how long the frame is.
void decideFrameLength(MbReceiver& rx, RxReport& report) {
    rx.mbErrorCode = 0;
    const std::uint8_t third = rx.rxBuf[2];
    // An exception answer has five bytes (ID, code with bit 7 set, exception code, two CRC bytes),
    // so its last index is 4.
    if (rx.mbFuncCode & exceptionBit) {
        rx.mbBytes = 0;
        rx.mbErrorCode = third;
        rx.edIndex = 4;
    } else {
        rx.mbBytes = third;
        // A read answer is 3 header bytes, N data bytes and 2 CRC bytes; for example, N = 18 gives
        // edIndex 22, a 23-byte frame.
        if (isBitAccessOrRead(rx.mbFuncCode))
            rx.edIndex = rx.mbBytes + 4;
        else if (isEightByteAnswer(rx.mbFuncCode))
            rx.edIndex = 7;
        // Any other code keeps the length of the previous frame.
    }
    // errorText is set after every third byte; it is empty for a normal response because
    // mbErrorCode stays 0.
    report.errorText = exceptionMessage(rx.mbErrorCode);
}

ReadResult decodeRegisters(MbReceiver& rx) {
    ReadResult result;
    // No more than 16 values are decoded; for example, 18 data bytes give 9 values.
    const int count = std::min(rx.mbBytes / 2, readDataSize);
    result.cells.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint16_t value = rtuWord(&rx.rxBuf[3 + 2 * i]);
        rx.readData[i] = value;
        result.cells.push_back({i + 1, intToStr(value), intToHex(value, 4), isWritableOffset(i)});
    }
    // The DI and DO bits are read from readData, which keeps earlier frames' values at offsets
    // this frame did not decode.
    result.diBits = rx.readData[diOffset];
    result.doBits = rx.readData[doOffset];
    return result;
}

void completeFrame(MbReceiver& rx, RxReport& report) {
    if (rx.mbFuncCode == fcReadHoldingRegisters || rx.mbFuncCode == fcReadInputRegisters)
        report.readResult = decodeRegisters(rx);
    rx.buf = bytesToHex(std::span<const std::uint8_t>(rx.rxBuf).first(rx.rxIndex));
    report.echoText = rx.buf;
    // The index returns to 0, so bytes that follow start a new frame even without resetForRequest.
    rx.rxIndex = 0;
}

} // namespace

std::string exceptionMessage(std::uint8_t code) {
    switch (code) {
    case 0:
        return {};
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

void resetForRequest(MbReceiver& rx) {
    rx.rxIndex = 0;
}

RxReport receiveByte(MbReceiver& rx, std::uint8_t b) {
    RxReport report;
    // Every announced length ends within rxBuf (edIndex <= rxBufSize - 1), so
    // a frame always completes before the index could leave the buffer.
    rx.rxBuf[rx.rxIndex] = b;
    if (rx.rxIndex == 0) {
        rx.mbId = b;
        report.idText = intToStr(b);
    } else if (rx.rxIndex == 1) {
        rx.mbFuncCode = b;
        report.codeText = intToHex(b, 2);
    }
    ++rx.rxIndex;
    if (rx.rxIndex == 3)
        decideFrameLength(rx, report);
    // Testing rxIndex >= 3 keeps a stale edIndex from an earlier frame, or the initial 0, from
    // completing a frame during its first two bytes.
    if (rx.rxIndex >= 3 && rx.rxIndex > rx.edIndex)
        completeFrame(rx, report);
    return report;
}

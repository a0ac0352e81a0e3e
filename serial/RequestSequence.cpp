/*
 * Sends one request: it applies the line settings, opens the port, runs startReceiving and queues
 * the bytes, then pauses 10 ms and gives the request back.
 */
#include "serial/RequestSequence.h"

#include "serial/TApdComPort.h"

#include <QThread>
#include <exception>

namespace {

constexpr unsigned long pauseAfterRequestMs = 10;

} // namespace

void setComPortParams(TApdComPort& port, const LineSettings& line) {
    if (line.comNumber)
        port.setComNumber(*line.comNumber);
    if (line.baud)
        port.setBaud(*line.baud);
    if (line.dataBits)
        port.setDataBits(*line.dataBits);
    if (line.parity)
        port.setParity(*line.parity);
    if (line.stopBits)
        port.setStopBits(*line.stopBits);
}

std::optional<SentRequest> transmitRequest(TApdComPort& port, const LineSettings& line,
                                           const SentRequest& request,
                                           const std::function<void()>& startReceiving) {
    // Settings go on before the opening: a closed port opens with them, and an open one takes them
    // at once.
    setComPortParams(port, line);
    try {
        port.setOpen(true);
        startReceiving();
        port.PutBlock(request.data(), int(request.size()));
        // The sleep blocks the calling thread; what is returned is the caller's own request, not
        // bytes read back.
        QThread::msleep(pauseAfterRequestMs);
        return request;
    } catch (const std::exception&) {
        // Opening and queueing failures end the request without a message.
        return std::nullopt;
    }
}

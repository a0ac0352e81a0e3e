#pragma once
// The way every request leaves: apply the line settings, open the port if
// needed, let the receiver start anew, queue the eight bytes, pause, and give
// back what was sent.

#include "rtu/RtuLine.h"
#include "serial/LineSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class TApdComPort;

// Sets each setting that line holds on the component, in the order of
// LineSettings; the others keep their values. Errors (a new port that cannot
// be opened) go to the caller.
void setComPortParams(TApdComPort& port, const LineSettings& line);

// A request as it leaves the window: its eight bytes.
using SentRequest = std::array<std::uint8_t, rtuRequestLength>;

// The request transmission sequence. Errors of applying the line settings go
// to the caller; errors of opening and queueing end the sequence silently
// and give nothing. startReceiving runs once the port is open, before the
// bytes are queued. After success it gives the request sent.
std::optional<SentRequest> transmitRequest(TApdComPort& port, const LineSettings& line,
                                           const SentRequest& request,
                                           const std::function<void()>& startReceiving);

#pragma once
// The window's own serial steps: port discovery, copying the five lists to
// the component, the request transmission sequence and closing; and what the
// component shows through the window: the port-selection dialog and the box
// that reports a lost device.

#include "LineSettingLists.h"
#include "ModbusFrames.h"
#include "ModbusReceiver.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class QComboBox;
class TApdComPort;

// Lists in-use ports off, tests ports 1 to 64, fills the port list with
// "COM" n in ascending order.
void discoverPorts(TApdComPort& port, QComboBox& portList);

// Copies each list's selected value to the component; a list without a
// selection leaves its property untouched. Errors (a new port that cannot be
// opened) go to the caller.
void setComPortParams(TApdComPort& port, const ComPortLists& lists);

// The request as it left: txbuf[0..7] at the moment of sending.
using SentRequest = std::array<std::uint8_t, requestLength>;

// The request transmission sequence for txbuf[0..7]. Errors of applying the
// line settings go to the caller; errors of opening and queueing end the
// sequence silently and give nothing. After success it gives the request
// sent, which the window shows in Edit5.
std::optional<SentRequest> transmitRequest(TApdComPort& port, const ComPortLists& lists,
                                           const TxBuffer& txbuf, MbReceiver& rx);

// The transmit echo: two upper-case hexadecimal digits a byte, no separators.
QString requestEcho(const SentRequest& request);

// The Close button: closes the port when it is open.
void closePort(TApdComPort& port);

// Gives the component its port-selection hook (the "Select Port" dialog) and
// shows each lost device in one non-modal error box named
// "TApdComPortErrorBox", which lives no longer than the component.
void attachPortDialogs(TApdComPort& port);

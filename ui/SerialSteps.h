#pragma once
// The window's own serial steps around the request sequence of serial/: port
// discovery, the request and its echo, and closing; and what the component
// shows through the window: the port-selection dialog and the box that
// reports a lost device.

#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "serial/RequestSequence.h"
#include "ui/LineSettingLists.h"

#include <QString>

class QComboBox;
class TApdComPort;

// Lists in-use ports off, tests ports 1 to 64, fills the port list with
// "COM" n in ascending order.
void discoverPorts(TApdComPort& port, QComboBox& portList);

// The request in txbuf as it leaves: its bytes at the moment of sending, as
// handlers that run while the opening waits for the port-selection dialog (a
// refresh tick) may build another one in txbuf.
SentRequest outgoingRequest(const TxBuffer& txbuf);

// A request from txbuf on the line the five lists select, the receiver reset
// for its answer; what was sent, nothing when the request did not go out.
std::optional<SentRequest> transmitFromLists(TApdComPort& port, const ComPortLists& lists,
                                             const TxBuffer& txbuf, MbReceiver& receiver);

// The transmit echo: two upper-case hexadecimal digits a byte, no separators.
QString requestEcho(const SentRequest& request);

// The Close button: closes the port when it is open.
void closePort(TApdComPort& port);

// Gives the component its port-selection hook (the "Select Port" dialog) and
// shows each lost device in one non-modal error box named
// "TApdComPortErrorBox", which lives no longer than the component.
void attachPortDialogs(TApdComPort& port);

#pragma once
// The window's own serial steps: port discovery, copying the five lists to
// the component, the request transmission sequence and closing; and what the
// component shows through the window: the port-selection dialog and the box
// that reports a lost device.

#include "LineSettingLists.h"
#include "ModbusFrames.h"
#include "ModbusReceiver.h"

class QComboBox;
class QLineEdit;
class TApdComPort;

// Lists in-use ports off, tests ports 1 to 64, fills the port list with
// "COM" n in ascending order.
void discoverPorts(TApdComPort& port, QComboBox& portList);

// Copies each list's selected value to the component; a list without a
// selection leaves its property untouched. Errors (a new port that cannot be
// opened) go to the caller.
void setComPortParams(TApdComPort& port, const ComPortLists& lists);

// The request transmission sequence for txbuf[0..7]. Errors of applying the
// line settings go to the caller; errors of opening and queueing end the
// sequence silently and give false. After success Edit5 shows the request.
bool transmitRequest(TApdComPort& port, const ComPortLists& lists, const TxBuffer& txbuf,
                     MbReceiver& rx, QLineEdit& transmitEcho);

// The Close button: closes the port when it is open.
void closePort(TApdComPort& port);

// Gives the component its port-selection hook (the "Select Port" dialog) and
// shows each lost device in one non-modal error box named
// "TApdComPortErrorBox", which lives no longer than the component.
void attachPortDialogs(TApdComPort& port);

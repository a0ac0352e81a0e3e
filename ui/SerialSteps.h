#pragma once
// The window's serial steps: port discovery, the line settings, the request
// transmission sequence and closing; and what the component shows through
// the window: the port-selection dialog and the box that reports a lost
// device.

#include "protocol/ModbusFrames.h"
#include "protocol/ModbusReceiver.h"
#include "ui/LineSettingLists.h"

class QComboBox;
class QLineEdit;
class TApdComPort;

// Lists in-use ports off, tests ports 1 to 64, fills the port list with
// "COM" n in ascending order.
void discoverPorts(TApdComPort& port, QComboBox& portList);

// Sets each setting the five lists select on the component, in the order of
// the lists; a list without a selection leaves its setting as it is. Errors
// (a new port that cannot be opened) go to the caller.
void setComPortParams(TApdComPort& port, const ComPortLists& lists);

// The request transmission sequence: the line settings of the lists, the
// port opened if needed, the receiver reset for the answer, the request in
// txbuf queued, the pause, the request shown in echo. Errors of applying the
// line settings go to the caller; errors of opening and queueing end the
// sequence silently. True when it completed.
bool transmitRequest(TApdComPort& port, const ComPortLists& lists, const TxBuffer& txbuf,
                     MbReceiver& receiver, QLineEdit& echo);

// The Close button: closes the port when it is open.
void closePort(TApdComPort& port);

// Gives the component its port-selection hook (the "Select Port" dialog) and
// shows each lost device in one non-modal error box named
// "TApdComPortErrorBox", which lives no longer than the component.
void attachPortDialogs(TApdComPort& port);

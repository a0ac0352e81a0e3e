#pragma once
// The serial component's own port-selection dialog, shown when a port is
// opened while no port number is set.

#include <QDialog>
#include <QString>
#include <vector>

class QListWidget;
class QPushButton;
class TApdComPort;

struct PortChoice {
    int number;
    QString device;
};

class SelectPortDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectPortDialog(const std::vector<PortChoice>& ports, QWidget* parent = nullptr);

    // The port picked in the list, 0 when none is.
    int chosenPort() const;

private:
    QListWidget* portList;
    QPushButton* okButton;
};

// The ports 1 to 50 that can be opened now, each with its device.
std::vector<PortChoice> selectablePorts(const TApdComPort& port);

// Shows the dialog modally (events go on being delivered meanwhile); the
// chosen port number, or 0 when cancelled.
int choosePortByDialog(const TApdComPort& port);

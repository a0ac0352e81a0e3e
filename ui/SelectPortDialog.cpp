/*
 * Lists each port from 1 to 50 that the component reports as available, with its device, in a
 * modal dialog. selectablePorts gathers the choices, and the dialog keeps each port number as its
 * item's Qt::UserRole data. choosePortByDialog reads that number back through chosenPort after an
 * accepted exec. Cancelling gives 0.
 */
#include "ui/SelectPortDialog.h"

#include "serial/TApdComPort.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int highestSelectablePort = 50;

QString entryText(const PortChoice& choice) {
    return QStringLiteral("COM%1    %2").arg(choice.number).arg(choice.device);
}

} // namespace

SelectPortDialog::SelectPortDialog(const std::vector<PortChoice>& ports, QWidget* parent)
    : QDialog(parent), portList(new QListWidget(this)),
      okButton(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName(QStringLiteral("SelectPortDialog"));
    setWindowTitle(QStringLiteral("Select Port"));
    setModal(true);

    portList->setObjectName(QStringLiteral("portList"));
    for (const PortChoice& choice : ports) {
        auto* item = new QListWidgetItem(entryText(choice), portList);
        // The number is kept as item data, so chosenPort never parses the entry text.
        item->setData(Qt::UserRole, choice.number);
    }
    // With no ports there is no current row and OK stays disabled, so the dialog can only be
    // rejected and gives 0.
    portList->setCurrentRow(ports.empty() ? -1 : 0);

    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    okButton->setEnabled(!ports.empty());
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(portList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // Keeps OK enabled only while a row is current.
    connect(portList, &QListWidget::currentRowChanged, this,
            [this](int row) { okButton->setEnabled(row >= 0); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The configured serial port is not valid."), this));
    layout->addWidget(new QLabel(QStringLiteral("Please choose another port."), this));
    layout->addWidget(portList);
    layout->addLayout(buttons);
}

int SelectPortDialog::chosenPort() const {
    const QListWidgetItem* item = portList->currentItem();
    // With no current item, 0 is returned, the same value as a cancel.
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

std::vector<PortChoice> selectablePorts(const TApdComPort& port) {
    std::vector<PortChoice> ports;
    for (int n = 1; n <= highestSelectablePort; ++n) {
        if (port.isPortAvailable(n))
            ports.push_back({n, port.deviceFor(n)});
    }
    return ports;
}

int choosePortByDialog(const TApdComPort& port) {
    // The dialog is parented to whichever window is active at the time. exec runs a nested event
    // loop, so other handlers can run while it is shown.
    SelectPortDialog dialog(selectablePorts(port), QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    return dialog.chosenPort();
}

#include "LineSettingLists.h"

#include <QComboBox>
#include <initializer_list>

namespace {

// Entries that read as the numbers they carry.
void fillNumbers(QComboBox& list, std::initializer_list<int> numbers) {
    list.clear();
    for (int number : numbers)
        list.addItem(QString::number(number), number);
    list.setCurrentIndex(-1);
}

// Named entries carrying 0, 1, 2, ... in their order.
void fillNames(QComboBox& list, std::initializer_list<const char*> names) {
    list.clear();
    for (const char* name : names)
        list.addItem(QString::fromLatin1(name), list.count());
    list.setCurrentIndex(-1);
}

} // namespace

void fillLineSettingLists(const ComPortLists& lists) {
    fillNumbers(*lists.ComboBox2,
                {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200});
    fillNumbers(*lists.ComboBox3, {7, 8});
    fillNames(*lists.ComboBox4, {"None", "Odd", "Even", "Mark", "Space"});
    fillNumbers(*lists.ComboBox5, {1, 2});
}

void addPortEntry(QComboBox& portList, int n) {
    portList.addItem(QStringLiteral("COM") + QString::number(n), n);
}

std::optional<int> selectedValue(const QComboBox& list, int noNumber) {
    if (list.currentIndex() < 0)
        return std::nullopt;
    bool isNumber = false;
    const int value = list.currentData().toInt(&isNumber);
    return isNumber ? value : noNumber;
}

void selectValue(QComboBox& list, int value) {
    list.setCurrentIndex(list.findData(value));
}

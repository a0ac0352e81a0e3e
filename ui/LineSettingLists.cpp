#include "ui/LineSettingLists.h"

#include "rtu/RtuLine.h"

#include <QComboBox>
#include <array>
#include <span>

namespace {

// The value of the selected entry, noNumber when that entry carries none;
// nothing while no entry is selected.
std::optional<int> selectedValue(const QComboBox& list, int noNumber) {
    if (list.currentIndex() < 0)
        return std::nullopt;
    bool isNumber = false;
    const int value = list.currentData().toInt(&isNumber);
    return isNumber ? value : noNumber;
}

// Entries that read as the numbers they carry.
void fillNumbers(QComboBox& list, std::span<const int> numbers) {
    list.clear();
    for (int number : numbers)
        list.addItem(QString::number(number), number);
    list.setCurrentIndex(-1);
}

// The parity list's entries, each carrying its Parity's number.
constexpr std::array<const char*, highestParity + 1> parityNames{"None", "Odd", "Even", "Mark",
                                                                 "Space"};

// Named entries carrying 0, 1, 2, ... in their order.
void fillNames(QComboBox& list, std::span<const char* const> names) {
    list.clear();
    for (const char* name : names)
        list.addItem(QString::fromLatin1(name), list.count());
    list.setCurrentIndex(-1);
}

} // namespace

void fillLineSettingLists(const ComPortLists& lists) {
    fillNumbers(*lists.ComboBox2, lineBauds);
    fillNumbers(*lists.ComboBox3, std::array{7, 8});
    fillNames(*lists.ComboBox4, parityNames);
    fillNumbers(*lists.ComboBox5, std::array{1, 2});
}

void addPortEntry(QComboBox& portList, int n) {
    portList.addItem(QStringLiteral("COM") + QString::number(n), n);
}

LineSettings selectedLineSettings(const ComPortLists& lists) {
    return {selectedValue(*lists.ComboBox1, lineDefault::port),
            selectedValue(*lists.ComboBox2, lineDefault::baud),
            selectedValue(*lists.ComboBox3, lineDefault::dataBits),
            selectedValue(*lists.ComboBox4, lineDefault::parity),
            selectedValue(*lists.ComboBox5, lineDefault::stopBits)};
}

void selectValue(QComboBox& list, int value) {
    list.setCurrentIndex(list.findData(value));
}

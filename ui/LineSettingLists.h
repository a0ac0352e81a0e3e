#pragma once
// The five drop-down lists of line settings. Each entry carries the value it
// stands for as its item data, so that applying, loading and saving the
// settings read and select values, never positions or texts.

#include "serial/LineSettings.h"

#include <optional>

class QComboBox;

// The five lists, in the order they are applied.
struct ComPortLists {
    QComboBox* ComboBox1; // port: "COM" n carries n
    QComboBox* ComboBox2; // baud: "150" .. "115200" carry their numbers
    QComboBox* ComboBox3; // data bits: "7", "8"
    QComboBox* ComboBox4; // parity: "None", "Odd", "Even", "Mark", "Space" carry 0 .. 4
    QComboBox* ComboBox5; // stop bits: "1", "2"
};

// The selected value of each list, one that carries no number standing for
// the component's default (lineDefault); a list without a selection leaves
// its setting out.
LineSettings selectedLineSettings(const ComPortLists& lists);

// Fills the baud, data-bit, parity and stop-bit lists with their entries and
// selects none; the port list is filled by port discovery.
void fillLineSettingLists(const ComPortLists& lists);

// Appends the entry "COM" n.
void addPortEntry(QComboBox& portList, int n);

// Selects the entry that carries value; none when no entry does.
void selectValue(QComboBox& list, int value);

#pragma once
// The Uno's auto-reset on a pseudo-terminal, which has no DTR: an open of the
// far end stands for DTR rising, whose edge pulses RESET through the board's
// capacitor. The last close drops DTR only with HUPCL set, as the tty driver
// does, so after `stty -hupcl` later opens find DTR still up and reset nothing.
// inotify sees every open and close of the device, however brief.

#include "arduino/line/SerialLine.h"

class AutoReset {
public:
    // Throws std::system_error when the device cannot be watched.
    explicit AutoReset(const SerialLine& line);
    AutoReset(const AutoReset&) = delete;
    AutoReset& operator=(const AutoReset&) = delete;
    ~AutoReset();

    // Readable when opens or closes have come.
    int fd() const { return inotify_; }

    // Takes the opens and closes that have come: true when DTR rose among them.
    bool takeDtrRise();

private:
    void opened(bool& rose);
    void closed();

    const SerialLine& line_;
    int inotify_;
    int openFiles_ = 0; // open descriptions of the far end
    bool dtrHigh_ = false;
};

#include "serial/DeviceGone.h"

#include <QFile>
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serialDevice {

bool lineHasHungUp(qintptr handle) {
    pollfd line{int(handle), POLLIN | POLLOUT, 0};
    if (::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP))
        return true;
    // A hung-up terminal refuses every write, an empty one too; a live one takes it.
    return ::write(int(handle), "", 0) < 0 && (errno == EIO || errno == ENXIO);
}

bool deviceHasGone(const QString& device) {
    struct stat node {};
    return ::stat(QFile::encodeName(device).constData(), &node) != 0 &&
           (errno == ENOENT || errno == ENXIO || errno == ENODEV);
}

} // namespace serialDevice

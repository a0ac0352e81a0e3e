#pragma once
// The bit rate the far end of a pseudo-terminal has set, read on its master
// side: the number itself (TCGETS2), so a rate set as a number (BOTHER, as
// wine sets every rate) reads as well as one of the B constants. Apart from
// the rest of the termios code: the kernel's termios2 and glibc's termios
// cannot be declared in one file.

// 0 when it cannot be read, or for B0.
int farEndBaud(int fd);

// select-port FILE N: makes the settings file FILE select port COM N unless
// it names a port of its own, reading it as the program does; prints the
// port the file names afterwards. The run command uses it to point the
// window at the simulated slave.

#include "rtu/RtuLine.h"
#include "text/TextConvert.h"
#include "tools/SelectPort.h"

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    const std::int32_t n = argc == 3 ? strToIntDef(argv[2], 0) : 0;
    if (n < 1 || n > highestPortNumber) {
        std::fprintf(stderr, "usage: select-port FILE N   (N from 1 to %d)\n", highestPortNumber);
        return 2;
    }
    try {
        IniFile ini(argv[1]);
        std::printf("COM%d\n", selectPortUnlessNamed(ini, n));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "select-port: %s\n", e.what());
        return 1;
    }
}

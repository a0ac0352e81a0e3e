# Toolchain for the Arduino boards with Debian's avr-gcc: SLAVE_BOARD chooses
# the chip, from the boards of arduino/firmware/boards.cmake: uno (ATmega328P
# at 16 MHz, the Nano's too; the default) or mega2560 (ATmega2560 at 16 MHz).
# avr-g++ 5.4 has no C++ standard library: the board's code uses the C headers
# of avr-libc only.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)

find_program(AVR_GCC avr-gcc REQUIRED)
find_program(AVR_GXX avr-g++ REQUIRED)
find_program(AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(AVR_SIZE avr-size REQUIRED)
# Link-time optimisation keeps the objects as GCC's own code in the archives:
# only gcc-ar's plugin can index them.
find_program(AVR_GCC_AR avr-gcc-ar REQUIRED)
find_program(AVR_GCC_RANLIB avr-gcc-ranlib REQUIRED)

set(CMAKE_C_COMPILER ${AVR_GCC})
set(CMAKE_CXX_COMPILER ${AVR_GXX})
set(CMAKE_ASM_COMPILER ${AVR_GCC})
set(CMAKE_OBJCOPY ${AVR_OBJCOPY} CACHE FILEPATH "")
set(CMAKE_AR ${AVR_GCC_AR} CACHE FILEPATH "")
set(CMAKE_RANLIB ${AVR_GCC_RANLIB} CACHE FILEPATH "")

# Test compiles cannot link a program without the board's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(SLAVE_BOARD uno CACHE STRING "The board: uno (also the Nano) or mega2560")
include(${CMAKE_CURRENT_LIST_DIR}/../arduino/firmware/boards.cmake)
set_property(CACHE SLAVE_BOARD PROPERTY STRINGS ${SLAVE_BOARDS})
slaveBoard(${SLAVE_BOARD})
set(AVR_F_CPU 16000000L)

# Small code, every function and object in its own section so the linker
# drops what the firmware does not use; no run-time type information and no
# guarded statics, which the board has no run time for. The language of the
# C++ sources is the slave core's (arduino/core/SlaveCore.cmake).
set(avr_flags "-mmcu=${BOARD_MCU} -DF_CPU=${AVR_F_CPU} -D${BOARD_DEFINE} -DARDUINO_ARCH_AVR \
-Os -ffunction-sections -fdata-sections -flto")
set(CMAKE_C_FLAGS_INIT "${avr_flags} -std=gnu11")
set(CMAKE_CXX_FLAGS_INIT "${avr_flags} -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-mmcu=${BOARD_MCU} -DF_CPU=${AVR_F_CPU} -x assembler-with-cpp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${BOARD_MCU} -Os -flto -Wl,--gc-sections")

# Toolchain for the Arduino boards with Debian's avr-gcc: SLAVE_BOARD chooses
# the chip, uno (ATmega328P at 16 MHz, the Nano's too; the default) or
# mega2560 (ATmega2560 at 16 MHz). avr-g++ 5.4 knows C++14 at most and has no
# C++ standard library: the board's code uses the C headers of avr-libc only.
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
set_property(CACHE SLAVE_BOARD PROPERTY STRINGS uno mega2560)
if(SLAVE_BOARD STREQUAL "uno")
  set(AVR_MCU atmega328p)
  set(AVR_BOARD_DEFINE ARDUINO_AVR_UNO)
elseif(SLAVE_BOARD STREQUAL "mega2560")
  set(AVR_MCU atmega2560)
  set(AVR_BOARD_DEFINE ARDUINO_AVR_MEGA2560)
else()
  message(FATAL_ERROR "SLAVE_BOARD must be uno or mega2560, not ${SLAVE_BOARD}")
endif()
set(AVR_F_CPU 16000000L)

# Small code, every function and object in its own section so the linker
# drops what the firmware does not use.
set(avr_flags "-mmcu=${AVR_MCU} -DF_CPU=${AVR_F_CPU} -D${AVR_BOARD_DEFINE} -DARDUINO_ARCH_AVR \
-Os -ffunction-sections -fdata-sections -flto")
set(CMAKE_C_FLAGS_INIT "${avr_flags} -std=gnu11")
set(CMAKE_CXX_FLAGS_INIT
    "${avr_flags} -std=gnu++14 -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-mmcu=${AVR_MCU} -DF_CPU=${AVR_F_CPU} -x assembler-with-cpp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${AVR_MCU} -Os -flto -Wl,--gc-sections")

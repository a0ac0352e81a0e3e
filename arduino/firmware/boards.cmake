# The boards the firmware is built for, each with what the avr toolchain, the
# firmware's own build and the main build (which names the files it leaves)
# take of it. slaveBoard(BOARD) sets, in the caller's scope:
#   BOARD_MCU, BOARD_DEFINE   the chip, and the define the Arduino core knows the board by
#   BOARD_VARIANT             the Arduino core's pin tables (variants/)
#   BOARD_FIRMWARE            the firmware's file name, without .elf or .hex
#   BOARD_BOOTLOADER          the hex of the bootloader the emulated board runs
#   BOARD_FLASH_SIZE          the flash below the boot section, in bytes
#   BOARD_RAM_SIZE            the static RAM, in bytes
#   BOARD_FLASH_BUDGET        the most flash the firmware may take: on the Uno below the
#                             smallest of the Modbus slave libraries people use on it; the
#                             Mega's larger vector table, pin tables and timers take some
#                             1 KiB more
#   BOARD_RAM_BUDGET          the most static RAM (data and bss) it may take, in bytes
# and, for every board, ARDUINO_AVR_DIR, the Arduino core's place (a cache path).
set(SLAVE_BOARDS uno mega2560)
set(ARDUINO_AVR_DIR /usr/share/arduino/hardware/arduino/avr
    CACHE PATH "The Arduino AVR core: cores/arduino, variants/ and bootloaders/")

macro(slaveBoard board)
  if("${board}" STREQUAL "uno")
    set(BOARD_MCU atmega328p)
    set(BOARD_DEFINE ARDUINO_AVR_UNO)
    set(BOARD_VARIANT standard)
    set(BOARD_FIRMWARE arduino-slave)
    set(BOARD_BOOTLOADER optiboot.hex)
    set(BOARD_FLASH_SIZE 32256) # 32 KiB less the 512-byte boot section
    set(BOARD_RAM_SIZE 2048)
    set(BOARD_FLASH_BUDGET 4400)
    set(BOARD_RAM_BUDGET 300)
  elseif("${board}" STREQUAL "mega2560")
    set(BOARD_MCU atmega2560)
    set(BOARD_DEFINE ARDUINO_AVR_MEGA2560)
    set(BOARD_VARIANT mega)
    set(BOARD_FIRMWARE arduino-slave-mega2560)
    set(BOARD_BOOTLOADER stk500v2.hex)
    set(BOARD_FLASH_SIZE 253952) # 256 KiB less the 8 KiB boot section
    set(BOARD_RAM_SIZE 8192)
    set(BOARD_FLASH_BUDGET 5500)
    set(BOARD_RAM_BUDGET 300)
  else()
    message(FATAL_ERROR "SLAVE_BOARD must be uno or mega2560, not ${board}")
  endif()
endmacro()

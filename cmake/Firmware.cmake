# The boards' firmware, built by this build: each variant an external project
# of arduino/firmware/ (a CMake project of its own, which a user also builds
# alone to flash a board) with the avr toolchain, in the one place
# build/firmware/VARIANT/, where its ELF, its hex and its board's bootloader
# lie, as the firmware's build names them for the board (boards.cmake).
#   addFirmware(VARIANT BOARD [CMAKE-OPTION...])
#       sets MM_FIRMWARE_ELF_VARIANT, MM_FIRMWARE_HEX_VARIANT and
#       MM_BOOTLOADER_HEX_VARIANT, the paths of its files; with MM_FIRMWARE on,
#       the target firmware-VARIANT builds them for BOARD with the options
#       given (-DSLAVE_BAUD=1200), and the target firmware builds every variant
include(${PROJECT_SOURCE_DIR}/arduino/firmware/boards.cmake)

if(MM_FIRMWARE)
  include(ExternalProject)
  find_program(MM_AVR_GCC avr-gcc)
  if(NOT MM_AVR_GCC)
    message(FATAL_ERROR "The boards' firmware needs avr-gcc (Debian packages gcc-avr, avr-libc and "
                        "arduino-core-avr; scripts/setup board installs them), or configure with -DMM_FIRMWARE=OFF")
  endif()
  add_custom_target(firmware)
endif()

function(addFirmware variant board)
  slaveBoard(${board})
  set(dir ${CMAKE_BINARY_DIR}/firmware/${variant})
  set(elf ${dir}/${BOARD_FIRMWARE}.elf)
  set(hex ${dir}/${BOARD_FIRMWARE}.hex)
  set(bootloader ${dir}/${BOARD_BOOTLOADER})
  set(MM_FIRMWARE_ELF_${variant} ${elf} PARENT_SCOPE)
  set(MM_FIRMWARE_HEX_${variant} ${hex} PARENT_SCOPE)
  set(MM_BOOTLOADER_HEX_${variant} ${bootloader} PARENT_SCOPE)
  if(NOT MM_FIRMWARE)
    return()
  endif()

  # The avr compilers get this build's launcher and its warnings policy.
  set(options -DSLAVE_BOARD=${board} -DARDUINO_AVR_DIR=${ARDUINO_AVR_DIR} ${ARGN})
  foreach(setting CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
      CMAKE_COMPILE_WARNING_AS_ERROR)
    if(${setting})
      list(APPEND options -D${setting}=${${setting}})
    endif()
  endforeach()
  set(toolchain ${PROJECT_SOURCE_DIR}/cmake/avr-gcc.cmake)
  # Configured afresh whenever it is configured: the toolchain's flags reach
  # a build folder only when its cache is made. Built on every build, so that
  # its own make sees a changed source.
  ExternalProject_Add(firmware-${variant}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/arduino/firmware
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/CMakeFiles/firmware-${variant}
    CMAKE_ARGS --fresh -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${options}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${elf} ${hex} ${bootloader})
  # A changed toolchain or board table configures it again.
  ExternalProject_Add_Step(firmware-${variant} toolchain
    COMMENT "The avr toolchain or the boards changed: configuring firmware-${variant} afresh"
    DEPENDS ${toolchain} ${PROJECT_SOURCE_DIR}/arduino/firmware/boards.cmake
    DEPENDEES mkdir DEPENDERS configure)
  add_dependencies(firmware firmware-${variant})
endfunction()

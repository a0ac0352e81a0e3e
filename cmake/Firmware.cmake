# The boards' firmware, built by this build: each variant an external project
# of arduino/firmware/ (a CMake project of its own, which a user also builds
# alone to flash a board) with the avr toolchain, in the one place
# build/firmware/VARIANT/, where its ELF, its hex and its board's bootloader
# lie, as the firmware's build names them for the board (boards.cmake), and
# its sources as a sketch for the Arduino IDE, with the variant's settings.
#   addFirmware(VARIANT BOARD [CMAKE-OPTION...])
#       sets MM_FIRMWARE_ELF_VARIANT, MM_FIRMWARE_HEX_VARIANT,
#       MM_BOOTLOADER_HEX_VARIANT and MM_SKETCH_DIR_VARIANT, the paths of its
#       files and of the sketch's folder; with MM_FIRMWARE on, the target
#       firmware-VARIANT builds them for BOARD with the options given
#       (-DSLAVE_BAUD=1200), and the target firmware builds every variant
#   addFirmwareLines(BOARD)
#       sets MM_FIRMWARE_LINES_DIR_BOARD and MM_FIRMWARE_LINES_BOARD: the
#       firmware for BOARD at every rate of the window's list that the board's
#       UART can take, with no, even and odd parity, built by the target
#       firmware-BOARD-lines (not part of all) into
#       build/firmware/BOARD-lines/lines/BAUD-PARITY-1/
#   addSketchBuild(VARIANT BOARD)
#       where Debian's arduino-builder is (MM_ARDUINO_BUILDER), the target
#       sketch-BOARD builds the sketch of VARIANT as the Arduino IDE does, for
#       BOARD, into build/sketch/BOARD/, checks it against the board's budget
#       and sets MM_SKETCH_HEX_BOARD, the hex to upload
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

# The firmware's own project built for the board into dir as the target name,
# with the cmake arguments given: the avr compilers get this build's launcher
# and its warnings policy. Configured afresh whenever it is configured: the
# toolchain's flags reach a build folder only when its cache is made. Built on
# every build, so that its own make sees a changed source. A changed toolchain
# or board table configures it again.
function(addFirmwareProject name board dir)
  cmake_parse_arguments(PARSE_ARGV 3 PROJECT "" "" "ARGS;BYPRODUCTS")
  set(options -DSLAVE_BOARD=${board} -DARDUINO_AVR_DIR=${ARDUINO_AVR_DIR})
  foreach(setting CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
      CMAKE_COMPILE_WARNING_AS_ERROR)
    if(${setting})
      list(APPEND options -D${setting}=${${setting}})
    endif()
  endforeach()
  set(toolchain ${PROJECT_SOURCE_DIR}/cmake/avr-gcc.cmake)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/arduino/firmware
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/CMakeFiles/${name}
    CMAKE_ARGS --fresh -DCMAKE_TOOLCHAIN_FILE=${toolchain} ${options} ${PROJECT_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PROJECT_BYPRODUCTS}
    ${PROJECT_UNPARSED_ARGUMENTS})
  ExternalProject_Add_Step(${name} toolchain
    COMMENT "The avr toolchain or the boards changed: configuring ${name} afresh"
    DEPENDS ${toolchain} ${PROJECT_SOURCE_DIR}/arduino/firmware/boards.cmake
    DEPENDEES mkdir DEPENDERS configure)
endfunction()

function(addFirmware variant board)
  slaveBoard(${board})
  set(dir ${CMAKE_BINARY_DIR}/firmware/${variant})
  set(elf ${dir}/${BOARD_FIRMWARE}.elf)
  set(hex ${dir}/${BOARD_FIRMWARE}.hex)
  set(bootloader ${dir}/${BOARD_BOOTLOADER})
  set(sketch ${dir}/arduino-slave)
  set(MM_FIRMWARE_ELF_${variant} ${elf} PARENT_SCOPE)
  set(MM_FIRMWARE_HEX_${variant} ${hex} PARENT_SCOPE)
  set(MM_BOOTLOADER_HEX_${variant} ${bootloader} PARENT_SCOPE)
  set(MM_SKETCH_DIR_${variant} ${sketch} PARENT_SCOPE)
  if(NOT MM_FIRMWARE)
    return()
  endif()

  addFirmwareProject(firmware-${variant} ${board} ${dir} ARGS ${ARGN}
    BYPRODUCTS ${elf} ${hex} ${bootloader} ${sketch}/arduino-slave.ino)
  add_dependencies(firmware firmware-${variant})
endfunction()

# The rates the window offers (rtu/RtuLine.h) from the firmware's lowest on:
# below 300 baud the UART's divisor does not fit at 16 MHz.
function(firmwareLines out)
  file(READ ${PROJECT_SOURCE_DIR}/rtu/RtuLine.h header)
  if(NOT header MATCHES "lineBauds\\[\\] = {([0-9, \n]+)}")
    message(FATAL_ERROR "rtu/RtuLine.h has no list lineBauds[] = {...}")
  endif()
  string(REGEX MATCHALL "[0-9]+" bauds "${CMAKE_MATCH_1}")
  set(lines)
  foreach(baud IN LISTS bauds)
    if(baud GREATER_EQUAL 300)
      foreach(parity none even odd)
        list(APPEND lines ${baud}-${parity}-1)
      endforeach()
    endif()
  endforeach()
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

function(addFirmwareLines board)
  firmwareLines(lines)
  set(dir ${CMAKE_BINARY_DIR}/firmware/${board}-lines)
  set(MM_FIRMWARE_LINES_DIR_${board} ${dir}/lines PARENT_SCOPE)
  set(MM_FIRMWARE_LINES_${board} ${lines} PARENT_SCOPE)
  if(NOT MM_FIRMWARE)
    return()
  endif()
  addFirmwareProject(firmware-${board}-lines ${board} ${dir} EXCLUDE_FROM_ALL ON
    CMAKE_CACHE_ARGS -DSLAVE_LINES:STRING=${lines})
endfunction()

if(MM_FIRMWARE)
  find_program(MM_ARDUINO_BUILDER arduino-builder)
  find_program(MM_AVR_SIZE avr-size)
endif()

function(addSketchBuild variant board)
  if(NOT MM_ARDUINO_BUILDER)
    return()
  endif()
  slaveBoard(${board})
  set(out ${CMAKE_BINARY_DIR}/sketch/${board})
  set(ino ${MM_SKETCH_DIR_${variant}}/arduino-slave.ino)
  # The IDE's own names for the boards.
  set(fqbn_uno arduino:avr:uno)
  set(fqbn_mega2560 arduino:avr:mega:cpu=atmega2560)
  # The builder's recipes for ctags come with it (the second -hardware); its
  # tools folder must exist, though the platform takes the system's compiler.
  # avr-gcc 5.4 leaves DECIMAL_DIG out in C++11, which the Arduino core's
  # String needs and the IDE's own compiler has.
  add_custom_command(OUTPUT ${out}/arduino-slave.ino.hex ${out}/arduino-slave.ino.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/tools
    COMMAND ${MM_ARDUINO_BUILDER} -compile -hardware ${ARDUINO_AVR_DIR}/../..
            -hardware /usr/share/arduino-builder -tools ${out}/tools -fqbn ${fqbn_${board}}
            -prefs compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__ -build-path ${out}
            -quiet ${ino}
    COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${MM_AVR_SIZE} -DELF=${out}/arduino-slave.ino.elf
            -DNAME=sketch-${board} -DFLASH_SIZE=${BOARD_FLASH_SIZE} -DRAM_SIZE=${BOARD_RAM_SIZE}
            -Dflash_budget=${BOARD_FLASH_BUDGET} -Dram_budget=${BOARD_RAM_BUDGET}
            -DSTAMP=${out}/arduino-slave.size
            -P ${PROJECT_SOURCE_DIR}/arduino/firmware/print-size.cmake
    DEPENDS ${ino} firmware-${variant}
    COMMENT "Building the sketch for the ${board} with arduino-builder"
    VERBATIM)
  add_custom_target(sketch-${board} ALL DEPENDS ${out}/arduino-slave.ino.hex)
  set(MM_SKETCH_HEX_${board} ${out}/arduino-slave.ino.hex PARENT_SCOPE)
endfunction()

# The board's request handling as every build compiles it, the firmware's
# (avr-g++) and the host's (the simulator, the tests): C++11, the language the
# Arduino IDE compiles a sketch in (the firmware ships as one too), and no
# exceptions, which the board has no run time for. The firmware compiles all
# its C++ so (SLAVE_CXX_STANDARD, SLAVE_CXX_OPTIONS).
#   addSlaveCore(TARGET)
#       the static library TARGET of SlaveCore.cpp; it and its users include
#       from the repository's root
set(SLAVE_CXX_STANDARD 11)
set(SLAVE_CXX_OPTIONS -fno-exceptions)

function(addSlaveCore target)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.. ABSOLUTE)
  add_library(${target} STATIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SlaveCore.cpp)
  target_include_directories(${target} PUBLIC ${root})
  set_target_properties(${target} PROPERTIES CXX_STANDARD ${SLAVE_CXX_STANDARD}
    CXX_STANDARD_REQUIRED ON)
  target_compile_options(${target} PRIVATE ${SLAVE_CXX_OPTIONS})
endfunction()

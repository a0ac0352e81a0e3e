# The version is written once, in project(... VERSION): the package, the
# Windows resources, the installer and the manual pages take it from there.
# The texts that keep a history of versions must name it as their newest:
# the Debian changelog's first entry and the metainfo's first release.
#   cmake -DVERSION=x.y -DTOP=source-dir -P version_agreement.cmake
set(linux ${TOP}/packaging/linux)
set(faults)

file(STRINGS ${linux}/changelog changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^modbus-master \\(([^)]*)\\) ")
  list(APPEND faults "the changelog's first line is not an entry: ${changelogTop}")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND faults "the changelog's newest entry is ${CMAKE_MATCH_1}")
endif()

file(READ ${linux}/io.github.modbusmaster.ModbusMaster.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]*)\"")
  list(APPEND faults "the metainfo has no release")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND faults "the metainfo's newest release is ${CMAKE_MATCH_1}")
endif()

foreach(page modbus-master.1 arduino-slave-sim.1)
  file(STRINGS ${linux}/${page} heading REGEX "^\\.TH ")
  if(NOT heading MATCHES "\"modbus-master @PROJECT_VERSION@\"")
    list(APPEND faults "${page} names its version itself: ${heading}")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The project's version is ${VERSION}, but:\n  ${text}")
endif()
message(STATUS "changelog, metainfo and manual pages follow version ${VERSION}")

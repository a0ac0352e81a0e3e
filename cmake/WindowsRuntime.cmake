# What a Windows executable of this project needs beside it, named here as no
# windeployqt comes with the cross toolchain: Qt's DLLs, the platform plugin,
# the style plugin and, with MinGW, its runtime DLLs. They are copied into the
# build folder, so that its executables run where they are built, and they are
# installed with the program: `cmake --install` into a folder makes the
# package.

set(windowsQtDlls Qt6::Core Qt6::Gui Qt6::Widgets Qt6::SerialPort)
set(windowsPlatformPlugins Qt6::QWindowsIntegrationPlugin)
# The tests run offscreen, and Qt Test is theirs alone.
set(windowsBuildOnlyPlugins Qt6::QOffscreenIntegrationPlugin Qt6::QMinimalIntegrationPlugin)
set(windowsStylePlugins Qt6::QWindowsVistaStylePlugin)

set(windowsRuntimeDlls)
if(MINGW)
  foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      message(FATAL_ERROR "The MinGW runtime ${dll} is not where ${CMAKE_CXX_COMPILER} looks")
    endif()
    list(APPEND windowsRuntimeDlls "${found}")
  endforeach()
endif()

function(targetFiles out)
  set(files)
  foreach(target IN LISTS ARGN)
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

targetFiles(qtDllFiles ${windowsQtDlls} Qt6::Test)
targetFiles(platformFiles ${windowsPlatformPlugins} ${windowsBuildOnlyPlugins})
targetFiles(styleFiles ${windowsStylePlugins})
add_custom_target(windows_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/platforms ${CMAKE_BINARY_DIR}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${qtDllFiles} ${windowsRuntimeDlls} ${CMAKE_BINARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${platformFiles} ${CMAKE_BINARY_DIR}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${styleFiles} ${CMAKE_BINARY_DIR}/styles
  COMMENT "Copying the Qt and MinGW runtime beside the executables"
  VERBATIM)

targetFiles(shippedQtDlls ${windowsQtDlls})
targetFiles(shippedPlatforms ${windowsPlatformPlugins})
targetFiles(shippedStyles ${windowsStylePlugins})
install(TARGETS modbus-master RUNTIME DESTINATION .)
install(FILES ${shippedQtDlls} ${windowsRuntimeDlls} DESTINATION .)
install(FILES ${shippedPlatforms} DESTINATION platforms)
install(FILES ${shippedStyles} DESTINATION styles)

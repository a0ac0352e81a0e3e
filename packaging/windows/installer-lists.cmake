# Run as the install's last step: the installer's lists of what the install
# rules put in the package (CMAKE_INSTALL_MANIFEST_FILES, under
# CMAKE_INSTALL_PREFIX), sorted, in the folder LISTS, for
# modbus-master.nsi:
#   files.nsh    a packageFile line for each file: its path here, its folder
#                under $INSTDIR ("" or "\sub"), its path under $INSTDIR
#   folders.nsh  a packageFolder line for each folder under $INSTDIR, the
#                deepest first
# The prefix as given (relative to the folder the install runs in), the
# files as installed: both absolute, and without the "./" a rule's
# destination "." leaves.
set(prefix ${CMAKE_INSTALL_PREFIX})
cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
set(files)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  cmake_path(NORMAL_PATH file)
  list(APPEND files ${file})
endforeach()
list(SORT files)
set(fileLines)
set(folders)
foreach(file IN LISTS files)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${prefix} OUTPUT_VARIABLE relative)
  if(relative STREQUAL "" OR relative MATCHES "^\\.\\./")
    message(FATAL_ERROR "${file} was installed outside ${prefix}")
  endif()
  cmake_path(GET relative PARENT_PATH folder)
  string(REPLACE "/" "\\" windowsPath "${relative}")
  set(under "")
  if(folder)
    string(REPLACE "/" "\\" under "\\${folder}")
    # Every folder on the way, for the uninstaller to remove once empty.
    while(folder)
      list(APPEND folders ${folder})
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endif()
  string(APPEND fileLines "!insertmacro packageFile \"${file}\" \"${under}\" \"${windowsPath}\"\n")
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
set(folderLines)
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" folder "${folder}")
  string(APPEND folderLines "!insertmacro packageFolder \"${folder}\"\n")
endforeach()
set(header "; Written by the install (packaging/windows/installer-lists.cmake).\n")
file(WRITE ${LISTS}/files.nsh "${header}${fileLines}")
file(WRITE ${LISTS}/folders.nsh "${header}${folderLines}")

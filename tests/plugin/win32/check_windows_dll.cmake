cmake_minimum_required(VERSION 3.25)
# Checks what a Windows browser sees of a built DLL without running it: the
# names it exports (and nothing else), and that it imports system DLLs only,
# so it loads on a Windows that has none of mingw's runtime DLLs.
#   cmake -DOBJDUMP=... -DDLL=... -DEXPORTS=a;b;c -P check_windows_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOLOWER)
set(system_dlls kernel32.dll msvcrt.dll setupapi.dll hid.dll advapi32.dll user32.dll)
foreach(import IN LISTS imports)
  if(NOT import IN_LIST system_dlls AND NOT import MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${DLL} imports ${import}, which is not a system DLL: ${imports}")
  endif()
endforeach()

# The names of the export table, between its header line and the next blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(names)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${DLL} exports ${names}; expected exactly ${expected}")
endif()
message(STATUS "${DLL}: exports ${names}; imports ${imports}")

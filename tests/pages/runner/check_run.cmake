# Runs nptarvik6-page once and judges the run (cmake -P). Lists are separated
# by '|' because CTest splits arguments on ';'.
#
#   RUNNER, PLUGIN   the runner and the plug-in it is given
#   ARGS             the runner's arguments, PAGE included
#   EXIT             the exit status the run must end with
#   STDOUT_LINES     lines standard output must hold, each whole
#   STDOUT_HAS       texts standard output must hold somewhere
#   STDERR_HAS       texts standard error must hold somewhere
#   PNG              a file the run must leave as a PNG picture
#   NEEDS_X          1 when the run must have started its own Xvfb
#
# Whatever the outcome, the Xvfb and the temporary folder the run reported
# (it runs with --verbose) must be gone afterwards.

string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" stdout_lines "${STDOUT_LINES}")
string(REPLACE "|" ";" stdout_has "${STDOUT_HAS}")
string(REPLACE "|" ";" stderr_has "${STDERR_HAS}")

if(PNG)
  file(REMOVE "${PNG}")
endif()
execute_process(COMMAND "${RUNNER}" --verbose --plugin "${PLUGIN}" ${args}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT "${status}" STREQUAL "${EXIT}")
  string(APPEND problems "exit status ${status}, expected ${EXIT}\n")
endif()
foreach(line IN LISTS stdout_lines)
  string(FIND "\n${out}" "\n${line}\n" at)
  if(at EQUAL -1)
    string(APPEND problems "standard output lacks the line \"${line}\"\n")
  endif()
endforeach()
foreach(text IN LISTS stdout_has)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND problems "standard output lacks \"${text}\"\n")
  endif()
endforeach()
foreach(text IN LISTS stderr_has)
  string(FIND "${err}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND problems "standard error lacks \"${text}\"\n")
  endif()
endforeach()

if(PNG)
  if(NOT EXISTS "${PNG}")
    string(APPEND problems "no screenshot at ${PNG}\n")
  else()
    file(READ "${PNG}" signature LIMIT 8 HEX)
    file(SIZE "${PNG}" size)
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR size LESS 1000)
      string(APPEND problems "${PNG} is not a PNG picture (starts ${signature}, ${size} bytes)\n")
    endif()
  endif()
endif()

string(REGEX MATCH "Xvfb \\(pid ([0-9]+)\\)" xvfb_line "${err}")
set(xvfb_pid "${CMAKE_MATCH_1}")
if(NEEDS_X AND xvfb_pid STREQUAL "")
  string(APPEND problems "the run did not report starting Xvfb\n")
endif()
if(NOT xvfb_pid STREQUAL "" AND EXISTS "/proc/${xvfb_pid}/comm")
  file(READ "/proc/${xvfb_pid}/comm" command)
  if(command MATCHES "^Xvfb")
    string(APPEND problems "Xvfb (pid ${xvfb_pid}) is still running\n")
  endif()
endif()
string(REGEX MATCH "temporary folder ([^\n]+)" folder_line "${err}")
if(NOT CMAKE_MATCH_1 STREQUAL "" AND EXISTS "${CMAKE_MATCH_1}")
  string(APPEND problems "the temporary folder ${CMAKE_MATCH_1} is still there\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}--- standard output:\n${out}--- standard error:\n${err}")
endif()

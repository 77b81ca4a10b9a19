# Checks what a browser sees of a built Linux product: it exports the NPAPI
# entry points and nothing else, and needs only the system's C library, so it
# loads into any browser whatever C++ runtime that browser carries.
#   cmake -DPLUGIN=path/to/nptarvik6.so -P check_linux_product.cmake
execute_process(COMMAND nm -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
list(TRANSFORM names STRIP)
list(SORT names)
set(expected NP_GetMIMEDescription NP_GetValue NP_Initialize NP_Shutdown)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected only: ${expected}")
endif()

execute_process(COMMAND ldd ${PLUGIN} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\t\n ]+\\.so[^\t\n ]*" needed "${libraries}")
foreach(library IN LISTS needed)
  if(NOT library MATCHES "^(linux-vdso\\.so\\.1|libc\\.so\\.6|/.*/ld-linux[^/]*\\.so\\.[0-9]+|/.*/libc\\.so\\.6)$")
    message(FATAL_ERROR "needs ${library}; only the system C library is allowed:\n${libraries}")
  endif()
endforeach()
message(STATUS "${PLUGIN}: exports ${names}; needs ${needed}")

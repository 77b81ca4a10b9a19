# Runs a page against the real product, which reads /dev. Its checks expect no
# key attached; on a machine with one the run is skipped, not failed.
#   cmake -DRUNNER=... -DPLUGIN=... -DPAGE=... -P run_without_key.cmake
file(GLOB uevents /sys/class/hidraw/*/device/uevent)
foreach(uevent IN LISTS uevents)
  file(READ ${uevent} content)
  if(content MATCHES "HID_ID=[0-9A-Fa-f]+:00003689:00003689")
    message("a key is attached (${uevent}): skipped")
    return()
  endif()
endforeach()
execute_process(COMMAND ${RUNNER} --plugin ${PLUGIN} ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page runner exited with ${status}")
endif()

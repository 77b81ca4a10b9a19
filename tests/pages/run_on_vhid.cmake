# Runs a page against a test build of the Linux product that reads the hidraw
# files of the vhid fixture, after giving the fixture the devices the page
# expects.
#   cmake -DMOUNT=... -DSETUP=... -DRUNNER=... -DPLUGIN=... -DPAGE=... [-DELEMENT=...]
#         -P run_on_vhid.cmake
string(REPLACE "|" "\n" setup "${SETUP}")
file(WRITE ${MOUNT}/setup "${setup}")
file(WRITE ${MOUNT}/exchanges "clear")
set(element)
if(ELEMENT)
  set(element --element ${ELEMENT})
endif()
execute_process(COMMAND ${RUNNER} --plugin ${PLUGIN} ${element} ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page runner exited with ${status}")
endif()

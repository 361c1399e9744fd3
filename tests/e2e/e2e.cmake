# End-to-end tests: Python scripts that run the built program as a user would, against real peers
# on loopback (or in a private network namespace for multicast). test_*.py run against the Linux
# build; those whose name ends in _wine.py also run against nettest.exe under Wine.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "python3 is needed for the end-to-end tests")
endif()
file(GLOB E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(script ${E2E_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  if(CMAKE_CROSSCOMPILING)
    if(name MATCHES "_wine$")
      add_test(NAME e2e_${name} COMMAND ${Python3_EXECUTABLE} ${script}
               --nettest $<TARGET_FILE:nettest> --wine ${CMAKE_SOURCE_DIR}/scripts/wine-run)
    endif()
  elseif(NOT NETTEST_SANITIZE STREQUAL "thread")
    add_test(NAME e2e_${name} COMMAND ${Python3_EXECUTABLE} ${script} --nettest $<TARGET_FILE:nettest>)
  endif()
  if(TEST e2e_${name})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 300 LABELS e2e)
  endif()
endforeach()

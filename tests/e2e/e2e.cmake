# End-to-end tests: Python scripts, test_<behaviour>.py, that run the built program as a user
# would, against real peers on loopback. Every script runs against the Linux build. How a script
# runs besides is said by the lists below and shows as a CTest label, never in its name:
#   NETTEST_E2E_ON_WINE   also runs against nettest.exe under Wine (label wine)
#   NETTEST_E2E_IN_NETNS  enters a private network namespace by itself (label netns)
# A new script joins a list by the name after "test_" and before ".py".
set(NETTEST_E2E_ON_WINE address_texts interrupt json_concurrent_runs json_files json_summary multicast_relay
    multicast_tools output_order readme_examples receiver_figures sender_load sender_rate shared_ports stamp summaries
    summary_progress tcp_client tcp_file_errors tcp_half_close tcp_input_streams tcp_keyboard tcp_receiver
    tcp_reset_accept tcp_reset_download tcp_reset_upload tcp_server_names tcp_sinks tcp_two_signals terminal thresholds
    udp_answers udp_echo udp_full_echo udp_sender_names udp_tools udp_unreachable usage)
set(NETTEST_E2E_IN_NETNS address_texts json_concurrent_runs json_files json_summary multicast_relay multicast_tools output_order
    readme_examples receiver_figures sender_load sender_rate shared_ports summaries tcp_file_errors tcp_server_names
    terminal udp_answers udp_echo udp_sender_names udp_tools udp_unreachable)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "python3 is needed for the end-to-end tests")
endif()
file(GLOB E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(script ${E2E_SCRIPTS})
  get_filename_component(file ${script} NAME_WE)
  string(REGEX REPLACE "^test_" "" name ${file})
  if(name MATCHES "_(wine|netns)$")
    message(FATAL_ERROR "${file}.py: name the test by its behaviour; how it runs goes in the lists of e2e.cmake")
  endif()
  set(labels e2e)
  if(name IN_LIST NETTEST_E2E_IN_NETNS)
    list(APPEND labels netns)
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(name IN_LIST NETTEST_E2E_ON_WINE)
      add_test(NAME e2e_${name} COMMAND ${Python3_EXECUTABLE} ${script}
               --nettest $<TARGET_FILE:nettest> --wine ${CMAKE_SOURCE_DIR}/scripts/wine-run)
      list(APPEND labels wine)
    endif()
  elseif(NOT NETTEST_SANITIZE STREQUAL "thread")
    add_test(NAME e2e_${name} COMMAND ${Python3_EXECUTABLE} ${script} --nettest $<TARGET_FILE:nettest>)
  endif()
  if(TEST e2e_${name})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 300 LABELS "${labels}")
  endif()
endforeach()

# What a new user meets first and what is shipped: the README's first command on a fresh clone,
# the packages, the import table of nettest.exe, the manual page, and the clear stop on a system
# the program does not build for. Python scripts, like the
# end-to-end tests; a script that cannot check its claim exits with 77 (skipped).
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_CROSSCOMPILING)
  add_test(NAME package_zip
           COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/zip_package.py --build ${CMAKE_BINARY_DIR}
                   --cpack ${CMAKE_CPACK_COMMAND} --objdump ${CMAKE_OBJDUMP}
                   --nettest $<TARGET_FILE:nettest> --wine ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  set_tests_properties(package_zip PROPERTIES TIMEOUT 600 LABELS package SKIP_RETURN_CODE 77)
elseif(NOT NETTEST_SANITIZE)
  # The fresh clone builds the program once more, in a folder of its own.
  add_test(NAME e2e_fresh_clone
           COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/fresh_clone.py --nettest $<TARGET_FILE:nettest>)
  set_tests_properties(e2e_fresh_clone PROPERTIES TIMEOUT 1500 LABELS e2e SKIP_RETURN_CODE 77)
  add_test(NAME package_deb
           COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/deb_package.py --build ${CMAKE_BINARY_DIR}
                   --cpack ${CMAKE_CPACK_COMMAND} --nettest $<TARGET_FILE:nettest>)
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600 LABELS package SKIP_RETURN_CODE 77)
  add_test(NAME manual_page
           COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/manual_page.py --nettest $<TARGET_FILE:nettest>)
  set_tests_properties(manual_page PROPERTIES TIMEOUT 120 LABELS doc)
  add_test(NAME cmake_other_system
           COMMAND ${Python3_EXECUTABLE} ${PACKAGING_DIR}/other_system.py --nettest $<TARGET_FILE:nettest>)
  set_tests_properties(cmake_other_system PROPERTIES TIMEOUT 600 LABELS unit)
endif()

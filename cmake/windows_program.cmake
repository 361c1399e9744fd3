# What nettest.exe carries beyond its code: a version resource (product name and version, shown
# in the file's properties) compiled with the cross windres.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/nettest.rc.in ${CMAKE_CURRENT_BINARY_DIR}/nettest.rc @ONLY)
target_sources(nettest PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/nettest.rc)

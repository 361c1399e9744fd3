# The layers of the library and of the program, each a static library of its own folder.
#
# A layer's include root is a folder in the build tree that holds only a link named after the
# layer's folder, so that "text/CRukString.h" is found exactly by the layers that link the text
# layer. A layer sees its own headers and those of the layers it links (and theirs), never a
# header of a layer above it: an include that runs back up fails the build.
#
# NETTEST_LAYERS records each layer as "target=folder:links" (links separated by commas), in
# the order they were added, for the layering check of the tests (tests/layers).
set(NETTEST_LAYERS "" CACHE INTERNAL "")

# nettest_layer(target folder [LINKS layer...] [INCLUDES dir...] [SOURCES file...]
#               [EXCLUDE file...])
# Builds target from the .cpp files of folder (relative to the source tree), with its own
# include root, linking the layers named.
function(nettest_layer target folder)
  cmake_parse_arguments(L "" "" "LINKS;INCLUDES;SOURCES;EXCLUDE;SYSTEM" ${ARGN})
  get_filename_component(name ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${folder}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources} ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${root} ${L_INCLUDES})
  target_link_libraries(${target} PUBLIC ${L_LINKS} ${L_SYSTEM})
  string(REPLACE ";" "," links "${L_LINKS}")
  set(NETTEST_LAYERS ${NETTEST_LAYERS} "${target}=${folder}:${links}" CACHE INTERNAL "")
endfunction()

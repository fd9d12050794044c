# Which headers a library shows to the rest of the program.
#
# Includes name a header by its folder below the source root
# ("http/HttpClient.h"), but no target sees the source root itself: each
# library's headers are staged as symbolic links in folders of the build tree,
# laid out like the sources, and a target sees only the folders of what it
# links. So a folder that includes another's header must link that library,
# and a header a library does not list stays private to its folder.
#
# corvane_library_headers(<library> PUBLIC <header>...)
#   Call it in the library's folder, after add_library. The PUBLIC headers
#   (paths relative to that folder, e.g. "HttpClient.h" or
#   "tests/Helper.h") are staged in <build>/include/<library>/<folder>/, which
#   the library exports to whatever links it. Every header of the folder
#   (*.h and tests/*.h, public or not) is staged in
#   <build>/include-private/<library>/<folder>/, which only the library's own
#   sources see, and its tests: corvane_add_gtest() gives it to a test program
#   made in the library's folder or in its tests/ folder that links the
#   library. Another target of the same folder (an executable, a module)
#   gets it through corvane_use_private_headers().
#
# corvane_use_private_headers(<target> <library>)
#   <target> sees every header of <library>'s folder, as the library does.
#
# The links are made when CMake runs; a header added to the folder is picked
# up by the next build (the folder's listing is checked on every build).

function(corvane_library_headers library)
  cmake_parse_arguments(H "" "" "PUBLIC" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvane_library_headers(${library}): unknown arguments ${H_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(public_root "${CMAKE_BINARY_DIR}/include/${library}")
  set(private_root "${CMAKE_BINARY_DIR}/include-private/${library}")

  file(GLOB private_headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h")
  # Headers no longer listed (or removed) leave no link behind.
  file(REMOVE_RECURSE "${public_root}" "${private_root}")
  file(MAKE_DIRECTORY "${public_root}" "${private_root}")
  _corvane_stage_headers("${public_root}/${folder}" ${H_PUBLIC})
  _corvane_stage_headers("${private_root}/${folder}" ${private_headers})

  get_target_property(type ${library} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${library} INTERFACE "$<BUILD_INTERFACE:${public_root}>")
  else()
    target_include_directories(${library} PUBLIC "$<BUILD_INTERFACE:${public_root}>"
                                          PRIVATE "${private_root}")
  endif()
  set_target_properties(${library} PROPERTIES CORVANE_PRIVATE_HEADERS "${private_root}")
endfunction()

function(corvane_use_private_headers target library)
  get_target_property(private_root ${library} CORVANE_PRIVATE_HEADERS)
  if(NOT private_root)
    message(FATAL_ERROR "${library} has no headers staged (corvane_library_headers)")
  endif()
  target_include_directories(${target} PRIVATE "${private_root}")
endfunction()

# The libraries among `libraries` whose tests `test` is: made in the library's
# folder or its tests/ folder. They show the test every header of theirs.
function(_corvane_give_tests_private_headers test)
  foreach(library ${ARGN})
    if(NOT TARGET ${library})
      continue()
    endif()
    get_target_property(private_root ${library} CORVANE_PRIVATE_HEADERS)
    if(NOT private_root)
      continue()
    endif()
    get_target_property(library_folder ${library} SOURCE_DIR)
    if(CMAKE_CURRENT_SOURCE_DIR STREQUAL library_folder
       OR CMAKE_CURRENT_SOURCE_DIR STREQUAL "${library_folder}/tests")
      target_include_directories(${test} PRIVATE "${private_root}")
    endif()
  endforeach()
endfunction()

function(_corvane_stage_headers destination)
  foreach(header ${ARGN})
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "No header ${header} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    get_filename_component(link_folder "${destination}/${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_folder}")
    file(CREATE_LINK "${source}" "${destination}/${header}" SYMBOLIC)
  endforeach()
endfunction()

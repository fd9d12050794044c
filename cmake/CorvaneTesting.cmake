# corvane_add_gtest(NAME <test> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable, linked with the shared test support
# (tests/support), and registers each of its cases with CTest. Made in a
# library's folder or its tests/ folder, it sees that library's private
# headers; every other header it reaches only through LIBS.
# Every such executable starts with QT_QPA_PLATFORM=offscreen, CORVANE_SOURCE_DIR,
# CORVANE_DIST_DIR, CORVANE_TEST_TLS_DIR and CORVANE_TEST_PYTHON set (see
# TestEnvironment.cpp), also when run by hand.
function(corvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_TEST_DIST_DIR="${CORVANE_DIST_DIR}"
    CORVANE_TEST_TLS_DIR="${CORVANE_TEST_TLS_DIR}"
    CORVANE_TEST_PYTHON="${Python3_EXECUTABLE}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gtest_main)
  # A library's own tests see its private headers too (CorvaneHeaders.cmake).
  _corvane_give_tests_private_headers(${T_NAME} ${T_LIBS})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
endfunction()

# corvane_add_pytest(PREFIX <name> FILES <test_*.py...> [WORKING_DIRECTORY <dir>]
#                    [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value...>])
# Registers each pytest file as one CTest test, <name>.<file name without .py>,
# so that CTest can run them in parallel and -R picks one. Each runs with the
# project's Python and CORVANE_SOURCE_DIR, CORVANE_DIST_DIR and
# CORVANE_TEST_TLS_DIR set, plus ENVIRONMENT (generator expressions allowed).
function(corvane_add_pytest)
  cmake_parse_arguments(T "" "PREFIX;WORKING_DIRECTORY;TIMEOUT" "FILES;ENVIRONMENT" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  foreach(test_file ${T_FILES})
    get_filename_component(test_path ${test_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME ${T_PREFIX}.${test_name}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${test_path}
      WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    set_tests_properties(${T_PREFIX}.${test_name} PROPERTIES
      TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "CORVANE_DIST_DIR=${CORVANE_DIST_DIR};CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVANE_TEST_TLS_DIR=${CORVANE_TEST_TLS_DIR};PYTHONDONTWRITEBYTECODE=1;${T_ENVIRONMENT}"
      # pytest exits 5 when it collected no test: that is a failure here.
      FAIL_REGULAR_EXPRESSION "no tests ran")
  endforeach()
endfunction()

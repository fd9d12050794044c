# corvane_add_gtest(NAME <test> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable, linked with the shared test support
# (tests/support), and registers each of its cases with CTest.
# Every such executable starts with QT_QPA_PLATFORM=offscreen, CORVANE_SOURCE_DIR,
# CORVANE_DIST_DIR and CORVANE_TEST_TLS_DIR set (see TestEnvironment.cpp), also when run by hand.
function(corvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_TEST_DIST_DIR="${CORVANE_DIST_DIR}"
    CORVANE_TEST_TLS_DIR="${CORVANE_TEST_TLS_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
endfunction()

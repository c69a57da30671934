# Helpers that keep each module's build rules next to its sources.

set(TAVRA_WARNINGS -Wall -Wextra -Wpedantic)
if(TAVRA_WERROR)
  list(APPEND TAVRA_WARNINGS -Werror)
endif()
# g++ 12 reports false "may be used uninitialized" inside the standard library (std::regex,
# std::function) once sanitizers and optimisation are both on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (TAVRA_SANITIZE OR TAVRA_TSAN))
  list(APPEND TAVRA_WARNINGS -Wno-maybe-uninitialized)
endif()
# g++ 12 pairs the coroutine frame's own operator delete (Asio's awaitable frames) with the
# global operator new once optimising, and reports a mismatch that is not there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRA_WARNINGS -Wno-mismatched-new-delete)
endif()

# tavra_module(NAME <target> SOURCES <files...> [DEPS <targets...>])
# A static library of our own code with the public headers of core/include.
function(tavra_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/core/include)
  target_compile_options(${M_NAME} PRIVATE ${TAVRA_WARNINGS})
  target_link_libraries(${M_NAME} PUBLIC tl::expected ${M_DEPS})
endfunction()

# tavra_test(NAME <target> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>]
#            [WRAPPER <program>])
# One GoogleTest executable; every test case becomes its own ctest entry. A test is named after
# its file: the target of foo_test.cpp is foo_test. WRAPPER runs the executable (the listing of
# its cases too) under a program, e.g. with-secret-service for a private keyring.
function(tavra_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WRAPPER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TAVRA_WARNINGS})
  target_compile_definitions(${T_NAME} PRIVATE TAVRA_TESTDATA_DIR="${TAVRA_TESTDATA_DIR}")
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/testing/support/include)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_WRAPPER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${T_WRAPPER})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  # The label alone puts a test into the ThreadSanitizer run: CI builds this target.
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET tsan-tests)
      add_custom_target(tsan-tests)
    endif()
    add_dependencies(tsan-tests ${T_NAME})
  endif()
endfunction()

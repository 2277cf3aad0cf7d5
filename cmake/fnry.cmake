# Shared build settings and helpers for every folder.

set(FNRY_WARNINGS -Wall -Wextra)
option(FNRY_WERROR "Treat warnings in our code as errors (CI turns it on)" OFF)
if(FNRY_WERROR)
  list(APPEND FNRY_WARNINGS -Werror)
endif()

set(FNRY_SANITIZE_FLAGS "")
if(FNRY_SANITIZE)
  set(FNRY_SANITIZE_FLAGS -fsanitize=${FNRY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${FNRY_SANITIZE_FLAGS})
  # GCC's sanitizer instrumentation gives false "may be used uninitialized" warnings
  # inside the standard library (std::regex, std::function); -Werror must not trip on them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND FNRY_WARNINGS -Wno-maybe-uninitialized)
  endif()
  add_link_options(${FNRY_SANITIZE_FLAGS})
endif()

# fnry_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; DEPS are linked publicly, PRIVATE_DEPS privately.
function(fnry_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${FNRY_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# fnry_test(<name> SOURCES ... [LIBS ...] [ENV ...])
# A GoogleTest executable whose cases are discovered by ctest at test time.
function(fnry_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(${name} PRIVATE ${FNRY_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    FNRY_FIXTURES_DIR="${FNRY_FIXTURES_DIR}"
    FNRY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FNRY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${T_ENV}")
endfunction()

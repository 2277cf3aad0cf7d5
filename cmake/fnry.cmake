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

# fnry_stage_headers(<name> <root-out-var>)
# Links the headers of the calling folder (and of its sub-folders that are no library of their
# own) into build/include/<name>/<folder>/..., so that root serves `#include "<folder>/x.h"`
# with this folder's headers only. A header added later re-runs the configure step.
function(fnry_stage_headers name out)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  file(REMOVE_RECURSE "${root}")
  foreach(header IN LISTS headers)
    # Leave out headers below a sub-folder that is a module of its own.
    set(own TRUE)
    get_filename_component(dir "${header}" DIRECTORY)
    while(NOT dir STREQUAL "")
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
        set(own FALSE)
        break()
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    if(own)
      get_filename_component(target_dir "${root}/${folder}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${target_dir}")
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${root}/${folder}/${header}"
           SYMBOLIC)
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${root}")
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# fnry_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; DEPS are linked publicly, PRIVATE_DEPS privately. Its include
# root holds its own headers only; those of DEPS come with them, so a header of a module that
# is not a dependency is not found.
function(fnry_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  fnry_stage_headers(${name} include_root)
  target_include_directories(${name} PUBLIC "${include_root}")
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

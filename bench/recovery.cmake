# fnry-recovery-bench: Open with the recovery scan on one archive beside
# "pffexport -m recovered -q"; bench-recovery generates the 100,000-message archive first.
add_executable(fnry-recovery-bench ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/pffexport_run.cpp)
target_compile_options(fnry-recovery-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-recovery-bench PRIVATE fnry_reader)
if(TARGET archive-gen)
  add_custom_target(bench-recovery
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/recovery_bench.sh $<TARGET_FILE:fnry-recovery-bench>
            $<TARGET_FILE:archive-gen> ${CMAKE_BINARY_DIR}/bench-recovery
    DEPENDS fnry-recovery-bench archive-gen
    USES_TERMINAL)
endif()

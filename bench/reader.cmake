# fnry-reader-bench: reads every message of an archive (bodies, recipients, attachments) and
# times it beside pffexport on the same file.
add_executable(fnry-reader-bench ${CMAKE_CURRENT_LIST_DIR}/reader_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/pffexport_run.cpp)
target_compile_options(fnry-reader-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-reader-bench PRIVATE fnry_reader)

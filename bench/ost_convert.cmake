# fnry-ost-convert-bench: the OST-to-PST conversion and the message collection on one
# archive, timed beside pffexport by bench/ost_convert_bench.sh.
add_executable(fnry-ost-convert-bench ${CMAKE_CURRENT_LIST_DIR}/ost_convert_bench.cpp)
target_compile_options(fnry-ost-convert-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-ost-convert-bench PRIVATE fnry_export)

# fnry-eml-bench: load, walk and stage (both writers) one large message; run by
# eml_render_bench.sh beside base64 -d and Python's get_payload(decode=True).
add_executable(fnry-eml-bench ${CMAKE_CURRENT_LIST_DIR}/eml_render_bench.cpp)
target_compile_options(fnry-eml-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-eml-bench PRIVATE fnry_render)

# fnry-doc-bench: a combined document of many messages, and the join of PDF parts; run by
# document_render_bench.sh beside one wkhtmltopdf run and `qpdf --empty --pages`.
add_executable(fnry-doc-bench ${CMAKE_CURRENT_LIST_DIR}/document_render_bench.cpp)
target_compile_options(fnry-doc-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-doc-bench PRIVATE fnry_render)

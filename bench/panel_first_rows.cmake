# fnry-panel-first-rows: time from selecting a folder of 100,000 messages in the window to its
# first 100 rows painted, beside a bare LoadMessageBatch of the same rows in the same run.
add_executable(fnry-panel-first-rows ${CMAKE_CURRENT_LIST_DIR}/panel_first_rows.cpp)
target_compile_options(fnry-panel-first-rows PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-panel-first-rows PRIVATE fnry_main_window fnry_pst_writer)

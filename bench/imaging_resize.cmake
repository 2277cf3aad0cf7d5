# fnry-resize-bench: one command-line conversion (load JPEG, resample, save JPEG), timed by
# imaging_resize_bench.sh beside ImageMagick's convert -resize on the same picture.
add_executable(fnry-resize-bench ${CMAKE_CURRENT_LIST_DIR}/imaging_resize_bench.cpp)
target_compile_options(fnry-resize-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-resize-bench PRIVATE fnry_imaging)

# fnry-batch-bench: the image batch (a worker per core) over many JPEGs to one width.
add_executable(fnry-batch-bench ${CMAKE_CURRENT_LIST_DIR}/imaging_batch_bench.cpp)
target_compile_options(fnry-batch-bench PRIVATE ${FNRY_WARNINGS})
target_link_libraries(fnry-batch-bench PRIVATE fnry_imaging)

# cmake -DSOURCE=<built libpff.so.1> -DFOLDER=<executable folder> -P place_libpff.cmake
# Copies the patched library into FOLDER, or removes an earlier copy when none was built.
file(MAKE_DIRECTORY "${FOLDER}")
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${FOLDER}/libpff.so.1" ONLY_IF_DIFFERENT)
else()
  file(REMOVE "${FOLDER}/libpff.so.1")
endif()

# Copies a container built by the native build into a Windows build tree.
# Usage: cmake -DSOURCE=<file> -DTARGET=<file> -P CopyHostFirmware.cmake
if(NOT SOURCE OR NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR
    "The internal firmware container is built by fwpack in the native build and was not found:\n"
    "  ${SOURCE}\n"
    "Build the target default_firmware in the native build first and configure this build with\n"
    "  -DRF_HOST_BUILD_DIR=<native build directory> (scripts/build.sh does both).")
endif()
file(COPY_FILE "${SOURCE}" "${TARGET}" ONLY_IF_DIFFERENT)

# The MinGW-w64 32-bit toolchain for the tests run under Wine: the POSIX
# thread model, which GoogleTest needs (std::mutex), with its thread library
# linked in statically, so the DLLs and tests need no MinGW DLLs beside them.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT} -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

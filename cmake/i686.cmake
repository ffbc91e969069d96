# 32-bit x86 build on an x86-64 host with the multilib toolchain (g++-multilib):
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686.cmake -DKINOBEX_GTEST_FROM_SOURCE=ON -DKINOBEX_TOOLS=OFF
# The system is left as the host's, so the test binaries run directly (and
# GoogleTest's discovery can list them at build time).
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# find_library picks lib32 directories by itself once the compiler reports
# 4-byte pointers.

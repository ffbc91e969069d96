# Install rules: the shared library with the two stand-in decoder libraries
# it links, the public headers, a CMake package (find_package(kinobex),
# target kinobex::kinobex), a pkg-config file (kinobex.pc) and the tool.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KINOBEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kinobex)

# The decoders name the source tree's include/ for their users; installed,
# the headers are in the prefix's include directory.
foreach(lib kinobex_sc kinobex_ec)
  set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
if(UNIX AND NOT APPLE)
  # libkinobex finds its decoders beside itself wherever the prefix is.
  set_target_properties(kinobex kinobex_sc kinobex_ec PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS kinobex kinobex_sc kinobex_ec EXPORT kinobexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kinobex.h ${PROJECT_SOURCE_DIR}/include/kinobex_ext.h ${PROJECT_SOURCE_DIR}/include/kinobex_decoder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kinobexTargets NAMESPACE kinobex:: DESTINATION ${KINOBEX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kinobexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kinobexConfig.cmake INSTALL_DESTINATION ${KINOBEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kinobexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kinobexConfig.cmake ${PROJECT_BINARY_DIR}/kinobexConfigVersion.cmake
  DESTINATION ${KINOBEX_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so any --prefix works.
# Any prefix gives the same relative path; the configured one stands in for it.
file(RELATIVE_PATH KINOBEX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KINOBEX_PC_TO_PREFIX "${KINOBEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kinobex.pc.in ${PROJECT_BINARY_DIR}/kinobex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kinobex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET kinobex_cli)
  if(UNIX AND NOT APPLE)
    set_target_properties(kinobex_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS kinobex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

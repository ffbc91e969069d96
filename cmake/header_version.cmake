# The version is stated once, in include/kinobex.h (KINOBEX_VERSION_MAJOR,
# _MINOR, _PATCH); the project, the shared library's SOVERSION and the
# packages take it from there. Sets KINOBEX_HEADER_VERSION.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/kinobex.h kinobex_version_lines
  REGEX "^#define KINOBEX_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
foreach(part MAJOR MINOR PATCH)
  set(kinobex_version_${part} "")
  foreach(line IN LISTS kinobex_version_lines)
    if(line MATCHES "^#define KINOBEX_VERSION_${part} +([0-9]+)")
      set(kinobex_version_${part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(kinobex_version_${part} STREQUAL "")
    message(FATAL_ERROR "include/kinobex.h does not define KINOBEX_VERSION_${part}")
  endif()
endforeach()
set(KINOBEX_HEADER_VERSION ${kinobex_version_MAJOR}.${kinobex_version_MINOR}.${kinobex_version_PATCH})

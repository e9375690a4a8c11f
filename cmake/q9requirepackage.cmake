# q9_require_package(NAME WHAT DEBIAN_PACKAGES [VERSION v]
#                    [COMPONENTS c...] [TARGETS t...])
#
# find_package(NAME) that, when the package is missing (or brings none of
# some TARGETS the build links), stops the configure with a message naming
# it (WHAT), the Debian packages that bring it (a list) and `make deps`, in
# place of CMake's stock error. A macro, so that the variables the package
# sets stay with the caller.
macro(q9_require_package name what debian)
  cmake_parse_arguments(q9_require "" "VERSION" "COMPONENTS;TARGETS" ${ARGN})
  set(q9_require_args ${q9_require_VERSION})
  if(q9_require_COMPONENTS)
    list(APPEND q9_require_args COMPONENTS ${q9_require_COMPONENTS})
  endif()
  find_package(${name} ${q9_require_args} QUIET)
  set(q9_require_found ${${name}_FOUND})
  foreach(q9_require_target IN LISTS q9_require_TARGETS)
    if(NOT TARGET ${q9_require_target})
      set(q9_require_found FALSE)
    endif()
  endforeach()
  if(NOT q9_require_found)
    set(q9_require_debian "${debian}")
    list(LENGTH q9_require_debian q9_require_count)
    string(REPLACE ";" " and " q9_require_debian "${q9_require_debian}")
    if(q9_require_count GREATER 1)
      set(q9_require_debian "the packages ${q9_require_debian}")
    else()
      set(q9_require_debian "the package ${q9_require_debian}")
    endif()
    message(FATAL_ERROR
      "${what} was not found. On Debian or Ubuntu install "
      "${q9_require_debian}, or run `make deps` as root to install every "
      "package the build needs.")
  endif()
endmacro()

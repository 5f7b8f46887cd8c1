# Debian's build flags (dpkg-buildflags, all hardening on: fortify, stack
# protector, relro with bindnow, PIE) for an optimised build that is not
# instrumented, as Debian's own packages are built; the sanitizer, fuzz and
# debug builds keep their own flags.
find_program(KA_DPKG_BUILDFLAGS dpkg-buildflags)
set(KA_HARDEN_DEFAULT OFF)
if(KA_DPKG_BUILDFLAGS AND NOT KA_SANITIZE AND NOT KA_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(KA_HARDEN_DEFAULT ON)
endif()
option(KA_HARDEN "Build with Debian's hardening flags from dpkg-buildflags" ${KA_HARDEN_DEFAULT})

if(KA_HARDEN)
  if(NOT KA_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "KA_HARDEN needs dpkg-buildflags (package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KA_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information.
    list(FILTER flags EXCLUDE REGEX "^-(O[0-3s]?|g)$")
    set(KA_${kind} ${flags})
  endforeach()
  add_compile_options(${KA_CPPFLAGS} ${KA_CXXFLAGS})
  add_link_options(${KA_LDFLAGS})
  # Position-independent executables, linked as such.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# Read by cpack before it packs: the files' times in the package are those of
# the last commit (SOURCE_DATE_EPOCH, unless the builder set one), so that two
# builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_KA_SOURCE_DIR)
  execute_process(COMMAND git -C "${CPACK_KA_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()

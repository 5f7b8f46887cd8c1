# Run by cpack after it packed (CPACK_POST_BUILD_SCRIPTS): the .deb's three
# members (debian-binary, control.tar.gz, data.tar.gz) carry in their ar
# headers the mode of the files cpack wrote, which follows the builder's
# umask (0664 under 0002). dpkg-deb writes 0644 whatever the umask; so do we,
# and two builds of one commit give the same bytes under any umask.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" total)
  set(header 8) # after "!<arch>\n"
  while(header LESS total)
    # A header: name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n".
    math(EXPR at "${header} + 48")
    file(READ "${deb}" size OFFSET ${at} LIMIT 10)
    math(EXPR at "${header} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of='${deb}' bs=1 seek=${at} count=8 conv=notrunc status=none"
                    COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${size}" size)
    math(EXPR header "${header} + 60 + ${size} + (${size} % 2)")
  endwhile()
endforeach()

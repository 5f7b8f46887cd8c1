# Installing (cmake --install) and the Debian package (cpack, scripts/package).
include(GNUInstallDirs)

set(KA_APP_ID org.ka3005p.Panel)
set(KA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ka3005p-panel)

install(TARGETS ka3005p-panel ka3005p-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as dh_strip does.
foreach(bin ka3005p-panel ka3005p-sim)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${bin}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()

# The udev rule for the supply's USB serial adapter goes to the system's rules
# folder, which udev's pkg-config file names; Debian 12 keeps it in /lib.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(KA_UDEV_DIR udev udevdir)
endif()
if(NOT KA_UDEV_DIR)
  set(KA_UDEV_DIR /lib/udev)
endif()
set(KA_UDEV_RULES_DIR ${KA_UDEV_DIR}/rules.d CACHE PATH "Where the udev rule is installed")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-ka3005p-panel.rules DESTINATION ${KA_UDEV_RULES_DIR})

# Manual pages, with the version filled in, compressed as Debian keeps them.
foreach(page ka3005p-panel ka3005p-sim)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1)
  list(APPEND KA_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(ka_man_pages ALL DEPENDS ${KA_MAN_PAGES})
install(FILES ${KA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The bin folders an installed copy runs from: the prefix it was built for and
# the package's. There it keeps its settings in the user's configuration folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/app/lifecycle.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "KA_INSTALLED_BINDIRS=\"${CMAKE_INSTALL_FULL_BINDIR}:${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KA_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${KA_DOC_DIR})

# Debian keeps a package's changelog compressed, without a time stamp in the gzip header.
set(KA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KA_CHANGELOG_GZ}
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${KA_CHANGELOG_GZ}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(ka_changelog ALL DEPENDS ${KA_CHANGELOG_GZ})
install(FILES ${KA_CHANGELOG_GZ} DESTINATION ${KA_DOC_DIR})

# Folders as Debian wants them (0755) whatever the builder's umask: with a
# private group per user it is often 0002, and the package would carry 0775.
set(KA_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KA_DIR_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${KA_DIR_PERMISSIONS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ka3005p-panel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KA3005P panel developers")
set(CPACK_PACKAGE_CONTACT "KA3005P panel developers <ka3005p-panel@maintainer.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for the KA3005P bench power supply")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Sets the output voltage and the current limit of a KA3005P laboratory power
supply on its serial line, switches the output and the OCP/OVP protections,
and shows the measured output, the power and a live chart. Four memory
buttons keep voltage/current pairs. A simulated supply (ka3005p-sim) comes
with it, for trying the panel without the hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugin at run time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_STRIP_FILES ON)
# Reload the udev rules when the package comes and goes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Reproducible: the times of the last commit, files in a fixed order.
set(CPACK_KA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-epoch.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack-armodes.cmake)
include(CPack)

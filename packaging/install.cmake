# Installing (cmake --install) and the Debian package (cpack, scripts/package).
include(GNUInstallDirs)

set(KA_APP_ID org.ka3005p.Panel)
set(KA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ka3005p-panel)

install(TARGETS ka3005p-panel ka3005p-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bin folders an installed copy runs from: the prefix it was built for and
# the package's. There it keeps its settings in the user's configuration folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/lifecycle.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "KA_INSTALLED_BINDIRS=\"${CMAKE_INSTALL_FULL_BINDIR}:${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KA_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${KA_DOC_DIR})

# Debian keeps a package's changelog compressed, without a time stamp in the gzip header.
set(KA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KA_CHANGELOG_GZ}
                   COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${KA_CHANGELOG_GZ}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(ka_changelog ALL DEPENDS ${KA_CHANGELOG_GZ})
install(FILES ${KA_CHANGELOG_GZ} DESTINATION ${KA_DOC_DIR})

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
include(CPack)

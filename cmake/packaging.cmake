# What `cmake --install` puts where, and the packages CPack makes of it (scripts/package.sh).
# The programs find Resources in the working folder, else in the installed data folder.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME pramo-eds)
set(CPACK_PACKAGE_VENDOR "pramo-eds")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Writes the EtherNet/IP EDS file of a Pramo measuring amplifier")
set(CPACK_PACKAGE_CONTACT "pramo-eds maintainers <pramo-eds@localhost>")

if(NOT WIN32)
  # Programs in bin, the template pieces and icons in share/pramo-eds/Resources.
  install(TARGETS pramo-eds pramo-sim)
  if(TARGET pramo-eds-creator)
    install(TARGETS pramo-eds-creator)
    install(FILES ui/pramo-eds-creator.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES icons/app.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME pramo-eds-creator.png)
  endif()
  install(DIRECTORY Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pramo-eds/Resources)
  install(FILES README.md docs/channels.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A Debian package, pramo-eds_<version>_<arch>.deb, whose dependencies dpkg-shlibdeps reads
  # from the programs.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)  # the window's stand-in face
endif()

include(CPack)

# What `cmake --install` puts where, and the packages CPack makes of it (scripts/package.sh).
# The programs find Resources in the working folder, else in the installed data folder.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME pramo-eds)
set(CPACK_PACKAGE_VENDOR "pramo-eds")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Writes the EtherNet/IP EDS file of a Pramo measuring amplifier")
# Lines of at most 80 characters, as Debian's control files keep them.
set(CPACK_PACKAGE_DESCRIPTION
    "pramo-eds connects to a Pramo measuring amplifier over TCP, reads which of its
process-data channels are selected and the names of its values, and writes the
Electronic Data Sheet Output/Pramo.eds that a PLC engineering tool imports: the
device's parameters and its two I/O assemblies, sized for the selected
channels. It also checks any EDS file and prints its I/O layout.

The package holds the command-line program pramo-eds, the window
pramo-eds-creator, the simulated device pramo-sim and the template pieces the
file is made of.")
# The Maintainer field of the package. The default's mail host is a placeholder, which lintian
# reports as bogus-mail-host: a package for others sets its own, e.g.
# cmake -B build -DPRAMO_MAINTAINER="Jane Doe <jane@example.org>".
set(PRAMO_MAINTAINER "pramo-eds maintainers <pramo-eds@localhost>"
    CACHE STRING "The package's maintainer, as \"Name <mail address>\"")
set(CPACK_PACKAGE_CONTACT ${PRAMO_MAINTAINER})

if(NOT WIN32)
  # Programs in bin, the template pieces and icons in share/pramo-eds/Resources.
  set(programs pramo-eds pramo-sim)
  if(TARGET pramo-eds-creator)
    list(APPEND programs pramo-eds-creator)
    install(FILES ui/pramo-eds-creator.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES icons/app.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME pramo-eds-creator.png)
  endif()
  install(TARGETS ${programs})
  # A stripped install (CPack's, or cmake --install --strip) drops the compilers' notes too.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${programs})
        execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
          \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
  install(DIRECTORY Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pramo-eds/Resources)
  # The deployment's own folder, with a README and no pieces: /etc/pramo-eds/Resources for the
  # prefix /usr, else etc/ in the prefix, where the programs look (generator/resources.h). The
  # prefix is known only when installing, as CPack installs under its own.
  install(CODE "
    set(etc \${CMAKE_INSTALL_PREFIX}/etc)
    if(CMAKE_INSTALL_PREFIX STREQUAL /usr)
      set(etc /etc)
    endif()
    file(INSTALL ${PROJECT_SOURCE_DIR}/packaging/deployment-README
         DESTINATION \${etc}/pramo-eds/Resources RENAME README)")
  # Debian's copyright file: the third-party notices in its comment, then the licence, each line
  # indented by one space and a blank line as " .".
  function(debian_field file out)
    file(READ ${file} text)
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")  # the blank lines a replace skipped
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  debian_field(packaging/THIRD-PARTY-NOTICES.txt notices)
  # The licence's own text, after its name and copyright line.
  file(READ LICENSE licence_file)
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence_file "${licence_file}")
  file(WRITE ${PROJECT_BINARY_DIR}/licence-text "${licence_file}")
  debian_field(${PROJECT_BINARY_DIR}/licence-text licence)
  configure_file(packaging/copyright.in copyright @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
  install(FILES README.md docs/REFERENCE.md docs/channels.md ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The object file the README's PLC-side commands hand to pramo-sim.
  install(FILES examples/my-device.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The changelog, signed by the maintainer, and gzipped as Debian keeps it: -9n, so that the bytes
  # do not depend on the build.
  file(STRINGS packaging/changelog.in changes LIMIT_COUNT 1)
  if(NOT changes MATCHES "^pramo-eds \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog.in has no entry for version ${PROJECT_VERSION} on top")
  endif()
  configure_file(packaging/changelog.in changelog @ONLY)
  find_program(GZIP gzip REQUIRED)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP} -9nkf changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A manual page for each program, made of its --help and --version by help2man, and of the
  # include file beside its sources: its name, synopsis, examples, files, exit status and the
  # other pages.
  find_program(HELP2MAN help2man)
  if(HELP2MAN)
    set(include_pramo-eds ${PROJECT_SOURCE_DIR}/cli/pramo-eds.h2m)
    set(include_pramo-sim ${PROJECT_SOURCE_DIR}/sim/pramo-sim.h2m)
    set(include_pramo-eds-creator ${PROJECT_SOURCE_DIR}/ui/pramo-eds-creator.h2m)
    set(pages "")
    foreach(program ${programs})
      set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory man
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
                --include=${include_${program}} --output=man/${program}.1
                $<TARGET_FILE:${program}>
        COMMAND ${GZIP} -9nf man/${program}.1
        DEPENDS ${program} ${include_${program}} WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
      list(APPEND pages ${page})
    endforeach()
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    set(pages "")  # the package check refuses a package without them
    message(STATUS "help2man not found: no manual pages (apt-get install help2man)")
  endif()
  add_custom_target(package_docs ALL DEPENDS ${changelog} ${pages})

  # A Debian package, pramo-eds_<version>_<arch>.deb, whose dependencies dpkg-shlibdeps reads
  # from the programs.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # Liberation Sans stands in for the layout's Arial and Microsoft Sans Serif; DejaVu Sans is the
  # sans-serif the text boxes take, which a system with Liberation alone gives as Liberation Mono.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core")
  # dpkg keeps what a deployment did to its files in /etc.
  file(WRITE ${PROJECT_BINARY_DIR}/conffiles "/etc/pramo-eds/Resources/README\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles)
endif()

if(WIN32)
  # One zip, pramo-eds-<version>-windows-x64.zip, that unzips into one folder of that name: the
  # three programs, the Resources folder beside them, the README for Windows users, the licence,
  # the third-party notices and the sample object file, as text files with CR LF line ends, for Notepad. Unzipped
  # anywhere, the programs run from there. The installer holds the same files.
  install(TARGETS pramo-eds pramo-sim pramo-eds-creator RUNTIME DESTINATION .)
  install(DIRECTORY Resources DESTINATION .)
  set(texts README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
  configure_file(packaging/windows/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/THIRD-PARTY-NOTICES.txt THIRD-PARTY-NOTICES.txt @ONLY
                 NEWLINE_STYLE CRLF)
  list(TRANSFORM texts PREPEND ${PROJECT_BINARY_DIR}/)
  install(FILES ${texts} DESTINATION .)
  configure_file(examples/my-device.ini examples/my-device.ini @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/examples/my-device.ini DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)  # the debug information is most of a program's size

  # The per-user installer pramo-eds-<version>-windows-x64-setup.exe, of the same files, made
  # by NSIS's makensis (Debian's nsis): scripts/build.sh build-win --target installer.
  find_program(MAKENSIS makensis)
  if(MAKENSIS)
    set(stage ${PROJECT_BINARY_DIR}/installer-files)
    set(setup ${PROJECT_BINARY_DIR}/pramo-eds-${PROJECT_VERSION}-windows-x64-setup.exe)
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} --install . --prefix ${stage} --strip
      COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage} -DOUTFILE=${setup}
              ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
      DEPENDS pramo-eds pramo-sim pramo-eds-creator
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
  endif()
endif()

include(CPack)

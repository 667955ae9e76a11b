# Packages of the programs, made with CPack (cpack in the build folder).

if(WIN32)
  # One zip: the three programs at its top, the Resources folder beside them and the README.
  # Unzipped into any folder, the programs run from there and write Output\ beside them.
  install(TARGETS pramo-eds pramo-sim pramo-eds-creator RUNTIME DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/Resources DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)  # the debug information is most of a program's size
endif()

include(CPack)

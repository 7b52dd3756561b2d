# The packages, each with the project's version as CMakeLists.txt sets it: on Windows the
# installer, made by makensis; on Linux what `cmake --install` puts in place and the Debian
# package CPack makes of it. tools/package.sh gathers both into dist/.

if(WIN32)
  configure_file(tools/packaging/quorvane.nsi.in ${PROJECT_BINARY_DIR}/quorvane.nsi @ONLY)
  find_program(QUORVANE_MAKENSIS makensis)
  if(QUORVANE_MAKENSIS)
    set(installer ${PROJECT_BINARY_DIR}/quorvane-${PROJECT_VERSION}-setup.exe)
    add_custom_command(OUTPUT ${installer}
      COMMAND ${QUORVANE_MAKENSIS} -V2 -NOCD ${PROJECT_BINARY_DIR}/quorvane.nsi
      DEPENDS quorvane ${PROJECT_BINARY_DIR}/quorvane.nsi resources/quorvane.ico VERBATIM)
    add_custom_target(quorvane_installer ALL DEPENDS ${installer})
  endif()
  return()
endif()

include(GNUInstallDirs)

# Compressed, as Debian's policy asks of manual pages and changelogs; `man` reads either.
function(quorvane_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 --no-name --stdout ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

configure_file(resources/quorvane.6.in ${PROJECT_BINARY_DIR}/quorvane.6 @ONLY)
quorvane_gzip(${PROJECT_BINARY_DIR}/quorvane.6 ${PROJECT_BINARY_DIR}/quorvane.6.gz)
quorvane_gzip(${PROJECT_SOURCE_DIR}/tools/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(quorvane_documents ALL
  DEPENDS ${PROJECT_BINARY_DIR}/quorvane.6.gz ${PROJECT_BINARY_DIR}/changelog.gz)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry names the program by the absolute path it is installed at, known only when
# it is installed (the package installs under /usr, `cmake --install` under its prefix).
install(CODE "
  set(QUORVANE_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/quorvane.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/quorvane.desktop\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 256)
  install(FILES resources/icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quorvane.png)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/quorvane.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES tools/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <developers@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "covers the triangles of the window you work in with an eye")
# Lines as they appear in the package's control file, none longer than 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quorvane watches the window you work in, finds the triangles it shows and"
  "covers each one, one at a time and with a sound, with a picture of an eye in"
  "a triangle. A picture leaves when its triangle does. It has no menu and no"
  "options: one click-through overlay that stays above the other windows. Its"
  "menu entry has an action that stops it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps games in /usr/games, off the PATH of system accounts.
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links, with the versions Debian's own symbol files give.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkill, for the desktop action that stops Quorvane.
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
include(CPack)

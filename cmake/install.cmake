# Installation: the game and its tools into bin/, the content into share/hoopvale (which the
# game finds from its own location), and what a desktop needs to list it: a desktop entry, the
# icon drawn at build time, AppStream metainfo and manual pages.
include(GNUInstallDirs)

# Manual pages and the changelog go in compressed, as Debian expects (-n: no time stamp, so the
# files are the same every build).
set(HOOPVALE_GZ_DIR ${CMAKE_BINARY_DIR}/packaging)
set(HOOPVALE_GZ_FILES)
foreach(f hoopvale.6 hoopvale-leaderboard.1 hoopvale-levelcheck.1 changelog)
  add_custom_command(
    OUTPUT ${HOOPVALE_GZ_DIR}/${f}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HOOPVALE_GZ_DIR}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/${f} > ${HOOPVALE_GZ_DIR}/${f}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${f})
  list(APPEND HOOPVALE_GZ_FILES ${HOOPVALE_GZ_DIR}/${f}.gz)
endforeach()
add_custom_target(hoopvale-docs ALL DEPENDS ${HOOPVALE_GZ_FILES})

install(TARGETS hoopvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET hoopvale-replay)  # the leaderboard's round checker
  install(TARGETS hoopvale-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(tool hoopvale-leaderboard hoopvale-levelcheck)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${HOOPVALE_GZ_DIR}/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# What an operator installs to run the leaderboard service: a systemd unit per instance, and
# example Redis and HAProxy configurations for several instances on one Redis.
if(TARGET hoopvale-leaderboard)
  install(FILES packaging/hoopvale-leaderboard@.service DESTINATION lib/systemd/system)
  install(FILES packaging/redis.conf packaging/haproxy.cfg
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/leaderboard)
endif()

install(DIRECTORY content/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hoopvale
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_BINARY_DIR}/audio/music.wav DESTINATION ${CMAKE_INSTALL_DATADIR}/hoopvale/audio)
install(FILES ${HOOPVALE_EFFECT_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/hoopvale/audio/effects)
install(FILES packaging/io.hoopvale.Hoopvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/io.hoopvale.Hoopvale.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${HOOPVALE_GZ_DIR}/hoopvale.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES packaging/copyright ${HOOPVALE_GZ_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The .deb (scripts/package): runtime dependencies are computed from the binaries by
# dpkg-shlibdeps, not listed by hand; only what is opened at run time is named: the font,
# libcurl (the leaderboard's HTTP) and, recommended, libnotify (desktop reminders).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hoopvale)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Hoopvale developers <dev@hoopvale.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "casual basketball-shooting game")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Press, drag and release to throw the ball like a slingshot while a dotted\n line shows its flight. Hand-built levels with lava, switches, portals,\n movers and magnets, a 90-second endless contest, ball skins, achievements\n and a daily prize wheel.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify4")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hoopvale.invalid/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Installation: the game and its tools into bin/, the content into share/hoopvale (which the
# game finds from its own location), and what a desktop needs to list it: a desktop entry, the
# icon drawn at build time, AppStream metainfo and manual pages.
include(GNUInstallDirs)

# Two packages: the game (everything not named otherwise) and the leaderboard service, which an
# operator installs on a server (it takes the game's package along for the round checker).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME game)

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
if(TARGET hoopvale-replay)  # the leaderboard's round checker, in /usr/bin where its unit runs it
  install(TARGETS hoopvale-replay RUNTIME DESTINATION bin)
endif()
if(TARGET hoopvale-levelcheck)
  install(TARGETS hoopvale-levelcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${HOOPVALE_GZ_DIR}/hoopvale-levelcheck.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# What an operator installs to run the leaderboard service: the program (in /usr/bin, where
# the unit runs it, whatever folder the game's programs go to), a systemd unit per instance,
# and example Redis and HAProxy configurations for several instances on one Redis.
if(TARGET hoopvale-leaderboard)
  install(TARGETS hoopvale-leaderboard RUNTIME DESTINATION bin COMPONENT leaderboard)
  install(FILES ${HOOPVALE_GZ_DIR}/hoopvale-leaderboard.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT leaderboard)
  install(FILES packaging/hoopvale-leaderboard@.service DESTINATION lib/systemd/system
          COMPONENT leaderboard)
  install(FILES packaging/redis.conf packaging/haproxy.cfg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hoopvale-leaderboard/examples
          COMPONENT leaderboard)
  install(FILES packaging/copyright ${HOOPVALE_GZ_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hoopvale-leaderboard COMPONENT leaderboard)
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

# The .debs (scripts/package): runtime dependencies are computed from the binaries by
# dpkg-shlibdeps, not listed by hand; only what is opened at run time is named: the font,
# libcurl (the leaderboard's HTTP) and, recommended, libnotify (desktop reminders).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game leaderboard)
set(CPACK_DEBIAN_GAME_PACKAGE_NAME hoopvale)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_NAME hoopvale-leaderboard)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_SECTION net)
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_RECOMMENDS "redis-server")
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_SUGGESTS "haproxy")
set(CPACK_PACKAGE_NAME hoopvale)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Hoopvale developers <dev@hoopvale.invalid>")
# Each package's description starts with its own summary line (CPack would put one summary
# shared by both packages in front).
set(CPACK_DEBIAN_GAME_DESCRIPTION
    "casual basketball-shooting game\nPress, drag and release to throw the ball like a slingshot while a dotted\n line shows its flight. Hand-built levels with lava, switches, portals,\n movers and magnets, a 90-second endless contest, ball skins, achievements\n and a daily prize wheel.")
set(CPACK_DEBIAN_LEADERBOARD_DESCRIPTION
    "online leaderboard service of the Hoopvale game\nAn HTTP/JSON service for players' accounts, scores and top lists, kept in\nSQLite or shared by several instances in Redis, with a sandboxed systemd\nunit per instance and example Redis and HAProxy configurations.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core, libcurl4")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "libnotify4")
# The service's unit proves contest rounds with the game's round checker, which plays them with
# the game's content: both come with the game's package.
set(CPACK_DEBIAN_LEADERBOARD_PACKAGE_DEPENDS "hoopvale (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hoopvale.invalid/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

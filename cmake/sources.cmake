# The source files of each floor, shared by the native build (CMakeLists.txt) and the browser
# build (web/CMakeLists.txt). A floor is a folder, except the base, whose few files sit in
# platform/core beside the core. Files only the desktop has (libcurl, PNG files, desktop
# notifications, the in-process leaderboard) are listed apart; the browser build puts its own
# files from web/ in their place.
#
# The includer sets HV_ROOT to the repository's root.

function(hv_glob out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${HV_ROOT}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(hv_paths out)
  set(files)
  foreach(f ${ARGN})
    list(APPEND files ${HV_ROOT}/${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# base: math, ids, the log, the checked JSON reader, settings.
hv_paths(HV_BASE_SOURCES platform/core/log.cpp platform/core/json_file.cpp
  platform/core/settings.cpp)
# core: objects, behaviours, scenes, templates, time, routines, content loading.
hv_glob(HV_CORE_SOURCES platform/core)
list(REMOVE_ITEM HV_CORE_SOURCES ${HV_BASE_SOURCES})
hv_glob(HV_PREFS_SOURCES platform/prefs)
hv_glob(HV_PHYSICS_SOURCES platform/physics)
hv_glob(HV_RENDER_SOURCES platform/render)
hv_paths(HV_RENDER_DESKTOP_SOURCES platform/render/png.cpp)
list(REMOVE_ITEM HV_RENDER_SOURCES ${HV_RENDER_DESKTOP_SOURCES})
hv_glob(HV_AUDIO_SOURCES platform/audio)
hv_glob(HV_SERVICES_SOURCES platform/services)
hv_paths(HV_SERVICES_DESKTOP_SOURCES platform/services/http.cpp
  platform/services/desktop_notify.cpp)
list(REMOVE_ITEM HV_SERVICES_SOURCES ${HV_SERVICES_DESKTOP_SOURCES})
# The platform's parts registered together, and the state dump.
hv_glob(HV_PARTS_SOURCES platform)
# The window and the headless run, shared by both runners; the desktop's own pacing loop.
hv_glob(HV_SDL_SOURCES platform/sdl)
hv_paths(HV_DESKTOP_RUNNER_SOURCES platform/sdl/runner.cpp)
list(REMOVE_ITEM HV_SDL_SOURCES ${HV_DESKTOP_RUNNER_SOURCES})
file(GLOB_RECURSE HV_GAME_SOURCES CONFIGURE_DEPENDS ${HV_ROOT}/game/*.cpp)
hv_paths(HV_APP_SOURCES app/options.cpp app/app.cpp app/paths.cpp app/instance_lock.cpp
  app/online.cpp)
hv_paths(HV_APP_DESKTOP_SOURCES app/own_leaderboard.cpp)

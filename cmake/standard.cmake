# The settings every build of the game shares, the desktop's (CMakeLists.txt) and the browser's
# (web/CMakeLists.txt): C++20 without compiler extensions, and a release build unless asked.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# Each folder under src/ is one static library made of every .cpp file in it.
# src/layers.txt lists the folders each one may use; the libraries link exactly
# those, so a dependency can only point down. fennocap::core is the whole
# driver (the driver folder and, through it, everything below).

file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt layer_lines REGEX "^[a-z]+:")
set(FENNOCAP_SUBSYSTEMS)
foreach(line IN LISTS layer_lines)
  string(REGEX MATCH "^([a-z]+):(.*)$" unused "${line}")
  set(name ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" uses)
  separate_arguments(uses)
  list(APPEND FENNOCAP_SUBSYSTEMS ${name})
  set(FENNOCAP_USES_${name} ${uses})
endforeach()

function(fennocap_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # *_exports.cpp hold the C entry points of the shared libraries; they are
  # compiled into those libraries only.
  list(FILTER sources EXCLUDE REGEX "_exports\\.cpp$")
  if(name STREQUAL "platform" AND WIN32)
    # The Win32 backend: each src/platform/win32/X.cpp stands in for
    # src/platform/X.cpp; files without a counterpart serve both.
    file(GLOB win32_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/win32/*.cpp)
    foreach(win32_source IN LISTS win32_sources)
      get_filename_component(replaced ${win32_source} NAME)
      list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/platform/${replaced})
    endforeach()
    list(APPEND sources ${win32_sources})
  endif()
  if(NOT sources)
    add_library(fennocap_${name} INTERFACE)
    target_include_directories(fennocap_${name} INTERFACE
      ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    foreach(used IN LISTS FENNOCAP_USES_${name})
      target_link_libraries(fennocap_${name} INTERFACE fennocap_${used})
    endforeach()
    return()
  endif()
  add_library(fennocap_${name} STATIC ${sources})
  target_include_directories(fennocap_${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  foreach(used IN LISTS FENNOCAP_USES_${name})
    target_link_libraries(fennocap_${name} PUBLIC fennocap_${used})
  endforeach()
  if(name STREQUAL "platform" AND WIN32)
    target_link_libraries(fennocap_platform PUBLIC
      Threads::Threads ws2_32 winhttp ole32 oleaut32 version winmm advapi32)
  elseif(name STREQUAL "platform")
    target_link_libraries(fennocap_platform PUBLIC
      Threads::Threads CURL::libcurl PkgConfig::PUGIXML ICU::uc ICU::i18n)
  endif()
endfunction()

# Unit tests: one executable per folder under tests/unit/, labelled "unit".
function(fennocap_add_unit_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(unit_${name} ${sources})
  target_link_libraries(unit_${name} PRIVATE fennocap::core fennocap_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(unit_${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

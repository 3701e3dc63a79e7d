# Each subsystem folder under src/ becomes one static library made of every
# .cpp file in it. The libraries reach each other freely (the driver object
# builds channels, channels use the driver's threads), so everything that links
# the driver links the whole set as one rescanned group: fennocap::core.

set(FENNOCAP_SUBSYSTEMS platform driver timesync control media audio edgestorage)

function(fennocap_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # *_exports.cpp hold the C entry points of the shared libraries; they are
  # compiled into those libraries only.
  list(FILTER sources EXCLUDE REGEX "_exports\\.cpp$")
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${placeholder} "// ${name}: no sources yet\n")
    set(sources ${placeholder})
  endif()
  add_library(fennocap_${name} STATIC ${sources})
  target_include_directories(fennocap_${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fennocap_${name} PUBLIC
    Threads::Threads CURL::libcurl PkgConfig::PUGIXML ICU::uc ICU::i18n)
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

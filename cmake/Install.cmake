# What `cmake --install` puts where: the two driver libraries (with SONAME
# and version), the public headers, the reference host and the emulator with
# its profiles and clips, a CMake package (find_package(Fennocap)) and a
# pkg-config file. CPack turns the same tree into a Debian package.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FENNOCAP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Fennocap)
set(FENNOCAP_DATA_DIR ${CMAKE_INSTALL_DATADIR}/fennocap)

foreach(driver_library fennocap korvex)
  set_target_properties(${driver_library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${driver_library} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

# The public headers alone, for hosts that load the driver at run time.
add_library(fennocap_headers INTERFACE)
target_include_directories(fennocap_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(fennocap_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(fennocap PROPERTIES EXPORT_NAME fennocap)
set_target_properties(korvex PROPERTIES EXPORT_NAME korvex)

install(TARGETS fennocap korvex fennocap_headers EXPORT FennocapTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/fennocap DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(EXPORT FennocapTargets NAMESPACE Fennocap:: DESTINATION ${FENNOCAP_CMAKE_DIR} COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/FennocapConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FennocapConfig.cmake INSTALL_DESTINATION ${FENNOCAP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FennocapConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FennocapConfig.cmake ${PROJECT_BINARY_DIR}/FennocapConfigVersion.cmake
  DESTINATION ${FENNOCAP_CMAKE_DIR} COMPONENT development)

# pkg-config wants the directories relative to its prefix variable; the
# prefix itself is found from the .pc file's own place, so an installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH FENNOCAP_PC_UP ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" FENNOCAP_PC_UP "${FENNOCAP_PC_UP}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(FENNOCAP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(FENNOCAP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/fennocap.pc.in ${PROJECT_BINARY_DIR}/fennocap.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fennocap.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET fennocap-host)
  install(TARGETS fennocap-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
if(TARGET fennocap-camsim)
  install(TARGETS fennocap-camsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/camsim/profiles/ DESTINATION ${FENNOCAP_DATA_DIR}/camsim/profiles
    COMPONENT runtime FILES_MATCHING PATTERN "*.json")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tests/data/ DESTINATION ${FENNOCAP_DATA_DIR}/camsim/clips
    COMPONENT runtime PATTERN "*.sh" EXCLUDE PATTERN "README.md" EXCLUDE)
endif()

set(CPACK_PACKAGE_NAME fennocap)
set(CPACK_PACKAGE_VENDOR "Fennocap")
set(CPACK_PACKAGE_CONTACT "Fennocap developers <dev@fennocap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IP camera capture driver for video recording servers, with its reference host and device emulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps reads the libraries' and programs' real needs (libcurl,
# pugixml, ICU, the C++ runtime, OpenSSL for the emulator).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The Windows build: the Win32 backend of src/platform, the driver libraries
# as 32-bit DLLs exporting their C entry points undecorated, a version
# resource, and googletest built from Debian's sources with the cross compiler.

# _POSIX_THREAD_SAFE_FUNCTIONS: the C runtime's localtime_r and gmtime_r.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# The visibility attribute of the entry points means nothing in a PE image;
# the export table comes from a module-definition file instead.
add_compile_options(-Wno-attributes)

# A .def file from the ELF version script's global names, so both builds
# export exactly the same entry points.
function(fennocap_windows_driver_library target version_script)
  file(STRINGS ${version_script} lines)
  set(in_global FALSE)
  set(def "LIBRARY ${target}.dll\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "global:")
      set(in_global TRUE)
    elseif(line MATCHES "^local:")
      set(in_global FALSE)
    elseif(in_global AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*);$")
      string(APPEND def "  ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(GENERATE OUTPUT ${def_file} CONTENT "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_script})
  # The .def file ends automatic exporting: only the listed names leave the
  # DLL, and stdcall-style decorations are stripped (--kill-at).
  target_sources(${target} PRIVATE ${def_file})
  target_link_options(${target} PRIVATE "LINKER:--kill-at" "LINKER:--no-undefined")
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME ${target})

  set(FENNOCAP_RC_NAME ${target})
  string(REPLACE "." "," FENNOCAP_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()

# googletest from /usr/src/googletest (Debian's "googletest" package), built
# here with the cross compiler; it provides GTest::gtest and friends.
function(fennocap_add_cross_googletest)
  set(source /usr/src/googletest)
  if(NOT EXISTS ${source}/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources not found in ${source}: run scripts/install-deps.sh --windows")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
endfunction()

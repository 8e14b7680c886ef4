# What `cmake --install` puts in place, in the GNU install folders:
#   bin/       veskin-host (Windows: also Veskin.dll and the sample worker Draxel.dll)
#   lib/       libveskin.so.4.4.1 with its soname and development links,
#              the sample worker in lib/veskin/ (Windows: the import library)
#   include/   veskin/veskin.h, veskin/worker.h, veskin/common.h
#   lib/cmake/Veskin/, lib/pkgconfig/veskin.pc
#   share/doc/Veskin/  README, the design notes, the licences of every
#              third-party library compiled into the binaries
include(CMakePackageConfigHelpers)

set(VESKIN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veskin)
# The sample worker's folder, VESKIN_WORKER_INSTALL_DIR, is set in the top
# CMakeLists.txt: veskin-host is built to find it there.

install(TARGETS veskin veskin_headers EXPORT VeskinTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET veskin-host)
  install(TARGETS veskin-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The file alone: no import library or development link for a plug-in.
install(PROGRAMS $<TARGET_FILE:Draxel> DESTINATION ${VESKIN_WORKER_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/veskin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The CMake package. SameMajorVersion: within one major version the exports,
# their records, the soname and the version node stay the same, so a host
# that asks for 4.4 runs with any later 4.x; a 5.x has another soname and
# does not satisfy it. (AnyNewerVersion would accept 5.x; SameMinorVersion
# would refuse a compatible 4.5.)
install(EXPORT VeskinTargets NAMESPACE Veskin:: DESTINATION ${VESKIN_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeskinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VeskinConfig.cmake
  INSTALL_DESTINATION ${VESKIN_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VeskinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VeskinConfig.cmake ${PROJECT_BINARY_DIR}/package/VeskinConfigVersion.cmake
  DESTINATION ${VESKIN_CMAKE_PACKAGE_DIR})

# Third-party libraries that the XML backend links: their licence, found
# from what veskin_core links, so that a library added there is covered as
# well. veskin.pc names none of them: only the shared library is installed,
# which links them itself, and a Requires.private line would make
# pkg-config ask for their development files on every machine that builds
# a host (the .deb depends on their runtime packages only).
set(VESKIN_LINKED_MODULES)  # their pkg-config module names, once each
set(VESKIN_LICENCES)  # pairs: notice file name, licence file on the build machine
get_target_property(core_links veskin_core LINK_LIBRARIES)
foreach(item IN LISTS core_links)
  string(TOLOWER "${item}" name)
  if(IS_ABSOLUTE "${name}")  # a library file: its base name
    get_filename_component(name "${name}" NAME_WE)
    string(REGEX REPLACE "^lib" "" name "${name}")
  endif()
  set(module "")
  if(name MATCHES "^(pugixml::)?pugixml(::(shared|static))?$")
    set(module pugixml)
    set(docs libpugixml-dev libpugixml1v5)
  elseif(name MATCHES "^(expat::expat|expat)$")
    set(module expat)
    set(docs libexpat1-dev libexpat1)
  elseif(name MATCHES "^(libxml2::libxml2|xml2)$")
    set(module libxml-2.0)
    set(docs libxml2-dev libxml2)
  endif()
  if(module AND NOT module IN_LIST VESKIN_LINKED_MODULES)
    list(APPEND VESKIN_LINKED_MODULES ${module})
    foreach(doc IN LISTS docs)
      if(EXISTS /usr/share/doc/${doc}/copyright)
        list(APPEND VESKIN_LICENCES ${module} /usr/share/doc/${doc}/copyright)
        break()
      endif()
    endforeach()
  endif()
endforeach()
# CLI11 is compiled into veskin-host; the Windows binaries carry the
# mingw-w64 runtime (winpthreads) and the GCC runtime, linked statically.
list(APPEND VESKIN_LICENCES CLI11 /usr/share/doc/libcli11-dev/copyright)
if(WIN32)
  list(APPEND VESKIN_LICENCES mingw-w64-runtime /usr/share/doc/mingw-w64-common/copyright
                              gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright)
endif()
while(VESKIN_LICENCES)
  list(POP_FRONT VESKIN_LICENCES notice file)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DOCDIR}/licences RENAME ${notice}.txt)
  else()
    message(WARNING "No licence file for ${notice} at ${file}: the installed tree will lack its notice")
  endif()
endwhile()

# veskin.pc, relocatable: the prefix is found from the file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "veskin.pc needs a relative CMAKE_INSTALL_LIBDIR")
endif()
file(RELATIVE_PATH VESKIN_PC_PREFIX_FROM_PCDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" VESKIN_PC_PREFIX_FROM_PCDIR "${VESKIN_PC_PREFIX_FROM_PCDIR}")
if(WIN32)
  set(VESKIN_PC_LIBRARY Veskin)
else()
  set(VESKIN_PC_LIBRARY veskin)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/veskin.pc.in ${PROJECT_BINARY_DIR}/package/veskin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/veskin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
  ${PROJECT_SOURCE_DIR}/docs/DESIGN.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/worker/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME WORKER.md)

# The library that the loader tests load for real: sample_library.dll /
# libsample_library.so next to utils_tests. On Windows it also carries a
# version resource (file version 5.3.1.470).
set(sample_sources ${CMAKE_CURRENT_SOURCE_DIR}/utils/sample/sample_library.c)
if(WIN32)
  enable_language(RC)
  list(APPEND sample_sources ${CMAKE_CURRENT_SOURCE_DIR}/utils/sample/sample_library.rc)
endif()
add_library(sample_library SHARED ${sample_sources})
target_include_directories(sample_library PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(sample_library PROPERTIES PREFIX "lib")
if(WIN32)
  set_target_properties(sample_library PROPERTIES PREFIX "")
endif()
add_dependencies(utils_tests sample_library)

# The POSIX reader of Windows version resources is tried on a real PE file:
# a small DLL cross-built here with the very version resource of Veskin.dll
# (same template, same values), when the mingw-w64 tools are at hand.
if(NOT WIN32)
  find_program(VESKIN_MINGW_GCC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
  find_program(VESKIN_MINGW_WINDRES NAMES x86_64-w64-mingw32-windres)
  set(version_probe "")
  if(VESKIN_MINGW_GCC AND VESKIN_MINGW_WINDRES)
    set(version_probe ${CMAKE_CURRENT_BINARY_DIR}/version_probe.dll)
    set(probe_rc ${CMAKE_CURRENT_BINARY_DIR}/version_probe/Veskin_version.rc)
    veskin_configure_version_resource(${probe_rc} Veskin.dll "Veskin installer bridge library" VFT_DLL)
    add_custom_command(OUTPUT ${version_probe}
      COMMAND ${VESKIN_MINGW_WINDRES} -i ${probe_rc} -o ${CMAKE_CURRENT_BINARY_DIR}/version_probe/version.o
      COMMAND ${VESKIN_MINGW_GCC} -shared -o ${version_probe} -I${PROJECT_SOURCE_DIR}/include
              ${CMAKE_CURRENT_SOURCE_DIR}/utils/sample/sample_library.c ${CMAKE_CURRENT_BINARY_DIR}/version_probe/version.o
      DEPENDS ${probe_rc} ${CMAKE_CURRENT_SOURCE_DIR}/utils/sample/sample_library.c
      COMMENT "Cross-building a DLL with Veskin.dll's version resource")
    add_custom_target(version_probe DEPENDS ${version_probe})
    add_dependencies(utils_tests version_probe)
  else()
    message(STATUS "No mingw-w64 tools: the POSIX version reader is not tried on a built DLL")
  endif()
  target_compile_definitions(utils_tests PRIVATE VESKIN_VERSION_PROBE="${version_probe}"
    VESKIN_PROJECT_VERSION="${PROJECT_VERSION}")
endif()

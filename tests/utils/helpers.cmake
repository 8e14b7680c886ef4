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

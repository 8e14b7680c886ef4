# The bridge suite drives the built library (Veskin.dll / libveskin.so) as a
# host does, with a scripted worker library that the tests copy to the path
# the bridge loads its worker from. The partial worker lacks
# draxelLaunchProduct, so binding stops half way; the one without terminate
# lacks only the last of the eleven functions.
foreach(variant scripted_draxel scripted_draxel_partial scripted_draxel_no_terminate)
  add_library(${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/bridge/scripted_worker/scripted_worker.cpp)
  target_link_libraries(${variant} PRIVATE veskin_core)
  set_target_properties(${variant} PROPERTIES PREFIX "")
  if(NOT WIN32)
    target_link_options(${variant} PRIVATE
      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/bridge/scripted_worker/exports.map)
  endif()
endforeach()
target_compile_definitions(scripted_draxel_partial PRIVATE SCRIPTED_WORKER_WITHOUT_LAUNCH)
target_compile_definitions(scripted_draxel_no_terminate PRIVATE SCRIPTED_WORKER_WITHOUT_TERMINATE)

if(TARGET bridge_tests)
  add_dependencies(bridge_tests veskin scripted_draxel scripted_draxel_partial scripted_draxel_no_terminate)
  # The tests load the bridge from their own folder.
  add_custom_command(TARGET bridge_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veskin> ${CMAKE_CURRENT_BINARY_DIR})
  # The worker's file name at the path the bridge loads it from.
  if(WIN32)
    set(worker_file Draxel.dll)
  else()
    set(worker_file libDraxel.so)
  endif()
  target_compile_definitions(bridge_tests PRIVATE
    VESKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    WORKER_FILE="${worker_file}"
    VESKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VESKIN_BRIDGE_FILE="$<TARGET_FILE_NAME:veskin>"
    VESKIN_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    SCRIPTED_WORKER_FILE="$<TARGET_FILE_NAME:scripted_draxel>"
    SCRIPTED_WORKER_PARTIAL_FILE="$<TARGET_FILE_NAME:scripted_draxel_partial>"
    SCRIPTED_WORKER_NO_TERMINATE_FILE="$<TARGET_FILE_NAME:scripted_draxel_no_terminate>"
    DRAXEL_LIBRARY_FILE="$<TARGET_FILE_NAME:Draxel>")
  # The real worker library, whose interface the suite reads, is placed
  # beside the suites by the worker suite's rules.
  add_dependencies(bridge_tests worker_library_copy)
endif()

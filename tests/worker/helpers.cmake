# The worker suite loads the built worker library from its own folder and
# starts draxel_probe (copied to other names for the process-name cases and
# installed as the launch program of a product).
add_executable(draxel_probe ${CMAKE_CURRENT_SOURCE_DIR}/worker/probe/draxel_probe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/worker/probe/${VESKIN_PLATFORM}/arguments.cpp)
target_link_libraries(draxel_probe PRIVATE veskin_core)
if(WIN32)
  target_link_libraries(draxel_probe PRIVATE shell32)
endif()
if(TARGET worker_tests)
  # Copied on every build (when changed), not only when the suite relinks.
  add_custom_target(worker_library_copy ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Draxel> ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Placing the worker library beside the suites")
  add_dependencies(worker_library_copy Draxel)
  add_dependencies(worker_tests worker_library_copy draxel_probe)
  target_compile_definitions(worker_tests PRIVATE DRAXEL_FILE="$<TARGET_FILE_NAME:Draxel>")
endif()

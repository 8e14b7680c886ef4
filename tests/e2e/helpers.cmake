# The end-to-end suite runs the real host program, which loads the real
# bridge from its own folder; the tests place the real worker library at the
# path the bridge loads it from and start draxel_probe under other names.
if(TARGET e2e_tests)
  add_dependencies(e2e_tests veskin-host veskin Draxel draxel_probe)
  add_custom_command(TARGET e2e_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veskin-host> ${CMAKE_CURRENT_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veskin> ${CMAKE_CURRENT_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Draxel> ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_definitions(e2e_tests PRIVATE DRAXEL_FILE="$<TARGET_FILE_NAME:Draxel>")
endif()
# The host's text helpers are also tested on their own.
if(TARGET e2e_tests)
  target_sources(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/details_text.cpp ${PROJECT_SOURCE_DIR}/tools/progress_view.cpp)
  target_include_directories(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
endif()

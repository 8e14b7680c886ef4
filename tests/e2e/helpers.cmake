# The end-to-end suite runs the real host program, which loads the real
# bridge from its own folder; the tests place the real worker library at the
# path the bridge loads it from and start draxel_probe under other names.
if(TARGET e2e_tests)
  # Copied on every build (when changed), not only when the suite relinks.
  add_custom_target(e2e_programs ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veskin-host> $<TARGET_FILE:veskin>
            ${VESKIN_BRIDGE_LOAD_FILE} $<TARGET_FILE:Draxel> ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Placing the host, the bridge and the worker beside the suites")
  add_dependencies(e2e_programs veskin-host veskin Draxel)
  add_dependencies(e2e_tests e2e_programs draxel_probe)
  target_compile_definitions(e2e_tests PRIVATE DRAXEL_FILE="$<TARGET_FILE_NAME:Draxel>"
    VESKIN_BRIDGE_FILE="${VESKIN_BRIDGE_LOAD_NAME}" VESKIN_BRIDGE_LIBRARY_FOLDER="${VESKIN_BRIDGE_LIBRARY_FOLDER}"
    VESKIN_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
# The host's text helpers are also tested on their own.
if(TARGET e2e_tests)
  target_sources(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/details_text.cpp ${PROJECT_SOURCE_DIR}/tools/progress_view.cpp)
  target_include_directories(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
  # And the log reader's pattern matching (log_pattern_test.cpp).
  target_link_libraries(e2e_tests PRIVATE veskin_log_reader)
endif()
# A host that ends its workflow from inside its event callback.
add_executable(callback_host ${CMAKE_CURRENT_SOURCE_DIR}/e2e/callback_host/callback_host.cpp)
target_link_libraries(callback_host PRIVATE veskin_core)
target_include_directories(callback_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(callback_host PRIVATE VESKIN_BRIDGE_FILE="$<TARGET_FILE_NAME:veskin>")
if(TARGET e2e_tests)
  add_dependencies(e2e_tests callback_host)
endif()
# The outcome events of the host's operations are read from a socket of the
# test's own (host_outcome_event_test.cpp).
if(TARGET e2e_tests AND NOT WIN32)
  target_sources(e2e_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/bridge/posix/syslog_support.cpp)
endif()

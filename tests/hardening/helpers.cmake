# The hardening suite drives the built library as a host does, through the
# bridge suite's host and scripted worker (tests/bridge), and starts
# hardening_child for the processes that share one log.
add_executable(hardening_child ${CMAKE_CURRENT_SOURCE_DIR}/hardening/child/hardening_child.cpp)
target_link_libraries(hardening_child PRIVATE veskin_test_support veskin_core)
if(TARGET hardening_tests)
  target_sources(hardening_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bridge/bridge_host.cpp)
  target_include_directories(hardening_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bridge)
  # bridge_tests copies the built library next to the suites.
  add_dependencies(hardening_tests hardening_child veskin scripted_draxel scripted_draxel_partial bridge_tests)
  if(WIN32)
    set(hardening_worker_file Draxel.dll)
  else()
    set(hardening_worker_file libDraxel.so)
  endif()
  target_compile_definitions(hardening_tests PRIVATE
    WORKER_FILE="${hardening_worker_file}"
    VESKIN_BRIDGE_FILE="$<TARGET_FILE_NAME:veskin>"
    SCRIPTED_WORKER_FILE="$<TARGET_FILE_NAME:scripted_draxel>"
    SCRIPTED_WORKER_PARTIAL_FILE="$<TARGET_FILE_NAME:scripted_draxel_partial>")
endif()

# The leak check's footing in the sanitizer stage (POSIX): a child that
# loads a library with a thread-local block of its own.
if(NOT WIN32)
  add_library(tls_block_library SHARED ${CMAKE_CURRENT_SOURCE_DIR}/hardening/child/tls_block_library.cpp)
  set_target_properties(tls_block_library PROPERTIES PREFIX "")
  add_executable(tls_block_child ${CMAKE_CURRENT_SOURCE_DIR}/hardening/child/tls_block_child.cpp)
  target_link_libraries(tls_block_child PRIVATE ${CMAKE_DL_LIBS})
  if(TARGET hardening_tests)
    add_dependencies(hardening_tests tls_block_child tls_block_library)
    target_compile_definitions(hardening_tests PRIVATE
      TLS_BLOCK_LIBRARY_FILE="$<TARGET_FILE_NAME:tls_block_library>")
  endif()
endif()

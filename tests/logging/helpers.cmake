# logging_child: the other processes of the multi-process tests. It appends
# records through the real logging library, or holds the named lock until
# it is killed.
add_executable(logging_child ${CMAKE_CURRENT_SOURCE_DIR}/logging/child/logging_child.cpp)
target_link_libraries(logging_child PRIVATE veskin_test_support veskin_core)
add_dependencies(logging_tests logging_child)

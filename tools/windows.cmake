# The programs of tools/ that Windows gets (included by CMakeLists.txt there).
add_executable(nllb-bench nllb_bench.cpp read_bandwidth.cpp)
target_link_libraries(nllb-bench PRIVATE nllb_support nllb_tool_arguments psapi)
target_include_directories(nllb-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(nllb-kernel-bench kernel_bench.cpp read_bandwidth.cpp)
target_link_libraries(nllb-kernel-bench PRIVATE nllb_core nllb_tool_arguments)
target_include_directories(nllb-kernel-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(nllb-translate nllb_translate_windows.cpp)
target_link_libraries(nllb-translate PRIVATE nllb_translate_cli)

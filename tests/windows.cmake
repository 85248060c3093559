# The tests of the Windows build, run under Wine (the toolchain's emulator runs
# every add_test command that names a target). Each executable is one ctest
# entry: listing the cases of each under Wine would cost a start-up per case.
#
# GoogleTest is built from Debian's source of it (libgtest-dev installs it in
# /usr/src/googletest); nlohmann/json is a header of the build machine's,
# searched after the compiler's own headers so that it never shadows them.
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_library(nllb_test_json INTERFACE)
target_compile_options(nllb_test_json INTERFACE -idirafter /usr/include)

# Wine names the build machine's root Z:.
set(NLLB_TEST_DATA_DIR Z:${CMAKE_CURRENT_SOURCE_DIR}/data)
set(libnllb_tests ${CMAKE_CURRENT_SOURCE_DIR}/libnllb)

# PER_KERNEL_TABLE: one entry per kernel table instead of one in all, each
# running the whole executable on that table; a table the CPU cannot run
# skips its entry (kernel_table_test.cpp prints the message), as on Linux.
function(nllb_windows_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "PER_KERNEL_TABLE" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${test_SOURCES})
  target_link_libraries(${name} PRIVATE ${test_LIBRARIES} gtest_main nllb_test_json)
  target_include_directories(${name} PRIVATE ${libnllb_tests}/format)
  target_compile_definitions(${name} PRIVATE NLLB_TEST_DATA_DIR="${NLLB_TEST_DATA_DIR}")
  if(NOT test_PER_KERNEL_TABLE)
    add_test(NAME windows_${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(windows_${name} PROPERTIES LABELS windows)
    return()
  endif()
  foreach(table reference avx2 avx512_vnni)
    add_test(NAME windows_${name}_kernels_${table} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(windows_${name}_kernels_${table} PROPERTIES
                         ENVIRONMENT NLLB_KERNELS=${table}
                         SKIP_REGULAR_EXPRESSION "cannot run on this CPU"
                         LABELS windows)
  endforeach()
endfunction()

# The golden outputs, bit-equal to Linux (the same reference files).
nllb_windows_test(decoding_test PER_KERNEL_TABLE LIBRARIES nllb_core SOURCES
  ${libnllb_tests}/decoding/golden_cases.cpp ${libnllb_tests}/decoding/golden_options.cpp
  ${libnllb_tests}/decoding/golden_options_test.cpp ${libnllb_tests}/decoding/golden_test.cpp
  ${libnllb_tests}/decoding/search_rules_test.cpp ${libnllb_tests}/decoding/kernel_table_test.cpp
  ${libnllb_tests}/decoding/running_decode_test.cpp)

# The C functions through nllb.dll, as callers use it.
nllb_windows_test(c_api_test LIBRARIES nllb SOURCES
  ${libnllb_tests}/api/c_api_test.cpp ${libnllb_tests}/api/golden_options_translation_test.cpp
  ${libnllb_tests}/api/golden_translation_test.cpp ${libnllb_tests}/api/sentence_mode_test.cpp)

# Hostile model directories and SentencePiece files, and the mapping of weights.
nllb_windows_test(model_tests LIBRARIES nllb_support SOURCES
  ${libnllb_tests}/model/config_test.cpp ${libnllb_tests}/model/malformed_model_test.cpp
  ${libnllb_tests}/model/model_load_test.cpp ${libnllb_tests}/model/stored_types_test.cpp
  ${libnllb_tests}/model/vocabulary_test.cpp)
nllb_windows_test(sentence_piece_check_test LIBRARIES nllb_core SOURCES
  ${libnllb_tests}/tokenizer/sentence_piece_check_test.cpp)
nllb_windows_test(format_tests LIBRARIES nllb_core SOURCES
  ${libnllb_tests}/format/mapped_file_test.cpp ${libnllb_tests}/format/model_file_test.cpp)

# Model paths in other scripts, past MAX_PATH, read-only, locked, or not
# nameable on Windows at all.
nllb_windows_test(model_paths_test LIBRARIES nllb SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows/model_paths_test.cpp)

# nllb-translate.exe gives the bytes of the Linux build's nllb-translate
# (built in NLLB_LINUX_BUILD_DIR, as scripts/run-tests.sh does first).
set(NLLB_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose nllb-translate the Windows one is compared with")
add_test(NAME windows_translate_matches_linux
         COMMAND ${CMAKE_COMMAND} -DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -DWINDOWS_PROGRAM=$<TARGET_FILE:nllb-translate>
                 -DLINUX_PROGRAM=${NLLB_LINUX_BUILD_DIR}/bin/nllb-translate
                 -DDATA=${CMAKE_CURRENT_SOURCE_DIR}/data
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/translate_matches_linux
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/translate_matches_linux.cmake)
set_tests_properties(windows_translate_matches_linux PROPERTIES LABELS windows)

# nllb.dll exports the C functions alone and imports only Windows' own DLLs.
add_test(NAME windows_nllb_dll_exports_and_imports
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:nllb> -DOBJDUMP=${CMAKE_OBJDUMP}
                 -P ${libnllb_tests}/api/check_exports.cmake)
set_tests_properties(windows_nllb_dll_exports_and_imports PROPERTIES LABELS windows)

# The ZIP (packaging/windows), made and unpacked elsewhere.
set(package_files nllb.dll nllb-translate.exe README.md NOTICE.txt include/nllb/nllb.h
    licenses/sentencepiece/LICENSE licenses/gcc-runtime.txt licenses/mingw-w64-runtime.txt)
if(TARGET nllb-translator)
  list(APPEND package_files nllb-translator.exe)
endif()
add_test(NAME windows_package
         COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
                 -DNAME=nllb-translator-${PROJECT_VERSION}-win64 "-DFILES=${package_files}"
                 -DWINE=${CMAKE_CROSSCOMPILING_EMULATOR} -DDATA=${CMAKE_CURRENT_SOURCE_DIR}/data
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/package_test
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/package_test.cmake)
set_tests_properties(windows_package PROPERTIES LABELS windows)

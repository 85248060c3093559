# Fails unless the shared library's dynamic symbol table defines exactly the
# functions of nllb.h. Run as: cmake -DLIBRARY=<path> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; version nodes (type A) are not symbols of ours.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exported ${CMAKE_MATCH_2})
  endif()
endforeach()
list(SORT exported)
set(expected nllb_default_options nllb_init nllb_last_error nllb_options_defaults nllb_result_alignment
    nllb_result_count nllb_result_free nllb_result_score nllb_result_text nllb_translate
    nllb_translate_result nllb_translate_with_options nllb_uninit)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "libnllb.so exports:\n  ${exported}\nexpected only:\n  ${expected}")
endif()
message(STATUS "libnllb.so exports exactly: ${exported}")

# The layer-order check on a small tree with one fault of each kind: it must
# fail, name every fault, and leave the allowed includes alone.
#     cmake -DCHECK=libnllb/layer_order.cmake -DFIXTURE=tests/data/layer-order -P layer_order_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults:\n${output}")
endif()
set(expected
  "format/reads_model.h includes model/config.h: model \\(rank 2\\) is not below format \\(rank 1\\)"
  "tokenizer/sibling.cpp includes layers/linear.h: layers \\(rank 3\\) is not below tokenizer \\(rank 3\\)"
  "api/climbs.cpp includes ../model/model.h: includes name their folder"
  "model/support.cpp includes support/model_writer.h: 'support' is not a folder of the library"
  "extra/unplaced.h: folder 'extra' has no place in the layer order")
foreach(fault IN LISTS expected)
  if(NOT output MATCHES "${fault}")
    message(FATAL_ERROR "the check did not report \"${fault}\":\n${output}")
  endif()
endforeach()
if(output MATCHES "allowed.cpp|format/dtype.h")
  message(FATAL_ERROR "the check reported an allowed include:\n${output}")
endif()

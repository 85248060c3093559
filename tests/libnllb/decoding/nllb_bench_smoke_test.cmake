# Runs nllb-bench on a small random model and checks that its output is one
# JSON object with every figure. Timings are printed, never judged.
# Variables: BENCH (the program), WORK_DIR (a scratch directory).
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${BENCH}" --make-model "${WORK_DIR}/model" --size small
                RESULT_VARIABLE made ERROR_VARIABLE made_error)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "--make-model failed: ${made_error}")
endif()
execute_process(COMMAND "${BENCH}" --model "${WORK_DIR}/model" --threads 1 --bandwidth-mib 16
                RESULT_VARIABLE ran OUTPUT_VARIABLE json ERROR_VARIABLE ran_error)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the benchmark failed: ${ran_error}")
endif()
foreach(key load_seconds encode_seconds bandwidth_gb_per_s bytes_per_step bound_ms_per_step compute_peak_gmac_per_s
            macs_per_row_per_step
            peak_rss_mb)
  string(JSON value ERROR_VARIABLE missing GET "${json}" ${key})
  if(missing OR NOT value GREATER 0)
    message(FATAL_ERROR "no positive ${key} in:\n${json}")
  endif()
endforeach()
foreach(run 0 1)
  string(JSON value ERROR_VARIABLE missing GET "${json}" bandwidth_runs_gb_per_s ${run})
  if(missing OR NOT value GREATER 0)
    message(FATAL_ERROR "no positive bandwidth run ${run} in:\n${json}")
  endif()
endforeach()
string(JSON disagreement_type ERROR_VARIABLE missing TYPE "${json}" bandwidth_disagreement)
if(missing OR NOT disagreement_type STREQUAL "BOOLEAN")
  message(FATAL_ERROR "no true or false bandwidth_disagreement in:\n${json}")
endif()
foreach(case batch1_greedy batch1_greedy_controls batch1_greedy_aligned batch1_beam4 batch1_beam4_controls
             batch1_beam4_aligned batch8_beam4 batch32_beam4)
  foreach(key seconds ms_per_step ms_per_step_over_bound compute_bound_ms_per_step
              ms_per_step_over_compute_bound decoder_only_ms_per_step decoder_only_over_bound
              decoder_only_over_compute_bound)
    string(JSON value ERROR_VARIABLE missing GET "${json}" ${case} ${key})
    if(missing OR NOT value GREATER 0)
      message(FATAL_ERROR "no positive ${case}.${key} in:\n${json}")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND "${BENCH}" --model "${WORK_DIR}/missing" RESULT_VARIABLE failed
                OUTPUT_QUIET ERROR_QUIET)
if(failed EQUAL 0)
  message(FATAL_ERROR "a missing model directory did not fail")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

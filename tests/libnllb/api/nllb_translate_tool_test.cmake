# Runs the nllb-translate program on the tiny fixture and checks its output,
# exit codes and messages.
# Run as: cmake -DTOOL=<nllb-translate> -DFIXTURE=<tiny-nllb dir> -DWORK_DIR=<dir> -P <this file>
set(model ${FIXTURE}/model-int8)
set(spm ${FIXTURE}/spm.model)
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_tool input)
  file(WRITE ${WORK_DIR}/input.txt "${input}")
  execute_process(COMMAND ${TOOL} ${ARGN}
                  INPUT_FILE ${WORK_DIR}/input.txt
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}:\n  got      [${actual}]\n  expected [${expected}]")
  endif()
endfunction()

# One line out per line in, blank lines included; the expected texts are golden
# greedy results that end before the length limit (c01 and c14, int8 model).
run_tool("Hello world!\n\nI love pizza 🍕 and music 𝄞!\r\n"
         --model ${model} --spm ${spm} --source eng_Latn --target fra_Latn --beam 1)
expect("translation exit code" "${status}" "0")
expect("translation output" "${out}" "wcol\n\nv Musique\n")

run_tool("" --help)
expect("--help exit code" "${status}" "0")
if(NOT out MATCHES "Usage: nllb-translate --model DIR")
  message(FATAL_ERROR "--help printed: ${out}")
endif()

# Each failure: exit code 1, a message on stderr, nothing on stdout.
set(failures
  "unknown target|--model;${model};--spm;${spm};--source;eng_Latn;--target;xyz_Latn|unknown language code"
  "missing model|--model;${FIXTURE}/none;--spm;${spm};--source;eng_Latn;--target;fra_Latn|nllb-translate: "
  "bad spm file|--model;${model};--spm;${FIXTURE}/golden.json;--source;eng_Latn;--target;fra_Latn|SentencePiece"
  "missing option|--model;${model};--spm;${spm};--source;eng_Latn|are required"
  "bad beam|--model;${model};--spm;${spm};--source;eng_Latn;--target;fra_Latn;--beam;0|--beam"
  "unknown option|--model;${model};--colour;red|unknown option")
foreach(failure IN LISTS failures)
  string(REPLACE "|" ";" parts "${failure}")
  list(GET parts 0 name)
  list(GET parts -1 message_part)
  string(REGEX REPLACE "^[^|]*\\|(.*)\\|[^|]*$" "\\1" arguments "${failure}")
  run_tool("Hello\n" ${arguments})
  expect("${name}: exit code" "${status}" "1")
  expect("${name}: standard output" "${out}" "")
  string(FIND "${err}" "${message_part}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${name}: stderr lacks '${message_part}': ${err}")
  endif()
endforeach()

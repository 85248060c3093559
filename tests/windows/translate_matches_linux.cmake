# nllb-translate.exe under Wine gives the Linux build's bytes on the tiny
# model, greedy and with a beam of 4, and loads the model from a folder whose
# name is not ASCII.
#   cmake -DWINE=... -DWINDOWS_PROGRAM=nllb-translate.exe -DLINUX_PROGRAM=nllb-translate
#         -DDATA=tests/data -DWORK=<scratch folder> -P translate_matches_linux.cmake
foreach(variable WINE WINDOWS_PROGRAM LINUX_PROGRAM DATA WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT EXISTS "${LINUX_PROGRAM}")
  message(FATAL_ERROR "the Linux nllb-translate is not built: ${LINUX_PROGRAM}")
endif()

set(input ${DATA}/windows/input.txt)
file(REMOVE_RECURSE ${WORK})
# The model and the SentencePiece file copied under a name Windows sees only
# through the wide-character API.
set(foreign_dir "${WORK}/Zoë/модели")
file(MAKE_DIRECTORY "${foreign_dir}")
file(COPY ${DATA}/tiny-nllb/model-int8 ${DATA}/tiny-nllb/spm.model DESTINATION "${foreign_dir}")

function(translate program model spm beam output)
  execute_process(COMMAND ${program} --model ${model} --spm ${spm} --source eng_Latn --target fra_Latn
                          --beam ${beam}
                  INPUT_FILE ${input} OUTPUT_FILE ${output} ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} (beam ${beam}) failed with ${status}: ${errors}")
  endif()
endfunction()

foreach(beam 1 4)
  translate(${LINUX_PROGRAM} ${DATA}/tiny-nllb/model-int8 ${DATA}/tiny-nllb/spm.model ${beam} ${WORK}/linux-${beam}.txt)
  file(SIZE ${WORK}/linux-${beam}.txt linux_size)
  if(linux_size EQUAL 0)
    message(FATAL_ERROR "the Linux build translated nothing (beam ${beam})")
  endif()
  # Wine names the build machine's root Z:.
  translate("${WINE};${WINDOWS_PROGRAM}" Z:${DATA}/tiny-nllb/model-int8 Z:${DATA}/tiny-nllb/spm.model ${beam}
            ${WORK}/windows-${beam}.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/linux-${beam}.txt ${WORK}/windows-${beam}.txt
                  RESULT_VARIABLE different)
  if(different)
    file(READ ${WORK}/linux-${beam}.txt linux_text)
    file(READ ${WORK}/windows-${beam}.txt windows_text)
    message(FATAL_ERROR "beam ${beam}: Windows gave\n${windows_text}\nLinux gave\n${linux_text}")
  endif()
endforeach()

translate("${WINE};${WINDOWS_PROGRAM}" "Z:${foreign_dir}/model-int8" "Z:${foreign_dir}/spm.model" 1
          ${WORK}/windows-foreign.txt)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/linux-1.txt ${WORK}/windows-foreign.txt
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the model in ${foreign_dir} translated differently")
endif()
file(REMOVE_RECURSE ${WORK})

# The Windows ZIP holds the expected files in one folder, and the programs run
# from wherever it is unpacked.
#   cmake -DCPACK=... -DCONFIG=<build>/CPackConfig.cmake -DNAME=nllb-translator-V-win64
#         -DFILES="a;b" -DWINE=... -DDATA=tests/data -DWORK=<scratch> -P package_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
set(zip ${WORK}/${NAME}.zip)
if(NOT status EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${NAME}.zip (status ${status}):\n${output}")
endif()

# Unpacked under a name with spaces and letters outside ASCII.
set(unpacked "${WORK}/Program Files/Zoë")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${unpacked}/${NAME}/${file}")
    message(FATAL_ERROR "${NAME}.zip has no ${file}")
  endif()
endforeach()

execute_process(COMMAND ${WINE} "${unpacked}/${NAME}/nllb-translate.exe" --model Z:${DATA}/tiny-nllb/model-int8
                        --spm Z:${DATA}/tiny-nllb/spm.model --source eng_Latn --target fra_Latn
                INPUT_FILE ${DATA}/windows/input.txt OUTPUT_VARIABLE translated ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR translated STREQUAL "")
  message(FATAL_ERROR "the unpacked nllb-translate.exe did not translate (${status}): ${errors}")
endif()
file(REMOVE_RECURSE ${WORK})

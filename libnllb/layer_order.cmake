# The layer order of libnllb/src, and the check that holds the code to it
# (ctest runs it as layer_order):
#     cmake -DSOURCE_DIR=libnllb/src -P libnllb/layer_order.cmake
#
# A file may include files of its own folder, the files at the top of src
# (error.h), and files of folders of a LOWER rank than its own. Folders of one
# rank are siblings and do not include each other. A folder that is not in the
# table, or an include that climbs with "..", fails the check: a new folder
# gets its place here first.
cmake_minimum_required(VERSION 3.25)

set(layer_order
  # folder     rank   what it holds
  memory       0    # the large-array allocator
  text         0    # UTF-8 and plain-text structure: sentences, paragraphs
  format       1    # bytes of a model directory: model.bin, JSON, text files
  kernels      1    # numeric kernels over raw pointers, their tables, the thread pool
  model        2    # a loaded model: config, vocabulary, weights
  layers       3    # the Transformer's layers over model weights and kernels
  tokenizer    3    # text <-> token ids through SentencePiece and the vocabulary
  decoding     4    # greedy and beam search over the layers
  nllb         5    # the public C header (libnllb/include/nllb)
  api          6    # the translator and the C ABI shell
)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/src" ABSOLUTE)
endif()

set(folders "")
list(LENGTH layer_order entries)
math(EXPR last "${entries} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET layer_order ${i} folder)
  list(GET layer_order ${j} rank)
  set(rank_of_${folder} ${rank})
  list(APPEND folders ${folder})
endforeach()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.c")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  if(file MATCHES "^([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
    if(NOT folder IN_LIST folders)
      list(APPEND faults "${file}: folder '${folder}' has no place in the layer order")
      continue()
    endif()
    set(own_rank ${rank_of_${folder}})
  else()
    set(folder "")
    set(own_rank -1)  # files at the top of src include no folder
  endif()

  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quoted OFF)
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted ON)
    endif()
    set(target "${CMAKE_MATCH_2}")
    if(target MATCHES "(^|/)\\.\\./")
      list(APPEND faults "${file} includes ${target}: includes name their folder, never climb with ..")
      continue()
    endif()
    if(NOT target MATCHES "^([^/]+)/")
      continue()  # own folder, top of src, or a system header
    endif()
    set(included ${CMAKE_MATCH_1})
    if(included STREQUAL folder)
      continue()
    endif()
    if(NOT included IN_LIST folders)
      if(quoted)
        list(APPEND faults "${file} includes ${target}: '${included}' is not a folder of the library")
      endif()
      continue()  # <sys/mman.h> and the like
    endif()
    if(NOT rank_of_${included} LESS own_rank)
      list(APPEND faults
           "${file} includes ${target}: ${included} (rank ${rank_of_${included}}) is not below ${folder} (rank ${own_rank})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (table in libnllb/layer_order.cmake):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "layer order holds for ${count} files under ${SOURCE_DIR}")

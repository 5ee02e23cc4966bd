# cmake -DTREE_ROOT=dir -DWORK=dir -DCXX=compiler -DGENERATOR=name -P check_layers.cmake
# Builds the fixture beside this script three times: as it is (low under
# high: builds), with low calling high (the layer check's link fails) and
# with low including high's header for an inline function only (no link
# fails; the include check does).
get_filename_component(_here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(REMOVE_RECURSE ${WORK})
file(COPY ${_here}/ DESTINATION ${WORK}/src)
set(_low ${WORK}/src/mxo/low/Low.cpp)

set(_cases sound upward_call upward_include)
set(_sound_code "#include \"low/Low.h\"\nint LowValue() { return 41; }\n")
set(_sound_expect "")
set(_upward_call_code "#include \"low/Low.h\"\nint HighValue();\nint LowValue() { return HighValue() - 1; }\n")
set(_upward_call_expect "fx_low_layers")
set(_upward_include_code "#include \"low/Low.h\"\n#include \"high/High.h\"\nint LowValue() { return 41; }\n")
set(_upward_include_expect "mxo/low/Low.cpp: #include \"high/High.h\" (mxo/high is in a higher layer)")

set(_failed "")
foreach(_case IN LISTS _cases)
  file(WRITE ${_low} "${_${_case}_code}")
  if(NOT EXISTS ${WORK}/build/CMakeCache.txt)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DTREE_ROOT=${TREE_ROOT}
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "the fixture does not configure:\n${_out}")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  set(_want "${_${_case}_expect}")
  if(_want STREQUAL "")
    if(NOT _rc EQUAL 0)
      list(APPEND _failed "${_case}: should build, failed:\n${_out}")
    endif()
  elseif(_rc EQUAL 0)
    list(APPEND _failed "${_case}: built, should fail")
  else()
    string(FIND "${_out}" "${_want}" _at)
    if(_at LESS 0)
      list(APPEND _failed "${_case}: failed without naming \"${_want}\":\n${_out}")
    endif()
  endif()
  message(STATUS "${_case}: exit ${_rc}")
endforeach()
file(REMOVE_RECURSE ${WORK})
if(_failed)
  list(JOIN _failed "\n" _text)
  message(FATAL_ERROR "${_text}")
endif()

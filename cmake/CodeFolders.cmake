# Code folders build themselves by convention, so that adding a file needs no
# edit of a shared list:
#   *.cpp in the folder (not *_main.cpp)  -> the folder's static library
#   tests/*_test.cpp                      -> <lib>_test, label unit
#   tests/*_service_test.cpp              -> <lib>_service_test, label service
#   tests/*_slow_test.cpp                 -> <lib>_slow_test, label slow
#   tests/*_process_test.cpp              -> <lib>_process_test, label process
#     (runs outside programs: our own as children, reference tools, peers)
#   tests/*_support.cpp                   -> <lib>_testkit, the helpers,
#     compiled once and linked by those tests (and by fuzz targets or
#     benchmarks that reuse them)
# Libraries name the lower libraries they use (LIBS) and are linked in that
# order, without a rescan. Engine layers: Utils < settings < Models, Orbits,
# Codecs, Observations < GnssAlgo < run. Host layers (LAYER, one of
# HOST_LAYERS): utils < net (mnet, whttp, gis, ...) < gnss < httpserv <
# MyProj < plg < plugs < qrv-core; inside a layer the libraries still form an
# order of their own (LIBS). Each library is also linked on its own against
# just what it names (<lib>_layers), so a call upward fails the build; a host
# library's include of a higher layer's header fails it too.

# engine family: include root src/, the engine's outside libraries
add_library(engine_base INTERFACE)
target_include_directories(engine_base INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(engine_base INTERFACE
  PkgConfig::JSONCPP PkgConfig::HIREDIS PkgConfig::MYSQLCLIENT dep_gsl
  PkgConfig::ERFA PkgConfig::EIGEN3 dep_lapack Threads::Threads ${CMAKE_DL_LIBS})

# host family: include roots mxo/ and qrv-core/, the host's outside libraries
add_library(host_base INTERFACE)
target_include_directories(host_base INTERFACE ${CMAKE_SOURCE_DIR}/mxo ${CMAKE_SOURCE_DIR}/qrv-core)
target_link_libraries(host_base INTERFACE
  Boost::headers dep_stacktrace OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB PkgConfig::RE2
  PkgConfig::PUGIXML PkgConfig::LIBCURL PkgConfig::FMT Threads::Threads ${CMAKE_DL_LIBS})

set_property(GLOBAL PROPERTY engine_libs "")
set_property(GLOBAL PROPERTY host_libs "")
set_property(GLOBAL PROPERTY host_layer_folders "")
set(HOST_LAYERS utils net gnss httpserv MyProj plg plugs qrv-core)
set(CODE_FOLDERS_DIR ${CMAKE_CURRENT_LIST_DIR})

# With WARNINGS_AS_ERRORS (the project's own build: run-tests.sh turns it on)
# a new warning in the programs' own code fails a gcc build; tests and
# benchmarks may keep theirs, and the sanitizer trees (whose instrumentation
# warns of its own) do not count. Off (the default: a user's or packager's
# build, with other compilers, versions or flags), warnings stay warnings.
option(WARNINGS_AS_ERRORS "Warnings in product code fail the gcc build (run-tests.sh turns it on)" OFF)
set(PRODUCT_WERROR OFF)
if(WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ENABLE_SANITIZERS AND NOT ENABLE_TSAN)
  set(PRODUCT_WERROR ON)
endif()
function(product_warnings target)
  if(PRODUCT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# add_code_folder(NAME lib FAMILY engine|host [LAYER host layer]
#                 [LIBS lower layers, extra...] [TEST_LIBS extra...] [SOURCES pattern...])
# SOURCES (file patterns of the folder) makes a second, lower library of one
# folder: it takes those files, has no tests of its own, and the folder's
# main call (without SOURCES) takes the rest and the tests.
function(add_code_folder)
  cmake_parse_arguments(F "" "NAME;FAMILY;LAYER" "LIBS;TEST_LIBS;SOURCES" ${ARGN})
  if(F_FAMILY STREQUAL "host" AND NOT F_LAYER IN_LIST HOST_LAYERS)
    message(FATAL_ERROR "${F_NAME}: LAYER must be one of ${HOST_LAYERS}")
  endif()
  if(F_SOURCES)
    list(TRANSFORM F_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    file(GLOB _srcs CONFIGURE_DEPENDS ${F_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY code_folder_taken ${_srcs})
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER _srcs EXCLUDE REGEX "_main\\.cpp$")
    get_property(_taken DIRECTORY PROPERTY code_folder_taken)
    if(_taken)
      list(REMOVE_ITEM _srcs ${_taken})
    endif()
  endif()
  if(_srcs)
    add_library(${F_NAME} STATIC ${_srcs})
    product_warnings(${F_NAME})
    target_link_libraries(${F_NAME} PUBLIC ${F_FAMILY}_base ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY ${F_FAMILY}_libs ${F_NAME})
    # the fuzzers' coverage: the libraries hold the parsers (the tests need none)
    if(FUZZING_ACTIVE)
      target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    add_layer_check(${F_NAME})
    if(F_FAMILY STREQUAL "host")
      add_host_include_check(${F_NAME} ${F_LAYER})
    endif()
  endif()
  if(F_SOURCES)
    return()
  endif()
  # the tests' helpers, compiled once for all kinds of tests
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
  set(_kit "")
  if(_helpers)
    set(_kit ${F_NAME}_testkit)
    add_test_kit(NAME ${_kit} SOURCES ${_helpers} LIBS ${F_FAMILY}_all test_support ${F_TEST_LIBS})
  endif()
  foreach(_kind unit service slow process)
    if(_kind STREQUAL "unit")
      file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
      list(FILTER _tests EXCLUDE REGEX "_(service|slow|process)_test\\.cpp$")
      set(_tname ${F_NAME}_test)
    else()
      file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_${_kind}_test.cpp)
      set(_tname ${F_NAME}_${_kind}_test)
    endif()
    if(_tests AND BUILD_TESTING)
      add_project_test(NAME ${_tname} SOURCES ${_tests}
        LIBS ${_kit} ${F_FAMILY}_all test_support ${F_TEST_LIBS} LABELS ${_kind}
        WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
      if(TARGET ${_tname})
        target_include_directories(${_tname} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      endif()
    endif()
  endforeach()
endfunction()

# The whole of one engine library linked against nothing but the layers it
# names: an undefined symbol (a call into a higher layer) fails the link.
# Sanitizer runtimes leave symbols to the program, so those trees skip it.
function(add_layer_check lib)
  if(ENABLE_SANITIZERS OR FUZZING_ACTIVE)
    return()
  endif()
  set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${lib}_layers.cpp)
  if(NOT EXISTS ${_stub})
    file(WRITE ${_stub} "// ${lib} must link on its own: see add_layer_check\n")
  endif()
  add_library(${lib}_layers SHARED ${_stub})
  target_link_libraries(${lib}_layers PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  target_link_options(${lib}_layers PRIVATE -Wl,--no-undefined)
  set_target_properties(${lib}_layers PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# A host folder's own files (its tests aside) may include headers of its own
# layer and the layers below only. The check runs at build time, again when a
# file of the folder changes, before the library is compiled.
function(add_host_include_check lib layer)
  list(FIND HOST_LAYERS ${layer} _rank)
  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY host_layer_folders "${_folder}=${_rank}")
  set_property(GLOBAL APPEND PROPERTY host_include_checks ${lib})
  file(GLOB _files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${lib}_includes.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLIB=${lib} -DFOLDER=${_folder} -DRANK=${_rank} -DROOT=${CMAKE_SOURCE_DIR}
      -DMAP=${CMAKE_BINARY_DIR}/host_layers.txt -DSTAMP=${_stamp} "-DFILES=${_files}"
      -P ${CODE_FOLDERS_DIR}/CheckHostIncludes.cmake
    DEPENDS ${_files} ${CODE_FOLDERS_DIR}/CheckHostIncludes.cmake ${CMAKE_BINARY_DIR}/host_layers.txt
    COMMENT "Checking the layers of the includes of ${lib}" VERBATIM)
  add_custom_target(${lib}_includes DEPENDS ${_stamp})
  add_dependencies(${lib} ${lib}_includes)
endfunction()

# Called once every folder is in: what programs and tests link. Each family
# goes from its top layer down, each library once.
function(finish_code_families)
  get_property(_libs GLOBAL PROPERTY engine_libs)
  list(REVERSE _libs)
  target_link_libraries(engine_all INTERFACE ${_libs} engine_base)
  get_property(_libs GLOBAL PROPERTY host_libs)
  list(REVERSE _libs)
  target_link_libraries(host_all INTERFACE ${_libs} host_base)
  # folder -> layer rank, read by the include checks
  get_property(_map GLOBAL PROPERTY host_layer_folders)
  list(JOIN _map "\n" _text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/host_layers.txt CONTENT "${_text}\n")
endfunction()

add_library(engine_all INTERFACE)
add_library(host_all INTERFACE)

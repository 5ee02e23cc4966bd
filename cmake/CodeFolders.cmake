# Code folders build themselves by convention, so that adding a file needs no
# edit of a shared list:
#   *.cpp in the folder (not *_main.cpp)  -> the folder's static library
#   tests/*_test.cpp                      -> <lib>_test, label unit
#   tests/*_service_test.cpp              -> <lib>_service_test, label service
#   tests/*_slow_test.cpp                 -> <lib>_slow_test, label slow
#   tests/*_process_test.cpp              -> <lib>_process_test, label process
#     (runs outside programs: our own as children, reference tools, peers)
# Engine libraries name the lower layers they use (LIBS) and are linked in
# that order, without a rescan: Utils < settings < Models, Orbits, Codecs,
# Observations < GnssAlgo < run. Each is also linked on its own against
# just those layers (<lib>_layers), so a call upward fails the build. Host
# libraries may still use each other both ways: the host family links as
# one rescanned group.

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

# add_code_folder(NAME lib FAMILY engine|host [LIBS lower layers, extra...]
#                 [TEST_LIBS extra...] [SOURCES pattern...])
# SOURCES (file patterns of the folder) makes a second, lower library of one
# folder: it takes those files, has no tests of its own, and the folder's
# main call (without SOURCES) takes the rest and the tests.
function(add_code_folder)
  cmake_parse_arguments(F "" "NAME;FAMILY" "LIBS;TEST_LIBS;SOURCES" ${ARGN})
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
    target_link_libraries(${F_NAME} PUBLIC ${F_FAMILY}_base ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY ${F_FAMILY}_libs ${F_NAME})
    if(F_FAMILY STREQUAL "engine")
      add_layer_check(${F_NAME})
    endif()
  endif()
  if(F_SOURCES)
    return()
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
      file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cpp)
      add_project_test(NAME ${_tname} SOURCES ${_tests} ${_helpers}
        LIBS ${F_FAMILY}_all test_support ${F_TEST_LIBS} LABELS ${_kind}
        WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
      target_include_directories(${_tname} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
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

# Called once every folder is in: what programs and tests link. The engine
# goes from the top layer down, each library once; the host as one group.
function(finish_code_families)
  get_property(_libs GLOBAL PROPERTY engine_libs)
  list(REVERSE _libs)
  target_link_libraries(engine_all INTERFACE ${_libs} engine_base)
  get_property(_libs GLOBAL PROPERTY host_libs)
  if(_libs)
    list(JOIN _libs "," _joined)
    target_link_libraries(host_all INTERFACE "$<LINK_GROUP:RESCAN,${_joined}>" host_base)
  else()
    target_link_libraries(host_all INTERFACE host_base)
  endif()
endfunction()

add_library(engine_all INTERFACE)
add_library(host_all INTERFACE)

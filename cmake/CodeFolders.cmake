# Code folders build themselves by convention, so that adding a file needs no
# edit of a shared list:
#   *.cpp in the folder (not *_main.cpp)  -> the folder's static library
#   tests/*_test.cpp                      -> <lib>_test, label unit
#   tests/*_service_test.cpp              -> <lib>_service_test, label service
#   tests/*_slow_test.cpp                 -> <lib>_slow_test, label slow
#   tests/*_process_test.cpp              -> <lib>_process_test, label process
#     (runs outside programs: our own as children, reference tools, peers)
# Libraries of one family (engine, host) may use each other in both
# directions; programs and tests link the whole family as one rescanned group.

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

# add_code_folder(NAME lib FAMILY engine|host [LIBS extra...] [TEST_LIBS extra...])
function(add_code_folder)
  cmake_parse_arguments(F "" "NAME;FAMILY" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "_main\\.cpp$")
  if(_srcs)
    add_library(${F_NAME} STATIC ${_srcs})
    target_link_libraries(${F_NAME} PUBLIC ${F_FAMILY}_base ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY ${F_FAMILY}_libs ${F_NAME})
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

# Called once every folder is in: the family groups that programs and tests link.
function(finish_code_families)
  foreach(_fam engine host)
    get_property(_libs GLOBAL PROPERTY ${_fam}_libs)
    if(_libs)
      list(JOIN _libs "," _joined)
      target_link_libraries(${_fam}_all INTERFACE "$<LINK_GROUP:RESCAN,${_joined}>" ${_fam}_base)
    else()
      target_link_libraries(${_fam}_all INTERFACE ${_fam}_base)
    endif()
  endforeach()
endfunction()

add_library(engine_all INTERFACE)
add_library(host_all INTERFACE)

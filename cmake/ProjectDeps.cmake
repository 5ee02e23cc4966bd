# Every outside library, found once for the whole tree. Targets use the
# imported names below.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(MYSQLCLIENT REQUIRED IMPORTED_TARGET mysqlclient)
pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
pkg_check_modules(ERFA REQUIRED IMPORTED_TARGET erfa)
pkg_check_modules(EIGEN3 REQUIRED IMPORTED_TARGET eigen3)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED)

# GSL's own CBLAS would clash with OpenBLAS: link gsl without gslcblas.
add_library(dep_gsl INTERFACE)
target_include_directories(dep_gsl INTERFACE ${GSL_INCLUDE_DIRS})
target_link_libraries(dep_gsl INTERFACE gsl PkgConfig::OPENBLAS)

# Dense linear algebra of the engine: LAPACKE and CBLAS over OpenBLAS.
add_library(dep_lapack INTERFACE)
target_link_libraries(dep_lapack INTERFACE PkgConfig::LAPACKE PkgConfig::OPENBLAS)

# Call stacks (utils/CallStack) over GCC's libbacktrace: names and source
# lines are read in-process, into one table for the whole process (Boost's
# stacktrace keeps one per thread, and the addr2line back end of Boost 1.74
# cannot place PIE addresses).
add_library(dep_stacktrace INTERFACE)
target_link_libraries(dep_stacktrace INTERFACE Boost::headers backtrace ${CMAKE_DL_LIBS})
target_compile_definitions(dep_stacktrace INTERFACE BOOST_STACKTRACE_USE_BACKTRACE)
# backtrace.h ships in gcc's private include folder; clang (the fuzz tree)
# gets a copy of that one header only
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT EXISTS /usr/include/backtrace.h)
  file(GLOB _gcc_bt /usr/lib/gcc/x86_64-linux-gnu/*/include/backtrace.h)
  if(_gcc_bt)
    list(GET _gcc_bt -1 _gcc_bt)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/backtrace-only)
    configure_file(${_gcc_bt} ${CMAKE_BINARY_DIR}/backtrace-only/backtrace.h COPYONLY)
    target_include_directories(dep_stacktrace SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/backtrace-only)
  endif()
endif()

# Shared compile settings and the helpers that every module uses.

add_library(qelmar_settings INTERFACE)
target_compile_options(qelmar_settings INTERFACE -Wall -Wextra -Werror)
target_include_directories(qelmar_settings INTERFACE ${PROJECT_SOURCE_DIR})
# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string code wherever strings are
# concatenated (GCC bug 105651, fixed in GCC 13); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qelmar_settings INTERFACE -Wno-restrict)
endif()
if(QELMAR_SANITIZE)
  target_compile_options(qelmar_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(qelmar_settings INTERFACE -fsanitize=address,undefined)
endif()

# qelmar_module(NAME SOURCES a.cpp b.cpp DEPS qelmar_error ... PRIVATE_DEPS PkgConfig::CURL ...)
# Defines the static library qelmar_NAME; headers are included as "core/NAME/file.hpp".
function(qelmar_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qelmar_${name} STATIC ${M_SOURCES})
  target_link_libraries(qelmar_${name} PUBLIC qelmar_settings tl::expected ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# qelmar_test_suite(NAME SOURCES a_test.cpp ... DEPS qelmar_x ... [LABELS l1 l2])
# Builds the GoogleTest executable NAME_tests and registers each test case with CTest.
function(qelmar_test_suite name)
  if(NOT QELMAR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_tests ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE qelmar_settings GTest::gtest GTest::gtest_main ${T_DEPS})
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${name})
  if(T_LABELS)
    # The discovery's PROPERTIES cannot carry a list value (its script splits every list into
    # name-value words), so a script that CTest reads after the discovered tests gives them the
    # suite's name and the extra labels, through the list of names the discovery leaves behind.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_labels.cmake)
    file(WRITE ${label_script}
         "if(${name}_tests_TESTS)\n"
         "  set_tests_properties(\${${name}_tests_TESTS} PROPERTIES LABELS \"${name};${T_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

# The built-in demo catalog: the sample packages of the demo vendor server are written at
# configure time (tools/demo/sample_packages.py, byte for byte the same on every run), and their
# digests and sizes go into the catalog text compiled into the program.
#
# Sets QELMAR_DEMO_SAMPLES_DIR (the packages, as the demo server offers them) and
# QELMAR_DEMO_CATALOG_SOURCE (the generated .cpp holding the catalog text).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(QELMAR_DEMO_SAMPLES_DIR ${CMAKE_BINARY_DIR}/demo-samples)
set(_generator ${PROJECT_SOURCE_DIR}/tools/demo/sample_packages.py)
set(_template ${CMAKE_CURRENT_LIST_DIR}/demo_catalog.json.in)
set(_source_template ${CMAKE_CURRENT_LIST_DIR}/demo_catalog_text.cpp.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_generator} ${_template}
                                                               ${_source_template})

execute_process(COMMAND ${Python3_EXECUTABLE} ${_generator} ${QELMAR_DEMO_SAMPLES_DIR}
                RESULT_VARIABLE _result ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Cannot write the demo sample packages: ${_error}")
endif()

file(READ ${QELMAR_DEMO_SAMPLES_DIR}/packages.json _packages)
string(JSON DEMO_RBZ_SHA256 GET "${_packages}" "/download/su/Qelmar全景导出器_V1.0.rbz" sha256)
string(JSON DEMO_RBZ_SIZE GET "${_packages}" "/download/su/Qelmar全景导出器_V1.0.rbz" size)
string(JSON DEMO_3DSMAX_SHA256 GET "${_packages}" "/download/3dmax/Qelmar全景插件_用户版.zip" sha256)
string(JSON DEMO_3DSMAX_SIZE GET "${_packages}" "/download/3dmax/Qelmar全景插件_用户版.zip" size)

configure_file(${_template} ${CMAKE_CURRENT_BINARY_DIR}/demo_catalog.json @ONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/demo_catalog.json DEMO_CATALOG_JSON)
set(QELMAR_DEMO_CATALOG_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/demo_catalog_text.cpp)
configure_file(${_source_template} ${QELMAR_DEMO_CATALOG_SOURCE} @ONLY)

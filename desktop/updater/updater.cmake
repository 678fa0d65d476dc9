# The self-updater's shell half: settings from the build, bundle checks (Info.plist through
# libplist), atomic bundle exchange and relaunch (library qelmar_updater; the check, the
# download, the signature and the unpacking are core/update's), the bridge operations that the
# page calls, one file per job (in qelmar_desktop), and their tests. Included from
# desktop/CMakeLists.txt after qelmar_desktop is defined.

pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)

add_library(qelmar_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mapped_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_swap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/admin_move.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relaunch.cpp)
target_include_directories(qelmar_updater PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(qelmar_updater
  PUBLIC qelmar_settings qelmar_build_settings qelmar_update tl::expected nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE qelmar_install qelmar_system PkgConfig::LIBPLIST)

target_sources(qelmar_desktop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updater_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_commands.cpp)
target_link_libraries(qelmar_desktop PUBLIC qelmar_updater)

if(QELMAR_BUILD_TESTS)
  file(GLOB updater_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*.cpp)
  # The power-cut model of the install tests also serves the replacement of the app.
  qelmar_test_suite(updater SOURCES ${updater_test_sources}
                    ${PROJECT_SOURCE_DIR}/core/update/tests/update_fixtures.cpp
                    ${PROJECT_SOURCE_DIR}/core/install/tests/recording_file_system.cpp
                    ${PROJECT_SOURCE_DIR}/core/install/tests/crash_states.cpp
                    DEPS qelmar_desktop qelmar_updater qelmar_install qelmar_test_support
                         PkgConfig::LIBARCHIVE PkgConfig::SODIUM PkgConfig::LIBPLIST)
  find_program(QELMAR_MINISIGN minisign)
  # The administrator's steps run the command-line program as their exchange helper.
  add_dependencies(updater_tests qelmar)
  target_compile_definitions(updater_tests PRIVATE QELMAR_MINISIGN="${QELMAR_MINISIGN}"
                                                   QELMAR_EXE="$<TARGET_FILE:qelmar>")
endif()

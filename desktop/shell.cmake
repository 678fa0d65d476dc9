# The shell's own work behind the commands: workspace, catalog assembly with the built-in demo
# catalog, host detection and install tasks (library qelmar_shell), and their tests.
# Included from desktop/CMakeLists.txt after qelmar_desktop is defined; the command groups in
# commands/ call into this library.

include(${CMAKE_CURRENT_LIST_DIR}/catalog/demo_catalog.cmake)

set(shell_sources
  ${CMAKE_CURRENT_LIST_DIR}/shell_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_work.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace/workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/demo_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/latest_releases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/catalog_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/remote_catalogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/studio_catalogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog/detection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/task_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/install_tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/host_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage/running_tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage/restore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage/storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage/file_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/task_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/package_prefetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/user_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mirror/mirror_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mirror/offline_bundle.cpp
  ${QELMAR_DEMO_CATALOG_SOURCE})
file(GLOB shell_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/shell/*_test.cpp)
add_library(qelmar_shell STATIC ${shell_sources})
target_include_directories(qelmar_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(qelmar_shell
  PUBLIC qelmar_settings qelmar_build_settings qelmar_error qelmar_model qelmar_state qelmar_catalog qelmar_trust qelmar_http
         qelmar_download qelmar_hosts qelmar_photoshop qelmar_sketchup qelmar_three_ds_max qelmar_install qelmar_manager qelmar_fleet
         nlohmann_json::nlohmann_json tl::expected Threads::Threads
  PRIVATE PkgConfig::LIBARCHIVE)

if(QELMAR_BUILD_TESTS)
  qelmar_test_suite(shell SOURCES ${shell_test_sources} ${CMAKE_CURRENT_LIST_DIR}/tests/shell/shell_fixture.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/tests/shell/demo_samples.cpp
                    ${PROJECT_SOURCE_DIR}/core/install/tests/zip_builder.cpp
                    ${PROJECT_SOURCE_DIR}/core/trust/tests/trust_fixtures.cpp
                    DEPS qelmar_desktop qelmar_shell qelmar_test_support OpenSSL::Crypto
                         PkgConfig::LIBZIP PkgConfig::SODIUM)
  add_dependencies(shell_tests qelmar)
  target_compile_definitions(shell_tests PRIVATE
    QELMAR_EXE="$<TARGET_FILE:qelmar>"
    QELMAR_DEMO_SAMPLES_DIR="${QELMAR_DEMO_SAMPLES_DIR}"
    QELMAR_TASK_STATUSES_JSON="${PROJECT_SOURCE_DIR}/tests/data/task_statuses.json")
  # A program of its own: the host it adds to the tables stays out of every other suite.
  qelmar_test_suite(added_host SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/hosts/added_host_test.cpp
                    ${PROJECT_SOURCE_DIR}/core/install/tests/zip_builder.cpp
                    DEPS qelmar_shell qelmar_test_support OpenSSL::Crypto PkgConfig::LIBZIP)
  # The real program under strace: a system test of its own, skipped where strace is missing.
  qelmar_test_suite(flush_order SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/system/flush_order_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/tests/shell/demo_samples.cpp
                    DEPS qelmar_test_support nlohmann_json::nlohmann_json LABELS e2e)
  add_dependencies(flush_order_tests qelmar)
  target_compile_definitions(flush_order_tests PRIVATE
    QELMAR_EXE="$<TARGET_FILE:qelmar>"
    QELMAR_DEMO_SAMPLES_DIR="${QELMAR_DEMO_SAMPLES_DIR}")
endif()

# The command groups in qelmar_desktop call into qelmar_shell.
target_link_libraries(qelmar_desktop PUBLIC qelmar_shell)

# The embedded page bundle: a generator built and run at build time turns a page folder into a
# C++ source of constant data (see src/bundle.h), compiled into a static library.
#
#   glass_add_bundle(<target> <page folder> [FUNCTION <name>])
#
# defines the static library <target> whose one symbol is `const glass::Bundle& glass::<name>()`
# (default name: embedded_bundle, the function src/bundle.h declares). Every file of the folder is
# a dependency, so changing, adding or removing one rebuilds the bundle.

set(GLASS_BUNDLE_HEADER_DIR "${CMAKE_CURRENT_LIST_DIR}/../src")

add_executable(bundle_generator "${CMAKE_CURRENT_LIST_DIR}/bundle_generator.cpp")
target_link_libraries(bundle_generator PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

function(glass_add_bundle target folder)
  cmake_parse_arguments(PARSE_ARGV 2 BUNDLE "" "FUNCTION" "")
  if(NOT BUNDLE_FUNCTION)
    set(BUNDLE_FUNCTION embedded_bundle)
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${folder}/*")
  # A removed file leaves no dependency behind to trigger a rebuild: the list of files does.
  list(JOIN page_files "\n" listing)
  set(file_list "${CMAKE_CURRENT_BINARY_DIR}/${target}.files")
  file(CONFIGURE OUTPUT "${file_list}" CONTENT "${listing}\n" @ONLY)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND bundle_generator "${folder}" "${output}" ${BUNDLE_FUNCTION}
    DEPENDS bundle_generator "${file_list}" ${page_files}
    COMMENT "Bundling the pages of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_include_directories(${target} PRIVATE "${GLASS_BUNDLE_HEADER_DIR}")
endfunction()

# The program's pages.
glass_add_bundle(glass_bundle_data "${GLASS_PAGE_DIR}")

# The unit tests read the program's bundle and a small fixture bundle, and check the hashes with
# OpenSSL. glass_unit_tests is defined after this file is included, so the link waits until the
# whole directory has been read.
glass_add_bundle(glass_fixture_bundle "${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/fixtures/pages"
                 FUNCTION fixture_bundle)

function(glass_bundle_link_unit_tests)
  if(TARGET glass_unit_tests)
    target_link_libraries(glass_unit_tests PRIVATE glass_bundle_data glass_fixture_bundle OpenSSL::Crypto)
    target_compile_definitions(glass_unit_tests PRIVATE
      GLASS_TEST_PAGE_DIR="${GLASS_PAGE_DIR}"
      GLASS_TEST_FIXTURE_PAGE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/fixtures/pages")
  endif()
endfunction()
cmake_language(DEFER CALL glass_bundle_link_unit_tests)

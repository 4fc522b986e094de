# The program as installed: `cmake --install build` (DESTDIR-aware, `make install`)
# and one Debian package of the release tree (`make package`, CPack's DEB generator).
# CPack packs the tree that `make build` made, so the package costs no second build,
# and dpkg-shlibdeps computes Depends from the binary. dpkg-buildpackage would build
# the whole tree again from a debian/ folder.
include(GNUInstallDirs)
set(pkg_dir ${CMAKE_CURRENT_LIST_DIR})
set(BJW_DESKTOP_ID com.quenmoor.brenviajunkwarden)

# The version is the program's own (context/app_context.h), the release date its
# release notes'.
set(version_header ${PROJECT_SOURCE_DIR}/apps/desktop/backend/context/app_context.h)
set(release_notes ${PROJECT_SOURCE_DIR}/apps/desktop/src/release-notes.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_header} ${release_notes})
file(STRINGS ${version_header} version_line REGEX "kVersionText = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" BJW_VERSION "${version_line}")
if(NOT BJW_VERSION)
  message(FATAL_ERROR "no kVersionText in ${version_header}")
endif()
file(READ ${release_notes} notes_json)
string(JSON BJW_RELEASE_DATE GET "${notes_json}" date)
string(JSON notes_version GET "${notes_json}" version)
string(JSON notes_en GET "${notes_json}" notes en)
if(NOT notes_version STREQUAL BJW_VERSION)
  message(FATAL_ERROR "release-notes.json is of version ${notes_version}, the program of ${BJW_VERSION}")
endif()

# Where the screenshots that the AppStream file names (packaging/screenshots/) are
# published: the maker's site, on the domain of the program's identifier.
set(BJW_SCREENSHOT_URL "https://quenmoor.com/brenviajunkwarden/screenshots/"
  CACHE STRING "Web folder of the AppStream screenshots (apps/desktop/packaging/screenshots/)")
set(BJW_PACKAGE_MAINTAINER "Quenmoor <support@quenmoor.com>" CACHE STRING "Maintainer field of the Debian package")

set(gen ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${pkg_dir}/${BJW_DESKTOP_ID}.metainfo.xml.in ${gen}/${BJW_DESKTOP_ID}.metainfo.xml @ONLY)

# The Debian changelog of this release: its English release notes, wrapped, compressed
# as Debian wants it (gzip -9n: no name or time stamp in the file).
string(REGEX REPLACE "[ \t\r\n]+" ";" words "${notes_en}")
set(lines "")
set(line "  *")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" length)
  if(length GREATER 78)
    string(APPEND lines "${line}\n")
    set(line "   ")
  endif()
  string(APPEND line " ${word}")
endforeach()
string(APPEND lines "${line}\n")
execute_process(COMMAND date -u -R -d "${BJW_RELEASE_DATE} 12:00" OUTPUT_VARIABLE changelog_date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${gen}/changelog
  "brenvia-junkwarden (${BJW_VERSION}) stable; urgency=medium\n\n${lines}\n"
  " -- ${BJW_PACKAGE_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf ${gen}/changelog COMMAND_ERROR_IS_FATAL ANY)

# Everything the program needs is inside the binary (the page included); the rest is
# for the desktop: menu entry, icons, AppStream data, the package's documents.
install(TARGETS brenvia-junkwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES ${pkg_dir}/${BJW_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${gen}/${BJW_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(DIRECTORY ${pkg_dir}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor COMPONENT app)
install(FILES ${pkg_dir}/copyright ${gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvia-junkwarden
  COMPONENT app)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvia-junkwarden)
set(CPACK_PACKAGE_VERSION ${BJW_VERSION})
set(CPACK_PACKAGE_VENDOR Quenmoor)
set(CPACK_PACKAGE_CONTACT "${BJW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};app;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# The release objects carry line tables (-g1); the package's binary goes without.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "guards mailboxes against spam, phishing and fraud
BrenviaJunkwarden logs in to IMAP and POP3 mailboxes over TLS, rates every
new message with rule-based checks and asks a language model on this computer
about the doubtful ones. It lists its findings by risk, keeps its settings,
accounts and findings in encrypted files and watches from the tray.")
include(CPack)

# The package's tests: one build of the package (a fixture) shared by the check of its
# contents and the run of the installed program.
if(BJW_TESTS AND NOT BJW_SANITIZED)
  set(pkg_test ${pkg_dir}/package_test.py)
  set(pkg_out ${CMAKE_BINARY_DIR}/package-test)
  add_test(NAME package_build COMMAND python3 ${pkg_test} build ${CMAKE_BINARY_DIR} ${pkg_out})
  bjw_set_test_labels(package_build slow)
  add_test(NAME package_contents COMMAND python3 ${pkg_test} contents ${CMAKE_BINARY_DIR} ${pkg_out})
  bjw_set_test_labels(package_contents slow)
  add_test(NAME package_installed_xvfb COMMAND python3 ${pkg_test} installed ${CMAKE_BINARY_DIR} ${pkg_out})
  bjw_set_test_labels(package_installed_xvfb peer xvfb)
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP bjw_package TIMEOUT 600
    SKIP_RETURN_CODE 77 COST ${BJW_LONG_TEST_COST})
  set_tests_properties(package_contents package_installed_xvfb PROPERTIES FIXTURES_REQUIRED bjw_package
    TIMEOUT 600 SKIP_RETURN_CODE 77 COST ${BJW_LONG_TEST_COST})
endif()

# Third-party libraries, all from Debian packages (scripts/install-deps).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
# A part's type by its bytes (libmagic, with its database from libmagic-mgc).
pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)
# The files inside TNEF parts (winmail.dat).
pkg_check_modules(YTNEF REQUIRED IMPORTED_TARGET libytnef)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
# The public suffix list (libpsl, with Debian's publicsuffix file).
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
# The HTML5 tokenizer's character references for link texts and hrefs (gumbo).
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
if(BJW_BENCH AND NOT BJW_FUZZ)
  find_package(benchmark REQUIRED)
endif()
# cpp-httplib: the fake HTTP servers of the tests (Debian builds it as a library).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
include(${CMAKE_CURRENT_LIST_DIR}/LlamaCpp.cmake)

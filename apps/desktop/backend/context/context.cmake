# The built-in configuration and the page asset table: the page's files are compressed
# by the embed_assets build tool into a generated source of the back end.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
set(BJW_UPDATE_ENDPOINT ""
  CACHE STRING "Update manifest URL (HTTPS, path /brenviajunkwarden/updates/latest.json)")
set(BJW_UPDATE_PUBKEY "" CACHE STRING "Base64 text of the minisign public-key file (152 characters)")

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/apps/desktop/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(page_dir ${PROJECT_SOURCE_DIR}/apps/desktop/src)
file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${page_dir}
  ${page_dir}/*.html ${page_dir}/*.js ${page_dir}/*.css ${page_dir}/*.json ${page_dir}/*.png)
list(SORT page_files)
set(page_abs ${page_files})
list(TRANSFORM page_abs PREPEND ${page_dir}/)
set(page_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_assets_data.cpp)
add_custom_command(OUTPUT ${page_assets_cpp}
  COMMAND embed_assets ${page_assets_cpp} ${page_dir} ${page_files}
  DEPENDS embed_assets ${page_abs}
  COMMENT "Compressing the page's files")
target_sources(backend_context PRIVATE ${page_assets_cpp})
# Large and generated: compiled on its own, so page edits recompile it alone.
bjw_compile_alone(${page_assets_cpp})
target_link_libraries(backend_context PRIVATE PkgConfig::BROTLI)
target_compile_definitions(backend_context PRIVATE
  BJW_UPDATE_ENDPOINT="${BJW_UPDATE_ENDPOINT}" BJW_UPDATE_PUBKEY="${BJW_UPDATE_PUBKEY}")

# The desktop shell: Qt Widgets + WebEngine + WebChannel, with the interface's build output
# embedded into the executable.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets WebEngineWidgets WebChannel Quick)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(QUILLMOOR_NPM npm REQUIRED)

add_executable(quillmoor_embed_assets cmake/embed_assets.cpp)
target_compile_features(quillmoor_embed_assets PRIVATE cxx_std_20)
target_link_libraries(quillmoor_embed_assets PRIVATE PkgConfig::BROTLI)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
     ${UI_DIR}/vite.config.ts ${UI_DIR}/tailwind.config.js ${UI_DIR}/postcss.config.js ${UI_DIR}/tsconfig.json)
list(FILTER UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND ${QUILLMOOR_NPM} run build --silent -- --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_INPUTS}
  COMMENT "Building the interface (npm run build)"
  VERBATIM)
add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND quillmoor_embed_assets ${EMBEDDED_ASSETS_CPP} ${UI_DIST}
  DEPENDS ${UI_STAMP} quillmoor_embed_assets
  COMMENT "Embedding the interface"
  VERBATIM)

# A target of its own, so the interface builds beside the core rather than after it.
add_custom_target(quillmoor_interface DEPENDS ${EMBEDDED_ASSETS_CPP})

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/shell/*.hpp)
add_executable(quillmoor ${SHELL_SOURCES} ${EMBEDDED_ASSETS_CPP})
add_dependencies(quillmoor quillmoor_interface)
set_target_properties(quillmoor PROPERTIES AUTOMOC ON)
target_link_libraries(quillmoor PRIVATE quillmoor_core Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebChannel Qt6::Quick
                                        PkgConfig::BROTLI)

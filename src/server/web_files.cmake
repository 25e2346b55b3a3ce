# The web front end is compiled into the program twice, by a generator run at build time: plain, sorted
# by path, for phone browsers; Brotli-compressed behind a perfect hash, for the desktop windows.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_executable(qv_embed_web_files ${CMAKE_SOURCE_DIR}/tools/embed_web_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/perfect_hash.cpp)
target_link_libraries(qv_embed_web_files PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

# Generates both tables for the files under `dir` (none while it is missing) into `out_dir`, defining
# WEB_ASSETS and DESKTOP_ASSETS in `namespace`; `out_var` receives the two sources to compile.
# Further arguments name what produces the folder during the build; its files are then not listed here.
function(qv_embed_web_files dir out_dir namespace out_var)
    if(ARGN)
        set(inputs ${ARGN})
    else()
        file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
        # The list itself is an input too, so that removing a file regenerates the tables.
        string(REPLACE ";" "\n" listing "${files}")
        file(CONFIGURE OUTPUT ${out_dir}/web_files.list CONTENT "${listing}\n" @ONLY)
        set(inputs ${out_dir}/web_files.list ${files})
    endif()
    set(outputs ${out_dir}/web_assets.gen.cpp ${out_dir}/desktop_assets.gen.cpp)
    add_custom_command(OUTPUT ${outputs}
        COMMAND qv_embed_web_files ${dir} ${outputs} ${namespace}
        DEPENDS qv_embed_web_files ${inputs}
        COMMENT "Embedding the web files of ${dir}"
        VERBATIM)
    set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

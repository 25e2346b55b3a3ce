# Builds the front end for the program: installs the pinned packages (only when the lock file changed; `make`
# has usually done so already) and runs the icon reduction, the type check and `vite build` into this build
# tree's web/dist, which the web-file tables then embed. A change under web/ rebuilds it.
find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)

set(QUORVANE_ACCOUNT_URL "" CACHE STRING "Account service address the pages use (empty: the local one)")
set(QUORVANE_ACCOUNT_KEY "" CACHE STRING "Publishable key of the account service (empty: the local one's)")

set(qv_web_dir ${CMAKE_SOURCE_DIR}/web)
set(qv_web_dist ${CMAKE_BINARY_DIR}/web/dist)
set(qv_web_stamp ${CMAKE_BINARY_DIR}/web/build.stamp)

# npm ci replaces node_modules, which every build tree shares; the copy of the lock file it leaves behind
# tells the next build tree that nothing is left to install.
set(qv_web_deps_stamp ${qv_web_dir}/node_modules/.installed-lock.json)
add_custom_command(OUTPUT ${qv_web_deps_stamp}
    COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/scripts/install-node-packages web
    DEPENDS ${qv_web_dir}/package-lock.json ${qv_web_dir}/package.json ${CMAKE_SOURCE_DIR}/scripts/install-node-packages
    WORKING_DIRECTORY ${qv_web_dir}
    COMMENT "Installing the front end's packages (npm ci)"
    VERBATIM)

file(GLOB_RECURSE qv_web_sources CONFIGURE_DEPENDS
    ${qv_web_dir}/src/*.ts ${qv_web_dir}/src/*.tsx ${qv_web_dir}/src/*.css ${qv_web_dir}/src/*.json
    ${qv_web_dir}/src/*.svg ${qv_web_dir}/public/*)
list(FILTER qv_web_sources EXCLUDE REGEX "/src/icons/generated/|\\.test\\.tsx?$")
add_custom_command(OUTPUT ${qv_web_stamp}
    COMMAND ${NODE_PROGRAM} scripts/reduce-icons.mjs
    COMMAND ${NODE_PROGRAM} node_modules/typescript/bin/tsc -p tsconfig.json --noEmit
    COMMAND ${CMAKE_COMMAND} -E env VITE_ACCOUNT_URL=${QUORVANE_ACCOUNT_URL}
        VITE_ACCOUNT_KEY=${QUORVANE_ACCOUNT_KEY}
        ${NODE_PROGRAM} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${qv_web_dist} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${qv_web_stamp}
    DEPENDS ${qv_web_deps_stamp} ${qv_web_sources} ${qv_web_dir}/dashboard.html ${qv_web_dir}/tray-menu.html
        ${qv_web_dir}/index.html ${qv_web_dir}/vite.config.ts ${qv_web_dir}/tsconfig.json
        ${qv_web_dir}/scripts/reduce-icons.mjs
    WORKING_DIRECTORY ${qv_web_dir}
    COMMENT "Building the front end (vite build)"
    VERBATIM)
add_custom_target(qv_web DEPENDS ${qv_web_stamp})

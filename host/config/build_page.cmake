# cmake -DNPM=<npm> -DPAGE_SRC=<ui folder> -DPAGE_OUT=<folder> -P build_page.cmake
# Builds the page into ui/build and copies that output to PAGE_OUT.
if(NOT EXISTS ${PAGE_SRC}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup first")
endif()
# Build trees of one checkout share ui/: one page build at a time.
file(LOCK ${PAGE_SRC}/node_modules/.kestrolin-page-build.lock GUARD PROCESS TIMEOUT 600)
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${PAGE_SRC} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the page build (npm run build in ui/) failed")
endif()
if(NOT EXISTS ${PAGE_SRC}/build/index.html)
  message(FATAL_ERROR "the page build left no ui/build/index.html")
endif()
file(REMOVE_RECURSE ${PAGE_OUT})
file(COPY ${PAGE_SRC}/build/ DESTINATION ${PAGE_OUT})

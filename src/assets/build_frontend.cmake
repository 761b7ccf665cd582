# Builds the front end into frontend/dist and writes the C++ source of the
# asset table from it: every file compressed as a raw Brotli stream.
#   -DNPM, -DBROTLI, -DGENERATOR: the tools; -DFRONTEND_DIR; -DWORK_DIR: scratch folder;
#   -DOUT: the generated source.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${FRONTEND_DIR}/node_modules")
  message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup.sh first")
endif()

# Several build trees share frontend/dist; one build at a time writes it and
# reads it back; the lock goes when this script ends.
file(LOCK "${FRONTEND_DIR}/node_modules/.tavimor-dist.lock" GUARD PROCESS TIMEOUT 600)

execute_process(
  COMMAND "${NPM}" run build --silent
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE npm_status
)
if(NOT npm_status EQUAL 0)
  message(FATAL_ERROR "npm run build failed (${npm_status})")
endif()

set(dist "${FRONTEND_DIR}/dist")
if(NOT EXISTS "${dist}/index.html")
  message(FATAL_ERROR "the front end's build wrote no index.html")
endif()
file(GLOB_RECURSE files RELATIVE "${dist}" "${dist}/*")
list(SORT files)
list(REMOVE_ITEM files "index.html")
list(PREPEND files "index.html")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(gen_args "${OUT}")
set(n 0)
foreach(rel IN LISTS files)
  set(src "${dist}/${rel}")
  set(br "${WORK_DIR}/${n}.br")
  # The tool writes the bare stream (no container), which the decoder reads.
  execute_process(
    COMMAND "${BROTLI}" --quality=11 --force --output=${br} -- "${src}"
    RESULT_VARIABLE brotli_status
  )
  if(NOT brotli_status EQUAL 0)
    message(FATAL_ERROR "brotli failed for ${rel}")
  endif()
  list(APPEND gen_args "/${rel}" "${br}" "${src}")
  math(EXPR n "${n} + 1")
endforeach()

execute_process(COMMAND "${GENERATOR}" ${gen_args} RESULT_VARIABLE gen_status)
if(NOT gen_status EQUAL 0)
  message(FATAL_ERROR "the asset table could not be written")
endif()

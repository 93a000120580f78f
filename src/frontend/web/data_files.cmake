# Copies the demo's data files (those the native build's manifest
# DATA_DIR/kvdemo-files.txt lists, and nothing else of that folder) into
# SITE_DIR/data and writes the page from PAGE with their names: the page's
# head asks for all of them at once, with no list to fetch first, and a file
# missing on the server is a file missing to DOS.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${DATA_DIR}/kvdemo-files.txt lines)
set(files "")
foreach(line ${lines})
  string(REGEX REPLACE "^[a-z]+ " "" name "${line}")
  list(APPEND files ${name})
endforeach()
list(SORT files)
set(names "")
foreach(f ${files})
  file(COPY_FILE ${DATA_DIR}/${f} ${SITE_DIR}/data/${f} ONLY_IF_DIFFERENT)
  list(APPEND names "'${f}'")
endforeach()
list(JOIN names ", " KV_DATA_NAMES)
configure_file(${PAGE} ${SITE_DIR}/index.html @ONLY)
# A file an earlier site held that is no longer listed.
file(GLOB published RELATIVE ${SITE_DIR}/data ${SITE_DIR}/data/*)
foreach(f ${published})
  if(NOT f IN_LIST files)
    file(REMOVE ${SITE_DIR}/data/${f})
  endif()
endforeach()

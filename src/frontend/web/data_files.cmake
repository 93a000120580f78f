# Copies the demo's data files (every file with an extension; the programs
# beside them have none) into SITE_DIR/data and writes the page from PAGE
# with their names: the page's head asks for all of them at once, with no
# list to fetch first, and a file missing on the server is a file missing to
# DOS.
file(GLOB files RELATIVE ${DATA_DIR} ${DATA_DIR}/*.*)
list(SORT files)
set(names "")
foreach(f ${files})
  file(COPY_FILE ${DATA_DIR}/${f} ${SITE_DIR}/data/${f} ONLY_IF_DIFFERENT)
  list(APPEND names "'${f}'")
endforeach()
list(JOIN names ", " KV_DATA_NAMES)
configure_file(${PAGE} ${SITE_DIR}/index.html @ONLY)
# The list an earlier page fetched first.
file(REMOVE ${SITE_DIR}/data/files.json)

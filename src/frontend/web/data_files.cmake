# Copies the demo's data files (every file with an extension; the programs
# beside them have none) into SITE_DIR/data and lists them in files.json,
# which the page fetches them by.
file(GLOB files RELATIVE ${DATA_DIR} ${DATA_DIR}/*.*)
list(SORT files)
set(names "")
foreach(f ${files})
  file(COPY_FILE ${DATA_DIR}/${f} ${SITE_DIR}/data/${f} ONLY_IF_DIFFERENT)
  list(APPEND names "\"${f}\"")
endforeach()
list(JOIN names ", " joined)
file(WRITE ${SITE_DIR}/data/files.json.new "[${joined}]\n")
file(COPY_FILE ${SITE_DIR}/data/files.json.new ${SITE_DIR}/data/files.json ONLY_IF_DIFFERENT)
file(REMOVE ${SITE_DIR}/data/files.json.new)

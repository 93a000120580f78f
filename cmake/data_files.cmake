# The demo's data files: the one list install, the site, the tests, the fuzz
# seeds and the programs' data folder lookup take them from. Within each kind
# the files are in the order the show opens them.
set(KV_DATA_PICTURES wubbular.kvg tandor1.kvg tandor2.kvg tandor3.kvg credits.kvg)
set(KV_DATA_OVERLAY goldplay.ovl)
set(KV_DATA_TUNES KVDEMO5.MOD KV5.MOD)
set(KV_DATA_FILES ${KV_DATA_PICTURES} ${KV_DATA_OVERLAY} ${KV_DATA_TUNES})

# The same list beside the files, for scripts and the site's build: one
# "KIND NAME" line a file, KIND picture, overlay or tune.
set(KV_DATA_MANIFEST ${KV_DEMO_DIR}/kvdemo-files.txt)
set(manifest "")
set(header_names "")
foreach(kind_list picture:PICTURES overlay:OVERLAY tune:TUNES)
  string(REPLACE ":" ";" kind_list ${kind_list})
  list(GET kind_list 0 kind)
  list(GET kind_list 1 list)
  foreach(name ${KV_DATA_${list}})
    string(APPEND manifest "${kind} ${name}\n")
    string(APPEND header_names "    \"${name}\",\n")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${KV_DATA_MANIFEST} CONTENT "${manifest}")

# And for the programs: the names as a table.
list(LENGTH KV_DATA_FILES KV_DATA_FILE_COUNT)
list(LENGTH KV_DATA_PICTURES KV_DATA_PICTURE_COUNT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kvdemo_data_files.h CONTENT
"// Written by cmake/data_files.cmake: the demo's data files, pictures first
// (in the show's order), then the player overlay, then the tunes.
#pragma once

#include <array>
#include <string_view>

namespace kvdemo {

inline constexpr std::array<std::string_view, ${KV_DATA_FILE_COUNT}> kDataFiles{{
${header_names}}};
inline constexpr size_t kDataPictureCount = ${KV_DATA_PICTURE_COUNT};

}  // namespace kvdemo
" @ONLY)
unset(manifest)
unset(header_names)

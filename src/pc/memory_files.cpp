// Files held in memory beside the host's disk, for hosts that have the bytes
// already (a fuzzer's input, a test's fixture) and want no scratch file. They
// answer the DOS file service as a host file of the same bytes would: reads
// stop at the end, a seek may go past it, sizes are the byte count. Handles
// are negative and taken lowest-free first, as DOS hands out its handles.
#include <algorithm>
#include <cstring>

#include "pc/machine.h"

namespace pc {

void Machine::AddMemoryFile(std::string name, std::vector<uint8_t> bytes) {
  memory_files_[std::move(name)] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

bool Machine::OpenMemoryFile(std::string_view name, File& file) {
  const auto found = memory_files_.find(name);
  if (found == memory_files_.end()) return false;
  int handle = -2;
  while (open_memory_files_.count(handle)) --handle;
  open_memory_files_[handle] = MemoryFile{found->second, 0};
  file.handle = handle;
  file.name = std::string(name);
  open_files_[handle] = file.name;
  Timeline("open " + file.name);
  return true;
}

uint16_t Machine::ReadMemoryFile(File& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
  bytes_read = 0;
  const auto open = open_memory_files_.find(file.handle);
  if (open == open_memory_files_.end()) return dos::kInvalidHandle;
  MemoryFile& f = open->second;
  const size_t size = f.bytes->size();
  if (f.position < size) {
    bytes_read = uint32_t(std::min<size_t>(count, size - f.position));
    std::memcpy(buffer, f.bytes->data() + f.position, bytes_read);
    f.position += bytes_read;
  }
  return 0;
}

uint16_t Machine::MemoryFileSize(File& file, uint32_t& size) {
  size = 0;
  const auto open = open_memory_files_.find(file.handle);
  if (open == open_memory_files_.end()) return dos::kInvalidHandle;
  size = uint32_t(std::min<size_t>(open->second.bytes->size(), 0xFFFFFFFFu));
  return 0;
}

uint16_t Machine::SeekMemoryFile(File& file, uint32_t position) {
  const auto open = open_memory_files_.find(file.handle);
  if (open == open_memory_files_.end()) return dos::kInvalidHandle;
  open->second.position = position;
  return 0;
}

uint16_t Machine::CloseMemoryFile(File& file) {
  if (open_memory_files_.erase(file.handle) == 0) return dos::kInvalidHandle;
  open_files_.erase(file.handle);
  file.handle = -1;
  return 0;
}

}  // namespace pc

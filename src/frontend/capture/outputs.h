// Output files that are whole or not there: a file is written under a hidden
// name beside the one asked for and takes that name only once it is complete,
// so a write error or a kill never leaves half a file under the requested
// name. Devices and pipes (/dev/stdout, /dev/null, a FIFO) are written
// directly, as they cannot be renamed into place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace capture {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;

  // Starts the output; "-" is standard output. False with `error` set to
  // "cannot write PATH: reason".
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return stream_ != nullptr || !write_path_.empty(); }
  std::FILE* stream() { return stream_; }
  // Whether the bytes can be rewritten later (a WAV header): false for pipes.
  bool Seekable() const { return seekable_; }
  // Where the bytes go until Finish: the hidden name, or the path itself.
  const std::string& WritePath() const { return write_path_; }
  const std::string& Path() const { return path_; }
  // Closes the stream but keeps the hidden name, for a writer that opens the
  // file itself (the film's libavformat).
  void CloseStream();
  // Flushes, closes and moves the file into place; false with `error` set
  // when any write failed, and then nothing stays under the requested name.
  bool Finish(std::string& error);
  // Closes and removes what was written (nothing is left under either name).
  void Abandon();
  // The message for a failed write of this output, with errno's reason.
  std::string WriteError(int error_number) const;

 private:
  std::string path_;        // as asked for
  std::string target_;      // where the file lands (a symbolic link's target)
  std::string write_path_;  // the hidden name, or target_ when written directly
  std::FILE* stream_ = nullptr;
  bool direct_ = false;
  bool seekable_ = false;
};

// Refuses two outputs that would land in one file (the same name, another
// name of it, or a link to it); /dev/null may take any number.
bool DistinctOutputs(const std::vector<std::string>& paths, std::string& error);

}  // namespace capture

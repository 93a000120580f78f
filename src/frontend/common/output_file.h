// Output files that are whole or not there. A file is written as a nameless
// file in the folder asked for (O_TMPFILE) and linked under its name once it
// is complete, so a write error, a signal or even SIGKILL never leaves half a
// file, under the name or any other. Where the file system has no nameless
// files, it is written under a hidden name beside the one asked for and
// renamed into place. Devices and pipes (/dev/stdout, /dev/null, a FIFO) are
// written directly, as they cannot be linked into place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace frontend {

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
  // Whether Open would succeed, leaving nothing behind; an output written
  // late (a picture at a time) is checked with this at the start and opened
  // only when it is written.
  static bool CanOpen(const std::string& path, std::string& error);
  bool IsOpen() const { return stream_ != nullptr || !write_path_.empty(); }
  std::FILE* stream() { return stream_; }
  // Whether the bytes can be rewritten later (a WAV header): false for pipes.
  bool Seekable() const { return seekable_; }
  // Where another writer opens the file until Finish (the film's
  // libavformat): the nameless file's /proc/self/fd name, the hidden name,
  // or the path itself.
  const std::string& WritePath() const { return write_path_; }
  const std::string& Path() const { return path_; }
  // Closes the stream but keeps the file, for a writer that opens it itself.
  void CloseStream();
  // Flushes, closes and moves the file into place; false with `error` set
  // when any write failed, and then nothing stays under the requested name.
  bool Finish(std::string& error);
  // Closes and removes what was written (nothing is left under any name).
  void Abandon();
  // A pipe or device written directly: its writes no longer wait for room
  // (after a stop signal, a full pipe whose reader has stopped must not hold
  // the program); what does not fit is dropped.
  void StopWaiting();
  // The message for a failed write of this output, with errno's reason.
  std::string WriteError(int error_number) const;

 private:
  bool OpenNameless(std::string& error);
  bool OpenHidden();
  void RestoreFlags();

  std::string path_;        // as asked for
  std::string target_;      // where the file lands (a symbolic link's target)
  std::string write_path_;  // see WritePath; empty once finished or abandoned
  std::string hidden_;      // the hidden name while written under one
  std::FILE* stream_ = nullptr;
  int nameless_fd_ = -1;    // the O_TMPFILE file until it is linked
  int waiting_flags_ = -1;  // a pipe's own flags while StopWaiting holds them
  bool direct_ = false;
  bool seekable_ = false;
};

// Removes the hidden files of outputs still being written; safe in a signal
// handler (for a run that must end at once on a file system without nameless
// files).
void RemoveHiddenOutputs();

// Refuses two outputs that would land in one file (the same name, another
// name of it, or a link to it); /dev/null may take any number.
bool DistinctOutputs(const std::vector<std::string>& paths, std::string& error);

}  // namespace frontend

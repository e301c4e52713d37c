// Checked output files of netlamp-sim.
#include "sim/app/output_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim::app {

namespace {

const char* advice(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "free some space or give a path on another file system";
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return "give a path in a writable folder";
    case EPIPE:
      return "the program reading netlamp-sim's output has stopped; keep it reading or send the output to a file";
    default: return "check the path and the free space";
  }
}

}  // namespace

OutputFile::OutputFile(const std::string& path, std::string what) : what_(std::move(what)) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) failed("write", errno);
}

OutputFile::OutputFile(std::FILE* file, std::string what, bool owned)
    : file_(file), what_(std::move(what)), owned_(owned) {}

OutputFile OutputFile::standard_output() { return OutputFile(stdout, "the console on standard output", false); }

OutputFile::~OutputFile() { close(); }

void OutputFile::failed(const char* action, int err) {
  if (!error_.empty()) return;  // the first failure is the one to report
  error_ = std::string("cannot ") + action + " " + what_ + ": " + std::strerror(err) + "; " + advice(err);
}

void OutputFile::put(uint8_t byte) {
  if (file_ != nullptr && ok() && std::fputc(byte, file_) == EOF) failed("write", errno);
}

void OutputFile::write(std::string_view bytes) {
  if (file_ != nullptr && ok() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    failed("write", errno);
}

bool OutputFile::flush() {
  if (file_ == nullptr || !ok()) return ok();
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed("write", errno != 0 ? errno : EIO);
  return ok();
}

bool OutputFile::close() {
  if (file_ == nullptr) return ok();
  flush();
  std::FILE* f = std::exchange(file_, nullptr);
  if (owned_ && std::fclose(f) != 0) failed("close", errno);
  return ok();
}

}  // namespace sim::app

// output_capture.h -- collects what the result writers print, for the display and PSL tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/output_file.h"

namespace test {

// Points the result stream at memory until `text()` is called.
class OutputCapture {
 public:
  OutputCapture() : saved_(output_files.results.stream) { output_files.results.stream = open_memstream(&buffer_, &size_); }
  ~OutputCapture() { text(); }
  std::string text() {
    if (!buffer_open_) return result_;
    fclose(output_files.results.stream);
    output_files.results.stream = saved_;
    result_.assign(buffer_, size_);
    free(buffer_);
    buffer_open_ = false;
    return result_;
  }

 private:
  FILE *saved_;
  char *buffer_ = nullptr;
  size_t size_ = 0;
  bool buffer_open_ = true;
  std::string result_;
};

}  // namespace test

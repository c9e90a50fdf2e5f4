// input.cpp -- plain, held and gzip input for the loader.
#include "sequence/input.h"

#include <sys/stat.h>

#define ZLIB_CONST
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/fail.h"

namespace {

const char kFunction[] = "CreateData";
const size_t kBuffer = size_t(1) << 20;  // bytes per read and per inflated slice

[[noreturn]] void read_error(const Input *in, int error) {
  fatal_error(1, "* Error : unable to read \"%s\": errno = %d \n", message_text(in->file_name).c_str(), error);
}

// Reads the next bytes of a stream onto the end of what it gave so far;
// returns how many (0 at its end).
size_t read_stream(Input *in) {
  if (in->held_size == in->owned_capacity) {
    size_t capacity = in->owned_capacity ? in->owned_capacity : kBuffer;
    if (in->owned_capacity) {
      if (capacity > SIZE_MAX / 2) allocation_error("held", kFunction);
      capacity *= 2;
    }
    uint8_t *grown = static_cast<uint8_t *>(realloc(in->owned, capacity));
    if (!grown) allocation_error("held", kFunction);
    in->owned = grown;
    in->owned_capacity = capacity;
  }
  size_t room = in->owned_capacity - in->held_size;
  size_t n = fread(in->owned + in->held_size, 1, room < kBuffer ? room : kBuffer, in->file);
  if (n == 0 && ferror(in->file)) read_error(in, errno);
  in->held = in->owned;
  in->held_size += n;
  return n;
}

// The next slice of the bytes as stored; 0 at their end.
size_t next_raw(Input *in, const uint8_t **bytes) {
  if (in->stream && in->held_read == in->held_size) read_stream(in);
  if (!in->file || in->stream) {
    size_t n = in->held_size - in->held_read;
    if (n > kBuffer) n = kBuffer;  // slices fit zlib's 32-bit counts
    *bytes = in->held + in->held_read;
    in->held_read += n;
    return n;
  }
  size_t n = fread(in->raw, 1, kBuffer, in->file);
  if (n == 0 && ferror(in->file)) read_error(in, errno);
  *bytes = in->raw;
  return n;
}

// Looks at the first two bytes without consuming them.
bool starts_with_gzip_magic(Input *in) {
  uint8_t magic[2];
  size_t n;
  if (in->file && !in->stream) {
    n = fread(magic, 1, 2, in->file);
    if (ferror(in->file)) read_error(in, errno);
    rewind_input(in);
  } else {
    if (in->stream) read_stream(in);  // blocks until two bytes or the end
    n = in->held_size < 2 ? in->held_size : 2;
    for (size_t k = 0; k < n; k++) magic[k] = in->held[k];
  }
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

void start_text(Input *in) {
  if (!starts_with_gzip_magic(in)) return;
  in->inflater = xzalloc<z_stream>(1, "inflater", kFunction);
  // 16 + the largest window: gzip wrapping only, with its CRC and length checked.
  if (inflateInit2(in->inflater, 16 + MAX_WBITS) != Z_OK) allocation_error("inflater", kFunction);
  in->text = xalloc<uint8_t>(kBuffer, "text", kFunction);
}

// Inflates until some text comes out or the data ends. A member that ends
// is followed by the next one, if any bytes remain.
bool inflate_more(Input *in) {
  z_stream *z = in->inflater;
  z->next_out = in->text;
  z->avail_out = static_cast<uInt>(kBuffer);
  while (z->avail_out == kBuffer) {
    if (z->avail_in == 0) {
      const uint8_t *bytes;
      size_t n = next_raw(in, &bytes);
      if (n == 0) {
        if (in->in_member) fatal_error(1, "* Error : file \"%s\" is a truncated gzip file\n",
                                    message_text(in->file_name).c_str());
        break;
      }
      z->next_in = bytes;
      z->avail_in = static_cast<uInt>(n);
    }
    in->in_member = true;
    int status = inflate(z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      in->in_member = false;
      inflateReset(z);
    } else if (status == Z_MEM_ERROR) {
      allocation_error("inflater", kFunction);
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      fatal_error(1, "* Error : file \"%s\" is a corrupt gzip file (%s)\n", message_text(in->file_name).c_str(),
                  z->msg ? z->msg : "invalid data");
    }
  }
  in->next = in->text;
  in->end = z->next_out;
  return in->next != in->end;
}

}  // namespace

Input::~Input() {
  if (file) fclose(file);
  if (inflater) inflateEnd(inflater);
  free(inflater);
  free(text);
  free(raw);
  free(owned);
}

void open_input(Input *in, const char *file_name) {
  in->file_name = file_name;
  in->file = fopen(file_name, "r");
  if (!in->file) fatal_error(1, "* Error : unable to open \"%s\": errno = %d \n", message_text(file_name).c_str(), errno);
  setvbuf(in->file, nullptr, _IONBF, 0);  // every read goes straight into our buffers
  struct stat st;
  if (fstat(fileno(in->file), &st) == 0 && S_ISREG(st.st_mode))
    in->raw = xalloc<uint8_t>(kBuffer, "raw", kFunction);
  else
    in->stream = true;
  start_text(in);
}

void open_input_bytes(Input *in, const char *file_name, const uint8_t *bytes, size_t size) {
  in->file_name = file_name;
  in->held = bytes;
  in->held_size = size;
  start_text(in);
}

void rewind_input(Input *in) {
  if (in->stream) {
    // From now on the stream is the bytes it gave, all of them.
    while (read_stream(in) > 0) {
    }
    fclose(in->file);
    in->file = nullptr;
    in->stream = false;
  } else if (in->file && fseek(in->file, 0, SEEK_SET) != 0) {
    fatal_error(1, "* Error : unable to read \"%s\" again: errno = %d \n", message_text(in->file_name).c_str(), errno);
  }
  in->held_read = 0;
  in->next = in->end = nullptr;
  if (in->inflater) {
    inflateReset(in->inflater);
    in->inflater->avail_in = 0;
    in->in_member = false;
  }
}

bool refill_input(Input *in) {
  if (in->inflater) return inflate_more(in);
  const uint8_t *bytes;
  size_t n = next_raw(in, &bytes);
  in->next = bytes;
  in->end = bytes + n;
  return n > 0;
}

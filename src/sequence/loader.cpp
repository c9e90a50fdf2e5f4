// loader.cpp -- reads a multi-FASTA file into coded chunks with base and trinucleotide counts.
//
// The file is read twice, through the input of sequence/input.h (a file, a
// stream held in memory, or gzip data inflated on the way): pass 1 validates
// and counts, so that pass 2 can store the codes into buffers of the exact size.
// Sequence characters before the first header line form a leading chunk named
// after the file, which is also how a file without any header is held.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fail.h"
#include "sequence/input.h"
#include "sequence/sequence.h"

namespace {

const char kFunction[] = "CreateData";
const int64_t kNameMax = 1024;

enum ByteKind : uint8_t { OTHER, SEQUENCE, HEADER, LINE_END, BLANK, NUL };

struct ByteInfo {
  uint8_t kind;
  uint8_t code;  // nucleotide code of a sequence character
  int8_t base;   // 0..3 for A C G T/U in either case, else -1
};

struct ByteTable {
  ByteInfo info[256];
};

constexpr ByteTable make_byte_table() {
  ByteTable t{};
  for (int c = 0; c < 256; c++) t.info[c] = {OTHER, 0, -1};
  const char letters[] = "ACGTRYNUKWSMVHDB";
  const int8_t bases[16] = {0, 1, 2, 3, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int code = 0; code < 16; code++) {
    unsigned char upper = static_cast<unsigned char>(letters[code]);
    t.info[upper] = {SEQUENCE, static_cast<uint8_t>(code), bases[code]};
    t.info[upper + ('a' - 'A')] = {SEQUENCE, static_cast<uint8_t>(code + CODE_LOWER), bases[code]};
  }
  t.info[static_cast<unsigned char>('>')].kind = HEADER;
  t.info[static_cast<unsigned char>('#')].kind = HEADER;
  t.info[static_cast<unsigned char>(':')].kind = HEADER;
  t.info[static_cast<unsigned char>('\n')].kind = LINE_END;
  t.info[static_cast<unsigned char>('\r')].kind = LINE_END;
  t.info[static_cast<unsigned char>(' ')].kind = BLANK;
  t.info[static_cast<unsigned char>('\t')].kind = BLANK;
  t.info[0].kind = NUL;
  return t;
}

constexpr ByteTable kBytes = make_byte_table();

// What pass 1 learns about the file.
struct Census {
  int64_t sequence = 0;  // sequence characters
  int64_t headers = 0;   // header lines
  int64_t leading = 0;   // sequence characters before the first header
};

[[noreturn]] void nul_error(const char *file_name, int64_t line, int64_t column) {
  fatal_error(1, "* Error : file \"%s\" is not a text file (NUL byte on line %" PRId64 ", column %" PRId64 ")\n",
              file_name, line, column);
}

[[noreturn]] void too_large(const char *file_name) {
  fatal_error(1, "* Error : file \"%s\" is too large\n", file_name);
}

[[noreturn]] void changed_error(const char *file_name) {
  fatal_error(1, "* Error : file \"%s\" changed while it was read\n", file_name);
}

// A byte that is not a printable character is shown as its escape (as in
// message_text), not written raw to the terminal.
void warn_invalid(const char *file_name, int c, int64_t line, int64_t column) {
  const char byte[2] = {static_cast<char>(c), '\0'};
  fprintf(stderr,
          "* Warning : file \"%s\" : invalid character '%s' (\"0x%2X\") on line %" PRId64 ", column %" PRId64
          " (ignored and not "
          "reported anymore on this file)\n",
          file_name, message_text(byte).c_str(), static_cast<unsigned>(c), line, column);
}

void warn_long_name(const char *file_name, int64_t line) {
  fprintf(stderr,
          "* Warning : file \"%s\" : the name on line %" PRId64 " is longer than %" PRId64
          " bytes, it is cut (and longer names are not reported anymore on this file)\n",
          file_name, line, kNameMax);
}

// Skips a header line after its header character, through its line end;
// returns the length of the name it holds.
int64_t skip_header_line(Input *in, const char *file_name, int64_t line) {
  int64_t column = 1;
  int c;
  while ((c = input_getc(in)) != EOF) {
    if (kBytes.info[c].kind == LINE_END) break;
    column++;
    if (c == 0) nul_error(file_name, line, column);
  }
  return column - 1;
}

Census count_file(Input *in, const char *file_name) {
  Census census;
  bool warned[256] = {};
  bool warned_long_name = false;
  int64_t line = 1, column = 1;
  int c;
  while ((c = input_getc(in)) != EOF) {
    switch (kBytes.info[c].kind) {
      case SEQUENCE:
        if (census.sequence == INT64_MAX) too_large(file_name);
        census.sequence++;
        if (census.headers == 0) census.leading++;
        column++;
        break;
      case LINE_END:
        line++;
        column = 1;
        break;
      case HEADER:
        if (column != 1)
          fatal_error(1, "* Error : file \"%s\" : invalid header char '%c' on line %" PRId64 ", column %" PRId64 "\n",
                      file_name, c, line, column);
        if (skip_header_line(in, file_name, line) > kNameMax && !warned_long_name) {
          warned_long_name = true;
          warn_long_name(file_name, line);
        }
        line++;
        if (census.headers == INT64_MAX - 1) too_large(file_name);  // leaves room for the leading chunk
        census.headers++;
        break;
      case BLANK:
        column++;
        break;
      case NUL:
        nul_error(file_name, line, column);
      default:
        if (!warned[c]) {
          warned[c] = true;
          warn_invalid(file_name, c, line, column);
        }
        column++;
        break;
    }
  }
  return census;
}

void check_census(const Census &census, const char *file_name) {
  if (census.sequence == 0) fatal_error(1, "* Error : empty file \"%s\"\n", file_name);
  if (census.headers > 0 && census.leading > 0)
    fprintf(stderr,
            "* Warning : file \"%s\" : %" PRId64
            " sequence character(s) before the first header line, kept as a chunk "
            "named after the file\n",
            file_name, census.leading);
}

void allocate_record(SequenceData *record, const Census &census) {
  int64_t slots = census.headers + (census.leading > 0 ? 1 : 0);
  record->data = xalloc_scattered<uint8_t>(static_cast<size_t>(census.sequence), "data", kFunction);
  record->size = census.sequence;
  record->chunkname = xzalloc<char *>(static_cast<size_t>(slots), "chunkname", kFunction);
  record->chunksize = xzalloc<int64_t>(static_cast<size_t>(slots), "chunksize", kFunction);
  record->chunkstart = xzalloc<int64_t>(static_cast<size_t>(slots), "chunkstart", kFunction);
}

char *copy_name(const char *name, size_t length) {
  char *copy = xalloc<char>(length + 1, "chunkname[j]", kFunction);
  memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

// Pass 2 state shared with the header handling: the chunk being filled, the
// headers met so far (checked against the census) and the counters.
struct Store {
  SequenceData *record;
  const char *file_name;  // as given: the name of a leading chunk
  const char *shown_name; // as messages show it
  Census expected;
  int64_t headers_seen = 0;
  int64_t p = 0;  // write position in data
  int64_t b = 0;  // start of the current chunk
  int64_t j = 0;  // chunks opened and kept so far
  uint64_t base_counts[4] = {};
  uint64_t trinucleotide_counts[64] = {};
};

// Closes the current chunk: records its size, or drops it when it is empty.
void close_chunk(Store *s) {
  if (s->p > s->b) {
    s->record->chunksize[s->j - 1] = s->p - s->b;
  } else {
    s->j--;
    free(s->record->chunkname[s->j]);
    s->record->chunkname[s->j] = nullptr;
  }
}

void open_chunk(Store *s, const char *name, size_t length) {
  if (s->j > 0) close_chunk(s);
  s->record->chunkstart[s->j] = s->p;
  s->record->chunkname[s->j] = copy_name(name, length);
  s->j++;
  s->b = s->p;
}

bool utf8_continuation(int c) { return (c & 0xc0) == 0x80; }

// Reads a header line's name up to its line end (left in the stream); blanks
// become '_', and only the first kNameMax bytes are kept, less the start of
// a UTF-8 character cut by that limit.
size_t read_name(Input *in, char *name) {
  size_t length = 0;
  int c, first_dropped = EOF;
  while ((c = input_getc(in)) != EOF) {
    uint8_t kind = kBytes.info[c].kind;
    if (kind == LINE_END) {
      input_ungetc(in);
      break;
    }
    if (length < static_cast<size_t>(kNameMax)) name[length++] = kind == BLANK ? '_' : static_cast<char>(c);
    else if (first_dropped == EOF) first_dropped = c;
  }
  if (first_dropped != EOF && utf8_continuation(first_dropped)) {
    size_t k = length;
    while (k > 0 && length - k < 3 && utf8_continuation(static_cast<unsigned char>(name[k - 1]))) k--;
    if (k > 0 && static_cast<unsigned char>(name[k - 1]) >= 0xc0) length = k - 1;
  }
  return length;
}

void store_header(Store *s, Input *in) {
  if (s->headers_seen == s->expected.headers) changed_error(s->shown_name);
  if (s->headers_seen == 0 && s->p != s->expected.leading) changed_error(s->shown_name);
  s->headers_seen++;
  char name[kNameMax];
  size_t length = read_name(in, name);
  open_chunk(s, name, length);
}

// The hot loop keeps its position and trinucleotide state in locals: stores
// through the byte buffer could alias anything held in the record.
void store_file(Store *s, Input *in) {
  if (s->expected.leading > 0) open_chunk(s, s->file_name, strlen(s->file_name));
  uint8_t *data = s->record->data;
  int64_t p = 0;
  int64_t limit = s->expected.leading;  // before the first header, then the whole size
  int64_t fed = 0;                      // bases fed since the chunk start, saturating at 2
  unsigned tri = 0;                     // index of the last three bases
  int c;
  while ((c = input_getc(in)) != EOF) {
    const ByteInfo info = kBytes.info[c];
    if (info.kind == SEQUENCE) {
      if (p == limit) changed_error(s->shown_name);
      data[p++] = info.code;
      if (info.base < 0) continue;
      s->base_counts[info.base]++;
      tri = (4 * tri + static_cast<unsigned>(info.base)) & 63;
      if (fed == 2) {
        s->trinucleotide_counts[tri]++;
      } else {
        fed++;
      }
    } else if (info.kind == HEADER) {
      s->p = p;
      store_header(s, in);
      limit = s->expected.sequence;
      fed = 0;
      tri = 0;
    }
  }
  s->p = p;
  if (p != s->expected.sequence || s->headers_seen != s->expected.headers) changed_error(s->shown_name);
  close_chunk(s);
}

void add_counts(SequenceData *record, const Store &s) {
  for (int i = 0; i < 4; i++) record->base_counts[i] += s.base_counts[i];
  for (int i = 0; i < 64; i++) record->trinucleotide_counts[i] += s.trinucleotide_counts[i];
}

void load(Input *in, SequenceData *record) {
  const std::string shown = message_text(in->file_name);
  Census census = count_file(in, shown.c_str());
  check_census(census, shown.c_str());
  allocate_record(record, census);
  rewind_input(in);
  Store store{record, in->file_name, shown.c_str(), census};
  store_file(&store, in);
  record->nbchunks = store.j;
  add_counts(record, store);
}

}  // namespace

void CreateData(const char *file_name, SequenceData *record) {
  Input in;
  open_input(&in, file_name);
  load(&in, record);
}

void create_data_from_bytes(const char *file_name, const uint8_t *bytes, size_t size, SequenceData *record) {
  Input in;
  open_input_bytes(&in, file_name, bytes, size);
  load(&in, record);
}

void release_data(SequenceData *record) {
  for (int64_t i = 0; i < record->nbchunks; i++) free(record->chunkname[i]);
  free(record->chunkname);
  free(record->chunksize);
  free(record->chunkstart);
  free(record->data);
}

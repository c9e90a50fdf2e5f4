// output_file.cpp -- files written beside their target and renamed over it
// only when the run succeeds; the -o results file.
#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/fail.h"
#include "base/settings.h"

run_files output_files;

void remove_temporaries() {
  for (const std::string *t : {&output_files.results.temporary, &output_files.dotplot.temporary})
    if (!t->empty()) unlink(t->c_str());
}

// An interrupted run leaves no temporary file behind either.
static void remove_on_signal(int signal_number) {
  remove_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

static void catch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_on_signal);
}

static mode_t default_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The name a writer opening `name` reaches: each symbolic link replaced by
// the name it holds, taken relative to the link's directory.
static std::string link_target(const char *name) {
  std::string path = name;
  char link[PATH_MAX];
  for (int hops = 0; hops < 40; hops++) {
    ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || n == sizeof link) break;
    std::string next(link, n);
    path = next[0] == '/' ? next : path.substr(0, path.find_last_of('/') + 1) + next;
  }
  return path;
}

bool create_beside(OutputFile *f, const char *name) {
  discard_file(f);
  if (!*name) return false;
  f->target = link_target(name);
  struct stat st;
  bool exists = lstat(f->target.c_str(), &st) == 0;
  // A file the user may not write is refused, though a rename could replace it.
  if (exists) {
    int fd = S_ISREG(st.st_mode) ? open(f->target.c_str(), O_WRONLY) : -1;
    if (fd < 0) return false;
    close(fd);
  }
  std::string temporary = f->target.substr(0, f->target.find_last_of('/') + 1) + ".temo-XXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return false;
  FILE *stream = fdopen(fd, "w");
  if (!stream || fchmod(fd, exists ? st.st_mode & 07777 : default_file_mode()) != 0) {
    if (stream) fclose(stream); else close(fd);
    unlink(temporary.c_str());
    return false;
  }
  f->temporary = temporary;
  f->stream = stream;
  catch_interruptions();
  return true;
}

bool commit_file(OutputFile *f) {
  bool ok = fflush(f->stream) == 0 && !ferror(f->stream);
  if (ok && !f->temporary.empty()) ok = fsync(fileno(f->stream)) == 0;
  ok = fclose(f->stream) == 0 && ok;
  f->stream = nullptr;
  if (ok && !f->temporary.empty()) {
    ok = rename(f->temporary.c_str(), f->target.c_str()) == 0;
    if (ok) f->temporary.clear();
  }
  if (!ok) discard_file(f);
  return ok;
}

void discard_file(OutputFile *f) {
  if (f->stream) fclose(f->stream);
  f->stream = nullptr;
  if (!f->temporary.empty()) unlink(f->temporary.c_str());
  f->temporary.clear();
}

bool open_output(const char *name) {
  output_files.results_path = name;
  struct stat st;
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return create_beside(&output_files.results, name);
  discard_file(&output_files.results);
  output_files.results.target = name;
  int fd = open(name, O_WRONLY);
  if (fd < 0) return false;
  output_files.results.stream = fdopen(fd, "w");
  if (!output_files.results.stream) close(fd);
  return output_files.results.stream != nullptr;
}

static bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void refuse_output_on_input() {
  struct stat out, in;
  if (!output_files.results.stream || stat(output_files.results_path.c_str(), &out) != 0) return;
  for (int64_t i = 0; i < settings.nb_files; i++) {
    const char *input = settings.file_name[i].c_str();
    if (stat(input, &in) == 0 && same_file(in, out))
      fatal_error(1, "* Error : output file \"%s\" is the input file \"%s\", it is left untouched\n",
                  output_files.results_path.c_str(), input);
  }
}

bool is_output_target(const std::string &a) {
  if (!output_files.results.stream) return false;
  const std::string &b = output_files.results.target;
  struct stat sa, sb;
  bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists) return a_exists && b_exists && same_file(sa, sb);
  size_t ka = a.find_last_of('/') + 1, kb = b.find_last_of('/') + 1;
  std::string da = ka ? a.substr(0, ka) : "./", db = kb ? b.substr(0, kb) : "./";
  return a.substr(ka) == b.substr(kb) && stat(da.c_str(), &sa) == 0 && stat(db.c_str(), &sb) == 0 &&
         same_file(sa, sb);
}

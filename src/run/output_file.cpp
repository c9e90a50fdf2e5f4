// output_file.cpp -- the -o results file: tested at once, written beside the
// target, renamed over it only when the run succeeds.
#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "run/fail.h"
#include "run/settings.h"

// An interrupted run leaves no temporary file behind either.
static void remove_on_signal(int signal_number) {
  if (!settings.output_temporary.empty()) unlink(settings.output_temporary.c_str());
  // With the default action restored, raising the signal again ends the process by that signal, so
  // a parent still sees an interrupted run and not a normal exit.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The handler looks up settings.output_temporary when the signal arrives, so one installation
// serves a repeated -o as well.
static void catch_interruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_on_signal);
}

// umask can be read only by setting it, hence the second call that puts it back. The mode is
// needed because mkstemp creates its file as 0600; a mask of 022 gives 0644 here.
static mode_t default_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

static bool open_beside(const char *name, bool exists, mode_t mode) {
  // A file the user may not write is refused, though a rename could replace it.
  if (exists) {
    int fd = open(name, O_WRONLY);
    if (fd < 0) return false;
    close(fd);
  }
  std::string path = name;
  // Staying in the target's directory keeps the later rename within one file system. Without a
  // slash find_last_of returns npos, and npos + 1 wraps to 0, so "out" gets an empty prefix while
  // "res/out" gets "res/".
  std::string temporary = path.substr(0, path.find_last_of('/') + 1) + ".temo-XXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "w");
  if (!f || fchmod(fd, mode) != 0) {
    // Once fdopen has succeeded the stream owns the descriptor, so just one of the two may be
    // closed.
    if (f) fclose(f); else close(fd);
    unlink(temporary.c_str());
    return false;
  }
  settings.output_temporary = temporary;
  settings.output_file = f;
  catch_interruptions();
  return true;
}

bool open_output(const char *name) {
  discard_output();
  if (settings.output_file) fclose(settings.output_file);
  settings.output_file = nullptr;
  settings.output_path = name;
  if (!*name) return false;
  struct stat target, entry;
  bool exists = stat(name, &target) == 0;
  // stat follows a link and lstat does not. A link takes the direct path below, since a rename
  // would replace the link itself instead of the file it points to.
  bool link = lstat(name, &entry) == 0 && S_ISLNK(entry.st_mode);
  if (!link && (!exists || S_ISREG(target.st_mode)))
    return open_beside(name, exists, exists ? target.st_mode & 07777 : default_file_mode());
  int fd = open(name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return false;
  settings.output_file = fdopen(fd, "w");
  if (!settings.output_file) close(fd);
  return settings.output_file != nullptr;
}

static bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void refuse_output_on_input() {
  struct stat out, in;
  if (!settings.output_file || stat(settings.output_path.c_str(), &out) != 0) return;
  for (int64_t i = 0; i < settings.nb_files; i++) {
    const char *input = settings.file_name[i].c_str();
    if (stat(input, &in) == 0 && same_file(in, out))
      fatal_error(1, "* Error : output file \"%s\" is the input file \"%s\", it is left untouched\n",
                  settings.output_path.c_str(), input);
  }
}

bool is_output_target(const char *name) {
  if (!settings.output_file) return false;
  std::string a = name, b = settings.output_path;
  struct stat sa, sb;
  bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
  // When just one of the names exists they cannot be the same file.
  if (a_exists || b_exists) return a_exists && b_exists && same_file(sa, sb);
  size_t ka = a.find_last_of('/') + 1, kb = b.find_last_of('/') + 1;
  // A bare name gets "./", so "out" and "./out" compare equal through their directory's inode.
  std::string da = ka ? a.substr(0, ka) : "./", db = kb ? b.substr(0, kb) : "./";
  return a.substr(ka) == b.substr(kb) && stat(da.c_str(), &sa) == 0 && stat(db.c_str(), &sb) == 0 &&
         same_file(sa, sb);
}

void start_output() {
  struct stat st;
  if (settings.output_file && settings.output_temporary.empty() && fstat(fileno(settings.output_file), &st) == 0 &&
      S_ISREG(st.st_mode))
    (void)!ftruncate(fileno(settings.output_file), 0);
}

bool commit_output() {
  FILE *f = settings.output_file;
  if (!f) return fflush(stdout) == 0 && !ferror(stdout);
  bool ok = fflush(f) == 0 && !ferror(f);
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (ok && !settings.output_temporary.empty()) ok = fsync(fileno(f)) == 0;
  // fclose stands first so that the stream is closed even after an earlier failure.
  ok = fclose(f) == 0 && ok;
  settings.output_file = nullptr;
  if (ok && !settings.output_temporary.empty()) {
    ok = rename(settings.output_temporary.c_str(), settings.output_path.c_str()) == 0;
    if (ok) settings.output_temporary.clear();
  }
  if (!ok) discard_output();
  return ok;
}

void discard_output() {
  if (settings.output_temporary.empty()) return;
  unlink(settings.output_temporary.c_str());
  settings.output_temporary.clear();
}

// output_file.cpp -- files written beside their target and renamed over it
// only when the run succeeds; the -o results file.
#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/fail.h"
#include "base/settings.h"

run_files output_files;

namespace {

// The signals whose default action ends the process, other than the faults
// of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), which
// the sanitizers and debuggers take.
sigset_t endings;

void remove_on_signal(int signal_number) {
  remove_temporaries();
  // Blocked while the handler runs, it ends the process on return.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The handler reads the temporary names: they change only with it held off.
struct EndingsHeld {
  sigset_t saved;
  EndingsHeld() { pthread_sigmask(SIG_BLOCK, &endings, &saved); }
  ~EndingsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

} // namespace

void remove_temporaries() {
  for (const std::string *t : {&output_files.results.temporary, &output_files.dotplot.temporary})
    if (!t->empty()) unlink(t->c_str());
}

void catch_endings() {
  const int fixed[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                       SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
  sigemptyset(&endings);
  for (int s : fixed) sigaddset(&endings, s);
#ifdef SIGPWR
  sigaddset(&endings, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&endings, SIGSTKFLT);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaddset(&endings, s);
  struct sigaction action = {};
  action.sa_handler = remove_on_signal;
  action.sa_mask = endings; // one ending at a time
  for (int s = 1; s < NSIG; s++) {
    struct sigaction inherited;
    if (!sigismember(&endings, s) || sigaction(s, nullptr, &inherited) != 0) continue;
    if (inherited.sa_handler == SIG_IGN) continue; // nohup and the like: stays ignored
    sigaction(s, &action, nullptr);
  }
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
  EndingsHeld held; // from its creation on, the file is known to the handler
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
  return true;
}

bool complete_file(OutputFile *f) {
  bool ok = fflush(f->stream) == 0 && !ferror(f->stream);
  if (ok && !f->temporary.empty()) ok = fsync(fileno(f->stream)) == 0;
  ok = fclose(f->stream) == 0 && ok;
  f->stream = nullptr;
  if (!ok) discard_file(f);
  return ok;
}

bool replace_targets(const OutputFile **failed) {
  OutputFile *files[] = {&output_files.dotplot, &output_files.results};
  if (files[0]->temporary.empty() && files[1]->temporary.empty()) return true;
  // Never unblocked: a signal now would end a run whose files are replaced.
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);
  for (OutputFile *f : files) {
    if (f->temporary.empty()) continue;
    if (rename(f->temporary.c_str(), f->target.c_str()) != 0) {
      *failed = f;
      discard_file(f);
      return false;
    }
    f->temporary.clear();
  }
  return true;
}

void discard_file(OutputFile *f) {
  if (f->stream) fclose(f->stream);
  f->stream = nullptr;
  EndingsHeld held;
  if (!f->temporary.empty()) unlink(f->temporary.c_str());
  f->temporary.clear();
}

bool open_target(OutputFile *f, const char *name) {
  struct stat st;
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return create_beside(f, name);
  discard_file(f);
  f->target = name;
  int fd = open(name, O_WRONLY);
  if (fd < 0) return false;
  f->stream = fdopen(fd, "w");
  if (!f->stream) close(fd);
  return f->stream != nullptr;
}

bool open_output(const char *name) {
  output_files.results_path = name;
  return open_target(&output_files.results, name);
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
                  message_text(output_files.results_path.c_str()).c_str(), message_text(input).c_str());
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

bool is_standard_output(const char *name) {
  struct stat out, st;
  if (fstat(STDOUT_FILENO, &out) != 0 || stat(name, &st) != 0) return false;
  bool holds_data = S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode);
  return holds_data && same_file(out, st);
}

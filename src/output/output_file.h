// output_file.h -- the files a run writes (the -o results, the dot plot),
// each replacing an earlier file of its name only when the run succeeds.
//
// When its option is read, the file is created as a temporary file beside
// its target, with the mode of the file it replaces (or of a new file). At
// the end of a run both files are written and closed first; only when both
// are complete are they renamed over their targets, one after the other,
// with the signals that end a run blocked, so that the run ends either with
// both targets replaced and status 0 or with both as they were. A failed or
// interrupted run removes the temporary files. A symbolic link is followed
// to the file it names, existing or not (each link relative to its own
// directory), and the link itself stays. A device such as /dev/stdout or
// /dev/null, or a FIFO, is opened for writing directly, without truncation.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  FILE *stream = nullptr;
  std::string target;    // the file written or replaced, links followed
  std::string temporary; // the file beside it until commit or discard; empty if none
};

// The run's two files: opened while the options are read, committed or
// discarded when it ends, by the main thread only (a signal handler only
// removes their temporaries).
struct run_files {
  OutputFile results;       // -o; no stream means standard output
  std::string results_path; // the -o target as typed
  OutputFile dotplot;       // --dotplot, from the option on
};
extern run_files output_files;

// Where results go: the -o stream, else standard output.
inline FILE *result_stream() { return output_files.results.stream ? output_files.results.stream : stdout; }

// Makes the signals that end a process by default (interruptions, a closed
// pipe, a file size or processor time limit, timers, user signals) remove
// the temporary files before they end it as they would have. A signal that
// was ignored when the process started stays ignored (nohup). Called once
// by the run sequence before any file is made.
void catch_endings();

// Makes `f` write to `name`: a temporary file beside it when `name` is a
// regular file or does not exist yet (create_beside), else the device or
// FIFO itself, opened for writing. An earlier file of `f` is discarded
// first. False, with nothing created, when `name` cannot be written.
bool open_target(OutputFile *f, const char *name);

// Makes `f` write a temporary file beside `name`, first discarding what it
// held. False, with nothing created, when `name` is taken by anything but a
// regular file the user may write, or no file can be made beside it.
bool create_beside(OutputFile *f, const char *name);

// Flushes and closes the stream, syncing a temporary file to the disk; false
// on any write failure, the temporary file then removed. A temporary file
// that was completed waits for replace_targets.
bool complete_file(OutputFile *f);

// Renames the completed temporary files over their targets, the dot plot
// first, so that a failure leaves the results' target as it was. From here
// to the end of the process the ending signals stay blocked: a run that has
// replaced its files ends with status 0. False, naming the file, when a
// rename fails (its temporary file is then removed).
bool replace_targets(const OutputFile **failed);

// Closes the stream and removes the temporary file; the target is untouched.
void discard_file(OutputFile *f);

// Removes every pending temporary file (results and dot plot), closing
// nothing: for the failure path, and safe from a signal handler.
void remove_temporaries();

// Takes the -o target `name` (output_files.results), replacing an earlier -o
// (whose target is left as it was). False when the name cannot be written.
bool open_output(const char *name);

// Ends the run with an error when the -o target is one of the input files
// (same device and inode, whatever the names say), before anything is written.
void refuse_output_on_input();

// Whether the file `target` (links followed) is the -o target: the same
// file, or, while neither exists yet, the same name in the same directory.
bool is_output_target(const std::string &target);

// Whether the file `name` (links followed) is standard output's file and
// holds data that writing to it would lose or mix up: a regular file, a pipe
// or a FIFO (not a terminal or /dev/null).
bool is_standard_output(const char *name);

// output_file.h -- the -o results file, written so that an earlier file of
// that name is never lost.
//
// A regular file (or a name not taken yet) is tested when -o is read, without
// touching it, and the results go to a temporary file created beside it; only
// a run that succeeds renames that file over the target. Any other target (a
// device such as /dev/stdout or /dev/null, a FIFO, a symbolic link) is opened
// for writing without truncation, and a regular file reached that way is
// emptied only when the results are about to be written.
#pragma once

// Takes the -o target `name`, replacing an earlier -o (its temporary file is
// removed, its target left as it was). False when the name cannot be written.
bool open_output(const char *name);

// Ends the run with an error when the -o target is one of the input files
// (same device and inode, whatever the names say), before anything is written.
void refuse_output_on_input();

// Whether `name` is the -o target: the same file, or, while neither exists
// yet, the same name in the same directory.
bool is_output_target(const char *name);

// Empties a directly opened regular file before the results are written.
void start_output();

// After the results are written: flushes and closes the results stream and
// renames the temporary file over the target (standard output: flushes it).
// False on any write failure; the temporary file is then removed.
bool commit_output();

// Removes the temporary results file, if any; the target is left untouched.
// Safe at any point of the run, from the failure path too.
void discard_output();

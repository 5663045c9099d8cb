// SPDX-License-Identifier: GPL-3.0-or-later
// Files read and written in place of whole copies: positioned reads of an
// open file (or of bytes in memory), and targets written beside their name
// and put in place only when complete.  The problem file, the .npy file
// and the solver program use these; the module that writes problem files
// too, so nothing here starts a thread or knows of ranks.
//
// A target is written to a temporary file in its folder and put in place
// when everything was written, so a failure leaves an existing target as
// it was and no partial file behind.  On Linux the temporary has no name
// (O_TMPFILE) until it is complete: a process killed at any moment leaves
// nothing.  It is linked straight to the target's name when that is free;
// otherwise to a fresh TARGET.tmpN that is renamed over the target at once
// (the name exists for the two system calls between).  Where the file
// system refuses unnamed files the temporary is TARGET.tmpN from the start.
// A process holds an exclusive flock on its named temporary while it lives,
// and a new target of the same name removes every TARGET.tmpN that it can
// lock: the leftovers of killed processes.
//
// A symbolic link is followed to the file it names; a target that exists
// and is not a regular file (a device) is written in place, and one that
// cannot seek (a pipe) in order of offset.  Failures throw ArgError
// (support/errors.h) in the program's words, "NAME cannot be created
// (reason)" and "NAME cannot be written (reason)"; the calls that return an
// errno instead let a caller word its own messages.
#ifndef FILES_FILE_IO_H
#define FILES_FILE_IO_H

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Reading.

// An open file for positioned reads, or bytes in memory read the same way
// (memory non-null: the fuzz target and tests); closed when it goes.
struct FileReader {
  int fd = -1;
  std::string name;
  const unsigned char* memory = nullptr;  // not owned
  int64_t memory_bytes = 0;
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // A moved reader keeps the descriptor; the one it came from has none.
  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&& o) noexcept;
  ~FileReader();
};

// Opens NAME for reading.  Throws "NAME cannot be opened (reason)",
// "NAME is a folder" or "NAME is not a regular file" (a pipe or device).
void open_reader(FileReader& in, const std::string& name);
// Reads the bytes data .. data+bytes-1 as the file NAME (they must stay
// valid while the reader is used).
void open_memory(FileReader& in, const std::string& name, const void* data, int64_t bytes);

// The length of the file.  Throws "NAME cannot be read (reason)".
int64_t file_length(const FileReader& in);
// count bytes at offset into out, fewer at the end of the file; -1 on an
// error (errno set).
int64_t read_at(const FileReader& in, int64_t offset, int64_t count, void* out);
// All count bytes at offset, or a throw naming the file and the offset:
// "NAME: the file ends at byte F, inside bytes X to Y", "NAME cannot be
// read at byte X (reason)".
void read_bytes(const FileReader& in, int64_t offset, int64_t count, void* out);

// ---------------------------------------------------------------------------
// Writing.

// A file being written beside its target.  The destructor closes it and
// removes a named temporary unless commit() has put it in place (an
// unnamed one goes with its descriptor).
struct FileTarget {
  int fd = -1;
  std::string target;       // the file that is replaced
  std::string temporary;    // a named temporary; empty when unnamed, in place or committed
  std::string name;         // the name as given, for messages
  bool unnamed = false;     // the temporary has no name yet (O_TMPFILE)
  bool part = false;        // opened by open_part: never put in place nor removed here
  bool sequential = false;  // written in place in order of offset (a pipe)
  int64_t next = 0;         // when sequential: the offset of the next byte
  FileTarget() = default;
  FileTarget(const FileTarget&) = delete;
  FileTarget& operator=(const FileTarget&) = delete;
  ~FileTarget();
};

// Creates a named temporary (TARGET.tmpN, the first N from 0 that names
// nothing), which processes on any host that sees the folder can open by
// name.  Throws "NAME cannot be created (reason)".
void open_target(FileTarget& out, const std::string& name);
// Creates an unnamed temporary in the target's folder, or a named one
// where the file system refuses it.  Throws as open_target.
void open_unnamed_target(FileTarget& out, const std::string& name);

// Opens the temporary of a target that another FileTarget owns, by its
// name (or the path of temporary_place), for positioned writes of a part
// of the file; commit() then only flushes and closes, and the owner puts
// the file in place.  Throws "NAME cannot be written (reason)".
void open_part(FileTarget& out, const std::string& name, const std::string& temporary);
// Where other processes find the owner's temporary, as a text for
// open_placed_part: its name, or for an unnamed one the owner's descriptor
// under /proc, which only a process on the same host can follow.
std::string temporary_place(const FileTarget& owner);
// Opens the temporary at PLACE as open_part does.  Returns false, with
// nothing opened, when PLACE is an unnamed temporary out of this process's
// reach (another host's); the owner can then name it (name_temporary).
bool open_placed_part(FileTarget& out, const std::string& name, const std::string& place);
// Gives an unnamed temporary a name (TARGET.tmpN, locked as open_target's)
// and returns its new place; a named one keeps its own.
std::string name_temporary(FileTarget& owner);

// Positioned writes; a failure (a full disk) throws "NAME cannot be
// written (reason)".
void write_bytes(FileTarget& out, int64_t offset, const void* data, int64_t count);
// Flushes to disk (fdatasync), puts the file in place while this process
// still holds it, and closes.
void commit(FileTarget& out);

// The same steps reporting an errno (0 when they succeeded).
int create_target(FileTarget& out, const std::string& name, bool unnamed);
int write_at(FileTarget& out, int64_t offset, const void* data, int64_t count);
int finish_target(FileTarget& out);

// Throws "NAME cannot be VERB (reason)" in the program's words.
[[noreturn]] void target_failure(const FileTarget& out, const char* verb, int error);
// " (the system's text for error)", or nothing for 0.
std::string failure_reason(int error);
// errno, or EIO when the system set none.
int errno_or_eio();

#endif

// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "../support/errors.h"

namespace {

// The most one system call is asked to move.
constexpr int64_t call_bytes = int64_t{1} << 30;
// Names TARGET.tmp0 .. TARGET.tmp99 are tried for a named temporary.
constexpr int temporary_names = 100;

#ifdef _WIN32
// No positioned calls here: seek, then move the bytes (one thread per file).
long long pread(int fd, void* data, std::size_t n, int64_t at) {
  if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
  return _read(fd, data, static_cast<unsigned>(n));
}
long long pwrite(int fd, const void* data, std::size_t n, int64_t at) {
  if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
  return _write(fd, data, static_cast<unsigned>(n));
}
long long write(int fd, const void* data, std::size_t n) {
  return _write(fd, data, static_cast<unsigned>(n));
}
int close(int fd) { return _close(fd); }
int sync_data(int fd) { return _commit(fd); }
int64_t seek_here(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }
constexpr int open_flags = O_BINARY;
#else
int sync_data(int fd) {
#ifdef __APPLE__
  return fsync(fd);
#else
  return fdatasync(fd);
#endif
}
int64_t seek_here(int fd) { return lseek(fd, 0, SEEK_CUR); }
constexpr int open_flags = O_CLOEXEC;
#endif

std::string text(int64_t v) { return std::to_string(v); }

[[noreturn]] void bad(const FileReader& in, const std::string& what) {
  raise_error(in.name + ": " + what + "\n");
}

// ---------------------------------------------------------------------------
// Names.

// The file the bytes end up in: the target of a symbolic link, so that the
// rename replaces the file and not the link.
std::string final_path(const std::string& filename) {
#ifndef _WIN32
  struct stat st;
  if (lstat(filename.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(filename.c_str(), nullptr)) {
      std::string path(real);
      std::free(real);
      return path;
    }
  }
#endif
  return filename;
}

// Something that exists and is not a regular file (a device, a pipe, a
// folder): it is opened directly, since a rename would replace it by a file.
bool is_special(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG;
}

std::string temporary_name(const std::string& target, int n) {
  return target + ".tmp" + std::to_string(n);
}

#ifndef _WIN32
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock that marks a named temporary as held by a live process,
// and makes sure that the name still is the file (a rerun that found it
// unlocked in between has removed it).  A file system without locks has
// no removal either.
bool hold(int fd, const std::string& name) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && mine.st_nlink > 0 && lstat(name.c_str(), &named) == 0 &&
         same_file(mine, named);
}

// Removes the named temporaries of TARGET that no live process holds: the
// regular files of this user among TARGET.tmpN that can be locked.
void remove_stale_temporaries(const std::string& target) {
  for (int n = 0; n < temporary_names; ++n) {
    const std::string name = temporary_name(target, n);
    struct stat named, opened;
    if (lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid())
      continue;
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | open_flags);
    if (fd < 0) continue;
    // Under the lock the name cannot be put in place by its owner.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && same_file(opened, named))
      unlink(name.c_str());
    close(fd);
  }
}

// The link under /proc through which this and other processes of the host
// reach an open file, even one without a name.
std::string descriptor_path(long pid, int fd) {
  return "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
}

// Gives the open file fd the name PATH.  Returns 0 or the errno.
int link_descriptor(int fd, const std::string& path) {
  const std::string link = descriptor_path(static_cast<long>(getpid()), fd);
  errno = 0;
  if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno_or_eio();
}
#endif

// ---------------------------------------------------------------------------
// Creating.

// Opens the target itself when it is special.  Returns 0 or the errno.
int open_in_place(FileTarget& out) {
  errno = 0;
  const int fd = open(out.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | open_flags, 0666);
  if (fd < 0) return errno_or_eio();
  out.fd = fd;
  // A pipe cannot seek: its bytes go in order.
  out.sequential = seek_here(fd) < 0;
  out.next = 0;
  return 0;
}

// Opens a new file beside the target, TARGET.tmpN (names already taken are
// skipped, so nothing that exists is ever overwritten before the rename).
// Returns 0 or the errno.
int create_named(FileTarget& out) {
  for (int n = 0; n < temporary_names; ++n) {
    std::string temporary = temporary_name(out.target, n);
    errno = 0;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | open_flags, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno_or_eio();
#ifndef _WIN32
    if (!hold(fd, temporary)) {
      close(fd);
      continue;
    }
#endif
    out.fd = fd;
    out.temporary.swap(temporary);  // cannot fail: the target owns the file from here
    return 0;
  }
  errno = EEXIST;
  return errno_or_eio();
}

// Opens an unnamed file in the target's folder, when the file system makes
// one and this process can reach it under /proc (to link it).  Returns
// false, with nothing opened, otherwise.
bool create_unnamed(FileTarget& out) {
#if defined(O_TMPFILE) && !defined(_WIN32)
  const std::size_t slash = out.target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : out.target.substr(0, slash);
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | open_flags, 0666);
  if (fd < 0) return false;
  struct stat mine, linked;
  const std::string link = descriptor_path(static_cast<long>(getpid()), fd);
  if (fstat(fd, &mine) != 0 || stat(link.c_str(), &linked) != 0 || !same_file(mine, linked)) {
    close(fd);
    return false;
  }
  flock(fd, LOCK_EX | LOCK_NB);  // held when the file gets a name
  out.fd = fd;
  out.unnamed = true;
  return true;
#else
  (void)out;
  return false;
#endif
}

// Links an unnamed temporary to the first free TARGET.tmpN.  Returns 0 or
// the errno.
int link_to_temporary(FileTarget& out) {
#ifndef _WIN32
  for (int n = 0; n < temporary_names; ++n) {
    std::string temporary = temporary_name(out.target, n);
    const int e = link_descriptor(out.fd, temporary);
    if (e == EEXIST) continue;
    if (e != 0) return e;
    out.temporary.swap(temporary);
    out.unnamed = false;
    return 0;
  }
#endif
  return EEXIST;
}

// Puts an unnamed temporary in place: linked to the target's name when it
// is free, else to a named temporary that the caller renames.  Returns 0
// or the errno.
int place_unnamed(FileTarget& out) {
#ifndef _WIN32
  const int e = link_descriptor(out.fd, out.target);
  if (e == 0) {
    out.unnamed = false;
    return 0;
  }
  if (e != EEXIST) return e;
#endif
  return link_to_temporary(out);
}

int close_target(FileTarget& out) {
  const int fd = out.fd;
  out.fd = -1;
  // Closing can report a write that failed late (a full disk, a lost mount).
  errno = 0;
  return close(fd) != 0 ? errno_or_eio() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string failure_reason(int error) {
  return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

int errno_or_eio() { return errno != 0 ? errno : EIO; }

void target_failure(const FileTarget& out, const char* verb, int error) {
  raise_error(out.name + " cannot be " + verb + failure_reason(error) + "\n");
}

FileReader::~FileReader() {
  if (fd >= 0) close(fd);
}

FileReader::FileReader(FileReader&& o) noexcept
    : fd(o.fd), name(std::move(o.name)), memory(o.memory), memory_bytes(o.memory_bytes) {
  o.fd = -1;
  o.memory = nullptr;
  o.memory_bytes = 0;
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this == &o) return *this;
  if (fd >= 0) close(fd);
  fd = o.fd;
  name = std::move(o.name);
  memory = o.memory;
  memory_bytes = o.memory_bytes;
  o.fd = -1;
  o.memory = nullptr;
  o.memory_bytes = 0;
  return *this;
}

void open_reader(FileReader& in, const std::string& name) {
  if (in.fd >= 0) close(in.fd);
  in.fd = -1;
  in.memory = nullptr;
  in.memory_bytes = 0;
  in.name = name;
  errno = 0;
  const int fd = open(name.c_str(), O_RDONLY | open_flags);
  if (fd < 0) raise_error(name + " cannot be opened" + failure_reason(errno_or_eio()) + "\n");
  in.fd = fd;
  struct stat st;
  errno = 0;
  if (fstat(fd, &st) != 0)
    raise_error(name + " cannot be opened" + failure_reason(errno_or_eio()) + "\n");
  if ((st.st_mode & S_IFMT) == S_IFDIR) raise_error(name + " is a folder\n");
  if ((st.st_mode & S_IFMT) != S_IFREG) raise_error(name + " is not a regular file\n");
}

void open_memory(FileReader& in, const std::string& name, const void* data, int64_t bytes) {
  if (in.fd >= 0) close(in.fd);
  in.fd = -1;
  in.name = name;
  static const unsigned char nothing = 0;  // stands for an empty buffer without an address
  in.memory = data != nullptr ? static_cast<const unsigned char*>(data) : &nothing;
  in.memory_bytes = data != nullptr && bytes > 0 ? bytes : 0;
}

int64_t file_length(const FileReader& in) {
  if (in.memory != nullptr) return in.memory_bytes;
  struct stat st;
  errno = 0;
  if (in.fd < 0 || fstat(in.fd, &st) != 0)
    raise_error(in.name + " cannot be read" + failure_reason(errno) + "\n");
  return static_cast<int64_t>(st.st_size);
}

int64_t read_at(const FileReader& in, int64_t offset, int64_t count, void* out) {
  if (count <= 0) return 0;
  unsigned char* p = static_cast<unsigned char*>(out);
  if (in.memory != nullptr) {
    if (offset >= in.memory_bytes) return 0;
    const int64_t n = std::min(count, in.memory_bytes - offset);
    std::memcpy(p, in.memory + offset, static_cast<std::size_t>(n));
    return n;
  }
  int64_t done = 0;
  while (done < count) {
    const std::size_t chunk = static_cast<std::size_t>(std::min(count - done, call_bytes));
    errno = 0;
    const auto n = pread(in.fd, p + done, chunk, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

void read_bytes(const FileReader& in, int64_t offset, int64_t count, void* out) {
  if (offset < 0 || count < 0)
    bad(in, "no bytes " + text(offset) + " to " + text(offset + count - 1));
  errno = 0;
  const int64_t n = read_at(in, offset, count, out);
  if (n < 0)
    raise_error(in.name + " cannot be read at byte " + text(offset) +
                failure_reason(errno_or_eio()) + "\n");
  if (n < count)
    bad(in, "the file ends at byte " + text(offset + n) + ", inside bytes " + text(offset) +
                " to " + text(offset + count - 1));
}

// ---------------------------------------------------------------------------

FileTarget::~FileTarget() {
  if (fd >= 0) close(fd);
  if (!temporary.empty() && !part) std::remove(temporary.c_str());
}

int create_target(FileTarget& out, const std::string& name, bool unnamed) {
  out.name = name;
  out.target = final_path(name);
  if (is_special(out.target)) return open_in_place(out);
#ifndef _WIN32
  remove_stale_temporaries(out.target);
#endif
  if (unnamed && create_unnamed(out)) return 0;
  return create_named(out);
}

int write_at(FileTarget& out, int64_t offset, const void* data, int64_t count) {
  if (count <= 0) return 0;
  if (out.fd < 0) return EBADF;
  if (out.sequential && offset != out.next) return ESPIPE;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  int64_t done = 0;
  while (done < count) {
    const std::size_t chunk = static_cast<std::size_t>(std::min(count - done, call_bytes));
    errno = 0;
    const auto n = out.sequential ? write(out.fd, p + done, chunk)
                                  : pwrite(out.fd, p + done, chunk, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_or_eio();
    done += n;
  }
  if (out.sequential) out.next += count;
  return 0;
}

// Flushes, puts the temporary in place while this process still holds it
// (so that no rerun takes its name for a leftover) and closes.  A part and
// a target written in place are only closed.
int finish_target(FileTarget& out) {
  if (out.fd < 0) return EBADF;
  if (out.part || (!out.unnamed && out.temporary.empty())) return close_target(out);
  errno = 0;
  int error = sync_data(out.fd) != 0 ? errno_or_eio() : 0;
  if (error == 0 && out.unnamed) error = place_unnamed(out);
  if (error == 0 && !out.temporary.empty()) {
#ifdef _WIN32
    // rename does not replace an existing file here, nor can an open file move.
    close_target(out);
    std::remove(out.target.c_str());
#endif
    errno = 0;
    if (std::rename(out.temporary.c_str(), out.target.c_str()) != 0)
      error = errno_or_eio();
    else
      out.temporary.clear();
  }
  const int closed = out.fd >= 0 ? close_target(out) : 0;
  return error != 0 ? error : closed;
}

void open_target(FileTarget& out, const std::string& name) {
  const int e = create_target(out, name, false);
  if (e != 0) target_failure(out, "created", e);
}

void open_unnamed_target(FileTarget& out, const std::string& name) {
  const int e = create_target(out, name, true);
  if (e != 0) target_failure(out, "created", e);
}

void open_part(FileTarget& out, const std::string& name, const std::string& temporary) {
  out.name = name;
  out.target = final_path(name);
  out.temporary = temporary;
  out.part = true;
  errno = 0;
  const int fd = open(temporary.c_str(), O_WRONLY | open_flags);
  if (fd < 0) target_failure(out, "written", errno_or_eio());
  out.fd = fd;
}

// A place is "name:PATH", or "fd:PID:FD:DEVICE:INODE" for an unnamed file.
std::string temporary_place(const FileTarget& owner) {
#ifndef _WIN32
  struct stat st;
  if (owner.unnamed && fstat(owner.fd, &st) == 0)
    return "fd:" + std::to_string(static_cast<long>(getpid())) + ":" + std::to_string(owner.fd) +
           ":" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
#endif
  return "name:" + owner.temporary;
}

bool open_placed_part(FileTarget& out, const std::string& name, const std::string& place) {
  if (place.compare(0, 5, "name:") == 0) {
    open_part(out, name, place.substr(5));
    return true;
  }
#ifndef _WIN32
  long pid = 0;
  int descriptor = -1;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(place.c_str(), "fd:%ld:%d:%llu:%llu", &pid, &descriptor, &device, &inode) != 4)
    return false;
  const int fd = open(descriptor_path(pid, descriptor).c_str(), O_WRONLY | open_flags);
  if (fd < 0) return false;  // no such process here, or not ours to reach
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != device ||
      static_cast<unsigned long long>(st.st_ino) != inode) {
    close(fd);  // a namesake process of this host
    return false;
  }
  out.name = name;
  out.target = final_path(name);
  out.part = true;
  out.fd = fd;
  return true;
#else
  (void)out;
  (void)name;
  return false;
#endif
}

std::string name_temporary(FileTarget& owner) {
  if (owner.unnamed) {
    const int e = link_to_temporary(owner);
    if (e != 0) target_failure(owner, "created", e);
  }
  return temporary_place(owner);
}

void write_bytes(FileTarget& out, int64_t offset, const void* data, int64_t count) {
  if (offset < 0 || count < 0) target_failure(out, "written", EINVAL);
  const int e = write_at(out, offset, data, count);
  if (e != 0) target_failure(out, "written", e);
}

void commit(FileTarget& out) {
  const int e = finish_target(out);
  if (e != 0) target_failure(out, "written", e);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Targets written beside their name (files/file_io.h): an unnamed temporary
// has no name until it is in place, a killed writer leaves nothing (or, on
// the named fallback, a temporary that the next writer removes), a live
// writer's temporary stays, and other processes reach the owner's
// temporary to write their parts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "files/file_io.h"
#include "program_fixtures.h"
#include "support/errors.h"

namespace {

using program_fixtures::exists;
using program_fixtures::file_text;
using program_fixtures::Scratch;
namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void put_text(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

void write_text(FileTarget& out, int64_t at, const std::string& text) {
  write_bytes(out, at, text.data(), static_cast<int64_t>(text.size()));
}

// Writes TEXT at offset `at` of the temporary at PLACE as another process
// does; returns that process's exit status (0: written).
int write_part_elsewhere(const std::string& target, const std::string& place, int64_t at,
                         const std::string& text) {
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      FileTarget part;
      ok = open_placed_part(part, target, place);
      if (ok) {
        write_text(part, at, text);
        commit(part);
      }
    } catch (const ArgError&) {
      ok = false;
    }
    _exit(ok ? 0 : 1);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST(FileTargets, UnnamedTemporaryHasNoNameUntilItIsInPlace) {
  struct Case {
    const char* name;
    const char* before;  // the target's bytes before, or null: no target
    bool through_link;   // the name is a symbolic link to the target
  };
  for (const Case& c : {Case{"a new target", nullptr, false}, Case{"a replaced target", "old", false},
                        Case{"a target behind a link", "old", true}}) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const std::string target = dir / "t.bin", name = c.through_link ? dir / "link" : target;
    if (c.before != nullptr) put_text(target, c.before);
    if (c.through_link) fs::create_symlink(target, name);
    const std::set<std::string> before = names_in(dir.dir);
    {
      FileTarget out;
      open_unnamed_target(out, name);
      EXPECT_TRUE(out.unnamed);
      EXPECT_TRUE(out.temporary.empty());
      write_text(out, 3, "def");
      write_text(out, 0, "abc");
      EXPECT_EQ(names_in(dir.dir), before);
      EXPECT_EQ(file_text(target), c.before != nullptr ? c.before : "");
      commit(out);
    }
    EXPECT_EQ(file_text(target), "abcdef");
    std::set<std::string> after = before;
    after.insert("t.bin");
    EXPECT_EQ(names_in(dir.dir), after);
    if (c.through_link) {
      EXPECT_TRUE(fs::is_symlink(name));
    }
  }
}

TEST(FileTargets, WithoutCommitNothingIsLeftAndTheTargetStays) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    Scratch dir;
    const std::string target = dir / "t.bin";
    put_text(target, "old");
    {
      FileTarget out;
      if (unnamed)
        open_unnamed_target(out, target);
      else
        open_target(out, target);
      write_text(out, 0, "new bytes");
    }
    EXPECT_EQ(names_in(dir.dir), std::set<std::string>{"t.bin"});
    EXPECT_EQ(file_text(target), "old");
  }
}

// A writer killed with SIGKILL: its unnamed temporary is gone with it; its
// named one stays, unlocked, until the next writer of the target removes
// it, while the named temporary of a live writer stays.
TEST(FileTargets, KilledWriterLeavesNothingThatOutlivesTheNextWrite) {
  Scratch dir;
  const std::string hidden = dir / "hidden.bin", named = dir / "named.bin";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    FileTarget a, b;
    open_unnamed_target(a, hidden);
    open_target(b, named);
    write_text(a, 0, "partial");
    write_text(b, 0, "partial");
    const char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(names_in(dir.dir), std::set<std::string>{"named.bin.tmp0"});

  // A live writer of the same target: its temporary stays.
  FileTarget live;
  open_target(live, named);
  EXPECT_EQ(live.temporary, named + ".tmp0");  // the stale one was removed first
  FileTarget next;
  open_unnamed_target(next, named);
  EXPECT_TRUE(exists(named + ".tmp0"));
  write_text(next, 0, "whole");
  commit(next);
  EXPECT_EQ(file_text(named), "whole");
  EXPECT_EQ(names_in(dir.dir), (std::set<std::string>{"named.bin", "named.bin.tmp0"}));
}

// Another process writes its part of the owner's unnamed temporary through
// the owner's descriptor; a process that cannot reach it (a place of
// another host) has the owner name the temporary and opens it by name.
TEST(FileTargets, PartsReachTheOwnersTemporary) {
  Scratch dir;
  const std::string target = dir / "t.bin";
  FileTarget owner;
  open_unnamed_target(owner, target);
  write_text(owner, 0, "head.");
  const std::string place = temporary_place(owner);
  EXPECT_EQ(write_part_elsewhere(target, place, 5, "part."), 0);
  // A descriptor of another host's process: here a namesake of another file.
  FileTarget other;
  open_unnamed_target(other, dir / "other.bin");
  std::string elsewhere = temporary_place(other);
  elsewhere.replace(elsewhere.rfind(':') + 1, std::string::npos, "1");
  FileTarget unreachable;
  EXPECT_FALSE(open_placed_part(unreachable, dir / "other.bin", elsewhere));
  EXPECT_EQ(unreachable.fd, -1);

  const std::string by_name = name_temporary(owner);
  EXPECT_EQ(by_name, "name:" + target + ".tmp0");
  EXPECT_TRUE(exists(target + ".tmp0"));
  EXPECT_EQ(write_part_elsewhere(target, by_name, 10, "tail"), 0);
  commit(owner);
  EXPECT_EQ(file_text(target), "head.part.tail");
  EXPECT_EQ(names_in(dir.dir), std::set<std::string>{"t.bin"});
}

}  // namespace

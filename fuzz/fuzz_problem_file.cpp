// SPDX-License-Identifier: GPL-3.0-or-later
// The problem file reader over arbitrary bytes: read_problem_description,
// then every element of every record and the trailer's payload.  Whatever
// the bytes, it returns or throws ArgError with a one-line message that
// names the input and ends in a line feed; a description it accepts keeps
// its promises (the layout inside the file, P's entries in range).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/problem_file.h"
#include "support/errors.h"

namespace {

[[noreturn]] void breach(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "breach: %s %s\n", what, detail.c_str());
  std::abort();
}

void check_message(const std::string& m) {
  if (m.empty() || m.back() != '\n' || m.find('\n') != m.size() - 1)
    breach("not one line ending in a line feed:", m);
  if (m.compare(0, 5, "input") != 0) breach("the message does not name the input:", m);
}

void check_description(const FileReader& in, const ProblemDescription& d) {
  const ProblemLayout& L = d.layout;
  if (L.end > d.file_bytes) breach("the layout ends beyond the file");
  const int64_t tail = d.file_bytes - L.end;
  if ((d.header.flags & flag_trailer) ? tail != d.trailer_bytes + 16 : tail != 0)
    breach("bytes after s that the description does not account for");
  if (!d.header.has_extents && d.header.flags != 0) breach("flags without the marker");
  for (int64_t v : d.P)
    if (v < 0 || v >= d.mdims.vecs) breach("a P entry out of range");
  std::vector<double> block(64);
  for (int r = 0; r < REC_COUNT; ++r)
    for (int64_t first = 0; first < L.count[r]; first += 64) {
      const int64_t n = std::min<int64_t>(64, L.count[r] - first);
      read_elements(in, d, static_cast<Record>(r), first, n, block.data());
    }
  std::vector<unsigned char> payload(static_cast<std::size_t>(d.trailer_bytes));
  read_bytes(in, d.trailer_offset, d.trailer_bytes, payload.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FileReader in;
  open_memory(in, "input", data, static_cast<int64_t>(size));
  bool described = false;
  try {
    const ProblemDescription d = read_problem_description(in);
    described = true;
    check_description(in, d);
  } catch (const ArgError& e) {
    // Once described, every read lies inside the file.
    if (described) breach("a read of an accepted file failed:", e.message);
    check_message(e.message);
  }
  return 0;
}

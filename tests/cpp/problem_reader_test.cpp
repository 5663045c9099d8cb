// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the problem file back, and the positioned writer of the solver
// program: round trips bit for bit, every malformed file refused with a
// message naming the file, the field and its offset, and files assembled
// from parts identical to the module's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "program_fixtures.h"
#include "files/problem_file.h"
#include "messages.h"
#include "support/errors.h"

using namespace fixtures;

namespace {

// Passes one fixed name to the shared folder fixture, so that a test only has to declare a Folder.
// Both the ProblemReader and the ProblemWriter tests use it.
struct Folder : program_fixtures::Folder {
  Folder() : program_fixtures::Folder("problem_reader") {}
};

using Bytes = std::vector<unsigned char>;
using program_fixtures::entries;
using program_fixtures::file_bytes;

// Writes the bytes straight to path, without the temporary file and commit of the solver's writer,
// so a test can store a damaged file or one with arbitrary content.
void put_file(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Stores the low n bytes of v, lowest byte first, whatever the byte order of the machine. A
// negative number arrives as its two's complement: -1 with n = 4 gives four bytes 0xff. The bytes
// at to at + n - 1 must already exist, since nothing here grows f; append_le does that.
void set_le(Bytes& f, std::size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) f[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void append_le(Bytes& f, uint64_t v, int n) {
  // Growing first makes room for set_le, which then fills the last n bytes. On the worked file of
  // 836 bytes, appending 8 bytes puts the value at bytes 836 to 843.
  f.resize(f.size() + n);
  set_le(f, f.size() - n, v, n);
}

// Compares bits and not values: -0.0 and 0.0 differ here, while a NaN equals a NaN of the same
// pattern; == would say the opposite in both cases. The test for n == 0 comes first because an
// empty vector may give a null pointer, which memcmp must not receive.
bool same_bits(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// A problem with every value the file holds, and the module's file of it.
struct FileProblem {
  ImageDims dims;
  Manifold man;
  // The order must be that of the Record values, because the tests use a record's number as the
  // index into this list.
  std::vector<std::vector<double>> arrays;  // u, w, ubar, wbar, p, g, q, s
  double lambda = 0.25, sigma = 0.5, tau = -0.125, theta = 1.0;
  int32_t maxiter = 7;

  // Draws the manifold first and then the eight arrays from one generator, so the same shape and
  // seed give the same problem again. A test may change man afterwards, as worked_file does with
  // P, as long as the counts stay the same.
  FileProblem(const std::vector<int>& ext, int vecs, int dm, int gr, int pts, unsigned seed) {
    std::mt19937 rng(seed);
    dims.mimage = static_cast<int32_t>(ext.size());
    // A negative number that the round trip expects back unchanged: the reader hands components on
    // without a range check.
    dims.components = -3;
    dims.extents.assign(ext.begin(), ext.end());
    dims.pixels = static_cast<int32_t>(product(ext));
    man = random_manifold(vecs, dm, gr, pts, rng);
    // nu counts the elements of u, ubar and s, nw those of w, wbar and g; p has vecs * m * N and q
    // has N. For FileProblem({4}, 3, 1, 2, 2, 11) that is nu = 3 * 4 = 12 and nw = 1 * 2 * 1 * 4 =
    // 8. The cast of dm makes the whole product run in size_t.
    const std::size_t N = product(ext), m = ext.size(), nu = vecs * N,
                      nw = std::size_t(dm) * gr * m * N;
    for (std::size_t n : {nu, nw, nu, nw, vecs * m * N, nw, N, nu})
      arrays.push_back(random_values(n, rng));
    // The guards are needed because an extent of 0, or vecs of 0, leaves the array without a first
    // element.
    if (nu > 0) arrays[0][0] = -0.0;  // signs of zero and odd values survive
    if (nw > 0) arrays[1][0] = std::numeric_limits<double>::quiet_NaN();
  }

  // Built anew at each call, so that a change made to man after construction, such as a new P,
  // reaches the file.
  ManifoldData manifold() const { return manifold_data(man); }

  void write(const std::string& path) const {
    write_problem_file(path, dims, manifold(), lambda, maxiter, sigma, tau, theta,
                       arrays[0].data(), arrays[1].data(), arrays[2].data(), arrays[3].data(),
                       arrays[4].data(), arrays[5].data(), arrays[6].data(), arrays[7].data());
  }

  // The module's file written as dir/module.bin, and its bytes.
  Bytes module_bytes(const Folder& dir) const {
    // The name is fixed, so a second call in the same folder replaces the file. It also stays
    // there, which is why the writer tests count two entries: this file and their own.
    write(dir / "module.bin");
    return file_bytes(dir / "module.bin");
  }
};

// Reads only the description of the bytes in f and returns the message of the error, or "no error"
// when the file is accepted. The name stands where a path would, so the messages begin with "F: ".
// The values of the records are not fetched, but a file too short for them is still refused.
std::string read_message(const Bytes& f, const std::string& name = "F") {
  return message_of([&] {
    FileReader in;
    open_memory(in, name, f.data(), static_cast<int64_t>(f.size()));
    ProblemDescription d = read_problem_description(in);
  });
}

// The worked layout of a one-dimensional image of 4 pixels: 3 labels,
// dmanifold 1, 2 simplices of 2 corners.  836 bytes: A at 44, B at 64,
// P at 100, b at 136, lambda at 160, u's count at 196, w's at 296, s's at
// 736.
Bytes worked_file(const Folder& dir) {
  FileProblem pr({4}, 3, 1, 2, 2, 11);
  // Fixed corners in place of the random ones: simplex 0 joins vertices 0 and 1, simplex 1
  // vertices 2 and 1. The later tests damage single entries of P or place data points on the
  // simplices, and rely on these numbers.
  pr.man.P = {0, 1, 2, 1};
  pr.write(dir / "worked.bin");
  return file_bytes(dir / "worked.bin");
}

// The header of a one-dimensional image of four pixels with these flags.
ProblemHeader four_pixels(int32_t flags) {
  ProblemHeader h;
  h.pixels = 4;
  h.mimage = 1;
  h.has_extents = true;
  h.extents[0] = 4;
  // A one-dimensional image stores 1 as its second extent; the reader refuses another value there.
  h.extents[1] = 1;
  h.flags = flags;
  return h;
}

// The worked file of the observed part: a one-dimensional image of four
// pixels on the triangle of FileProblem({4}, 3, 1, 2, 2, 11), its part o
// (vertices of two coordinates) and the observed values f (2 x 4).
ObservedPart triangle_part() {
  ObservedPart o;
  o.kind = kind_sphere;
  o.d = 2;
  // Three columns of two coordinates, one for each of the 3 labels: the corners of an equilateral
  // triangle on the unit circle, at 0, 120 and 240 degrees. The term and the scale keep their
  // defaults.
  o.vertices = {1, 0, -0.5, 0.8660254037844386, -0.5, -0.8660254037844386};
  return o;
}
// Writes a complete file through the solver's writer: the head with the observed part, the eight
// records, then f. The problem must have the shape {4} with counts that fit the part, and f must
// hold lay.observed_count values, since the lengths are taken from the layout and not from the
// vectors. The writer does not judge the part's term or scale, so the tests can store bad ones and
// let the reader refuse them.
void write_observed_file(const std::string& path, const FileProblem& pr, const ObservedPart& o,
                         const std::vector<double>& f) {
  const ProblemHeader h = four_pixels(flag_observed);
  FileTarget out;
  open_target(out, path);
  write_problem_head(out, h, pr.manifold(), 0.25, 7, 0.5, 0.125, 1.0, nullptr, &o);
  // The layout must be given the same part as the head. The part takes 76 bytes here (160 to 235),
  // so u's elements start at 276 and not at 200; a layout without it would put the records over
  // the part and the parameters.
  const ProblemLayout lay = problem_layout(pr.manifold().mdims, 4, 1, 0, &o);
  for (int r = 0; r < REC_COUNT; ++r)
    write_elements(out, lay, static_cast<Record>(r), 0, lay.count[r], pr.arrays[r].data());
  write_observed(out, lay, 0, lay.observed_count, f.data());
  commit(out);
}

}  // namespace

TEST(ProblemReader, RoundTripsEveryValueBitForBit) {
  Folder dir;
  // Besides ordinary images of one and two dimensions, the cases hold the empty ones: no dimension
  // at all, an extent of 0 in either place, and manifold counts of 0. Several arrays then have no
  // elements, but their counts are still in the file.
  const struct {
    std::vector<int> extents;
    int vecs, dm, gr, pts;
  } cases[] = {{{4}, 3, 1, 2, 2}, {{3, 2}, 5, 2, 3, 3}, {{}, 2, 1, 1, 2}, {{0}, 2, 1, 1, 1},
               {{2, 0}, 1, 2, 1, 1}, {{1, 5}, 4, 0, 0, 0}, {{3}, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    // The first extent labels the case in a failure report; -1 stands for the case without
    // extents, where extents[0] does not exist.
    SCOPED_TRACE(c.extents.size() ? c.extents[0] : -1);
    FileProblem pr(c.extents, c.vecs, c.dm, c.gr, c.pts, 5);
    const std::string path = dir / "p.bin";
    pr.write(path);
    FileReader in;
    open_reader(in, path);
    const ProblemDescription d = read_problem_description(in);
    EXPECT_EQ(d.header.pixels, pr.dims.pixels);
    EXPECT_EQ(d.header.mimage, pr.dims.mimage);
    EXPECT_EQ(d.header.components, -3);
    EXPECT_TRUE(d.header.has_extents);
    const int32_t m = pr.dims.mimage;
    // The header has two places for extents whatever mimage is. Unused ones are 0 for mimage 0,
    // and the second is 1 for mimage 1: {4} is read back as 4 and 1, {3, 2} as 3 and 2, {} as 0
    // and 0.
    EXPECT_EQ(d.header.extents[0], m >= 1 ? pr.dims.extents[0] : 0);
    EXPECT_EQ(d.header.extents[1], m == 2 ? pr.dims.extents[1] : m == 1 ? 1 : 0);
    EXPECT_EQ(d.header.flags, 0);
    EXPECT_EQ(d.mdims.vecs, c.vecs);
    EXPECT_EQ(d.mdims.dmanifold, c.dm);
    EXPECT_EQ(d.mdims.gradients, c.gr);
    EXPECT_EQ(d.mdims.points, c.pts);
    EXPECT_TRUE(d.A.size() == pr.man.A.size() && same_bits(d.A.data(), pr.man.A.data(), 8 * d.A.size()));
    EXPECT_TRUE(d.B.size() == pr.man.B.size() && same_bits(d.B.data(), pr.man.B.data(), 8 * d.B.size()));
    EXPECT_EQ(d.P, pr.man.P);
    EXPECT_TRUE(d.b.size() == pr.man.b.size() && same_bits(d.b.data(), pr.man.b.data(), 8 * d.b.size()));
    EXPECT_EQ(d.lambda, pr.lambda);
    EXPECT_EQ(d.maxiter, pr.maxiter);
    EXPECT_EQ(d.sigma, pr.sigma);
    EXPECT_EQ(d.tau, pr.tau);
    EXPECT_EQ(d.theta, pr.theta);
    // Without a trailer the last record ends the file, so the end that the layout computes, the
    // size that the reader saw and the size on disk must agree.
    EXPECT_EQ(d.file_bytes, d.layout.end);
    EXPECT_EQ(d.file_bytes, static_cast<int64_t>(file_bytes(path).size()));
    const ManifoldData view = d.manifold();
    // The view points into the vectors of d and holds no copy, so it can be used only as long as d
    // lives and its vectors are not resized.
    EXPECT_EQ(view.A, d.A.data());
    EXPECT_EQ(view.P, d.P.data());
    for (int r = 0; r < REC_COUNT; ++r) {
      const std::vector<double>& want = pr.arrays[r];
      // This has to stop the test, because the buffers below are sized by want while the reads
      // take their length from the layout; a larger count would write past their ends.
      ASSERT_EQ(d.layout.count[r], static_cast<int64_t>(want.size())) << record_names[r];
      // Whole, and in two pieces that meet anywhere.
      std::vector<double> got(want.size(), 99.0);
      read_elements(in, d, static_cast<Record>(r), 0, d.layout.count[r], got.data());
      EXPECT_TRUE(same_bits(got.data(), want.data(), 8 * want.size())) << record_names[r];
      // An odd count gives the second piece one element more: the 5 elements of q for the extents
      // {1, 5} are read as 2 and 3. A count of 0 makes both reads empty, which must be accepted
      // too.
      const int64_t half = d.layout.count[r] / 2;
      std::vector<double> tail(want.size() - half);
      read_elements(in, d, static_cast<Record>(r), half, d.layout.count[r] - half, tail.data());
      EXPECT_TRUE(same_bits(tail.data(), want.data() + half, 8 * tail.size())) << record_names[r];
    }
    // The same bytes from memory give the same description.
    const Bytes bytes = file_bytes(path);
    FileReader mem;
    open_memory(mem, path, bytes.data(), static_cast<int64_t>(bytes.size()));
    const ProblemDescription e = read_problem_description(mem);
    EXPECT_EQ(e.layout.end, d.layout.end);
    EXPECT_EQ(e.P, d.P);
  }
}

TEST(ProblemReader, LayoutOfTheWorkedExample) {
  // The 160 bytes before the parameters add up as 24 for the header, 16 for the four manifold
  // counts, then a count of 4 bytes and the elements for A (4 + 16), B (4 + 32), P (4 + 32) and b
  // (4 + 24).
  const ProblemLayout L = problem_layout({3, 1, 2, 2}, 4, 1);
  EXPECT_EQ(L.params, 160);
  const int64_t counts[REC_COUNT] = {12, 8, 12, 8, 12, 8, 4, 12};
  for (int r = 0; r < REC_COUNT; ++r) EXPECT_EQ(L.count[r], counts[r]) << r;
  // An offset points to a record's first element, past its count of 4 bytes. The parameters take
  // 36 bytes from 160, so u's count lies at 196 and its elements start at 200.
  EXPECT_EQ(L.offset[REC_U], 200);
  EXPECT_EQ(L.offset[REC_W], 300);
  EXPECT_EQ(L.offset[REC_S], 740);
  EXPECT_EQ(L.end, 836);
  // One element over the limit: 1 << 28 pixels with vecs 1 make 268435456 elements of u.
  EXPECT_EQ(message_of([] { problem_layout({1, 1, 1, 1}, 1 << 28, 1); }),
            "u must have at most 268435455 elements for the problem file\n");
  EXPECT_EQ(message_of([] { problem_layout({1, -1, 1, 1}, 1, 1); }),
            "counts of the problem file must be 0 or more\n");
}

// Each row damages the worked file and names the message (after "F: ").
TEST(ProblemReader, MalformedFilesAreRefusedNamingFieldAndOffset) {
  Folder dir;
  const Bytes good = worked_file(dir);
  // The offsets in the rows hold only for this size, and a good file must pass, so that each
  // message below comes from the row's own edit. Both checks stop the test.
  ASSERT_EQ(good.size(), 836u);
  ASSERT_EQ(read_message(good), "no error");
  using Edit = std::function<void(Bytes&)>;
  auto cut = [](std::size_t n) { return Edit([n](Bytes& f) { f.resize(n); }); };
  // The edit keeps copies of at and v, because it runs in the loop below, long after this call has
  // returned. The same holds for the other helpers that build an Edit.
  auto i32 = [](std::size_t at, int64_t v) { return Edit([=](Bytes& f) { set_le(f, at, v, 4); }); };
  auto i64 = [](std::size_t at, int64_t v) { return Edit([=](Bytes& f) { set_le(f, at, v, 8); }); };
  // Applies a before b, and the order counts: the rows that flip or swap bytes from 844 on need
  // the trailer to be appended first.
  auto both = [](Edit a, Edit b) { return Edit([=](Bytes& f) { a(f); b(f); }); };
  const Edit trailer_flag = [](Bytes& f) { f[23] |= flag_trailer; };
  // A trailer of three words; the checksum follows.
  const Edit trailer = [](Bytes& f) {
    // The length goes to bytes 836 to 843, the words to 844 to 867 and the checksum to 868 to 875.
    // The checksum is taken over the words already in f, so it must be appended last.
    f[23] |= flag_trailer;
    append_le(f, 24, 8);
    for (uint64_t w : {1ull, 2ull, 0x8000000000000000ull}) append_le(f, w, 8);
    append_le(f, trailer_checksum(f.data() + 844, 24, 0), 8);
  };
  // The rows also fix the order of the checks. Where pixels and N0 change together, the extents
  // still agree, and the check of the element counts is reached. The large counts need wide
  // arithmetic: 32768 x 32768 x 4096 is 2^42, whose low 32 bits are 0. The trailer length
  // INT64_MAX - 7 is a multiple of 8, but adding it to offset 844 would overflow an int64.
  const struct {
    Edit edit;
    std::string message;  // a prefix when it ends in "..."
  } rows[] = {
      {cut(0), "the file ends at byte 0, inside pixels (bytes 0 to 3)"},
      {cut(6), "the file ends at byte 6, inside mimage (bytes 4 to 7)"},
      {cut(10), "the file ends at byte 10, inside components (bytes 8 to 11)"},
      {cut(20), "the file ends at byte 20, inside the header's extents and flags (bytes 12 to 23)"},
      {cut(26), "the file ends at byte 26, inside vecs (bytes 24 to 27)"},
      {cut(38), "the file ends at byte 38, inside points (bytes 36 to 39)"},
      {cut(42), "the file ends at byte 42, inside the count of A (bytes 40 to 43)"},
      {cut(50), "the file ends at byte 50, inside A (bytes 44 to 59)"},
      {cut(90), "the file ends at byte 90, inside B (bytes 64 to 95)"},
      {cut(98), "the file ends at byte 98, inside the count of P (bytes 96 to 99)"},
      {cut(131), "the file ends at byte 131, inside P (bytes 100 to 131)"},
      {cut(140), "the file ends at byte 140, inside b (bytes 136 to 159)"},
      {cut(165), "the file ends at byte 165, inside lambda (bytes 160 to 167)"},
      {cut(170), "the file ends at byte 170, inside maxiter (bytes 168 to 171)"},
      {cut(190), "the file ends at byte 190, inside theta (bytes 188 to 195)"},
      {cut(198), "the file ends at byte 198, inside the count of u (bytes 196 to 199)"},
      {cut(300), "the file ends at byte 300, inside w (bytes 300 to 363)"},
      {cut(738), "the file ends at byte 738, inside the count of s (bytes 736 to 739)"},
      {cut(835), "the file ends at byte 835, inside s (bytes 740 to 835)"},
      {i32(0, -1), "pixels at byte 0 is -1, must be 0 or more"},
      {i32(4, -2), "mimage at byte 4 is -2, must be 0 or more"},
      {i32(4, 3), "mimage at byte 4 is 3: only one- or two-dimensional images supported at this moment"},
      {i32(12, 5), "the extents 5 x 1 at byte 12 give 5 pixels, pixels at byte 0 is 4"},
      {both(i32(4, 2), i32(16, 2)), "the extents 4 x 2 at byte 12 give 8 pixels, pixels at byte 0 is 4"},
      {i32(12, -4), "N0 at byte 12 is -4, must be 0 or more"},
      {i32(16, 2), "N1 at byte 16 is 2, must be 1 for a one-dimensional image"},
      {i32(4, 0), "N0 at byte 12 is 4, must be 0 for mimage 0"},
      {[](Bytes& f) { f[23] = 0x82; }, "flags at byte 23 are 130, unknown bits 128"},
      {i32(24, -1), "vecs at byte 24 is -1, must be 0 or more"},
      {i32(28, INT32_MIN), "dmanifold at byte 28 is -2147483648, must be 0 or more"},
      {i32(32, -3), "gradients at byte 32 is -3, must be 0 or more"},
      {i32(36, -5), "points at byte 36 is -5, must be 0 or more"},
      {i32(32, 1 << 30),
       "A would have 1 x 1 x 1073741824 elements (dmanifold x dmanifold x gradients), more than "
       "the 268435455 the file can hold"},
      {i32(36, INT32_MAX),
       "B would have 2147483647 x 1 x 2 elements (points x dmanifold x gradients), more than the "
       "268435455 the file can hold"},
      {i32(24, 1 << 28), "b would have 268435456 elements (vecs), more than the 268435455 the file can hold"},
      {both(i32(0, 1 << 27), i32(12, 1 << 27)),
       "u would have 3 x 134217728 elements (vecs x pixels), more than the 268435455 the file can hold"},
      {both(i32(28, 1 << 15), i32(32, 1 << 12)),
       "A would have 32768 x 32768 x 4096 elements (dmanifold x dmanifold x gradients), more than "
       "the 268435455 the file can hold"},
      {both(i32(0, INT32_MAX), i32(12, INT32_MAX)),
       "u would have 3 x 2147483647 elements (vecs x pixels), more than the 268435455 the file can hold"},
      {i32(40, 5), "count of A at byte 40 is 5, the manifold counts give 2"},
      {i32(60, -1), "count of B at byte 60 is -1, the manifold counts give 4"},
      {i32(96, 3), "count of P at byte 96 is 3, the manifold counts give 4"},
      {i32(132, 2), "count of b at byte 132 is 2, vecs gives 3"},
      {i64(116, 3), "P entry 2 at byte 116 is 3, must be from 0 to 2"},
      {i64(124, -1), "P entry 3 at byte 124 is -1, must be from 0 to 2"},
      {i64(100, INT64_MIN), "P entry 0 at byte 100 is -9223372036854775808, must be from 0 to 2"},
      {i32(196, 0), "count of u at byte 196 is 0, the header gives 12"},
      {i32(296, 9), "count of w at byte 296 is 9, the header gives 8"},
      {i32(736, 13), "count of s at byte 736 is 13, the header gives 12"},
      {[](Bytes& f) { f.resize(841); }, "5 bytes after s at byte 836, and no flag announces them"},
      {trailer_flag, "the file ends at byte 836, inside the trailer's length (bytes 836 to 843)"},
      {both(trailer_flag, [](Bytes& f) { append_le(f, 13, 8); }),
       "trailer length at byte 836 is 13, must be a multiple of 8 and 0 or more"},
      {both(trailer_flag, [](Bytes& f) { append_le(f, uint64_t(-8), 8); }),
       "trailer length at byte 836 is -8, must be a multiple of 8 and 0 or more"},
      {both(trailer_flag, [](Bytes& f) { append_le(f, 16, 8);
                                  // Only 8 bytes follow the length, so the file ends at 852, while
                                  // 16 bytes of trailer and 8 of checksum from 844 would need it
                                  // to reach 868.
                                  append_le(f, 0, 8); }),
       "the file ends at byte 852, inside the trailer of 16 bytes and its checksum from byte 844"},
      {both(trailer_flag, [](Bytes& f) { append_le(f, INT64_MAX - 7, 8); }),
       "the file ends at byte 844, inside the trailer of 9223372036854775800 bytes and its checksum "
       "from byte 844"},
      {both(trailer, [](Bytes& f) { f[850] ^= 1; }), "trailer checksum at byte 868 is ..."},
      {both(trailer, [](Bytes& f) { std::swap(f[844], f[852]); }), "trailer checksum at byte 868 is ..."},
      {both(trailer, [](Bytes& f) { f.push_back(0); }), "1 byte after the trailer's checksum at byte 868"},
  };
  for (const auto& row : rows) {
    // A fresh copy for each row, so that the edits do not add up.
    Bytes f = good;
    row.edit(f);
    const std::string got = read_message(f);
    // For a prefix row the three dots are cut off and rfind is started at position 0, where it can
    // only match at the very beginning. The checksum rows need this because their messages go on
    // with values that the table does not spell out.
    if (row.message.size() > 3 && row.message.compare(row.message.size() - 3, 3, "...") == 0)
      EXPECT_EQ(got.rfind("F: " + row.message.substr(0, row.message.size() - 3), 0), 0u) << got;
    else
      EXPECT_EQ(got, "F: " + row.message + "\n");
  }
  // Through a file the same checks run, and the message names the file.
  Bytes f = good;
  set_le(f, 296, 9, 4);
  const std::string path = dir / "bad.bin";
  put_file(path, f);
  EXPECT_EQ(message_of([&] {
              FileReader in;
              open_reader(in, path);
              read_problem_description(in);
            }),
            path + ": count of w at byte 296 is 9, the header gives 8\n");
}

// The worked layout with a points part: the three vertices and the
// midpoint of simplex 0.  The part lies at bytes 160 to 271 (n at 160,
// corners at 164, the simplices' count at 168 and the simplices at 172,
// alpha's count at 204 and alpha at 208); lambda moves to 272 and u's
// count to 308 (16 weights).
TEST(ProblemReader, PointsPartRoundTripsAndMalformedOnesAreRefused) {
  Folder dir;
  FileProblem pr({4}, 3, 1, 2, 2, 11);
  pr.man.P = {0, 1, 2, 1};
  DataPoints pts;
  pts.count = 4;
  // One simplex for each data point, then two corner weights for each in alpha. Point 2 has
  // weights 1 and 0 on simplex 1, whose corners are 2 and 1, so it is vertex 2; point 3, with 0.5
  // and 0.5 on simplex 0, is the midpoint between vertices 0 and 1.
  pts.simplex = {0, 0, 1, 0};
  pts.alpha = {1, 0, 0, 1, 1, 0, 0.5, 0.5};
  const ProblemHeader h = four_pixels(flag_points);
  const std::string path = dir / "points.bin";
  {
    FileTarget out;
    open_target(out, path);
    write_problem_head(out, h, pr.manifold(), 0.25, 7, 0.5, 0.125, 1.0, &pts);
    // The last argument is the number of data points. With it u and s have 4 x 4 = 16 elements,
    // while ubar keeps 3 x 4 = 12.
    const ProblemLayout lay = problem_layout(pr.manifold().mdims, 4, 1, 4);
    for (int r = 0; r < REC_COUNT; ++r) {
      // Sized by the layout and not taken from pr.arrays, whose u and s have only the 12 elements
      // of a problem without data points. One constant is enough, as only counts and offsets of
      // the records are checked here.
      const std::vector<double> v(static_cast<std::size_t>(lay.count[r]), 0.125);
      write_elements(out, lay, static_cast<Record>(r), 0, lay.count[r], v.data());
    }
    commit(out);
  }
  const Bytes good = file_bytes(path);
  FileReader in;
  open_reader(in, path);
  const ProblemDescription d = read_problem_description(in);
  EXPECT_EQ(d.points.count, 4);
  EXPECT_EQ(d.points.simplex, pts.simplex);
  EXPECT_EQ(d.points.alpha, pts.alpha);
  EXPECT_EQ(d.layout.params, 272);
  EXPECT_EQ(d.layout.count[REC_U], 16);
  EXPECT_EQ(d.layout.count[REC_UBAR], 12);
  EXPECT_EQ(d.layout.count[REC_S], 16);
  EXPECT_EQ(d.layout.offset[REC_U], 312);
  using Edit = std::function<void(Bytes&)>;
  auto i32 = [](std::size_t at, int64_t v) { return Edit([=](Bytes& f) { set_le(f, at, v, 4); }); };
  auto i64 = [](std::size_t at, int64_t v) { return Edit([=](Bytes& f) { set_le(f, at, v, 8); }); };
  // Copies the bits of the double into an integer, so that set_le can store it exactly, lowest
  // byte first.
  auto real = [](std::size_t at, double v) {
    return Edit([=](Bytes& f) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      set_le(f, at, bits, 8);
    });
  };
  // Column k of alpha starts at byte 208 + 16 k. Column 3 is at 256, and 0.25 in place of its
  // first 0.5 gives the sum 0.75. The row at byte 136 sets b of vertex 0 to 0, which is refused
  // because data point 0 puts weight on that vertex. Without the flag, u's count is looked for at
  // byte 196, where the low half of the fourth simplex number, a 0, lies.
  const struct {
    Edit edit;
    std::string message;
  } rows[] = {
      {[](Bytes& f) { f.resize(230); }, "the file ends at byte 230, inside alpha (bytes 208 to 271)"},
      {i32(160, 0), "the count of data points at byte 160 is 0, must be 1 or more"},
      {i32(164, 3), "corners at byte 164 is 3, must equal points (2)"},
      {i32(168, 3), "count of simplex at byte 168 is 3, the points part gives 4"},
      {i64(180, 2), "simplex of data point 1 at byte 180 is 2, must be from 0 to 1"},
      {i32(204, 7), "count of alpha at byte 204 is 7, the points part gives 8"},
      {real(208, -0.5), "alpha column 0 at byte 208 holds -0.5, must be finite and 0 or more"},
      {real(256, 0.25), "alpha column 3 at byte 256 sums to 0.75, must sum to 1"},
      {real(136, 0.0), "alpha column 0 at byte 208 weighs vertex 0, whose b is 0: it must be above 0"},
      {i32(308, 12), "count of u at byte 308 is 12, the points part gives 16"},
      // Without the flag the part is read as the parameters and records.
      {[](Bytes& f) { f[23] &= static_cast<unsigned char>(~flag_points); }, "some fault..."},
  };
  for (const auto& row : rows) {
    Bytes f = good;
    row.edit(f);
    const std::string got = read_message(f);
    // Here a row with dots asks only for some error; unlike in the table of the worked file, the
    // text before the dots is not compared.
    if (row.message.size() > 3 && row.message.compare(row.message.size() - 3, 3, "...") == 0)
      EXPECT_NE(got, "no error") << row.message;
    else
      EXPECT_EQ(got, "F: " + row.message + "\n");
  }
}

// The worked layout with an observed part (the sphere in R^2: the circle,
// d = 2): at bytes 160 to 235 (kind at 160, d at 164, the vertices' count
// at 168 and the vertices at 172, the points' count at 220, the term at
// 224, the scale at 228); lambda moves to 236 and u's count to 272; f's
// count at 912 and f (2 x 4) from 916, the file's end at 980.
TEST(ProblemReader, ObservedPartRoundTripsAndMalformedOnesAreRefused) {
  Folder dir;
  FileProblem pr({4}, 3, 1, 2, 2, 11);
  pr.man.P = {0, 1, 2, 1};
  const ObservedPart o = triangle_part();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two coordinates for each of the four pixels. The NaN pair and the -0.0 must come back bit for
  // bit, and the description must be read without an error, so the reader does not check the
  // values of f.
  const std::vector<double> f = {0.6, 0.8, nan, nan, -1, 0, 0, -0.0};
  const std::string path = dir / "observed.bin";
  write_observed_file(path, pr, o, f);
  const Bytes good = file_bytes(path);
  ASSERT_EQ(good.size(), 980u);
  FileReader in;
  open_reader(in, path);
  const ProblemDescription d = read_problem_description(in);
  EXPECT_EQ(d.observed.kind, kind_sphere);
  EXPECT_EQ(d.observed.d, 2);
  EXPECT_EQ(d.observed.vertices, o.vertices);
  EXPECT_TRUE(d.observed.points.empty());
  EXPECT_EQ(d.observed.term, term_squared);
  EXPECT_EQ(d.layout.params, 236);
  EXPECT_EQ(d.layout.observed, 916);
  std::vector<double> back(8);
  // Start and length count single doubles, not pixels: 8 is two coordinates times four pixels.
  read_observed(in, d, 0, 8, back.data());
  EXPECT_TRUE(same_bits(back.data(), f.data(), 8 * sizeof(double)));
  // The good file with a field changed: an int32, or a double's bits.
  auto with = [&](std::size_t at, uint64_t v, int bytes) {
    Bytes b = good;
    set_le(b, at, v, bytes);
    return b;
  };
  auto bits = [](double v) {
    uint64_t w;
    std::memcpy(&w, &v, 8);
    return w;
  };
  // With d = 3 the vertices' count of 6 would no longer fit either, as 3 x 3 = 9. The expected
  // message names d, so the kind's own rule for d is checked before that count.
  Bytes strip_of_three = with(160, kind_strip, 4);
  set_le(strip_of_three, 164, 3, 4);
  // Vertex 0 takes bytes 172 to 187, and 8 zero bytes are the double 0.0, so both its coordinates
  // become 0.
  Bytes zero_vertex = with(172, 0, 8);
  set_le(zero_vertex, 180, 0, 8);
  const Bytes cut(good.begin(), good.begin() + 950);
  Bytes longer = good;
  longer.push_back(0);
  const std::pair<Bytes, std::string> refused[] = {
      {with(160, 5, 4), "kind at byte 160 is 5, must be 1 (sphere), 2 (lines), 3 (Moebius strip) or 4 (Euclidean)"},
      {with(164, 1, 4), "d at byte 164 is 1, must be from 2 to 4096"},
      {strip_of_three, "d at byte 164 is 3, must be 2 for the Moebius strip"},
      {with(168, 5, 4), "count of vertices at byte 168 is 5, the observed part gives 6"},
      {zero_vertex, "vertices column 0 at byte 172 is zero, not a direction"},
      {with(180, bits(nan), 8), "vertices column 0 at byte 172 is not finite"},
      {with(220, 2, 4), "count of point coordinates at byte 220 is 2, the observed part gives 0"},
      {with(224, 9, 4), "data term at byte 224 is 9, must be 1 (squared distance), 2 (distance), 3 (Huber) or 4 (truncated)"},
      {with(228, bits(-1.0), 8), "scale at byte 228 is -1, must be finite and 0 or more"},
      {with(912, 6, 4), "count of f at byte 912 is 6, the observed part gives 8"},
      {cut, "the file ends at byte 950, inside f (bytes 916 to 979)"},
      {longer, "1 byte after f at byte 980, and no flag announces them"},
  };
  for (const auto& r : refused) EXPECT_EQ(read_message(r.first), "F: " + r.second + "\n");
  // A vertex need not be a unit vector (the maps normalise).
  EXPECT_EQ(read_message(with(188, bits(0.0), 8)), "no error");
}

// The data terms of the observed part (term at byte 224, scale at 228 of
// the worked layout above): each code read back with its scale, the scale
// of the Huber and the truncated term above 0, that of the others unused.
TEST(ProblemReader, ObservedDataTermsAndTheirScales) {
  Folder dir;
  FileProblem pr({4}, 3, 1, 2, 2, 11);
  pr.man.P = {0, 1, 2, 1};
  const std::vector<double> f = {0.6, 0.8, 1, 0, -1, 0, 0, 1};
  // The codes 0 and 5 lie just outside the valid 1 to 4. A scale of -0.0 passes the rule "0 or
  // more" and is stopped only by the stricter one for the Huber and truncated terms, hence its
  // different message from -0.5. The scale 2.5 of the distance term is unused but must still be
  // read back.
  const struct {
    int32_t term;
    double scale;
    std::string message;  // empty: read back
  } rows[] = {
      {term_squared, 0.0, ""},
      {term_distance, 0.0, ""},
      {term_distance, 2.5, ""},
      {term_huber, 0.3, ""},
      {term_truncated, 1e-3, ""},
      {term_huber, 0.0, "scale at byte 228 is 0, must be above 0 for data term 3 (Huber)"},
      {term_truncated, -0.0, "scale at byte 228 is 0, must be above 0 for data term 4 (truncated)"},
      {term_truncated, -0.5, "scale at byte 228 is -0.5, must be finite and 0 or more"},
      {term_huber, std::numeric_limits<double>::infinity(),
       "scale at byte 228 is inf, must be finite and 0 or more"},
      {0, 0.0,
       "data term at byte 224 is 0, must be 1 (squared distance), 2 (distance), 3 (Huber) or 4 "
       "(truncated)"},
      {5, 0.5,
       "data term at byte 224 is 5, must be 1 (squared distance), 2 (distance), 3 (Huber) or 4 "
       "(truncated)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("term " + std::to_string(row.term));
    ObservedPart o = triangle_part();
    o.term = row.term;
    o.scale = row.scale;
    const std::string path = dir / "terms.bin";
    write_observed_file(path, pr, o, f);
    const Bytes b = file_bytes(path);
    if (!row.message.empty()) {
      EXPECT_EQ(read_message(b), "F: " + row.message + "\n");
      // A refused file has no description to compare, so the row ends here.
      continue;
    }
    FileReader in;
    open_reader(in, path);
    const ProblemDescription d = read_problem_description(in);
    EXPECT_EQ(d.observed.term, row.term);
    // Compared by bits, so a scale such as 0.3 must come back as exactly the double that was
    // written.
    EXPECT_TRUE(same_bits(&d.observed.scale, &row.scale, sizeof(double)));
  }
}

TEST(ProblemReader, WithoutTheMarkerTheHeaderHasNoExtents) {
  Folder dir;
  Bytes f = worked_file(dir);
  // Any 12 bytes that do not hold the marker: no extents, no flags (byte 23
  // would announce a trailer), no check of them.
  const char* junk = "\xff\xff\xff\xffzzzzMTW\x02";
  // Copies the 12 bytes over both extents, the marker and the flags, leaving out the string's
  // closing zero. Read as an extent, the first four would be N0 = -1, which is refused in a header
  // with the marker; that no error comes shows they are not read as one.
  std::memcpy(f.data() + 12, junk, 12);
  FileReader in;
  open_memory(in, "F", f.data(), static_cast<int64_t>(f.size()));
  const ProblemDescription d = read_problem_description(in);
  EXPECT_FALSE(d.header.has_extents);
  EXPECT_EQ(d.header.flags, 0);
  EXPECT_EQ(d.header.extents[0], 0);
  EXPECT_EQ(d.header.extents[1], 0);
  EXPECT_EQ(d.layout.end, 836);
  // The same for 12 zero bytes, as files of earlier writers hold.
  std::memset(f.data() + 12, 0, 12);
  // The same reader is opened again on the changed bytes; the description is read anew and takes
  // nothing from the first one.
  open_memory(in, "F", f.data(), static_cast<int64_t>(f.size()));
  EXPECT_FALSE(read_problem_description(in).header.has_extents);
}

TEST(ProblemReader, TrailerFrame) {
  Folder dir;
  const Bytes good = worked_file(dir);
  const uint64_t words[3] = {7, 0, 0xfedcba9876543210u};
  unsigned char payload[24];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 8; ++j) payload[8 * k + j] = static_cast<unsigned char>(words[k] >> (8 * j));
  // The checksum of parts adds up to that of the whole.
  const uint64_t whole = trailer_checksum(payload, 24, 0);
  // The last argument is the place of the part's first word in the whole trailer: the first 8
  // bytes are word 0, so the rest starts at word 1. The sums wrap modulo 2^64, so parts can be
  // hashed separately and added in any order.
  EXPECT_EQ(whole, trailer_checksum(payload, 8, 0) + trailer_checksum(payload + 8, 16, 1));
  EXPECT_EQ(whole, trailer_word_hash(7, 0) + trailer_word_hash(0, 1) +
                       trailer_word_hash(0xfedcba9876543210u, 2));
  // Words in another place give another sum.
  EXPECT_NE(trailer_word_hash(7, 0) + trailer_word_hash(0, 1),
            trailer_word_hash(0, 0) + trailer_word_hash(7, 1));
  // A zero word must count as well; with a hash of 0 it could be added or left out at this place
  // without changing the sum.
  EXPECT_NE(trailer_word_hash(0, 0), 0u);
  // An empty trailer still has its length and its checksum, so the file grows by 16 bytes to 852;
  // with three words it grows by 40 to 876. The second flag announces no bytes of its own.
  for (int64_t L : {0, 24}) {
    Bytes f = good;
    f[23] |= flag_trailer | flag_forward_gradient;
    append_le(f, static_cast<uint64_t>(L), 8);
    f.insert(f.end(), payload, payload + L);
    append_le(f, trailer_checksum(payload, L, 0), 8);
    FileReader in;
    open_memory(in, "F", f.data(), static_cast<int64_t>(f.size()));
    const ProblemDescription d = read_problem_description(in);
    EXPECT_EQ(d.header.flags, flag_trailer | flag_forward_gradient);
    EXPECT_EQ(d.trailer_offset, 844);
    EXPECT_EQ(d.trailer_bytes, L);
    EXPECT_EQ(d.file_bytes, 836 + 16 + L);
    unsigned char back[24] = {};
    read_bytes(in, d.trailer_offset, L, back);
    EXPECT_TRUE(same_bits(back, payload, static_cast<std::size_t>(L)));
  }
}

TEST(ProblemReader, FilesThatCannotBeRead) {
  Folder dir;
  // One reader serves all the attempts below: after an open that failed it must be usable for the
  // next.
  FileReader in;
  const std::string missing = dir / "missing.bin";
  EXPECT_EQ(message_of([&] { open_reader(in, missing); }),
            missing + " cannot be opened (No such file or directory)\n");
  EXPECT_EQ(message_of([&] { open_reader(in, dir.path); }), dir.path + " is a folder\n");
  EXPECT_EQ(message_of([&] { open_reader(in, "/dev/null"); }), "/dev/null is not a regular file\n");
  const std::string locked = dir / "locked.bin";
  // The call to worked_file also leaves worked.bin in the folder, and the reads further down open
  // that file. Removing this line would break them.
  put_file(locked, worked_file(dir));
  chmod(locked.c_str(), 0);
  if (access(locked.c_str(), R_OK) != 0) {  // as root every file is readable
    EXPECT_EQ(message_of([&] { open_reader(in, locked); }),
              locked + " cannot be opened (Permission denied)\n");
  }
  // Reads beyond a record or the file.
  const std::string path = dir / "worked.bin";
  open_reader(in, path);
  const ProblemDescription d = read_problem_description(in);
  double x[20];
  // A request is a start and a number of elements, while the message names the first and the last:
  // 3 elements from 2 on are 2 to 4, and q has only 0 to 3.
  EXPECT_EQ(message_of([&] { read_elements(in, d, REC_Q, 2, 3, x); }),
            path + ": elements 2 to 4 of q are outside its 4 elements\n");
  EXPECT_EQ(message_of([&] { read_elements(in, d, REC_U, -1, 1, x); }),
            path + ": elements -1 to -1 of u are outside its 12 elements\n");
  EXPECT_EQ(message_of([&] { read_bytes(in, 830, 10, x); }),
            path + ": the file ends at byte 836, inside bytes 830 to 839\n");
  // A file that shrinks after its description was read.
  ASSERT_EQ(truncate(path.c_str(), 800), 0);
  EXPECT_EQ(message_of([&] { read_elements(in, d, REC_S, 0, 12, x); }),
            path + ": the file ends at byte 800, inside bytes 740 to 835\n");
}

// The program's writer: the head and the records in any order and in
// pieces give the module's file byte for byte.
TEST(ProblemWriter, AssembledFileIsTheModulesFile) {
  Folder dir;
  const struct {
    std::vector<int> extents;
    int vecs, dm, gr, pts;
  } cases[] = {{{4}, 3, 1, 2, 2}, {{3, 2}, 5, 2, 3, 3}, {{}, 2, 1, 1, 2}, {{2, 0}, 1, 2, 1, 1}};
  for (const auto& c : cases) {
    FileProblem pr(c.extents, c.vecs, c.dm, c.gr, c.pts, 9);
    const Bytes want = pr.module_bytes(dir);

    FileReader in;
    open_reader(in, dir / "module.bin");
    const ProblemDescription d = read_problem_description(in);
    const std::string target = dir / "program.bin";
    {
      FileTarget out;
      open_target(out, target);
      EXPECT_EQ(out.temporary, target + ".tmp0");
      write_problem_head(out, d.header, pr.manifold(), pr.lambda, pr.maxiter, pr.sigma, pr.tau,
                         pr.theta);
      // Goes from the last record to the first, and writes the second half of each before the
      // first, so that the file comes out right only if each piece is placed by its offset and not
      // appended.
      for (int r = REC_COUNT - 1; r >= 0; --r) {
        const int64_t n = d.layout.count[r], half = n / 2;
        write_elements(out, d.layout, static_cast<Record>(r), half, n - half, pr.arrays[r].data() + half);
        write_elements(out, d.layout, static_cast<Record>(r), 0, half, pr.arrays[r].data());
      }
      // Until commit the bytes are in the temporary file and nothing stands under the target name;
      // file_bytes gives no bytes for a file that does not exist.
      EXPECT_FALSE(file_bytes(target).size()) << "renamed before commit";
      commit(out);
      EXPECT_TRUE(out.temporary.empty());
    }
    EXPECT_EQ(file_bytes(target), want);
    // The module's file and the target: no temporary is left over.
    EXPECT_EQ(entries(dir.path).size(), 2u);
    // The next case uses the same name, and its check before commit expects no file there.
    std::remove(target.c_str());
  }
}

// Other processes write their parts of the same temporary file; the owner
// renames it.
TEST(ProblemWriter, PartsOfOneTemporary) {
  Folder dir;
  FileProblem pr({3, 2}, 5, 2, 3, 3, 4);
  const Bytes want = pr.module_bytes(dir);
  const std::string target = dir / "parts.bin";
  // Filled by hand here and not read from a file, so every field must equal what FileProblem
  // stores, components -3 included, or the bytes would differ from the module's.
  ProblemHeader h;
  h.pixels = 6;
  h.mimage = 2;
  h.components = -3;
  h.has_extents = true;
  h.extents[0] = 3;
  h.extents[1] = 2;
  const ProblemLayout L = problem_layout({5, 2, 3, 3}, 6, 2);
  FileTarget owner;
  open_target(owner, target);
  // The owner writes the head only; all the records come from the part below. The temporary must
  // exist before a part can open it, and the parts must have finished before the owner commits.
  write_problem_head(owner, h, pr.manifold(), pr.lambda, pr.maxiter, pr.sigma, pr.tau, pr.theta);
  {
    FileTarget part;
    open_part(part, target, owner.temporary);
    for (int r = 0; r < REC_COUNT; ++r)
      write_elements(part, L, static_cast<Record>(r), 0, L.count[r], pr.arrays[r].data());
    // For a part, commit ends its writing but leaves the renaming to the owner.
    commit(part);
  }
  // A part never renames nor removes the temporary.
  struct stat st;
  EXPECT_EQ(stat(owner.temporary.c_str(), &st), 0);
  EXPECT_NE(stat(target.c_str(), &st), 0);
  {
    FileTarget part;
    open_part(part, target, owner.temporary);
  }
  EXPECT_EQ(stat(owner.temporary.c_str(), &st), 0);
  commit(owner);
  EXPECT_EQ(file_bytes(target), want);
  EXPECT_EQ(entries(dir.path).size(), 2u);

  FileTarget lost;
  // A part does not create a missing temporary. The message names the target, not the temporary
  // that could not be opened.
  EXPECT_EQ(message_of([&] { open_part(lost, target, dir / "no.tmp"); }),
            target + " cannot be written (No such file or directory)\n");
}

TEST(ProblemWriter, FailuresNameTheFileAndLeaveNothing) {
  Folder dir;
  FileProblem pr({4}, 3, 1, 2, 2, 3);
  ProblemHeader h;
  h.pixels = 4;
  h.mimage = 1;
  const ProblemLayout L = problem_layout({3, 1, 2, 2}, 4, 1);

  const std::string missing = dir / "no/such/folder/p.bin";
  FileTarget a;
  EXPECT_EQ(message_of([&] { open_target(a, missing); }),
            missing + " cannot be created (No such file or directory)\n");

  // A target that goes without commit leaves nothing; an older file stays.
  const std::string target = dir / "p.bin";
  put_file(target, {'o', 'l', 'd'});
  {
    FileTarget out;
    open_target(out, target);
    write_problem_head(out, h, pr.manifold(), 1, 1, 1, 1, 1);
  }
  EXPECT_EQ(entries(dir.path).size(), 1u);
  EXPECT_EQ(file_bytes(target), (Bytes{'o', 'l', 'd'}));

  // Writes outside a record.
  FileTarget out;
  open_target(out, target);
  const double x[13] = {};
  // Elements 1 to 4 of q, which has only 0 to 3. The writer refuses them, as they would run into
  // the count of the next record.
  EXPECT_EQ(message_of([&] { write_elements(out, L, REC_Q, 1, 4, x); }),
            target + " cannot be written (Invalid argument)\n");

  // A full device is written in place and refuses the bytes.
  struct stat st;
  // Runs only where the system has this character device, which fails each write as if the disk
  // were full.
  if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    FileTarget full;
    open_target(full, "/dev/full");
    // No temporary means that no rename can put an ordinary file in the place of the device.
    EXPECT_TRUE(full.temporary.empty());
    EXPECT_EQ(message_of([&] { write_problem_head(full, h, pr.manifold(), 1, 1, 1, 1, 1); }),
              "/dev/full cannot be written (No space left on device)\n");
    EXPECT_EQ(message_of([&] { write_elements(full, L, REC_U, 0, 12, x); }),
              "/dev/full cannot be written (No space left on device)\n");
    // The failed writes must not have removed or replaced the device.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A pipe takes the module's file, which is written in order of offset.
TEST(ProblemWriter, ModuleFileThroughAPipe) {
  Folder dir;
  FileProblem pr({3, 2}, 5, 2, 3, 3, 6);
  const Bytes want = pr.module_bytes(dir);
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string copy = dir / "copy.bin";
  // The reader has to run in the background: opening a pipe for writing waits until somebody opens
  // it for reading, so without the & the shell would wait for cat, and cat for a writer that never
  // starts.
  const std::string command = "cat '" + fifo + "' > '" + copy + "' &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  pr.write(fifo);
  // The write can return before cat has stored the last bytes, so the copy is polled for up to 200
  // times 10 ms, about 2 seconds. The further 20 ms leave time for surplus bytes to show up, which
  // the comparison would then catch.
  for (int k = 0; k < 200 && file_bytes(copy).size() < want.size(); ++k) usleep(10000);
  usleep(20000);
  EXPECT_EQ(file_bytes(copy), want);
}

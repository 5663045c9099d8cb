// SPDX-License-Identifier: GPL-3.0-or-later
// The first stage of a run: the input file (a problem file, or on the .npy
// path a description of no pixels with the data cost in its own file), a
// checkpoint's trailer, and the image they describe.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "problem.h"

namespace {

// Looks at the byte stored first of a 16-bit 1: it is the low byte, 1, on a little-endian
// processor and 0 on a big-endian one. read_problem raises an error when this is false.
bool little_endian() {
  const uint16_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

std::string text(int64_t v) { return std::to_string(v); }

// The reader a host handed over, or the file of that name.
void open_source(FileReader& in, const std::string& name, FileReader* given) {
  // A reader counts as handed over only when it holds a descriptor or memory, so a host may pass a
  // ProblemSources with some readers never opened; those fall back to the file name. A reader that
  // is taken is moved from, and the caller must not read through it afterwards.
  if (given != nullptr && (given->fd >= 0 || given->memory != nullptr))
    in = std::move(*given);
  else
    open_reader(in, name);
}

std::string extents_text(int64_t n0, int64_t n1, const char* by) {
  return text(n0) + by + text(n1);
}

// The description of the .npy path and the cost's header: the image is the
// cost's, vecs x N0 (x N1).
void image_from_cost(const Options& opt, Problem& r, int32_t ext[2], FileReader* given) {
  // Needs r.d and r.trailer filled already. It sets both entries of ext and r.dims.pixels from the
  // cost's shape, since the description itself has no pixels.
  const ProblemHeader& hd = r.d.header;
  if (hd.pixels != 0)
    raise_error(opt.input + " describes an image of " + text(hd.pixels) +
                " pixels: with --cost, the description is a problem file on an image of no "
                "pixels (trovask writes one for dims.image [0 0])");
  if (hd.mimage < 1)
    raise_error(opt.input + " describes an image of no dimensions: with --cost it needs mimage 1 or 2");
  open_source(r.cost, opt.cost, given);
  r.cost_header = read_npy_header(r.cost);
  const std::vector<int64_t>& sh = r.cost_header.shape;
  // For a two-dimensional image the last extent may be left out and counts as 1, so a shape of 10
  // x 5 gives a 5 x 1 image; a one-dimensional image takes exactly two extents.
  if (sh.size() < 2 || static_cast<int64_t>(sh.size()) > 1 + hd.mimage)
    raise_error(opt.cost + " has shape of " + text(static_cast<int64_t>(sh.size())) +
                " extents: the data cost must be vecs x N0" + (hd.mimage == 2 ? " (x N1)" : "") +
                " for this description's " + text(hd.mimage) + "-dimensional image");
  // With data points in the description the cost has one row for each point; without them, one for
  // each of the manifold's vecs.
  if (r.d.points.count > 0 && sh[0] != r.d.points.count)
    raise_error(opt.cost + "'s first extent is " + text(sh[0]) + ": it must be the number of " +
                opt.input + "'s data points, " + text(r.d.points.count));
  if (r.d.points.count == 0 && sh[0] != r.d.mdims.vecs)
    raise_error(opt.cost + "'s first extent is " + text(sh[0]) +
                ": it must be the manifold's vecs, " + text(r.d.mdims.vecs));
  // The clamp keeps the narrowing casts in range for huge extents; the test that follows looks at
  // the unclamped shape and refuses them. It also multiplies in 64 bits: 50000 x 50000 passes for
  // each extent, but its 2500000000 pixels do not.
  ext[0] = static_cast<int32_t>(std::min<int64_t>(sh[1], INT32_MAX));
  ext[1] = sh.size() > 2 ? static_cast<int32_t>(std::min<int64_t>(sh[2], INT32_MAX)) : 1;
  if (sh[1] > INT32_MAX || (sh.size() > 2 && sh[2] > INT32_MAX) ||
      int64_t{ext[0]} * ext[1] > INT32_MAX)
    raise_error(opt.cost + ": an image of more than 2147483647 pixels");
  // Stays in 32 bits because larger products were refused just above.
  r.dims.pixels = ext[0] * ext[1];
  const Trailer& t = r.trailer;
  // Without a state in the trailer there is nothing to continue from. With one, each extent must
  // match, not only the pixel count: a 4 x 6 state does not fit a 6 x 4 cost.
  if (!(t.present && t.state)) r.start_fresh = true;
  if (t.present && t.state && (t.extents[0] != ext[0] || t.extents[1] != ext[1])) {
    raise_error(opt.input + " holds the state of a " +
                extents_text(t.extents[0], t.extents[1], " x ") + " image, " + opt.cost + " is " +
                extents_text(ext[0], ext[1], " x "));
  }
}

// A problem file's image: the extents it records, or those of --extents
// for a two-dimensional file from before they were recorded.
void image_from_file(const Options& opt, Problem& r, int32_t ext[2]) {
  // ext arrives as {pixels, 1} and keeps that value for a one-dimensional file that records no
  // extents.
  const ProblemHeader& hd = r.d.header;
  if (r.trailer.present && r.trailer.state)
    raise_error(opt.input + " is a checkpoint of a run on a data cost in .npy format: continue "
                            "it with --cost COST.npy");
  r.dims.pixels = hd.pixels;
  if (hd.has_extents) {
    ext[0] = hd.extents[0];
    ext[1] = hd.extents[1];
  } else if (hd.mimage == 2) {
    // The pixel count alone cannot settle the shape: 24 pixels could be 4 x 6 or 6 x 4.
    if (opt.extents[0] <= 0)
      raise_error(opt.input +
                  " does not record the image's extents (a file from before they were "
                  "recorded): give them with --extents N0xN1");
    ext[0] = opt.extents[0];
    ext[1] = opt.extents[1];
  }
  if (opt.extents[0] > 0 && (opt.extents[0] != ext[0] || opt.extents[1] != ext[1]) &&
      hd.has_extents)
    raise_error("--extents " + extents_text(opt.extents[0], opt.extents[1], "x") +
                " disagrees with " + opt.input + "'s " + extents_text(ext[0], ext[1], "x"));
  // Covers recorded extents and those of --extents alike, with the product taken in 64 bits so
  // that it cannot overflow before the comparison.
  if (hd.mimage == 2 && int64_t{ext[0]} * ext[1] != hd.pixels)
    raise_error("the extents " + extents_text(ext[0], ext[1], "x") + " do not give the " +
                text(hd.pixels) + " pixels of " + opt.input);
}

}  // namespace

// The observed values: in the problem file, or on the .npy path in their
// own file of shape d x N0 (x N1); and what needs them.
void observed_values(const Options& opt, Problem& r, FileReader* given) {
  const ObservedPart& o = r.d.observed;
  if (!opt.observed.empty() && !r.npy)
    raise_error("--observed goes with --cost: a problem file carries its observed values");
  if (opt.refine && o.kind == 0)
    raise_error("--refine needs the manifold's geometry and the observed values, which " +
                opt.input + " does not hold (no observed part: the toolbox's tv_denoise writes "
                "one)");
  if (!opt.result.empty() && o.kind == 0)
    raise_error("--result needs the manifold's geometry, which " + opt.input +
                " does not hold (no observed part: the toolbox's tv_denoise writes one)");
  if (!r.npy || o.kind == 0) return;
  if (opt.observed.empty()) {
    // Without a file of observed values, and with no --result asking for them, the run goes on and
    // r.observed stays unopened.
    if (opt.result.empty()) return;
    raise_error("--result on the .npy path needs the observed values: give them with --observed F.npy");
  }
  open_source(r.observed, opt.observed, given);
  r.observed_header = read_npy_header(r.observed);
  const std::vector<int64_t>& sh = r.observed_header.shape;
  // Built from r.dims.extents, which must be complete by now. With d = 3 and a 4 x 6 image the
  // shape has to be exactly {3, 4, 6}, the number of extents included.
  std::vector<int64_t> want = {o.d};
  for (int32_t e : r.dims.extents) want.push_back(e);
  if (sh != want) {
    std::string wanted = text(o.d), got;
    for (std::size_t k = 1; k < want.size(); ++k) wanted += " x " + text(want[k]);
    for (std::size_t k = 0; k < sh.size(); ++k) got += (k ? " x " : "") + text(sh[k]);
    raise_error(opt.observed + " is " + got + ": the observed values must be d x N0" +
                (want.size() > 2 ? " x N1" : "") + ", here " + wanted);
  }
}

// The order matters: the trailer is read with the description's help, the image's extents need
// both, and the observed values are checked against those extents.
Problem read_problem(const Options& opt, ProblemSources* sources) {
  Problem r;
  open_source(r.input, opt.input, sources != nullptr ? &sources->input : nullptr);
  r.d = read_problem_description(r.input);
  if (!little_endian())
    raise_error("this build reads and writes its files on little-endian processors only");
  r.trailer = read_trailer(r.input, r.d);
  // The image.
  const ProblemHeader& hd = r.d.header;
  r.dims.mimage = hd.mimage;
  r.dims.components = hd.components;
  // Must come before the extents are copied: ext has room for two.
  if (hd.mimage > 2)
    raise_error(opt.input + ": only one- or two-dimensional images can be solved");
  int32_t ext[2] = {hd.pixels, 1};
  // Naming a cost file is what selects the .npy path.
  r.npy = !opt.cost.empty();
  if (r.npy)
    image_from_cost(opt, r, ext, sources != nullptr ? &sources->cost : nullptr);
  else
    image_from_file(opt, r, ext);
  // Only mimage entries are kept, so a one-dimensional image of 24 pixels has extents {24},
  // without the 1 that ext carries.
  for (int32_t k = 0; k < hd.mimage; ++k) r.dims.extents.push_back(ext[k]);
  observed_values(opt, r, sources != nullptr ? &sources->observed : nullptr);
  return r;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of the argument checks and the struct readers, seen through
// the three operator modules, and the arguments they accept.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"

using namespace fixtures;
using testhost::Array;
using testhost::make_double;
using testhost::make_int64;
using testhost::make_numeric;
using testhost::make_scalar;
using testhost::make_struct;

namespace {

// Starts from one small valid problem, spoils or reshapes a few arguments, calls a module through
// the test host and compares the outcome. A table of cases pairs each change with the exact error
// text, and the loop over it builds fresh arguments per case so that no change leaks into the
// next. Many rows break two things at once, which pins the order of the checks as well as their
// wording. A second table holds unusual forms that must give the same outputs as the plain form.
// The last two tests build their own problems with extents of 1 and 0.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The order of the values carries no meaning. A value picks the entry point, argument list and
// default output count in run, and the name printed by module_name.
enum Module { BELQUIN, MORDREL, CASTYNE };

// Every argument of the three modules for one problem: a 2 x 3 image,
// 3 labels, dmanifold 1, 2 simplices of 2 corners.
struct Args {
  // Each member owns its array, and a case may replace it or alter it in place. The letters match
  // the argument names in the error messages. The modules take different subsets: belquin u, w and
  // s, mordrel p, g, q and s, castyne only the two structs.
  Array u, w, s, p, g, q, dims, manifold;
};

// Reseeds its own generator on every call, so two calls give equal numbers. AcceptedForms depends
// on this: it compares results computed from separately built arguments.
Args valid_args() {
  std::mt19937 rng(7);
  // The arguments are extents, labels, dmanifold, gradients and points. They fix the shapes quoted
  // in the messages: u and s 3 x 6, w and g 1 x 2 x 2 x 6, p 3 x 2 x 6, q 6 x 1, A 1 x 1 x 2, B 2
  // x 1 x 2, P 2 x 2, b 3 x 1. Changing a number here means changing those messages too.
  Problem pr = make_problem({2, 3}, 3, 1, 2, 2, rng);
  Args a;
  a.u = make_double(pr.u_dims(), random_values(pr.u_size(), rng));
  a.w = make_double(pr.w_dims(), random_values(pr.w_size(), rng));
  a.s = make_double(pr.u_dims(), random_values(pr.u_size(), rng));
  a.p = make_double(pr.p_dims(), random_values(pr.p_size(), rng));
  a.g = make_double(pr.w_dims(), random_values(pr.w_size(), rng));
  // 6 is the pixel count 2 * 3 and has to follow the extents given to make_problem.
  a.q = make_double(pr.q_dims(), random_values(6, rng));
  // The two structs are moved out last, after pr has supplied all the shapes and sizes above.
  a.dims = std::move(pr.dims);
  a.manifold = std::move(pr.manifold);
  return a;
}

// A negative nlhs asks for the full set of outputs: 3 for belquin, 2 for mordrel, 1 for castyne.
// Zero is a real request and is passed on as it is, which is why the default is -1. The modules
// get borrowed pointers, so the arguments stay with the caller and can be used for another run.
testhost::CallResult run(Module module, const Args& a, int nlhs = -1) {
  switch (module) {
    case BELQUIN:
      return testhost::call(mex_belquin, nlhs < 0 ? 3 : nlhs,
                            {a.u.get(), a.w.get(), a.dims.get(), a.manifold.get(), a.s.get()});
    case MORDREL:
      return testhost::call(mex_mordrel, nlhs < 0 ? 2 : nlhs,
                            {a.p.get(), a.g.get(), a.q.get(), a.dims.get(), a.manifold.get(),
                             a.s.get()});
    case CASTYNE:
    // Sharing the label with CASTYNE gives every path a return value.
    default:
      return testhost::call(mex_castyne, nlhs < 0 ? 1 : nlhs, {a.dims.get(), a.manifold.get()});
  }
}

// Looks at element 0 only. The pointer still belongs to the struct, so it must not be freed, and
// it is not to be used once that struct is replaced.
mxArray* field(const Array& st, const char* name) { return mxGetField(st.get(), 0, name); }
// Gives the nested struct itself and not a copy, so a field set or removed through this pointer
// changes the manifold that the module will see.
mxArray* mdims(const Args& a) { return field(a.manifold, "mdims"); }
// Two overloads are needed because top-level structs are held as Array while mdims returns a plain
// pointer. Both write element 0, and the value is moved on, so the caller gives it up.
void set(const Array& st, const char* name, Array v) {
  testhost::set_field(st.get(), 0, name, std::move(v));
}
void set(mxArray* st, const char* name, Array v) { testhost::set_field(st, 0, name, std::move(v)); }

// Takes and returns the array by value so that the markers can be nested inside an expression, as
// in sparse(complex(...)), which builds an array failing two checks at once.
Array sparse(Array a) {
  testhost::set_sparse(a.get(), true);
  return a;
}
Array complex(Array a) {
  testhost::set_complex(a.get(), true);
  return a;
}
Array row(const std::vector<double>& v) { return make_double({1, v.size()}, v); }

// A manifold with vecs labels and no simplices (gradients, points and
// dmanifold 0), or with the given counts and zero-filled arrays.
Array bare_manifold(int vecs, int dm = 0, int gr = 0, int pts = 0) {
  // The counts go in as given, even when they describe no usable problem. Zero gradients or points
  // leave A, B and P empty, which lets a case reach the size checks without large arrays.
  Manifold m{vecs, dm, gr, pts, {}, {}, {}, {}};
  // The cast stands on the first factor so that the whole product is computed in size_t and not in
  // int.
  m.A.assign(static_cast<std::size_t>(dm) * dm * gr, 0.0);
  m.B.assign(static_cast<std::size_t>(pts) * dm * gr, 0.0);
  // All corners name vertex 0. That is in range as long as vecs is at least 1; with vecs 0 and at
  // least one corner it is the failing input of a case below.
  m.P.assign(static_cast<std::size_t>(pts) * gr, 0);
  m.b.assign(static_cast<std::size_t>(vecs), 1.0);
  return make_manifold(m);
}

// message is compared in full, including the final newline. change receives arguments that are
// otherwise valid, so the message must come from what it altered.
struct Case {
  const char* what;
  Module module;
  std::function<void(Args&)> change;
  const char* message;
};

// The table is built on the first call and kept. Rows follow the order of the checks: dims, then
// manifold and its mdims, then the arrays of each module, then the size limits. A row that breaks
// two things expects the message of the earlier check.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // read_dims
      {"dims not a struct", BELQUIN, [](Args& a) { a.dims = make_scalar(1); }, "dims must be struct\n"},
      {"dims without components", BELQUIN,
       [](Args& a) { testhost::remove_field(a.dims.get(), "components"); },
       "dims does not contain field 'components'\n"},
      {"empty dims struct array", CASTYNE,
       [](Args& a) { a.dims = make_struct({0, 0}, {"components", "mimage", "image"}); },
       "dims does not contain field 'components'\n"},
      {"sparse components", BELQUIN, [](Args& a) { set(a.dims, "components", sparse(make_scalar(1))); },
       "dims.components must be dense\n"},
      {"components 1 x 2", BELQUIN, [](Args& a) { set(a.dims, "components", row({1, 1})); },
       "dims.components must be a scalar\n"},
      {"components int32", BELQUIN,
       [](Args& a) { set(a.dims, "components", make_numeric(mxINT32_CLASS, {1, 1})); },
       "dims.components must be a scalar\n"},
      {"dims without mimage", MORDREL, [](Args& a) { testhost::remove_field(a.dims.get(), "mimage"); },
       "dims does not contain field 'mimage'\n"},
      {"sparse mimage", BELQUIN, [](Args& a) { set(a.dims, "mimage", sparse(make_scalar(2))); },
       "dims.mimage must be dense\n"},
      {"mimage logical", BELQUIN,
       [](Args& a) { set(a.dims, "mimage", make_numeric(mxLOGICAL_CLASS, {1, 1})); },
       "dims.mimage must be a scalar\n"},
      {"mimage complex", BELQUIN, [](Args& a) { set(a.dims, "mimage", complex(make_scalar(2))); },
       "dims.mimage must be a scalar\n"},
      {"mimage char", BELQUIN, [](Args& a) { set(a.dims, "mimage", testhost::make_string("2")); },
       "dims.mimage must be a scalar\n"},
      {"mimage 1 x 1 x 2", BELQUIN, [](Args& a) { set(a.dims, "mimage", make_double({1, 1, 2})); },
       "dims.mimage must be a scalar\n"},
      {"mimage empty", BELQUIN, [](Args& a) { set(a.dims, "mimage", make_double({0, 0})); },
       "dims.mimage must be a scalar\n"},
      {"dims without image", CASTYNE, [](Args& a) { testhost::remove_field(a.dims.get(), "image"); },
       "dims does not contain field 'image'\n"},
      {"image int64", BELQUIN, [](Args& a) { set(a.dims, "image", make_int64({1, 2}, {2, 3})); },
       "dims.image must be double-valued\n"},
      {"image sparse", BELQUIN, [](Args& a) { set(a.dims, "image", sparse(row({2, 3}))); },
       "dims.image must be dense\n"},
      {"image a column", BELQUIN, [](Args& a) { set(a.dims, "image", make_double({2, 1}, {2, 3})); },
       "dims.image must have dimensions 1 x 2\n"},
      {"image shorter than mimage", BELQUIN, [](Args& a) { set(a.dims, "mimage", make_scalar(3)); },
       "dims.image must have dimensions 1 x 3\n"},
      {"struct array read from element 0", BELQUIN,
       [](Args& a) {
         // Element 0 has an empty image and element 1 is complete and valid. A reader that took
         // element 1, or searched for a fitting one, would pass; the expected message shows that
         // element 0 decides.
         Array st = make_struct({1, 2}, {"components", "mimage", "image"});
         set(st.get(), "components", make_scalar(1));
         set(st.get(), "mimage", make_scalar(2));
         set(st.get(), "image", make_double({0, 0}));  // as Octave leaves an unset field
         testhost::set_field(st.get(), 1, "components", make_scalar(1));
         testhost::set_field(st.get(), 1, "mimage", make_scalar(2));
         testhost::set_field(st.get(), 1, "image", row({2, 3}));
         a.dims = std::move(st);
       },
       "dims.image must have dimensions 1 x 2\n"},
      // counts and extents that are no counts
      {"negative mimage", BELQUIN, [](Args& a) { set(a.dims, "mimage", make_scalar(-1)); },
       "dims.mimage must be a count from 0 to 2147483647\n"},
      {"mimage not a number", MORDREL, [](Args& a) { set(a.dims, "mimage", make_scalar(not_a_number)); },
       "dims.mimage must be a count from 0 to 2147483647\n"},
      {"mimage 2^31", CASTYNE, [](Args& a) { set(a.dims, "mimage", make_scalar(2147483648.0)); },
       "dims.mimage must be a count from 0 to 2147483647\n"},
      {"negative extent", BELQUIN, [](Args& a) { set(a.dims, "image", row({2, -3})); },
       "dims.image must hold extents from 0 to 2147483647\n"},
      {"extent not a number", CASTYNE, [](Args& a) { set(a.dims, "image", row({not_a_number, 3})); },
       "dims.image must hold extents from 0 to 2147483647\n"},
      {"extent -infinity", CASTYNE, [](Args& a) { set(a.dims, "image", row({2, -INFINITY})); },
       "dims.image must hold extents from 0 to 2147483647\n"},
      {"pixels beyond 32 bits", CASTYNE, [](Args& a) { set(a.dims, "image", row({65536, 65536})); },
       "dims.image must give at most 2147483647 pixels\n"},
      {"pixels beyond 32 bits before a later negative extent", CASTYNE,
       [](Args& a) {
         set(a.dims, "mimage", make_scalar(3));
         set(a.dims, "image", row({65536, 65536, -1}));
       },
       "dims.image must hold extents from 0 to 2147483647\n"},
      // read_manifold and read_mdims
      {"manifold not a struct", CASTYNE, [](Args& a) { a.manifold = row({1}); },
       "manifold must be struct\n"},
      {"dims read before manifold", BELQUIN,
       [](Args& a) {
         // Both structs are wrong, so the message about dims proves that it is read first.
         a.manifold = row({1});
         a.dims = row({1});
       },
       "dims must be struct\n"},
      {"manifold without mdims", BELQUIN,
       [](Args& a) { testhost::remove_field(a.manifold.get(), "mdims"); },
       "manifold does not contain field 'mdims'\n"},
      {"mdims not a struct", BELQUIN, [](Args& a) { set(a.manifold, "mdims", make_scalar(3)); },
       "mdims must be struct\n"},
      {"empty mdims struct array", MORDREL,
       [](Args& a) { set(a.manifold, "mdims", make_struct({1, 0}, {"vecs"})); },
       "mdims does not contain field 'vecs'\n"},
      {"mdims without vecs", BELQUIN, [](Args& a) { testhost::remove_field(mdims(a), "vecs"); },
       "mdims does not contain field 'vecs'\n"},
      {"mdims without points", BELQUIN, [](Args& a) { testhost::remove_field(mdims(a), "points"); },
       "mdims does not contain field 'points'\n"},
      {"sparse vecs", BELQUIN, [](Args& a) { set(mdims(a), "vecs", sparse(make_scalar(3))); },
       "mdims.vecs must be dense\n"},
      {"dmanifold 1 x 2", BELQUIN, [](Args& a) { set(mdims(a), "dmanifold", row({1, 1})); },
       "mdims.dmanifold must be a scalar\n"},
      {"gradients logical", BELQUIN,
       [](Args& a) { set(mdims(a), "gradients", make_numeric(mxLOGICAL_CLASS, {1, 1})); },
       "mdims.gradients must be a scalar\n"},
      {"points int32", BELQUIN,
       [](Args& a) { set(mdims(a), "points", make_numeric(mxINT32_CLASS, {1, 1})); },
       "mdims.points must be a scalar\n"},
      {"negative vecs", BELQUIN, [](Args& a) { set(mdims(a), "vecs", make_scalar(-3)); },
       "mdims.vecs must be a count from 0 to 2147483647\n"},
      {"points not a number", CASTYNE, [](Args& a) { set(mdims(a), "points", make_scalar(not_a_number)); },
       "mdims.points must be a count from 0 to 2147483647\n"},
      {"gradients 1e10", CASTYNE, [](Args& a) { set(mdims(a), "gradients", make_scalar(1e10)); },
       "mdims.gradients must be a count from 0 to 2147483647\n"},
      {"manifold without A", BELQUIN, [](Args& a) { testhost::remove_field(a.manifold.get(), "A"); },
       "manifold does not contain field 'A'\n"},
      {"A int64 and complex", BELQUIN,
       [](Args& a) { set(a.manifold, "A", complex(make_int64({1, 1, 2}, {1, 1}))); },
       "A must be double-valued\n"},
      {"A complex and sparse", BELQUIN,
       [](Args& a) { set(a.manifold, "A", sparse(complex(make_double({1, 1, 2})))); },
       "A must be real-valued\n"},
      {"A sparse", BELQUIN, [](Args& a) { set(a.manifold, "A", sparse(make_double({1, 1, 2}))); },
       "A must be dense\n"},
      {"A with 4 dimensions", BELQUIN, [](Args& a) { set(a.manifold, "A", make_double({1, 1, 2, 2})); },
       "A must have dimension 3\n"},
      {"A with 2 dimensions, 2 simplices", BELQUIN, [](Args& a) { set(a.manifold, "A", row({1, 1})); },
       "A must have dimension 3\n"},
      {"A of wrong extents", CASTYNE, [](Args& a) { set(a.manifold, "A", make_double({2, 1, 2})); },
       "A must have dimensions 1 x 1 x 2\n"},
      {"manifold without B", BELQUIN, [](Args& a) { testhost::remove_field(a.manifold.get(), "B"); },
       "manifold does not contain field 'B'\n"},
      {"B of wrong extents", BELQUIN, [](Args& a) { set(a.manifold, "B", make_double({1, 2, 2})); },
       "B must have dimensions 2 x 1 x 2\n"},
      {"manifold without P", BELQUIN, [](Args& a) { testhost::remove_field(a.manifold.get(), "P"); },
       "manifold does not contain field 'P'\n"},
      {"P double", BELQUIN, [](Args& a) { set(a.manifold, "P", make_double({2, 2})); },
       "P must be int64-valued\n"},
      {"P complex", BELQUIN,
       [](Args& a) { set(a.manifold, "P", complex(make_int64({2, 2}, {0, 1, 1, 2}))); },
       "P must be real-valued\n"},
      {"P sparse", BELQUIN,
       [](Args& a) { set(a.manifold, "P", sparse(make_int64({2, 2}, {0, 1, 1, 2}))); },
       "P must be dense\n"},
      {"P with 3 dimensions", BELQUIN,
       [](Args& a) { set(a.manifold, "P", make_int64({2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0})); },
       "P must have dimension 2\n"},
      {"P of wrong extents", BELQUIN,
       [](Args& a) { set(a.manifold, "P", make_int64({2, 3}, {0, 0, 0, 0, 0, 0})); },
       "P must have dimensions 2 x 2\n"},
      {"P below 0", BELQUIN, [](Args& a) { set(a.manifold, "P", make_int64({2, 2}, {0, 1, -1, 2})); },
       "P must hold vertex numbers from 0 to 2\n"},
      {"P equal to vecs", MORDREL, [](Args& a) { set(a.manifold, "P", make_int64({2, 2}, {0, 1, 2, 3})); },
       "P must hold vertex numbers from 0 to 2\n"},
      {"P beyond 32 bits, before the checks of b", CASTYNE,
       [](Args& a) {
         set(a.manifold, "P", make_int64({2, 2}, {0, 1, int64_t{1} << 32, 2}));
         // 2^32 cut to 32 bits would be 0, a valid vertex, so the range must be tested on the
         // 64-bit value. Removing b as well shows that the entries of P are checked before b is
         // looked up.
         testhost::remove_field(a.manifold.get(), "b");
       },
       "P must hold vertex numbers from 0 to 2\n"},
      {"P with no vertex to name", CASTYNE,
       [](Args& a) {
         // One simplex with one corner but no labels: P holds a single 0, and the upper bound vecs
         // - 1 is -1. No vertex number can satisfy the range.
         a.manifold = bare_manifold(0, 1, 1, 1);
       },
       "P must hold vertex numbers from 0 to -1\n"},
      {"manifold without b", BELQUIN, [](Args& a) { testhost::remove_field(a.manifold.get(), "b"); },
       "manifold does not contain field 'b'\n"},
      {"b int64", BELQUIN, [](Args& a) { set(a.manifold, "b", make_int64({3, 1}, {1, 1, 1})); },
       "b must be double-valued\n"},
      {"b sparse", BELQUIN, [](Args& a) { set(a.manifold, "b", sparse(make_double({3, 1}))); },
       "b must be dense\n"},
      {"b a row", BELQUIN, [](Args& a) { set(a.manifold, "b", row({1, 1, 1})); },
       "b must have dimensions 3 x 1\n"},
      // belquin's arrays, after the readers
      {"manifold read before u", BELQUIN,
       [](Args& a) {
         // The shape of u is wrong too, yet the missing b is reported, because both structs are
         // read to the end before u is examined.
         a.u = make_double({1, 1});
         testhost::remove_field(a.manifold.get(), "b");
       },
       "manifold does not contain field 'b'\n"},
      {"u int64", BELQUIN, [](Args& a) { a.u = make_int64({3, 6}, std::vector<int64_t>(18)); },
       "u must be double-valued\n"},
      {"u sparse", BELQUIN, [](Args& a) { a.u = sparse(make_double({3, 6})); }, "u must be dense\n"},
      {"u of wrong extents, w too", BELQUIN,
       [](Args& a) {
         // 3 x 5 gives 15 elements where 18 are needed. The wrong w must stay unreported, since u
         // comes first.
         a.u = make_double({3, 5});
         a.w = make_double({1, 1});
       },
       "u must have dimensions 3 x 6\n"},
      {"w complex", BELQUIN, [](Args& a) { a.w = complex(make_double({1, 2, 2, 6})); },
       "w must be real-valued\n"},
      {"w sparse", BELQUIN, [](Args& a) { a.w = sparse(make_double({1, 2, 2, 6})); },
       "w must be dense\n"},
      {"w flattened", BELQUIN, [](Args& a) { a.w = make_double({1, 24}); }, "w must have dimension 4\n"},
      {"w of wrong extents, s too", BELQUIN,
       [](Args& a) {
         // Only the last extent of w is off, 5 in place of 6 pixels, and s is wrong as well; w is
         // reported first.
         a.w = make_double({1, 2, 2, 5});
         a.s = make_double({3, 5});
       },
       "w must have dimensions 1 x 2 x 2 x 6\n"},
      {"s of wrong extents", BELQUIN, [](Args& a) { a.s = make_double({6, 3}); },
       "s must have dimensions 3 x 6\n"},
      {"s int64", BELQUIN, [](Args& a) { a.s = make_int64({3, 6}, std::vector<int64_t>(18)); },
       "s must be double-valued\n"},
      // mordrel's arrays
      {"p complex", MORDREL, [](Args& a) { a.p = complex(make_double({3, 2, 6})); },
       "p must be real-valued\n"},
      {"p flattened", MORDREL, [](Args& a) { a.p = make_double({3, 12}); }, "p must have dimension 3\n"},
      {"p of wrong extents, g too", MORDREL,
       [](Args& a) {
         // Here g is wrong too, which fixes the order p before g.
         a.p = make_double({3, 2, 5});
         a.g = make_double({1});
       },
       "p must have dimensions 3 x 2 x 6\n"},
      {"g of wrong extents", MORDREL, [](Args& a) { a.g = make_double({2, 1, 2, 6}); },
       "g must have dimensions 1 x 2 x 2 x 6\n"},
      {"q a row, s wrong too", MORDREL,
       [](Args& a) {
         // q has the right 6 elements but lies as a row, so the element count alone is not enough.
         // The wrong s shows that q is checked before it.
         a.q = make_double({1, 6});
         a.s = make_double({1, 1});
       },
       "q must have dimensions 6 x 1\n"},
      {"s of wrong extents", MORDREL, [](Args& a) { a.s = make_double({3, 5}); },
       "s must have dimensions 3 x 6\n"},
      // trailing extents of 1 are accepted only where they are expected
      {"one-pixel image, w without its 2 directions", BELQUIN,
       [](Args& a) {
         // With one pixel the full shape of w is 1 x 2 x 2 x 1. The last 1 may be missing, but a 1
         // x 2 array also lacks the third extent, which is 2, so the number of dimensions is
         // refused.
         a.dims = make_dims({1, 1});
         a.u = make_double({3, 1});
         a.w = make_double({1, 2});
       },
       "w must have dimension 4\n"},
      {"one-pixel image, w of wrong first extent", BELQUIN,
       [](Args& a) {
         // Here only the fourth extent is missing and it is 1, so the dimension check passes and
         // the failure moves on to the first extent, 2 in place of 1.
         a.dims = make_dims({1, 1});
         a.u = make_double({3, 1});
         a.w = make_double({2, 2, 2});
       },
       "w must have dimensions 1 x 2 x 2 x 1\n"},
      // sizes beyond signed 32-bit counts, refused before any allocation
      {"vecs * pixels beyond 32 bits", BELQUIN,
       [](Args& a) {
         // 1.5e9 pixels are below the limit, but 2 labels make 3e9 elements. The u passed is still
         // the small 3 x 6 array, so the limit has to be tested before the extents are compared.
         a.dims = make_dims({1500000000});
         a.manifold = bare_manifold(2);
       },
       "u must have at most 2147483647 elements\n"},
      {"vecs * mimage * pixels beyond 32 bits", MORDREL,
       [](Args& a) {
         // The second extent of 1 keeps the pixels at 1.5e9 and raises mimage to 2. With one label
         // p would need 1 * 2 * 1.5e9 = 3e9 elements.
         a.dims = make_dims({1500000000, 1});
         a.manifold = bare_manifold(1);
       },
       "p must have at most 2147483647 elements\n"},
      {"w beyond 32 bits", BELQUIN,
       [](Args& a) {
         // One label keeps the expected u at 1.5e9 elements, within the limit. For w the product
         // is 1 * 2 * 1 * 1.5e9 = 3e9. Zero points leave B and P empty.
         a.dims = make_dims({1500000000});
         a.manifold = bare_manifold(1, 1, 2, 0);
       },
       "w must have at most 2147483647 elements\n"},
      {"corner table beyond 32 bits", BELQUIN,
       [](Args& a) {
         // 2^28 = 268435456 pixels pass the pixel limit, and with no labels and no gradients the
         // expected u and w have no elements. Only mimage 28 is left to refuse.
         a.dims = make_dims(std::vector<int>(28, 2));
         a.manifold = bare_manifold(0);
       },
       "dims.mimage must be at most 27 for an image with cells\n"},
      {"corner table beyond 32 bits, castyne", CASTYNE,
       [](Args& a) {
         a.dims = make_dims(std::vector<int>(28, 2));
         a.manifold = bare_manifold(0);
       },
       "dims.mimage must be at most 27 for an image with cells\n"},
      {"rows of K beyond 32 bits", CASTYNE,
       [](Args& a) {
         // 1e9 pixels with one label and one gradient stay within 32 bits for each count taken
         // alone, so the pixel limit does not catch this; the limit on row numbers does.
         a.dims = make_dims({1000000000});
         a.manifold = bare_manifold(1, 1, 1, 0);
       },
       "M must hold row numbers of at most 2147483647\n"},
      {"triplets beyond 32 bits", CASTYNE,
       [](Args& a) {
         // 3^15 = 14348907 pixels and mimage 15 are both well inside the earlier limits, so the
         // refusal must come from the number of triplets.
         a.dims = make_dims(std::vector<int>(15, 3));
         a.manifold = bare_manifold(1);
       },
       "M must have at most 2147483647 rows\n"},
  };
  return table;
}

// Used only to label failures; a value other than the first two reads as castyne.
const char* module_name(Module m) {
  return m == BELQUIN ? "belquin" : m == MORDREL ? "mordrel" : "castyne";
}

}  // namespace

// The other tests rest on this one. If the unchanged arguments failed, a message in the table
// could stem from the base problem and not from the change.
TEST(Checks, ValidArgumentsPass) {
  Args a = valid_args();
  for (Module m : {BELQUIN, MORDREL, CASTYNE}) {
    auto r = run(m, a);
    EXPECT_FALSE(r.failed) << module_name(m) << ": " << r.error;
    EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  }
}

TEST(Checks, MessagesOfTheFirstFailingCheck) {
  for (const Case& c : cases()) {
    Args a = valid_args();
    // The change is made once and both runs below use the same arguments.
    c.change(a);
    // A host may call with no output requested. The checks must give the same message then as with
    // one output.
    for (int nlhs : {1, 0}) {
      auto r = run(c.module, a, nlhs);
      EXPECT_TRUE(r.failed) << c.what;
      EXPECT_EQ(r.error, c.message) << c.what << " (" << module_name(c.module) << ")";
      // A failed call must not leave an output behind, and this slot is looked at for both values
      // of nlhs.
      EXPECT_EQ(r.outputs[0], nullptr) << c.what;
      EXPECT_TRUE(r.printed.empty()) << c.what;
      EXPECT_TRUE(r.misuse.empty()) << c.what << ": " << r.misuse;
      EXPECT_FALSE(r.inputs_changed) << c.what;
    }
  }
}

// Arguments the checks let through, each compared with the result of the
// plain form of the same problem.
TEST(Checks, AcceptedForms) {
  // The references are run with the full set of outputs, as are the forms compared with them.
  // ASSERT is used because nothing below has meaning without them.
  Args a = valid_args();
  auto plain = run(BELQUIN, a);
  ASSERT_FALSE(plain.failed) << plain.error;
  auto plain_adjoint = run(MORDREL, a);
  ASSERT_FALSE(plain_adjoint.failed) << plain_adjoint.error;
  // Walks the outputs of x and reads the same positions in y, so y needs at least as many. This
  // holds when both results come from the same module with the default nlhs.
  auto same_outputs = [](const testhost::CallResult& x, const testhost::CallResult& y) {
    for (std::size_t k = 0; k < x.outputs.size(); ++k)
      if (!testhost::same_array(x.outputs[k].get(), y.outputs[k].get())) return false;
    return true;
  };

  struct Accepted {
    const char* what;
    Module module;
    std::function<void(Args&)> change;
  };
  // Reshaping 3 x 6 to 3 x 2 x 3 keeps the 18 elements in the same order. Fractional counts are
  // cut, not rounded: 2.9 gives 2, 3.99 gives 3 and 3.7 gives 3, while rounding would give 3, 4
  // and 4 and no longer fit the other arrays. Entries may name BELQUIN or MORDREL only, as the
  // comparison below has no castyne reference.
  const std::vector<Accepted> accepted = {
      {"u with extents 3 x 2 x 3", BELQUIN, [](Args& x) { testhost::reshape(x.u.get(), {3, 2, 3}); }},
      {"s with extents 3 x 2 x 3", MORDREL, [](Args& x) { testhost::reshape(x.s.get(), {3, 2, 3}); }},
      {"u complex (its real part is used)", BELQUIN, [](Args& x) { testhost::set_complex(x.u.get(), true); }},
      {"s complex", BELQUIN, [](Args& x) { testhost::set_complex(x.s.get(), true); }},
      {"q complex", MORDREL, [](Args& x) { testhost::set_complex(x.q.get(), true); }},
      {"mimage 2.9 reads as 2", BELQUIN, [](Args& x) { set(x.dims, "mimage", make_scalar(2.9)); }},
      {"extents 2.5 and 3.99", MORDREL, [](Args& x) { set(x.dims, "image", row({2.5, 3.99})); }},
      {"vecs 3.7", BELQUIN, [](Args& x) { set(mdims(x), "vecs", make_scalar(3.7)); }},
      {"image given complex", BELQUIN, [](Args& x) { testhost::set_complex(field(x.dims, "image"), true); }},
      {"b given complex", MORDREL,
       [](Args& x) { testhost::set_complex(field(x.manifold, "b"), true); }},
      {"struct arrays of 2 elements, the second unfit", BELQUIN,
       [](Args& x) {
         // The counterpart of the failing case with two elements: here element 0 is good and a
         // later one is not, and the call must succeed.
         Array d = make_struct({2, 1}, {});
         for (const char* f : {"components", "mimage", "image"}) {
           // v still belongs to x.dims, so the new struct gets a duplicate. Otherwise two structs
           // would own one array.
           const mxArray* v = field(x.dims, f);
           set(d.get(), f, Array(mxDuplicateArray(v)));
           testhost::set_field(d.get(), 1, f, make_double({0, 0}));
         }
         // Replaced only after the loop, because the loop still reads its fields from the old
         // struct.
         x.dims = std::move(d);
         Array m = make_struct({1, 3}, {});
         for (const char* f : {"mdims", "A", "B", "P", "b"}) {
           set(m.get(), f, Array(mxDuplicateArray(field(x.manifold, f))));
           // Element 0 holds the good copies and element 2 a scalar that would fit none of these
           // fields. Element 1 gets no values here.
           testhost::set_field(m.get(), 2, f, make_scalar(not_a_number));
         }
         x.manifold = std::move(m);
       }},
  };
  for (const Accepted& c : accepted) {
    Args x = valid_args();
    c.change(x);
    auto r = run(c.module, x);
    // Stops at a failed call, since its outputs could not be compared.
    ASSERT_FALSE(r.failed) << c.what << ": " << r.error;
    EXPECT_TRUE(r.misuse.empty()) << c.what << ": " << r.misuse;
    EXPECT_FALSE(r.inputs_changed) << c.what;
    // The reference has to come from the same module.
    EXPECT_TRUE(same_outputs(r, c.module == BELQUIN ? plain : plain_adjoint)) << c.what;
  }
}

// Hosts do not count trailing extents of 1 beyond the second: a one-pixel
// image and a single simplex reach the modules with fewer dimensions than
// their arrays have, and are accepted.
TEST(Checks, MissingTrailingExtentsOfOne) {
  // The members stand in the order in which make_problem takes them.
  struct Shape {
    std::vector<int> extents;
    int vecs, dm, gr, pts;
  };
  // Each shape makes other trailing extents vanish. In the last one A is 2 x 2 x 1 and arrives as
  // 2 x 2, B is 1 x 2 x 1 and arrives as 1 x 2, and w is 2 x 1 x 3 x 1 and arrives with three
  // dimensions.
  for (const Shape& sh : std::vector<Shape>{{{1, 1}, 2, 1, 1, 1},   // w, g: 1 x 1 x 2; p: 2 x 2
                                            {{1}, 3, 1, 1, 2},      // w, g, p, u: matrices
                                            {{3}, 2, 2, 1, 2},      // A: 2 x 2; w: 2 x 1 x 1 x 3
                                            {{1, 1, 1}, 1, 2, 1, 1}}) {
    std::mt19937 rng(3);
    Problem pr = make_problem(sh.extents, sh.vecs, sh.dm, sh.gr, sh.pts, rng);
    Array u = make_double(pr.u_dims(), random_values(pr.u_size(), rng));
    Array w = make_double(pr.w_dims(), random_values(pr.w_size(), rng));
    Array p = make_double(pr.p_dims(), random_values(pr.p_size(), rng));
    Array q = make_double(pr.q_dims(), random_values(pr.pixels, rng));
    // u also serves as s, since both have the same extents.
    auto f = testhost::call(mex_belquin, 3, {u.get(), w.get(), pr.dims.get(), pr.manifold.get(), u.get()});
    EXPECT_FALSE(f.failed) << f.error;
    // w stands in for g, which has the same shape.
    auto b = testhost::call(mex_mordrel, 2, {p.get(), w.get(), q.get(), pr.dims.get(), pr.manifold.get(), u.get()});
    EXPECT_FALSE(b.failed) << b.error;
    auto c = testhost::call(mex_castyne, 1, {pr.dims.get(), pr.manifold.get()});
    EXPECT_FALSE(c.failed) << c.error;
    // Goes through pointers, so the three results are checked in place and not copied.
    for (auto* r : {&f, &b, &c}) {
      EXPECT_TRUE(r->misuse.empty()) << r->misuse;
      EXPECT_FALSE(r->inputs_changed);
    }
  }
}

// Degenerate but valid sizes: an extent of 0 gives no pixels; mimage 0
// gives one pixel and no directions.
TEST(Checks, ZeroExtentsAndNoImageDimensions) {
  std::mt19937 rng(5);
  // The pixel counts are 2 * 0 = 0, then 0, then 1 for the empty product. In the last case w has
  // no elements because its direction extent is 0, while u still holds 3 values.
  for (const std::vector<int>& extents : std::vector<std::vector<int>>{{2, 0}, {0}, {}}) {
    Problem pr = make_problem(extents, 3, 1, 2, 2, rng);
    Array u = make_double(pr.u_dims());
    Array w = make_double(pr.w_dims());
    auto r = testhost::call(mex_belquin, 3, {u.get(), w.get(), pr.dims.get(), pr.manifold.get(), u.get()});
    ASSERT_FALSE(r.failed) << r.error;
    // The third output has one value per pixel, so it is empty for the first two shapes and has a
    // single value for the last.
    EXPECT_EQ(testhost::values(r.outputs[2].get()).size(), static_cast<std::size_t>(pr.pixels));
    // With 3 labels the table expected below is 0 x 3 for the first two shapes and 3 x 3 for the
    // last, so an empty result must still have its three columns.
    auto c = testhost::call(mex_castyne, 1, {pr.dims.get(), pr.manifold.get()});
    ASSERT_FALSE(c.failed) << c.error;
    // Only the b block is left: one triplet per label and pixel.
    EXPECT_EQ(testhost::dims_of(c.outputs[0].get()),
              (testhost::Dims{static_cast<mwSize>(3 * pr.pixels), 3}));
  }
}

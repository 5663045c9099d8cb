#include "problem_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "../support/errors.h"

namespace {

// Buffered bytes are handed to the file in blocks of this size.
constexpr std::size_t block_size = std::size_t{1} << 16;

void put_bytes(FileWriter& out, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out.buffer.push_back(static_cast<unsigned char>(v >> (8 * k)));
  // The buffer is below block_size on entry and grows by at most 8 bytes, so the block_size + 16
  // reserved by the writers is never exceeded and no reallocation happens on the way.
  if (out.buffer.size() >= block_size) flush_writer(out);
}

void put_doubles(FileWriter& out, const double* v, int64_t n) {
  for (int64_t i = 0; i < n; ++i) put_double(out, v[i]);
}

// An element count of the file: the product of 32-bit counts.
int64_t count_of(std::initializer_list<int32_t> factors) {
  int64_t n = 1;
  for (int32_t f : factors) n *= f;
  return n;
}

// A record: the int32 element count, then the elements.
void put_record(FileWriter& out, const double* v, int64_t n) {
  put_int32(out, static_cast<int32_t>(n));
  put_doubles(out, v, n);
}

// The system's reason for a failure, when it gave one.
std::string reason(int error) {
  return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

// Notes the first failure of a file operation.
void failed(FileWriter& out) {
  if (out.ok) out.error = errno;
  out.ok = false;
}

[[noreturn]] void fail(const char* phrase, const std::string& path, const std::string& why) {
  raise_error(std::string("filename") + phrase + path + why + "\n");
}

// Opens a new file beside the target for writing.  Names already taken are
// skipped, so nothing that exists is ever overwritten before the rename.
void open_temporary(FileWriter& out, const std::string& target, const std::string& filename) {
  for (int n = 0; n < 100; ++n) {
    std::string name = target + ".tmp" + std::to_string(n);
    errno = 0;
    if (std::FILE* f = std::fopen(name.c_str(), "wbx")) {
      out.file = f;
      out.temporary.swap(name);  // cannot fail: the writer owns the file from here
      return;
    }
    if (errno != EEXIST) break;
  }
  fail(" cannot be created: ", filename, reason(errno));
}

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

// Something that exists and is not a regular file (a device, a pipe): it is
// written directly, since a rename would replace it by a file.
bool is_special(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG;
}

}  // namespace

void put_int32(FileWriter& out, int32_t v) {
  put_bytes(out, static_cast<uint32_t>(v), 4);
}

// The conversion to unsigned keeps the two's complement bits, which le_int64 turns back into the
// same value.
void put_int64(FileWriter& out, int64_t v) { put_bytes(out, static_cast<uint64_t>(v), 8); }

void put_double(FileWriter& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_bytes(out, bits, 8);
}

void flush_writer(FileWriter& out) {
  errno = 0;
  if (!out.buffer.empty() && out.ok &&
      std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    failed(out);
  out.buffer.clear();
}

void write_manifold_block(FileWriter& out, const ManifoldData& manifold) {
  const ManifoldDims& md = manifold.mdims;
  put_int32(out, md.vecs);
  put_int32(out, md.dmanifold);
  put_int32(out, md.gradients);
  put_int32(out, md.points);
  put_record(out, manifold.A, count_of({md.dmanifold, md.dmanifold, md.gradients}));
  put_record(out, manifold.B, count_of({md.points, md.dmanifold, md.gradients}));
  const int64_t nP = count_of({md.points, md.gradients});
  put_int32(out, static_cast<int32_t>(nP));
  for (int64_t i = 0; i < nP; ++i) put_int64(out, manifold.P[i]);
  put_record(out, manifold.b, md.vecs);
}

void write_problem_file(const std::string& filename, const ImageDims& dims,
                        const ManifoldData& manifold, double lambda, int32_t maxiter,
                        double sigma, double tau, double theta, const double* u,
                        const double* w, const double* ubar, const double* wbar,
                        const double* p, const double* g, const double* q, const double* s) {
  const ManifoldDims& md = manifold.mdims;
  const int64_t nu = count_of({md.vecs, dims.pixels});
  const int64_t nw = count_of({md.dmanifold, md.gradients, dims.mimage, dims.pixels});
  const int64_t np = count_of({md.vecs, dims.mimage, dims.pixels});
  const int64_t nq = dims.pixels;

  // Every array must fit the format before anything is written.
  const struct {
    const char* name;
    int64_t count;
  } sizes[] = {{"A", count_of({md.dmanifold, md.dmanifold, md.gradients})},
               {"B", count_of({md.points, md.dmanifold, md.gradients})},
               {"P", count_of({md.points, md.gradients})},
               {"b", md.vecs},
               {"u", nu},
               {"w", nw},
               {"ubar", nu},
               {"wbar", nw},
               {"p", np},
               {"g", nw},
               {"q", nq},
               {"s", nu}};
  for (const auto& a : sizes)
    if (a.count > max_file_elements)
      raise_error(std::string(a.name) +
                  " must have at most 268435455 elements for the problem file\n");

  const std::string target = final_path(filename);
  const bool direct = is_special(target);
  FileWriter out;
  if (direct) {
    errno = 0;
    out.file = std::fopen(target.c_str(), "wb");
    if (out.file == nullptr) fail(" cannot be created: ", filename, reason(errno));
  } else {
    open_temporary(out, target, filename);
  }
  out.buffer.reserve(block_size + 16);

  put_int32(out, dims.pixels);
  put_int32(out, dims.mimage);
  put_int32(out, dims.components);
  for (int k = 0; k < 12; ++k) put_bytes(out, 0, 1);  // no information
  write_manifold_block(out, manifold);
  put_double(out, lambda);
  put_int32(out, maxiter);
  put_double(out, sigma);
  put_double(out, tau);
  put_double(out, theta);
  put_record(out, u, nu);
  put_record(out, w, nw);
  put_record(out, ubar, nu);
  put_record(out, wbar, nw);
  put_record(out, p, np);
  put_record(out, g, nw);
  put_record(out, q, nq);
  put_record(out, s, nu);

  flush_writer(out);
  errno = 0;
  if (out.ok && std::fflush(out.file) != 0) failed(out);
  // Closing can report a write that failed late (a full disk, a lost mount).
  errno = 0;
  std::FILE* file = out.file;
  out.file = nullptr;
  if (std::fclose(file) != 0) failed(out);
  if (out.ok && direct) return;
  if (out.ok) {
#ifdef _WIN32
    // rename does not replace an existing file here.
    std::remove(target.c_str());
#endif
    errno = 0;
    if (std::rename(out.temporary.c_str(), target.c_str()) == 0) {
      out.temporary.clear();
      return;
    }
    failed(out);
  }
  // The writer removes the temporary file as the error leaves.
  fail(" cannot be written: ", filename, reason(out.error));
}

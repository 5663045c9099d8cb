// SPDX-License-Identifier: GPL-3.0-or-later
#include "npy.h"

#include <cerrno>
#include <cstring>

#include "file_io.h"
#include "../support/errors.h"

namespace {

// Throws through raise_error and does not return, so the checks below need no return or else after
// a call. The message opens with the file's name.
[[noreturn]] void bad(const std::string& name, const std::string& what) {
  raise_error(name + ": " + what);
}

// Insists on n whole bytes where read_at may give fewer. errno is cleared first so that a reason
// left by an earlier call is not reported; a negative result is a read error, a short one means
// that the file ended.
void read_exact(const FileReader& in, int64_t offset, void* out, int64_t n) {
  errno = 0;
  const int64_t got = read_at(in, offset, n, out);
  if (got < 0) bad(in.name, "cannot be read" + failure_reason(errno_or_eio()));
  if (got < n) bad(in.name, "is cut short: not a complete .npy file");
}

// The text after `key` in the dict, with blanks skipped.
std::size_t value_of(const std::string& dict, const std::string& key, const std::string& name) {
  // Finds the key in its quotes, then the first colon after it. For "{'descr': '<f8', ...}" and
  // descr the result is 10, the opening quote of '<f8'. The result may equal the dict's length
  // when nothing follows the colon, so a caller must allow for that before it indexes.
  const std::size_t at = dict.find("'" + key + "'");
  if (at == std::string::npos) bad(name, "the .npy header has no '" + key + "'");
  std::size_t p = dict.find(':', at);
  if (p == std::string::npos) bad(name, "the .npy header is malformed at '" + key + "'");
  ++p;
  while (p < dict.size() && dict[p] == ' ') ++p;
  return p;
}

// The header's dict, after the magic string, the version and its length;
// start receives the dict's offset.
std::string read_dict(const FileReader& in, int64_t size, int64_t& start) {
  const std::string& name = in.name;
  unsigned char head[12];
  if (size < 10) bad(name, "is not a .npy file (too short)");
  read_exact(in, 0, head, 10);
  if (std::memcmp(head, "\x93NUMPY", 6) != 0) bad(name, "is not a .npy file (no magic string)");
  const int major = head[6];
  int64_t hlen = 0;
  if (major == 1) {
    // The length is little-endian: bytes 0x76 0x00 give 118, and with the dict at byte 10 the data
    // starts at byte 128.
    hlen = head[8] | (int64_t{head[9]} << 8);
    start = 10;
  } else if (major == 2 || major == 3) {
    // These versions have a length of four bytes, so the prelude is 12 bytes and is read again in
    // full.
    read_exact(in, 0, head, 12);
    hlen = head[8] | (int64_t{head[9]} << 8) | (int64_t{head[10]} << 16) | (int64_t{head[11]} << 24);
    start = 12;
  } else {
    bad(name, "has .npy format version " + std::to_string(major) + "." + std::to_string(head[7]) +
                  ", of which 1.0, 2.0 and 3.0 are read");
  }
  // Tested before the string is made, so a damaged length cannot ask for more than 16 MiB or for
  // bytes past the file's end.
  if (hlen > 1 << 24 || start + hlen > size) bad(name, "is cut short inside its .npy header");
  std::string dict(static_cast<std::size_t>(hlen), ' ');
  read_exact(in, start, &dict[0], hlen);
  return dict;
}

// The extents of the dict's 'shape', a tuple of whole numbers.
std::vector<int64_t> shape_of(const std::string& dict, const std::string& name) {
  const std::size_t p = value_of(dict, "shape", name);
  if (p >= dict.size() || dict[p] != '(') bad(name, "has a malformed 'shape'");
  const std::size_t close = dict.find(')', p);
  if (close == std::string::npos) bad(name, "has a malformed 'shape'");
  std::vector<int64_t> shape;
  std::string inner = dict.substr(p + 1, close - p - 1);
  std::size_t q = 0;
  // Each turn skips blanks and commas, then takes one number. With "3, 4" the first number uses 1
  // character, the skip moves q to 3, and 4 is read there. An empty tuple leaves shape empty,
  // which read_npy_header counts as one element.
  while (q < inner.size()) {
    while (q < inner.size() && (inner[q] == ' ' || inner[q] == ',')) ++q;
    if (q >= inner.size()) break;
    std::size_t used = 0;
    long long v = -1;
    // stoll throws both where no number starts and where one is out of range; either becomes used
    // = 0, so the error below can name the file.
    try {
      v = std::stoll(inner.substr(q), &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || v < 0) bad(name, "has a malformed 'shape'");
    shape.push_back(v);
    q += used;
  }
  return shape;
}

}  // namespace

NpyHeader read_npy_header(const FileReader& in) {
  const std::string& name = in.name;
  const int64_t size = file_length(in);
  int64_t start = 0;
  const std::string dict = read_dict(in, size, start);
  std::size_t p = value_of(dict, "descr", name);
  // The value runs to the next comma or brace and keeps its quotes, which is why the comparison
  // below has them too.
  const std::string descr = dict.substr(p, dict.find_first_of(",}", p) - p);
  if (descr != "'<f8'" && descr != "'float64'")
    bad(name, "holds " + descr + " values: the data cost must be float64 ('<f8', little-endian); "
              "convert it with s.astype('<f8')");
  p = value_of(dict, "fortran_order", name);
  const bool fortran = dict.compare(p, 4, "True") == 0;
  if (!fortran && dict.compare(p, 5, "False") != 0) bad(name, "has a malformed 'fortran_order'");
  NpyHeader h;
  h.shape = shape_of(dict, name);
  int above_one = 0;
  int64_t elements = 1;
  for (int64_t e : h.shape) {
    if (e > 1) ++above_one;
    // Tested by division before the product is formed, so the multiplication cannot overflow. A
    // zero extent skips the division and makes the product 0.
    if (e > 0 && elements > (int64_t{1} << 60) / e) bad(name, "is too large");
    elements *= e;
  }
  if (!fortran && above_one > 1)
    bad(name, "is in C order: save it in Fortran order, numpy.save(name, numpy.asfortranarray(s))");
  h.data_offset = start + static_cast<int64_t>(dict.size());
  if (size < h.data_offset + 8 * elements)
    bad(name, "is cut short: its shape needs " + std::to_string(8 * elements) + " bytes of data, it has " +
                  std::to_string(size - h.data_offset));
  return h;
}

std::string npy_header(const std::vector<int64_t>& shape) {
  int above_one = 0;
  for (int64_t e : shape)
    if (e > 1) ++above_one;
  // numpy.save marks an array that is also C-contiguous as C order.
  std::string dict = std::string("{'descr': '<f8', 'fortran_order': ") +
                     (above_one > 1 ? "True" : "False") + ", 'shape': (";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) dict += ", ";
    dict += std::to_string(shape[k]);
  }
  // Python writes a tuple of one element with a comma: the shape {5} gives "(5,)", where "(5)"
  // would be a plain number.
  if (shape.size() == 1) dict += ",";
  dict += "), }";
  // Padded with spaces so that the data starts at a multiple of 64 bytes
  // (a full 64 when it would already), then a newline.
  const std::size_t hlen1 = dict.size() + 1;
  // The shape {3, 4} gives a dict of 58 characters, so hlen1 is 59 and 10 + 59 leaves 5 over 64.
  // The pad is 59, the header length 118, and the data starts at byte 128.
  std::size_t pad = 64 - (10 + hlen1) % 64;
  std::string out;
  if (10 + hlen1 + pad - 10 <= 65535) {
    const std::size_t hlen = hlen1 + pad;
    // The explicit length 8 keeps the final zero byte of the version, which a string made from the
    // bare literal would drop.
    out = std::string("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(hlen & 0xff);
    out += static_cast<char>(hlen >> 8);
  } else {
    // A length above 65535 does not fit two bytes. Version 2.0 stores four, which makes the
    // prelude 12 bytes, so the padding is worked out anew.
    pad = 64 - (12 + hlen1) % 64;
    const std::size_t hlen = hlen1 + pad;
    out = std::string("\x93NUMPY\x02\x00", 8);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((hlen >> (8 * b)) & 0xff);
  }
  out += dict;
  out.append(pad, ' ');
  out += '\n';
  return out;
}

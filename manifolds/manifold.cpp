// SPDX-License-Identifier: GPL-3.0-or-later
#include "manifold.h"

#include <array>

#include "../support/errors.h"

// Converts manifold kinds to and from their names, with kind_name as the one table of spellings
// that both parsing directions search, case-sensitively.
bool find_kind(const std::string& text, Kind* kind) {
  // A kind left out here can't be parsed, even when kind_name spells it.
  static constexpr std::array<Kind, 5> kinds = {Kind::sphere, Kind::circle, Kind::lines,
                                                Kind::moebius, Kind::euclidean};
  for (Kind k : kinds) {
    if (text == kind_name(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

Kind parse_kind(const std::string& text) {
  Kind kind;
  // On failure kind is still unset, so raise_error must not return.
  if (!find_kind(text, &kind)) raise_error("unknown manifold kind '" + text + "'\n");
  return kind;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::sphere:
      return "sphere";
    case Kind::circle:
      return "circle";
    case Kind::lines:
      return "lines";
    case Kind::moebius:
      return "moebius";
    case Kind::euclidean:
      return "euclidean";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers in the kernels' messages.
#ifndef MANIFOLDS_TEXT_H
#define MANIFOLDS_TEXT_H

#include <cstdint>
#include <string>

inline std::string int_text(int64_t v) { return std::to_string(static_cast<long long>(v)); }

#endif

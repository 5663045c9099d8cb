// SPDX-License-Identifier: GPL-3.0-or-later
// The diagonal method of mtv-solve: the primal-dual iteration of the
// modules with diagonal steps of Pock and Chambolle's kind, constant over
// the pixels, scaled to the estimated norm of the preconditioned operator.
#ifndef ENGINE_ADAPTIVE_H
#define ENGINE_ADAPTIVE_H

#include <cstdint>

#include "../solver/pixel_kernels.h"
#include "norm.h"

// The steps of u are taken three times the preconditioner's, and the whole
// operator scaled back to a norm below 1: on the sphere problems that
// reached a KKT error of 1e-4 in about 5,000 iterations where the
// preconditioner's own steps needed about 6,000 (measured, see
// docs/performance.md).
constexpr double pc_u_boost = 3.0;

// The diagonal steps of the preconditioner with alpha = 1:
//   sigma_i = 1 / sum over j of |K_ij|,  tau_j = 1 / sum over i of |K_ij|,
// for the interior pixels of the grid (a pixel on the border has fewer
// entries in its rows and columns, so the same steps are safe there); a
// matrix of g takes the smallest step of its rows, so that its step stays
// the projection onto the spectral ball.  A row or column without entries
// gets the step 0.  The steps of u are then taken three times larger (the
// caller scales all steps to the norm of the preconditioned operator).
// With data points the steps of v (tau_v) and of q follow the columns of
// K L and the row of q over the points.
solver_detail::DiagonalSteps pc_steps(const ImageDims& dims, const ManifoldData& manifold,
                                      const solver_detail::Stencil& stencil,
                                      const DataPoints* points = nullptr);

// The steps scaled by eta, the dual ones times omega, the primal ones over
// omega.
solver_detail::DiagonalSteps scaled_steps(const solver_detail::DiagonalSteps& base, double eta,
                                          double omega);

#endif

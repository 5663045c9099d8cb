% SPDX-License-Identifier: GPL-3.0-or-later
## -*- texinfo -*-
## prog = located_program ()
## The solver program as tv_solve finds it (option 'mtv_solve', MTV_SOLVE,
## the PATH, build/bin beside the toolbox), or "" with a note that the
## test is skipped when it is not there.
function prog = located_program ()
  try
    [~, ~, ~, info] = tv_solve (2, circle_manifold (4), ones (4, 2), 0.1, "engine", "program", ...
                                "maxiter", 0, "verbose", false);
    prog = info.program;
  catch err
    if (isempty (strfind (err.message, "which was not found")))
      rethrow (err);
    endif
    printf ("skipped: the solver program mtv-solve was not found (set MTV_SOLVE to run this test)\n");
    prog = "";
  end_try_catch
endfunction

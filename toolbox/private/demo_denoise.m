function runs = demo_denoise(manifold, noisy, grid, lambda, opts, alone, varargin)
%DEMO_DENOISE  The runs of TV_DENOISE in a demo: the lifting alone, the lifting and the refinement.
%   RUNS = DEMO_DENOISE(MANIFOLD, NOISY, GRID, LAMBDA, OPTS, ALONE)
%   regularises the image NOISY (values x pixels) of size GRID with
%   TV_DENOISE's default: the lifting for the basin (on the coarse manifold
%   of MANIFOLD's kind, or with OPTS.lift 'given' on MANIFOLD, the data
%   term at its vertices), then the refinement on the true energy from the
%   lifting's weighted means; with the demo's options maxiter, tol,
%   refine_tol, refine_maxiter, chunk, threads and verbose (DEMO_OPTIONS).  With
%   ALONE true a run of that lifting alone comes first ('refine' false, on
%   the same manifold, to the same tolerance): the same iterations, so its
%   result is the image the refinement starts from.  RUNS(k) has the
%   fields result (values x pixels, as NOISY), info (of TV_DENOISE),
%   seconds (of the call) and phases (DEMO_PHASES of the refined run; []
%   for the lifting alone); the refined run is RUNS(end).
%   RUNS = DEMO_DENOISE(..., NAME, VALUE, ...) passes further options of
%   TV_DENOISE to every run ('mask').

% SPDX-License-Identifier: GPL-3.0-or-later

lifted = manifold;
if strcmp(opts.lift, 'coarse')
  geometry = manifold_geometry(manifold.kind, 'demo_denoise');
  lifted = geometry.coarse(manifold);
end
shared = [{'size', grid, 'maxiter', opts.maxiter, 'chunk', opts.chunk, 'verbose', opts.verbose}, ...
          varargin];
if ~isempty(opts.threads)
  shared = [shared, {'threads', opts.threads}];
end
tol = opts.tol;
if isempty(tol)
  tol = basin_tol();
end
runs = struct('result', {}, 'info', {}, 'seconds', {}, 'phases', {});
if alone
  report(opts.verbose, '-- the lifting alone: the data term at the %d vertices, its weighted means\n', ...
         size(lifted.vertices, 2));
  started = tic;
  [result, info] = tv_denoise(noisy, lifted, lambda, 'refine', false, 'points', 0, 'tol', tol, ...
                              shared{:});
  runs(end + 1) = struct('result', result, 'info', info, 'seconds', toc(started), 'phases', []);
end
report(opts.verbose, '-- the lifting for the basin (%d vertices), then the refinement on the true energy\n', ...
       size(lifted.vertices, 2));
refined = [{'lift', opts.lift}, shared];
given = {'tol', opts.tol; 'refine_tol', opts.refine_tol; 'refine_maxiter', opts.refine_maxiter};
for k = 1:size(given, 1)
  if ~isempty(given{k, 2})
    refined = [refined, given(k, :)]; %#ok<AGROW>
  end
end
started = tic;
[result, info] = tv_denoise(noisy, manifold, lambda, refined{:});
seconds = toc(started);
runs(end + 1) = struct('result', result, 'info', info, 'seconds', seconds, ...
                       'phases', demo_phases(info, seconds));
report(opts.verbose, ['-- the lifting %d iterations, %.2f s; the refinement %d iterations, %.2f s; ' ...
                      'energy %.6g from the lifted mean''s %.6g\n'], ...
       runs(end).phases.iterations_lift, runs(end).phases.seconds_lift, ...
       runs(end).phases.iterations_refine, runs(end).phases.seconds_refine, ...
       runs(end).phases.energy, runs(end).phases.energy_start);

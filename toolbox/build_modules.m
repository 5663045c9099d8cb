function built = build_modules(varargin)
%BUILD_MODULES  Compile the ten modules with the host's mex command.
%   BUILD_MODULES builds every module (BELQUIN, MORDREL, CASTYNE, TROVASK,
%   ULVESTO, PRENNIC, GAVOLT, DESSARN, QUELMOR, MANIFOLD_BUILD) from the
%   C++ sources beside the toolbox folder into the toolbox folder, each
%   named NAME.(mexext), so that it shadows the help file of the same name.
%   It runs inside MATLAB (mex -R2017b, the separate-complex API with 64-bit
%   sizes) or GNU Octave (mex, that is mkoctfile --mex).  Floating-point
%   contraction is switched off (-ffp-contract=off) so that the results are
%   reproducible bit for bit.
%
%   BUILD_MODULES(NAMES) builds only the modules in the cell array NAMES.
%   BUILD_MODULES(..., 'outdir', DIR) writes the modules into DIR.
%   BUILD_MODULES(..., 'srcdir', DIR) takes the sources from DIR (the
%   folder holding modules/, support/ and the kernel folders; default the
%   parent of the toolbox folder).
%   BUILD_MODULES(..., 'verbose', true) shows the compiler's commands.
%   BUILT = BUILD_MODULES(...) returns the names of the modules built.
%
%   A module whose entry file modules/NAME.cpp is missing is skipped with a
%   note; a module that fails to compile raises an error.
%
%   Example:
%     cd toolbox; build_modules; belquin   % prints belquin's usage text
%
%   See also MEX, MEXEXT.

% SPDX-License-Identifier: GPL-3.0-or-later

here = fileparts(mfilename('fullpath'));
% Every module with the kernel folders it carries; all of them also
% carry modules/NAME.cpp and support/*.cpp.
table = {
  'belquin', {'operator'}
  'mordrel', {'operator'}
  'castyne', {'operator'}
  'trovask', {'solver', 'spectral', 'operator', 'files'}
  'ulvesto', {'spectral'}
  'prennic', {'spectral'}
  'gavolt',  {'means'}
  'dessarn', {'means'}
  'quelmor', {'means'}
  'manifold_build', {'manifolds', 'means'}
};

names = table(:, 1)';
args = varargin;
if ~isempty(args) && (iscell(args{1}) || (ischar(args{1}) && ...
    any(strcmp(args{1}, table(:, 1)))))
  names = args{1};
  if ischar(names)
    names = {names};
  end
  args = args(2:end);
end
opts = struct('outdir', here, 'srcdir', fileparts(here), 'verbose', false);
if mod(numel(args), 2) ~= 0
  error('build_modules: options must be name/value pairs');
end
for k = 1:2:numel(args)
  if ~ischar(args{k}) || ~isfield(opts, lower(args{k}))
    error('build_modules: unknown option');
  end
  opts.(lower(args{k})) = args{k + 1};
end
unknown = setdiff(names, table(:, 1)');
if ~isempty(unknown)
  error('build_modules: unknown module ''%s''', unknown{1});
end
if ~exist(opts.outdir, 'dir')
  mkdir(opts.outdir);
end

octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if octave
  % mkoctfile takes its compiler flags from the environment.
  old_flags = getenv('CXXFLAGS');
  base = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  setenv('CXXFLAGS', [base ' -std=c++17 -O2 -ffp-contract=off']);
  restore = onCleanup(@() setenv('CXXFLAGS', old_flags));
end
scratch = tempname();
mkdir(scratch);
cleanup = onCleanup(@() remove_folder(scratch));

support = list_sources(fullfile(opts.srcdir, 'support'));
built = {};
for k = 1:numel(names)
  name = names{k};
  entry = fullfile(opts.srcdir, 'modules', [name '.cpp']);
  if ~exist(entry, 'file')
    fprintf('build_modules: %s skipped (%s not found)\n', name, entry);
    continue;
  end
  dirs = table{strcmp(table(:, 1), name), 2};
  sources = [{entry}, support];
  for d = 1:numel(dirs)
    sources = [sources, list_sources(fullfile(opts.srcdir, dirs{d}))]; %#ok<AGROW>
  end
  fprintf('build_modules: %s (%d sources)\n', name, numel(sources));
  % Each module compiles in a scratch folder of its own, so that object
  % files of equal names from different folders do not meet.
  work = fullfile(scratch, name);
  mkdir(work);
  target = fullfile(opts.outdir, [name '.' mexext]);
  old = cd(work);
  try
    if octave
      flags = {};
      if opts.verbose
        flags = {'-v'};
      end
      [output, status] = mkoctfile('--mex', flags{:}, '-o', target, sources{:});
      if status ~= 0
        error('build_modules: compiling %s failed:\n%s', name, output);
      end
      if opts.verbose
        fprintf('%s', output);
      end
    else
      flags = {'-R2017b', '-outdir', opts.outdir, '-output', name};
      if ~opts.verbose
        flags{end + 1} = '-silent';
      end
      if ispc
        flags{end + 1} = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
      else
        flags{end + 1} = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
        flags{end + 1} = 'CXXOPTIMFLAGS=-O2';
      end
      mex(flags{:}, sources{:});
    end
  catch err
    cd(old);
    rethrow(err);
  end
  cd(old);
  built{end + 1} = name; %#ok<AGROW>
end
fprintf('build_modules: built %d module(s) into %s\n', numel(built), opts.outdir);
if nargout == 0
  clear built;
end

function files = list_sources(folder)
listing = dir(fullfile(folder, '*.cpp'));
files = sort(cellfun(@(n) fullfile(folder, n), {listing.name}, 'UniformOutput', false));

function remove_folder(folder)
if exist(folder, 'dir')
  rmdir(folder, 's');
end

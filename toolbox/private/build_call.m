function varargout = build_call(caller, varargin)
%BUILD_CALL  One operation of the module MANIFOLD_BUILD, its errors as CALLER's.
%   [...] = BUILD_CALL(CALLER, OPERATION, ...) returns what
%   MANIFOLD_BUILD(OPERATION, ...) returns.  An error of the module is
%   raised as an error of CALLER: the module's name in front of its message
%   is replaced by CALLER's, so the toolbox's functions report their own
%   names.  The error of a module that is not built passes unchanged.

% SPDX-License-Identifier: GPL-3.0-or-later

try
  [varargout{1:max(1, nargout)}] = manifold_build(varargin{:});
catch err
  if strcmp(err.identifier, 'manifold_build:notBuilt')
    rethrow(err);
  end
  error('%s: %s', caller, regexprep(err.message, '^manifold_build: ', ''));
end

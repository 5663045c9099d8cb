function write_values_npy(name, X, shape, caller)
%WRITE_VALUES_NPY  An array of doubles as a .npy file, written in place.
%   WRITE_VALUES_NPY(NAME, X, SHAPE, CALLER) writes the doubles of X in
%   their column-major order as the .npy file NAME of extents SHAPE (as
%   numpy.save writes a Fortran-ordered float64 array), beside NAME and
%   renamed over it when complete.  Errors name CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

[fid, temporary, cleanup] = open_beside(name, caller); %#ok<ASGLU>
head = npy_header(shape);
if fwrite(fid, head, 'uint8') ~= numel(head) || fwrite(fid, X, 'double') ~= numel(X)
  error('%s: %s cannot be written (the disk may be full)', caller, name);
end
if fclose(fid) ~= 0
  error('%s: %s cannot be written', caller, name);
end
move_into_place(temporary, name, caller);

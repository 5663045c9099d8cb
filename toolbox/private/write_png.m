function write_png(file, picture, caller)
%WRITE_PNG  A demo's picture written beside its name, put in place when complete.
%   WRITE_PNG(FILE, PICTURE, CALLER) writes the image PICTURE as the PNG
%   file FILE (WRITE_IN_PLACE: a failure leaves neither a partial file nor
%   a lost earlier picture); errors name CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

write_in_place(file, @(partial) imwrite(picture, partial, 'png'), caller, '.png');

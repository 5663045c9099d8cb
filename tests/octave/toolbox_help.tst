## SPDX-License-Identifier: GPL-3.0-or-later
## Help of the toolbox: every function documented and listed in
## Contents.m, every module's help file raising the "not built" error.

%!shared tb, names, modules
%! tb = fileparts (which ("sphere_manifold"));
%! files = dir (fullfile (tb, "*.m"));
%! names = setdiff (cellfun (@(f) f(1:end-2), {files.name}, "UniformOutput", false), {"Contents"});
%! modules = {"belquin", "mordrel", "castyne", "trovask", "ulvesto", "prennic", ...
%!            "gavolt", "dessarn", "quelmor"};

%!test
%! ## H1 line NAME followed by two blanks, a call form, a See also
%! for k = 1:numel (names)
%!   text = get_help_text (fullfile (tb, [names{k} ".m"]));
%!   assert (strncmp (text, [upper(names{k}) "  "], numel (names{k}) + 2), "%s: H1 line", names{k});
%!   assert (! isempty (strfind (text, "See also")), "%s: no See also", names{k});
%!   assert (! isempty (strfind (text, "Example")), "%s: no Example", names{k});
%! endfor

%!test
%! ## Contents.m lists every function and carries a version line
%! text = fileread (fullfile (tb, "Contents.m"));
%! assert (! isempty (regexp (text, '% Version \d+\.\d+\.\d+', "once")));
%! for k = 1:numel (names)
%!   assert (! isempty (regexp (text, ['%   ' names{k} ' +- '], "once")), "%s is not listed", names{k});
%! endfor
%! assert (all (ismember (modules, names)));

%!test
%! ## without the compiled module, its help file raises a clear error when
%! ## called (a copy under another name stands for the missing module)
%! warning ("off", "Octave:function-name-clash", "local");
%! work = tempname ();
%! mkdir (work);
%! addpath (work);
%! unwind_protect
%!   for k = 1:numel (modules)
%!     copyfile (fullfile (tb, [modules{k} ".m"]), fullfile (work, [modules{k} "_unbuilt.m"]));
%!     try
%!       [a, b] = feval ([modules{k} "_unbuilt"], 1, 2, 3);
%!       error ("no error");
%!     catch err
%!       assert (err.message, [modules{k} ": the compiled module is missing; run build_modules first"]);
%!       assert (err.identifier, [modules{k} ":notBuilt"]);
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   rmpath (work);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (work, "s");
%! end_unwind_protect

%!test
%! ## the help texts state the choices the modules made where the problem
%! ## left them open
%! assert (! isempty (strfind (get_help_text (fullfile (tb, "belquin.m")), "P must hold vertex numbers from 0 to N")));
%! trov = get_help_text (fullfile (tb, "trovask.m"));
%! assert (! isempty (strfind (trov, "1023 characters")));
%! assert (! isempty (strfind (trov, "2^28 elements")));
%! assert (! isempty (strfind (trov, "naming the file")));
%! quel = get_help_text (fullfile (tb, "quelmor.m"));
%! assert (! isempty (strfind (quel, "one remainder step")));
%! assert (! isempty (strfind (quel, "NaN in both coordinates")));

%!test
%! ## build_modules compiles one module into a folder of our choice; the
%! ## module works from there and help still finds its text beside it
%! out = tempname ();
%! unwind_protect
%!   evalc ('build_modules ({"belquin"}, "outdir", out)');
%!   assert (exist (fullfile (out, ["belquin." mexext]), "file") > 0);
%!   copyfile (fullfile (tb, "belquin.m"), out);
%!   addpath (out);
%!   unwind_protect
%!     assert (which ("belquin"), fullfile (out, ["belquin." mexext]));
%!     assert (strncmp (evalc ("belquin ()"), "Syntax: [p,g,q] = belquin(", 26));
%!     assert (! isempty (strfind (evalc ("help belquin"), "BELQUIN  Forward lifted operator.")));
%!   unwind_protect_cleanup
%!     rmpath (out);
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (out, "s");
%! end_unwind_protect

%!function run_example (code__)
%!  ## in a scope of its own, so that the example's names stay there
%!  evalc (code__);
%!endfunction

%!test
%! ## the examples of the help texts run (the demos', the driver's and the
%! ## build script's take longer and are run by their own tests)
%! skip = {"build_modules", "demo_sphere", "demo_phase", "tv_solve"};
%! for k = 1:numel (names)
%!   if (any (strcmp (names{k}, skip)))
%!     continue;
%!   endif
%!   text = get_help_text (fullfile (tb, [names{k} ".m"]));
%!   i = strfind (text, "Example"); j = strfind (text, "See also");
%!   code = regexprep (text(i(1):j(1)-1), '^[^\n]*\n', "");
%!   code = regexprep (code, '(^|\n)\s+', "$1");
%!   try
%!     run_example (code);
%!   catch err
%!     error ("example of %s: %s", names{k}, err.message);
%!   end_try_catch
%! endfor

function report(on, varargin)
%REPORT  fprintf(varargin{:}) when ON is true.
if on
  fprintf(varargin{:});
end

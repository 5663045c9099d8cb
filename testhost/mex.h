// SPDX-License-Identifier: GPL-3.0-or-later
// Our own small host: the array and MEX operations the modules use, for C++
// tests and fuzzing without MATLAB or Octave.  It behaves as MATLAB does:
// class ids as MATLAB numbers them, trailing extents of 1 beyond the second
// are not counted, and the error routine does not return (it throws
// testhost::HostError, which the call wrapper in testhost.h catches).
#ifndef TESTHOST_MEX_H
#define TESTHOST_MEX_H

#include <cstddef>
#include <cstdint>

struct mxArray;
typedef std::size_t mwSize;
typedef std::size_t mwIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxVOID_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
  mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

int mexPrintf(const char* format, ...);
[[noreturn]] void mexErrMsgTxt(const char* text);

mxClassID mxGetClassID(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsStruct(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsDouble(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
double* mxGetPr(const mxArray* a);
double* mxGetPi(const mxArray* a);
void* mxGetData(const mxArray* a);
double mxGetScalar(const mxArray* a);
mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name);
int mxGetString(const mxArray* a, char* buffer, mwSize length);

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID id,
                              mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
void* mxMalloc(std::size_t bytes);
void* mxCalloc(std::size_t count, std::size_t size);
void mxFree(void* block);
void mxSetPr(mxArray* a, double* data);
int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndims);
mxArray* mxDuplicateArray(const mxArray* a);
void mxDestroyArray(mxArray* a);
}

#endif

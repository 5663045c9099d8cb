# SPDX-License-Identifier: GPL-3.0-or-later
# Builds every module twice: as an Octave MEX file (into ${MTV_MEX_DIR}) and
# as a static library whose entry is renamed mex_<name>, linked against our
# own host for the C++ tests.

set(MTV_MEX_DIR "${CMAKE_BINARY_DIR}/mex" CACHE PATH "Folder that receives the MEX files")

file(GLOB support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/support/*.cpp)

set(MTV_MODULES)
set(all_kernels)
foreach(name IN LISTS MTV_ALL_MODULES)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/modules/${name}.cpp)
    continue()
  endif()
  list(APPEND MTV_MODULES ${name})
  set(kernels_${name})
  foreach(dir IN LISTS kernel_dirs_${name})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND kernels_${name} ${dir_sources})
  endforeach()
  list(APPEND all_kernels ${kernels_${name}})
endforeach()
# Kernels that no module carries, for the solver program alone.
foreach(dir IN LISTS MTV_PROGRAM_KERNEL_DIRS)
  file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND all_kernels ${dir_sources})
endforeach()
list(REMOVE_DUPLICATES all_kernels)

# Our own host and the support layer compiled against it.
add_library(mtv_testhost STATIC testhost/testhost.cpp ${support_sources})
target_include_directories(mtv_testhost PUBLIC ${PROJECT_SOURCE_DIR}/testhost)

# Every kernel, host-free, for the C++ tests and benchmarks.
add_library(mtv_kernels STATIC ${all_kernels})
target_include_directories(mtv_kernels PUBLIC ${PROJECT_SOURCE_DIR})

foreach(name IN LISTS MTV_MODULES)
  add_library(${name}_testhost STATIC modules/${name}.cpp)
  target_compile_definitions(${name}_testhost PRIVATE mexFunction=mex_${name})
  target_link_libraries(${name}_testhost PUBLIC mtv_testhost mtv_kernels)
endforeach()

if(MTV_BUILD_MEX)
  find_program(MKOCTFILE mkoctfile REQUIRED)
  execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE octave_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${octave_include}/mex.h")
    message(FATAL_ERROR "Octave's mex.h not found under '${octave_include}' (install liboctave-dev)")
  endif()
  foreach(name IN LISTS MTV_MODULES)
    add_library(${name}_mex MODULE modules/${name}.cpp ${support_sources} ${kernels_${name}})
    target_include_directories(${name}_mex PRIVATE ${octave_include} ${octave_include}/..)
    target_compile_definitions(${name}_mex PRIVATE MEX_DEBUG)
    # Each module keeps only the operations it uses.
    target_compile_options(${name}_mex PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic -Wl,--gc-sections)
    set_target_properties(${name}_mex PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${MTV_MEX_DIR})
    # The host shows a module's help only from a .m file beside it.
    if(EXISTS ${PROJECT_SOURCE_DIR}/toolbox/${name}.m)
      configure_file(${PROJECT_SOURCE_DIR}/toolbox/${name}.m ${MTV_MEX_DIR}/${name}.m COPYONLY)
    endif()
  endforeach()
endif()

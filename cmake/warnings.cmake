# Warnings as errors for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O2 and above (a known compiler
# fault); keep the warning but do not fail the build on it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-error=restrict)
endif()

# The kernel subset of C++ for code that runs in the driver layer: no exceptions, no RTTI.
# Unwind tables stay so that the simulated machine can stop a run that went through driver frames.
function(vx_kernel_subset target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -funwind-tables)
endfunction()

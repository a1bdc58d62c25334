# Warnings as errors for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

# The kernel subset of C++ for code that runs in the driver layer: no exceptions, no RTTI.
# Unwind tables stay so that the simulated machine can stop a run that went through driver frames.
function(vx_kernel_subset target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -funwind-tables)
endfunction()

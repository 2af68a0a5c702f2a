# Fails the build when a program image is larger than the room before the payload.
# cmake -DIMAGE=path -DBUDGET=bytes -P check_image_budget.cmake
file(SIZE "${IMAGE}" size)
get_filename_component(name "${IMAGE}" NAME)
math(EXPR margin "${BUDGET} - ${size}")
if(margin LESS 0)
  math(EXPR over "0 - ${margin}")
  message(FATAL_ERROR "${name}: ${size} bytes, ${over} bytes over the budget of ${BUDGET}")
endif()
message(STATUS "${name}: ${size} bytes, ${margin} bytes under the budget of ${BUDGET}")

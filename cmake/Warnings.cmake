# Warning and sanitizer flags as INTERFACE targets, linked by every target we own.
add_library(vellix_warnings INTERFACE)
target_compile_options(vellix_warnings INTERFACE -Wall -Wextra)
if(VELLIX_WERROR)
  target_compile_options(vellix_warnings INTERFACE -Werror)
endif()

add_library(vellix_sanitizers INTERFACE)
if(VELLIX_SANITIZE)
  target_compile_options(vellix_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vellix_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# vellix_module(NAME SOURCES... DEPS ...): one static library per src/ folder.
function(vellix_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vellix_${name} STATIC ${M_SOURCES})
  target_include_directories(vellix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vellix_${name} PUBLIC ${M_DEPS} PRIVATE vellix_warnings vellix_sanitizers)
  target_link_libraries(vellix_${name} INTERFACE vellix_sanitizers)
endfunction()

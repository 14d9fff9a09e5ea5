# Cross-builds the Windows platform layer for 64- and 32-bit Windows and runs the 64-bit test
# program under Wine. Without mingw-w64 or Wine the test says why and is skipped.
include(ExternalProject)
set(windows_dir ${CMAKE_CURRENT_LIST_DIR})
set(runner ${windows_dir}/run-under-wine.sh)
find_program(MINGW64_CXX x86_64-w64-mingw32-g++-posix)
find_program(MINGW32_CXX i686-w64-mingw32-g++-posix)

function(vexa_windows_build arch)
  set(binary ${CMAKE_BINARY_DIR}/platform-windows-${arch})
  ExternalProject_Add(platform_windows_${arch}
    SOURCE_DIR ${windows_dir}
    BINARY_DIR ${binary}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-${arch}.cmake
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${binary} -j2
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    ${ARGN})
endfunction()

if(MINGW64_CXX AND MINGW32_CXX)
  vexa_windows_build(x86_64)
  # One after the other: the machine's two cores are shared with the rest of the build.
  vexa_windows_build(i686 DEPENDS platform_windows_x86_64)
  add_test(NAME platform_windows_under_wine
    COMMAND ${runner} ${CMAKE_BINARY_DIR}/platform-windows-x86_64/platform_windows_tests.exe
      ${CMAKE_SOURCE_DIR}/../shared/fixtures)
else()
  add_test(NAME platform_windows_under_wine COMMAND ${CMAKE_COMMAND} -E echo
    "SKIPPED: mingw-w64 (g++-mingw-w64-x86-64, g++-mingw-w64-i686) is not installed")
  set_tests_properties(platform_windows_under_wine PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endif()
set_tests_properties(platform_windows_under_wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# Build-wide instrumentation for the quality gates, chosen by preset:
#   QOR_SANITIZE   comma-separated -fsanitize= list applied to every target
#                  ("address,undefined", "thread", or with clang "fuzzer-no-link,address,undefined").
# Every target gets the same flags, so libraries and the executables that link them agree.

set(QOR_SANITIZE "" CACHE STRING "Sanitizers for every target (empty: none)")

if(QOR_SANITIZE)
  add_compile_options(-fsanitize=${QOR_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QOR_SANITIZE})
  if(QOR_SANITIZE MATCHES "undefined")
    # An undefined-behaviour report must fail the test that triggered it.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misreads the instrumented code (std::optional<std::string>
    # destructors) and warns of uninitialised reads that the plain build does not see.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# clang 14 lacks __builtin_source_location, without which libstdc++ 12 leaves
# std::source_location undeclared; the shim supplies the same interface.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/clang_source_location_shim.hpp>")
endif()

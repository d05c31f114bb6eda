# qel_lz77_check_module_suffix(TARGET)
#
# Fails the configure step when the module file that TARGET builds would be
# one that the interpreter never loads. The interpreter imports an extension
# module only under one of the suffixes in importlib.machinery.EXTENSION_SUFFIXES
# (CPython 3.11: .cpython-311-x86_64-linux-gnu.so, .abi3.so, .so; PyPy 3.11:
# .pypy311-pp80-x86_64-linux-gnu.so alone). A file under any other name is
# installed without complaint, and `import qel_lz77` then finds the stub
# folder of the same name instead, as a namespace package without `encode`.
#
# Asks Python_EXECUTABLE, the interpreter that the build is for. Skipped when
# cross-compiling, where that interpreter runs on the build machine and cannot
# answer for the target.
function(qel_lz77_check_module_suffix target)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix "${CMAKE_SHARED_MODULE_SUFFIX}")
  endif()
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
            "import importlib.machinery as m; print(';'.join(m.EXTENSION_SUFFIXES))"
    OUTPUT_VARIABLE loadable
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR loadable STREQUAL "")
    message(FATAL_ERROR "cannot ask ${Python_EXECUTABLE} for its extension suffixes")
  endif()
  if(NOT suffix IN_LIST loadable)
    list(JOIN loadable " " loadable_text)
    message(FATAL_ERROR
      "The module would be installed as ${target}${suffix}, which ${Python_EXECUTABLE} "
      "(${Python_INTERPRETER_ID} ${Python_VERSION}) cannot import: it loads extension "
      "modules only under ${loadable_text}. "
      "(Stable ABI asked for: '${SKBUILD_SABI_VERSION}'; the interpreter's own ABI tag: "
      "'${Python_SOABI}'.)")
  endif()
  message(STATUS "Module file: ${target}${suffix}, loadable by ${Python_INTERPRETER_ID} ${Python_VERSION}")
endfunction()

# cmake -DLIBRARY=... -DSTDLIB=... -DDYNLOAD=... -DPROFILES=... -P LayRuntime.cmake
#
# Copies the Python runtime into the program's folder:
#   PROFILES/dll/  the runtime library and the standard library's compiled modules
#   PROFILES/lib/  the standard library, without test suites, installed packages,
#                  build files, caches and the system's own customisation hooks
# Symbolic links are copied as the files they name, so the folder holds no link
# into the system and keeps working when moved.

foreach(var LIBRARY STDLIB DYNLOAD PROFILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LayRuntime.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${PROFILES}/dll" "${PROFILES}/lib")

get_filename_component(_libname "${LIBRARY}" NAME)
file(COPY_FILE "${LIBRARY}" "${PROFILES}/dll/${_libname}" ONLY_IF_DIFFERENT)

# Compiled modules, less the interpreter's own test helpers.
file(GLOB _modules "${DYNLOAD}/*.so")
foreach(mod ${_modules})
  get_filename_component(name "${mod}" NAME)
  if(name MATCHES "^(_test|_ctypes_test|_xxtestfuzz|xxlimited)")
    continue()
  endif()
  file(COPY_FILE "${mod}" "${PROFILES}/dll/${name}" ONLY_IF_DIFFERENT)
endforeach()

file(GLOB_RECURSE _files RELATIVE "${STDLIB}" "${STDLIB}/*")
foreach(rel ${_files})
  if(rel MATCHES "(^|/)(test|tests|idle_test|__pycache__)/"
     OR rel MATCHES "^(site-packages|dist-packages|lib-dynload|config-[^/]*)/"
     OR rel MATCHES "^(sitecustomize\\.py|EXTERNALLY-MANAGED)$"
     OR rel MATCHES "\\.(pyc|pyo|exe)$")
    continue()
  endif()
  get_filename_component(dir "${PROFILES}/lib/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  # COPY_FILE follows a link to the file it names.
  file(REAL_PATH "${STDLIB}/${rel}" _src)
  if(IS_DIRECTORY "${_src}")
    continue()
  endif()
  file(COPY_FILE "${_src}" "${PROFILES}/lib/${rel}" ONLY_IF_DIFFERENT)
endforeach()

# Eigen 3.4 for velmora_core. The build requirement cmeel-eigen puts the
# headers and Eigen3Config.cmake under <site-packages>/cmeel.prefix of the
# Python that runs the build; an Eigen found through CMAKE_PREFIX_PATH or
# Eigen3_DIR wins, and a system install is the fallback.
#
# VELMORA_NO_SYSTEM_EIGEN=ON hides /usr and /usr/local from this search and
# fails if Eigen still resolves there, so that a packaging check cannot pass
# on a distribution package.
option(VELMORA_NO_SYSTEM_EIGEN "Refuse an Eigen installed under /usr" OFF)

if(Python_EXECUTABLE)
  set(_velmora_eigen_python "${Python_EXECUTABLE}")
else()
  find_program(VELMORA_EIGEN_PYTHON NAMES python3 python)
  set(_velmora_eigen_python "${VELMORA_EIGEN_PYTHON}")
endif()
set(_velmora_eigen_hints "")
if(_velmora_eigen_python)
  execute_process(
    COMMAND "${_velmora_eigen_python}" -c
      "import os, sys; print(';'.join(p for p in (os.path.join(d, 'cmeel.prefix') for d in sys.path if d) if os.path.isfile(os.path.join(p, 'share', 'eigen3', 'cmake', 'Eigen3Config.cmake'))))"
    OUTPUT_VARIABLE _velmora_eigen_hints
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _velmora_eigen_rc)
  if(NOT _velmora_eigen_rc EQUAL 0)
    set(_velmora_eigen_hints "")
  endif()
endif()

set(_velmora_saved_ignore "${CMAKE_IGNORE_PREFIX_PATH}")
if(VELMORA_NO_SYSTEM_EIGEN)
  list(APPEND CMAKE_IGNORE_PREFIX_PATH /usr /usr/local)
endif()
find_package(Eigen3 3.4 REQUIRED NO_MODULE HINTS ${_velmora_eigen_hints})
set(CMAKE_IGNORE_PREFIX_PATH "${_velmora_saved_ignore}")

get_target_property(_velmora_eigen_include Eigen3::Eigen INTERFACE_INCLUDE_DIRECTORIES)
message(STATUS "velmora: Eigen ${Eigen3_VERSION} from ${Eigen3_DIR} (headers ${_velmora_eigen_include})")
if(VELMORA_NO_SYSTEM_EIGEN AND "${Eigen3_DIR};${_velmora_eigen_include}" MATCHES "(^|;)/usr/")
  message(FATAL_ERROR "velmora: VELMORA_NO_SYSTEM_EIGEN is set but Eigen comes from ${Eigen3_DIR}")
endif()

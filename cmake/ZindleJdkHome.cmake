# SPDX-License-Identifier: Apache-2.0
# zindle_find_jdk_home(VAR) sets VAR to the JDK whose JNI headers to use:
# JAVA_HOME when it has them, else the JDK of the javac on the PATH (Debian
# sets neither JAVA_HOME nor /usr/lib/jvm/default-java). VAR is empty when
# there is none. The build uses it, and the installed package carries a copy.
function(zindle_find_jdk_home var)
  set(jdk "")
  if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/include/jni.h")
    set(jdk "$ENV{JAVA_HOME}")
  else()
    find_program(ZINDLE_JAVAC_ON_PATH javac NO_CMAKE_FIND_ROOT_PATH)
    if(ZINDLE_JAVAC_ON_PATH)
      file(REAL_PATH "${ZINDLE_JAVAC_ON_PATH}" javac)
      get_filename_component(jdk "${javac}" DIRECTORY)
      get_filename_component(jdk "${jdk}" DIRECTORY)
    endif()
  endif()
  set(${var} "${jdk}" PARENT_SCOPE)
endfunction()

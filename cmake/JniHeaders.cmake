# SPDX-License-Identifier: Apache-2.0
# The JNI headers of a JDK: nothing is linked from it.
#
# ZINDLE_JDK_HOME defaults to JAVA_HOME, else to the JDK of the javac on the
# PATH (Debian sets neither JAVA_HOME nor /usr/lib/jvm/default-java).
# ZINDLE_JNI_MD_DIR holds the platform part (jni_md.h); a toolchain file for a
# platform whose jni_md.h differs from the JDK's sets it.

include(ZindleJdkHome)

if(NOT ZINDLE_JDK_HOME)
  zindle_find_jdk_home(zindle_jdk)
  if(NOT zindle_jdk)
    message(FATAL_ERROR "No JDK found: install openjdk-17-jdk-headless or set JAVA_HOME")
  endif()
  set(ZINDLE_JDK_HOME "${zindle_jdk}" CACHE PATH "JDK whose JNI headers the build uses")
endif()

if(NOT EXISTS "${ZINDLE_JDK_HOME}/include/jni.h")
  message(FATAL_ERROR "No jni.h under ${ZINDLE_JDK_HOME}/include")
endif()
set(ZINDLE_JNI_MD_DIR "${ZINDLE_JDK_HOME}/include/linux" CACHE PATH "Folder of jni_md.h")

add_library(zindle_jni_headers INTERFACE)
target_include_directories(zindle_jni_headers SYSTEM INTERFACE
  "${ZINDLE_JDK_HOME}/include" "${ZINDLE_JNI_MD_DIR}")

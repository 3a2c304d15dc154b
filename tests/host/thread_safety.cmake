# Clang's thread-safety analysis of the kernel sources the host tests build,
# with the lock annotations as errors. Compile only: one stamp per source.
find_program(TS_CLANGXX clang++)
if(TS_CLANGXX)
  set(TS_FLAGS -std=c++20 -fsyntax-only -fno-exceptions -fno-rtti -DTELVO_HOST=1 -DCONFIG_DEBUG_LOCKING=1
    -I${TOP}/include -I${TOP} -I${CMAKE_CURRENT_SOURCE_DIR}/support -include ${CMAKE_CURRENT_SOURCE_DIR}/support/host_names.h
    -Wno-everything -Wthread-safety -Werror=thread-safety)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/thread-safety)
  set(TS_SOURCES ${HOST_KERNEL_SOURCES})
  list(REMOVE_DUPLICATES TS_SOURCES)
  foreach(src ${TS_SOURCES})
    file(RELATIVE_PATH rel ${TOP} ${src})
    string(MAKE_C_IDENTIFIER ${rel} id)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/thread-safety/${id}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${TS_CLANGXX} ${TS_FLAGS} -MD -MF ${stamp}.d -MT ${stamp} ${src}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${src}
      DEPFILE ${stamp}.d
      COMMENT "Thread-safety analysis of ${rel}")
    list(APPEND TS_STAMPS ${stamp})
  endforeach()
  add_custom_target(thread_safety ALL DEPENDS ${TS_STAMPS})
endif()
